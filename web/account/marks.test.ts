// Marks and user names against the fake cloud service: settlements arrive as
// the engine's "po-deal-settled" events and go through the page's parsing,
// the arm registry, the driver and the ledger's transactions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ArmRegistry } from '../trading/money/arm-registry';
import { tradingCommands, type Listen } from '../trading/money/trading-commands';
import { signedInClient, startFakeCloud } from './fake-cloud-service';
import { createMarksDriver, type MarksNotice, type VaultView } from './marks-driver';
import { createMarksLedger } from './marks';
import { checkUsername, createProfileStore, marksDayNumber, usernameKey } from './profile-store';
import { sha256Hex } from './sha256';

let service: Awaited<ReturnType<typeof startFakeCloud>>;
beforeAll(async () => {
  service = await startFakeCloud();
});
afterAll(() => service.close());

// Noon in Berlin, so no grant counts as a night-owl one.
const NOON = Date.UTC(2026, 5, 10, 10, 0, 0);
const REAL: VaultView = { hasDemo: false, hasReal: true, account: 'real', realBalance: 50 };

async function page(opts: { uid?: string; vault?: VaultView; armed?: string[] } = {}) {
  const email = `t${Math.random().toString(36).slice(2)}@example.com`;
  const cloud = opts.uid
    ? await (async () => {
        const { createCloud } = await import('./cloud-fake');
        const c = createCloud({} as never, service.url);
        await c.signInWithCustomToken(service.account(email, opts.uid).customToken);
        return Object.assign(c, { uid: opts.uid! });
      })()
    : await signedInClient(service, email);
  let clock = NOON;
  const ledger = createMarksLedger({
    cloud,
    uid: () => cloud.uid,
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
  });
  const handlers: ((e: { payload: unknown }) => void)[] = [];
  const listen: Listen = async (event, handler) => {
    if (event === 'po-deal-settled') handlers.push(handler as (e: { payload: unknown }) => void);
    return () => {};
  };
  const commands = tradingCommands(async () => ({}) as never, listen);
  const arms = new ArmRegistry(() => clock);
  for (const bot of opts.armed ?? ['VOREL']) arms.setArmed(bot, true);
  const notices: MarksNotice[] = [];
  const pending: Promise<void>[] = [];
  const driver = createMarksDriver({
    ledger,
    isArmed: arms.isArmed,
    readVault: async () => opts.vault ?? REAL,
    notify: (n) => notices.push(n),
    now: () => clock,
  });
  await commands.onDealSettled((deal) => pending.push(driver.onSettled(deal)));
  /** Emits settlements as the native core does and waits until the driver is done with them. */
  const settle = async (...payloads: Record<string, unknown>[]) => {
    for (const p of payloads) for (const h of handlers) h({ payload: p });
    await Promise.all(pending.splice(0));
  };
  const marks = () => (service.getDoc(`users/${cloud.uid}`)?.marks ?? {}) as Record<string, unknown>;
  return { cloud, ledger, driver, settle, notices, marks, setClock: (ms: number) => (clock = ms) };
}

const win = (dealId: string, attempt = 1) => ({
  botId: 'bot1',
  dealId,
  outcome: 'win',
  profit: 0.92,
  attempt,
  amount: 1,
});
const loss = (dealId: string, attempt: number) => ({
  botId: 'bot1',
  dealId,
  outcome: 'loss',
  profit: -1,
  attempt,
  amount: 1,
});

describe('Marks from settled deals', () => {
  it('pays five real wins with the streak bonus and unlocks first blood once', async () => {
    const p = await page();
    await p.settle(win('d1'), win('d2'), win('d3'), win('d4'), win('d5'));
    const m = p.marks();
    expect(m).toMatchObject({ balance: 30, earnedToday: 30, wins: 5, winStreak: 5, dayNum: marksDayNumber(NOON) });
    expect(m.owned).toEqual(['first-blood']);
    const earns = p.notices.filter((n) => n.kind === 'earn');
    expect(earns.map((n) => n.kind === 'earn' && [n.grant, n.message, n.balance])).toEqual([
      [5, 'Real Auto Trade win', 5],
      [5, 'Real Auto Trade win', 10],
      [5, 'Real Auto Trade win', 15],
      [5, 'Real Auto Trade win', 20],
      [10, '5 wins in a row', 30],
    ]);
    expect(p.notices.filter((n) => n.kind === 'unlock')).toEqual([{ kind: 'unlock', badge: 'first-blood' }]);
    expect(service.getDoc(`users/${p.cloud.uid}/marksDeals/${sha256Hex('bot1|d5|1')}`)).toMatchObject({
      kind: 'win',
      grant: 10,
    });
  });

  it('pays a deal once: again later, and from two pages at the same moment', async () => {
    const a = await page();
    await a.settle(win('same'));
    await a.settle(win('same'));
    expect(a.marks().balance).toBe(5);
    expect(a.notices.filter((n) => n.kind === 'earn')).toHaveLength(1);

    const b = await page({ uid: a.cloud.uid });
    await Promise.all([a.settle(win('both')), b.settle(win('both'))]);
    expect(a.marks()).toMatchObject({ balance: 10, wins: 2 });
    expect([...a.notices, ...b.notices].filter((n) => n.kind === 'earn')).toHaveLength(2);
  });

  it('holds the daily cap and starts again the next Marks day', async () => {
    const p = await page();
    service.setDoc(`users/${p.cloud.uid}`, {
      marks: { balance: 97, earnedToday: 97, dayNum: marksDayNumber(NOON) },
    });
    await p.settle(win('c1'));
    expect(p.marks()).toMatchObject({ balance: 100, earnedToday: 100 });
    expect(p.notices).toContainEqual({ kind: 'unlock', badge: 'cap-crusher' });
    await p.settle(win('c2'), loss('c3', 5));
    expect(p.marks()).toMatchObject({ balance: 100, wins: 2, winStreak: 0, wipeCount: 1 });
    expect(p.notices).toContainEqual({ kind: 'unlock', badge: 'wipe-survivor' });
    expect(p.notices.filter((n) => n.kind === 'note')).toEqual([
      { kind: 'note', message: "Today's Marks goal is full. More tomorrow." },
      { kind: 'note', message: "Today's Marks goal is full. More tomorrow." },
    ]);
    p.setClock(NOON + 86_400_000);
    await p.settle(loss('c4', 6));
    expect(p.marks()).toMatchObject({ balance: 110, earnedToday: 10 });
    expect(p.notices.at(-1)).toMatchObject({ kind: 'earn', grant: 10, message: 'Wipe consolation' });
  });

  it('counts only armed house bots on the real account', async () => {
    const unarmed = await page({ armed: ['TANIS'] });
    const demo = await page({ vault: { hasDemo: true, hasReal: true, account: 'demo', realBalance: 10 } });
    for (const p of [unarmed, demo]) {
      await p.settle(win('n1'), { botId: 'global:abc', dealId: 'n2', profit: 1, attempt: 1 });
      expect(p.marks()).toEqual({});
      expect(p.notices).toEqual([]);
    }
    // a loss short of a wipe pays nothing and ends the streak; a draw is not a deal for Marks
    await unarmed.settle({ botId: 'bot2', dealId: 'l1', profit: 0.9, attempt: 1 });
    await unarmed.settle(
      { botId: 'TANIS', dealId: 'l2', outcome: 'lost', attempt: 4 },
      { ...win('l3'), botId: 'bot2', profit: 0 },
    );
    expect(unarmed.marks()).toMatchObject({ balance: 5, wins: 1, winStreak: 0 });
  });

  it('keys deals without an id by their arrival, so two of them both count', async () => {
    const p = await page();
    await p.settle(win(''));
    p.setClock(NOON + 60_000);
    await p.settle(win(''));
    expect(p.marks().balance).toBe(10);
  });
});

describe('balance badges and the shop', () => {
  it('unlocks by real balance and a deposit bump, and sells once', async () => {
    const p = await page();
    expect(await p.ledger.checkBalanceBadges(true, 120)).toEqual(['real-linked', 'bankroll-100']);
    expect(await p.ledger.checkBalanceBadges(true, 120)).toEqual([]);
    expect(await p.ledger.checkBalanceBadges(true, 190)).toEqual(['deposit-boost']);
    service.setDoc(`users/${p.cloud.uid}`, { marks: { balance: 99 } });
    await expect(p.ledger.redeemShopItem('desk-skin')).rejects.toThrow('You need 1 more Marks.');
    await expect(p.ledger.redeemShopItem('crest-badge')).resolves.toBe('Yours now.');
    await expect(p.ledger.redeemShopItem('crest-badge')).rejects.toThrow('You already own this.');
    expect(p.marks()).toMatchObject({ balance: 59, owned: ['crest-badge'] });
  });
});

describe('user names', () => {
  it.each([
    ['  ', 'empty'],
    ['ab', 'short'],
    ['a_very_long_name_over_20', 'long'],
    ['two words', 'chars'],
    ['AdMiN', 'reserved'],
    ['Sarnavel', 'reserved'],
    ['sh1thead', 'blocked'],
    ['Good_Trader7', null],
  ])('%j is %s', (name, issue) => {
    expect(checkUsername(name)).toBe(issue);
  });

  it('folds look-alikes into one key', () => {
    expect(usernameKey(' B0b_1$_7@P ')).toBe('bobistap');
  });

  it('lets exactly one of two users claim a name at once', async () => {
    const [a, b] = await Promise.all([signedInClient(service, 'a@x.test'), signedInClient(service, 'b@x.test')]);
    const answers = await Promise.all(
      [a, b].map((c) => createProfileStore({ cloud: c }).setUsername(c.uid, 'Lucky_Star')),
    );
    expect(answers.filter((r) => r.ok)).toHaveLength(1);
    expect(answers.find((r) => !r.ok)).toEqual({
      ok: false,
      issue: 'taken',
      message: 'That username is already taken.',
    });
    const winner = answers[0].ok ? a : b;
    expect(service.getDoc('usernames/luckystar')).toMatchObject({ uid: winner.uid, username: 'Lucky_Star' });
    const loser = winner === a ? b : a;
    expect(service.getDoc(`users/${loser.uid}`)?.username).toBeUndefined();

    // the look-alike spelling is the same name; renaming releases the old one
    expect(await createProfileStore({ cloud: loser }).setUsername(loser.uid, 'LUCKY_5TAR')).toMatchObject({
      issue: 'taken',
    });
    expect(await createProfileStore({ cloud: winner }).setUsername(winner.uid, 'Quiet_Star')).toEqual({
      ok: true,
      username: 'Quiet_Star',
    });
    expect(service.getDoc('usernames/luckystar')).toMatchObject({ uid: null });
  });
});

it('names deal documents by the SHA-256 of their key', async () => {
  const { createHash } = await import('node:crypto');
  for (const text of ['', 'bot1|d1|1', 'wipe|bot2|x@1781085600000|a5', 'ü'.repeat(40), 'a'.repeat(119)]) {
    expect(sha256Hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
  }
});
