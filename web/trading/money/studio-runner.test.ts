import { beforeEach, describe, expect, it } from 'vitest';
import type { PlaceOrderRequest, PlaceResult } from './place-order';
import { ChainOrders } from './chain-orders';
import { isNoDealId, mayBeOpen, notSentForGood, pageResult, refusedForGood, TOO_LONG } from './place-order';
import {
  JOINED_MID_CHAIN,
  NOT_LINKED,
  OPENED_LATE,
  StudioRunner,
  TOO_LATE,
  expirySeconds,
  isTooLate,
  missedStepText,
  readChainMemo,
  readWholeStake,
  signalDuration,
  signalPair,
  signalSide,
  stepBlock,
  MEMO_MAX_AGE_MS,
  ALREADY_PLACED,
  CHAIN_ENDED,
  HANDLED_KEPT,
  endedChainText,
  stakeFor,
  stepMultiplier,
  summarizeSignal,
  type ArmRequest,
} from './studio-runner';
import type { BotDesk } from '../../community/studio/studio-hub';

// The day tallies and limits live in local storage.
const memory = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => memory.get(k) ?? null,
  setItem: (k: string, v: string) => void memory.set(k, String(v)),
  removeItem: (k: string) => void memory.delete(k),
};

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);

describe('the runner rules', () => {
  it.each([
    [30, 30],
    [2, 5],
    ['45s', 45],
    ['5m', 300],
    ['1h', 3600],
    ['90', 90],
    ['soon', 60],
    [null, 60],
  ])('expiry %j is %i s', (v, s) => expect(expirySeconds(v)).toBe(s));

  it.each([
    [{ phase: 'signal', side: 'call', pair: ' EURUSD_otc ', openedAtMs: T0, duration: 60 }, 'BUY', T0 + 60_000],
    [{ phase: 'SIGNAL', action: 'down', symbol: 'GBPJPY_otc', entryBarMs: T0, expiry: '5m' }, 'SELL', T0 + 300_000],
    [{ phase: 'preparing', side: 'PUT', pair: 'AUDCAD_otc' }, 'SELL', T0 + 60_000],
    [{ phase: 'signal', side: 'UP', pair: 'X' }, 'BUY', T0 + 60_000],
  ])('summary of %j', (signal, side, endsAtMs) => {
    expect(summarizeSignal(signal, '1m', T0 + 5_000)).toMatchObject({ side, endsAtMs, attempt: 1 });
  });

  it.each([
    [{ phase: 'idle', side: 'CALL', pair: 'X' }],
    [{ phase: 'signal', pair: 'X' }],
    [{ phase: 'signal', side: 'CALL' }],
    [null],
  ])('no summary for %j', (signal) => expect(summarizeSignal(signal, '1m', T0)).toBeNull());

  it.each([
    ['a 1-minute Entry opened 13 s ago', 13_000, 1, 60, true],
    ['a 1-minute Entry opened 11 s ago', 11_000, 1, 60, false],
    ['a 5-minute Saving step opened 60 s ago (limit 75 s)', 60_000, 2, 300, false],
    ['a 5-minute Saving step opened 76 s ago', 76_000, 2, 300, true],
    ['a 15-second Entry with 2.9 s left', 12_100, 1, 15, true],
  ])('%s: too late %s', (_, ago, attempt, duration, late) => {
    expect(isTooLate(T0 + ago, T0, attempt, duration)).toBe(late);
  });

  it.each([
    ['memo of step 1, signal step 2', { chain: 'X|1', attempt: 1 }, 2, 's1', null],
    // The same step of the same chain was placed before (a reload, a re-arm): never again.
    ['memo of step 2, signal step 2', { chain: 'X|1', attempt: 2 }, 2, 's1', ALREADY_PLACED],
    ['memo of step 3, signal step 2', { chain: 'X|1', attempt: 3 }, 2, 's1', ALREADY_PLACED],
    ['memo of another chain', { chain: 'X|2', attempt: 1 }, 2, 's1', JOINED_MID_CHAIN],
    ['no memo', null, 2, 's1', JOINED_MID_CHAIN],
    ['memo of step 1, signal step 3', { chain: 'X|1', attempt: 1 }, 3, 's1', missedStepText(2)],
    ['no memo, an Entry', null, 1, 's1', null],
    [
      'an Entry of a new signal',
      { chain: 'X|1', attempt: 2, sent: { signal: 's1', attempt: 2, at: T0 } },
      1,
      's2',
      null,
    ],
    // Sent before a reload: the Entry is not placed again, whatever its chain says.
    [
      'the Entry already sent',
      { chain: 'X|0', attempt: 0, sent: { signal: 's1', attempt: 1, at: T0 } },
      1,
      's1',
      ALREADY_PLACED,
    ],
    [
      'the Saving step already sent',
      { chain: 'X|1', attempt: 1, sent: { signal: 's1', attempt: 2, at: T0 } },
      2,
      's1',
      ALREADY_PLACED,
    ],
    ['the next step of an ended chain', { chain: 'X|1', attempt: 1, ended: true }, 2, 's1', CHAIN_ENDED],
    ['an Entry after an ended chain', { chain: 'X|1', attempt: 1, ended: true }, 1, 's2', null],
  ])('%s', (_, memo, attempt, signalId, text) => {
    expect(stepBlock(memo && { ...memo, mult: 1, at: T0 }, 'X|1', attempt, signalId)).toBe(text);
  });

  it('stakes: ladder [1, 2, 4], base 1.5 and plan ×2 give 3 on the Entry and 6 on S1', () => {
    expect(stakeFor(1.5, stepMultiplier([1, 2, 4], 1, null), 2)).toBe(3);
    expect(stakeFor(1.5, stepMultiplier([1, 2, 4], 2, null), 2)).toBe(6);
    expect(stepMultiplier([1, 2], 3, 7)).toBe(7);
    expect(stakeFor(0.2, 1, 1)).toBe(1);
  });

  it.each([
    ['5', 5],
    [' 12 ', 12],
    ['05', 5],
    ['0', null],
    ['', null],
    ['1,5', null],
    ['1.5', null],
    ['-3', null],
    ['abc', null],
    ['1e3', null],
  ])('a typed base stake %j reads as %j', (text, stake) => expect(readWholeStake(text)).toBe(stake));
});

// ── The runner against scripted desks ──────────────────────────────────────

interface Harness {
  runner: StudioRunner;
  book: ChainOrders;
  withdrawn: string[];
  /** The account's deal of the i-th order settles. */
  settle(i: number, outcome: 'win' | 'loss', profit?: number): void;
  orders: PlaceOrderRequest[];
  desks: Map<string, BotDesk | Error>;
  notices: { title: string; body: string; key?: string }[];
  presence: [string, boolean][];
  reads: string[];
  setNow(ms: number): void;
  answer: (order: PlaceOrderRequest) => PlaceResult | Promise<PlaceResult>;
  /** Whether the place routine may still retry each order, as the runner says when asked. */
  wanted: (() => boolean)[];
}

const placed = (o: PlaceOrderRequest): PlaceResult => ({
  success: true,
  dealId: `d-${o.orderRef}`,
  error: null,
  amount: o.amount,
  side: o.side,
  currency: o.currency,
  latencyMs: 5,
  via: 'native',
});

function harness(): Harness {
  let now = T0;
  const book = new ChainOrders(() => now, 'pg');
  const h: Harness = {
    book,
    withdrawn: [],
    settle: (i, outcome, profit) =>
      h.runner.dealSettled({
        dealId: `d-${h.orders[i].orderRef}`,
        outcome,
        profit: profit ?? (outcome === 'win' ? h.orders[i].amount * 0.92 : -h.orders[i].amount),
      }),
    orders: [],
    desks: new Map(),
    notices: [],
    presence: [],
    reads: [],
    setNow: (ms) => void (now = ms),
    answer: placed,
    wanted: [],
    runner: null as unknown as StudioRunner,
  };
  const desk = async (id: string) => {
    h.reads.push(id);
    const d = h.desks.get(id) ?? deskWith(null);
    if (d instanceof Error) throw d;
    return d;
  };
  h.runner = new StudioRunner({
    now: () => now,
    setInterval: () => 1,
    clearInterval: () => {},
    getBotDesk: desk,
    getGlobalBotDesk: desk,
    pingGlobalPresence: async (id, on) => void h.presence.push([id, on]),
    placeOrder: async (o, stillWanted) => {
      h.orders.push(o);
      h.wanted.push(stillWanted ?? (() => true));
      return await h.answer(o);
    },
    withdrawPlace: async (ref) => {
      h.withdrawn.push(ref);
      return true;
    },
    orders: book,
    warmBroker: async () => true,
    mayBeOpen,
    isNoDealId,
    refusedForGood,
    notSentForGood,
    pushNotice: (n) => void h.notices.push(n),
    readItem: (k) => memory.get(k) ?? null,
    writeItem: (k, v) => void memory.set(k, v),
    removeItem: (k) => void memory.delete(k),
  });
  h.runner.setVaultAccount('demo');
  return h;
}

const bot = (over: Partial<ArmRequest> = {}): ArmRequest => ({
  mode: 'own',
  botId: 'b1',
  name: 'Scalper',
  stake: 1,
  ladder: [1, 2, 4],
  maxAttempts: 3,
  payoutMin: 92,
  expiry: '1m',
  staking: { mode: 'flat' },
  ...over,
});

const signal = (id: string, attempt: number, openedAtMs: number, extra: Record<string, unknown> = {}) => ({
  phase: 'signal',
  signalId: id,
  pair: 'EURUSD_otc',
  side: 'CALL',
  attempt,
  openedAtMs,
  entryBarMs: openedAtMs,
  chainAnchorBarMs: T0,
  duration: 60,
  ...extra,
});

const deskWith = (sig: unknown, history: unknown[] = []): BotDesk => ({
  bot: { id: 'b1' },
  signal: sig,
  history,
  stats: null,
  gate: null,
  liveMeta: null,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
/** Arms and lets the arming's first poll finish. */
async function arm(h: Harness, req: ArmRequest) {
  h.runner.arm(req);
  await settle();
}

const notice = (h: Harness, id = 'b1', mode: 'own' | 'global' = 'own') => h.runner.entry(mode, id)?.notice;

describe('the runner', () => {
  beforeEach(() => memory.clear());

  it('places one order per desk signal however often the desk repeats it', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    for (let i = 0; i < 5; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    expect(h.orders[0]).toMatchObject({
      botId: 'b1',
      account: 'demo',
      currency: 'EURUSD_otc',
      side: 'BUY',
      amount: 1,
      duration: 60,
      attempt: 1,
      minPayout: 92,
      signalPayout: null,
    });
    expect(notice(h)).toBe('Placed BUY EURUSD_otc · $1');
    expect(h.runner.entry('own', 'b1')?.placedCount).toBe(1);
    expect(h.notices[0]).toMatchObject({ title: 'Autotrade placed EURUSD_otc', body: 'Scalper · Call · $1' });
  });

  it('a loss leads to the Saving step with the ladder, a won chain raises the next Entry by the plan', async () => {
    const h = harness();
    await arm(h, bot({ staking: { mode: 'double', winMult: 2, maxWins: 3 } }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.settle(0, 'loss');
    h.setNow(T0 + 61_000);
    h.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    await h.runner.poll();
    h.settle(1, 'win', 2 * 0.92);
    h.setNow(T0 + 180_000);
    h.desks.set('b1', deskWith(signal('s2', 1, T0 + 180_000, { chainAnchorBarMs: T0 + 180_000 })));
    await h.runner.poll();
    expect(h.orders.map((o) => [o.attempt, o.amount, o.minPayout])).toEqual([
      [1, 1, 92],
      [2, 2, 0],
      [1, 2, 92],
    ]);
    const e = h.runner.entry('own', 'b1')!;
    expect(e.tally).toMatchObject({ wins: 1, wipes: 0 });
    expect(e.tally.pnl).toBeCloseTo(-1 + 2 * 0.92);
    expect(h.notices.at(-1)?.body).toBe('Scalper · Call · $2 · plan ×2');
    expect(h.notices[1]?.body).toBe('Scalper · Call · $2 · save 1');
  });

  it('a Saving step uses the memo’s plan multiplier, and a fresh arming reads the stored memo', async () => {
    const h = harness();
    memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 1, mult: 2, at: T0 }));
    await arm(h, bot({ stake: 1.5 }));
    h.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    h.setNow(T0 + 61_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.amount)).toEqual([6]);
  });

  it.each([
    ['joining mid chain', null, 2, JOINED_MID_CHAIN],
    ['a missed step', { attempt: 1 }, 3, missedStepText(2)],
  ])('%s places nothing and says why', async (_, memo, attempt, text) => {
    const h = harness();
    if (memo) {
      memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, mult: 1, at: T0, ...memo }));
    }
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', attempt, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
    expect(notice(h)).toBe(text);
  });

  it('too late: nothing placed, with its text', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 13_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
    expect(notice(h)).toBe(TOO_LATE);
  });

  // The hub's clock this far ahead of the trader's (negative: behind); desk times are the hub's.
  describe.each([-300_000, -90_000, -2_000, 2_000, 90_000, 300_000])("the hub's clock %i ms ahead", (ahead) => {
    const hubTime = (pageMs: number) => pageMs + ahead;

    it.each([
      ['an Entry opened 1 s before, the desk telling its time', 1_000, true, 1],
      ['an Entry opened 13 s before, the desk telling its time', 13_000, true, 0],
    ])('%s', async (_what, ago, tells, orders) => {
      const h = harness();
      h.setNow(T0 + ago);
      h.desks.set('b1', { ...deskWith(signal('s1', 1, hubTime(T0))), now: tells ? hubTime(T0 + ago) : null });
      await arm(h, bot());
      expect(h.orders).toHaveLength(orders);
      if (!orders) expect(notice(h)).toBe(TOO_LATE);
    });

    it('signals seen as they appear are placed, the desk not telling its time', async () => {
      const h = harness();
      h.setNow(T0 - 2_500);
      await arm(h, bot());
      h.setNow(T0 + 400);
      h.desks.set('b1', deskWith(signal('s1', 1, hubTime(T0))));
      await h.runner.poll();
      h.settle(0, 'loss');
      h.setNow(T0 + 60_000 - 2_500);
      await h.runner.poll();
      h.setNow(T0 + 61_900);
      h.desks.set('b1', deskWith(signal('s1', 2, hubTime(T0 + 60_000))));
      await h.runner.poll();
      expect(h.orders.map((o) => [o.attempt, o.amount, o.duration])).toEqual([
        [1, 1, 60],
        [2, 2, 60],
      ]);
      // Counted down by the page's clock, as the quickest delivery (0.4 s) let it read the hub's.
      expect(h.runner.entry('own', 'b1')?.signal?.endsAtMs).toBe(T0 + 120_400);
    });
  });

  it('a timed-out place is not sent again; another failure is tried on the next poll', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    h.answer = (o) => ({ ...placed(o), success: false, error: 'worker timeout (not retried — check PO opened)' });
    await h.runner.poll();
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    expect(h.runner.entry('own', 'b1')?.noticeKind).toBe('error');

    // The next signal, after the desk showed none between them.
    h.desks.set('b1', deskWith(null));
    await h.runner.poll();
    h.desks.set('b1', deskWith(signal('s9', 1, T0 + 70_000)));
    h.setNow(T0 + 71_000);
    h.answer = (o) => ({ ...placed(o), success: false, error: 'Payout too low' });
    await h.runner.poll();
    await h.runner.poll();
    expect(h.orders).toHaveLength(3);
    expect(notice(h)).toBe('Payout too low');
    expect(h.notices.filter((n) => n.title === 'Autotrade failed on EURUSD_otc')).toHaveLength(3);
  });

  it('a Treasury refusal is shown as such', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    h.answer = (o) => ({ ...placed(o), success: false, via: 'treasury', error: 'Daily stop reached.' });
    await h.runner.poll();
    expect(notice(h)).toBe('Treasury: Daily stop reached.');
  });

  it('without a vault account nothing is placed', async () => {
    const h = harness();
    h.runner.setVaultAccount(null);
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
    expect(notice(h)).toBe(NOT_LINKED);
  });

  it('a community bot may go past the entry’s step limit up to its signal’s', async () => {
    const h = harness();
    memory.set(
      'qev.studio.chain.global:g1',
      JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 5, mult: 1, at: T0 }),
    );
    await arm(h, bot({ mode: 'global', botId: 'g1', maxAttempts: 5, ladder: [1, 2, 4, 8, 16, 32] }));
    h.desks.set('g1', deskWith(signal('s1', 6, T0, { maxAttempts: 7 })));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => [o.botId, o.attempt, o.amount])).toEqual([['global:g1', 6, 32]]);
    expect(h.presence).toContainEqual(['g1', true]);
    h.runner.disarm('global', 'g1');
    expect(h.presence.at(-1)).toEqual(['g1', false]);
  });

  it('past the step limit it skips with the limit named', async () => {
    const h = harness();
    memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 3, mult: 1, at: T0 }));
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 4, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
    expect(notice(h)).toBe('Skipped step 4: past your 3-try limit.');
  });

  it('three failed desk polls mark the feed down; the next good one clears it', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', new Error('down'));
    await h.runner.poll();
    await h.runner.poll();
    expect(h.runner.summary()[0].connected).toBe(true);
    await h.runner.poll();
    expect(h.runner.summary()[0].connected).toBe(false);
    h.desks.set('b1', deskWith(null));
    await h.runner.poll();
    expect(h.runner.summary()[0]).toMatchObject({ connected: true, botId: 'b1', name: 'Scalper' });
  });

  it('a daily limit stops new Entries once reached, with one notice', async () => {
    const h = harness();
    await arm(h, bot({ maxAttempts: 1 }));
    h.runner.setLimits('own', 'b1', { stopAfterWipes: 1, profitTarget: 0, lossCap: 0 });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    // The account's Entry lost at the bot's step limit: a wipe.
    h.settle(0, 'loss');
    h.desks.set('b1', deskWith(null));
    await h.runner.poll();
    expect(notice(h)).toBe('Daily limit: 1 wipe today. New chains resume tomorrow.');
    expect(h.notices.filter((n) => n.title === 'Autotrade daily limit reached')).toHaveLength(1);
    h.desks.set('b1', deskWith(signal('s2', 1, T0 + 2_000)));
    h.setNow(T0 + 3_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    h.runner.setLimits('own', 'b1', { stopAfterWipes: 2, profitTarget: 0, lossCap: 0 });
    expect(notice(h)).toBe('Limit raised. Waiting for the next entry.');
  });

  it('moving the vault to Real disarms bots armed on Demo; a bot armed on Real stays', async () => {
    const h = harness();
    await arm(h, bot());
    h.runner.setVaultAccount('real');
    expect(h.runner.snapshot()).toHaveLength(0);
    await arm(h, bot({ botId: 'b2' }));
    h.runner.setVaultAccount('demo');
    h.runner.setVaultAccount('real');
    expect(h.runner.snapshot().map((e) => e.botId)).toEqual(['b2']);
  });

  it('an order the broker took without a deal id is placed once, counted, and its result reaches the tally', async () => {
    const h = harness();
    await arm(h, bot());
    h.answer = (o) => ({ ...placed(o), success: false, dealId: null, error: 'PO returned no deal id' });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    for (let i = 0; i < 4; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    const e = h.runner.entry('own', 'b1')!;
    expect([e.placedCount, e.noticeKind, e.notice]).toEqual([
      1,
      'error',
      'The broker took the order but sent no deal id. It may be open — check Pocket Option.',
    ]);
    expect(JSON.parse(memory.get('qev.studio.chain.own:b1')!)).toMatchObject({ chain: `EURUSD_otc|${T0}`, attempt: 1 });
    h.desks.set('b1', deskWith(null, [{ result: 'LOSS', openedAtMs: T0 + 300, attempt: 1 }]));
    await h.runner.poll();
    expect(h.runner.entry('own', 'b1')?.tally).toMatchObject({ pnl: -1, wins: 0 });
  });

  it.each([
    ['after its refusal', false],
    ['before its refusal is answered', true],
  ])('the broker’s acceptance %s: the order is followed and its signal is not placed again', async (_, early) => {
    const h = harness();
    await arm(h, bot({ mode: 'global', botId: 'g1' }));
    const late = { botId: 'global:g1', orderRef: 'pg-1', dealId: 'late-1' };
    h.answer = (o) => {
      if (early) h.runner.latePlaced(late);
      // A refusal that named no order: the broker may still take it.
      return { ...placed(o), success: false, dealId: null, error: 'Server busy', lateWatch: true, mayBeOpen: true };
    };
    h.desks.set('g1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    if (!early) {
      // Another order's acceptance is not this order's, whatever its step and stake.
      h.runner.latePlaced({ ...late, orderRef: 'pg-9', dealId: 'other' });
      h.runner.latePlaced({ ...late, orderRef: 'order-1', dealId: 'other-2' });
      expect(h.runner.entry('global', 'g1')?.placedCount).toBe(0);
      h.runner.latePlaced(late);
    }
    for (let i = 0; i < 3; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    const e = h.runner.entry('global', 'g1')!;
    expect([e.placedCount, e.noticeKind, e.notice]).toEqual([1, 'ok', OPENED_LATE]);
    expect(JSON.parse(memory.get('qev.studio.chain.global:g1')!)).toMatchObject({ attempt: 1 });
    h.runner.dealSettled({ dealId: 'late-1', outcome: 'win', profit: 0.92 });
    expect(h.runner.entry('global', 'g1')?.tally).toMatchObject({ wins: 1 });
  });

  it.each<[string, Partial<PlaceResult>]>([
    ['refused while the broker may still take it', { error: 'Server busy', lateWatch: true }],
    ['left unanswered', { error: 'worker timeout (not retried — check PO opened)', mayBeOpen: true }],
    // The page's own wait ran out first: its answer says the order may be open.
    ['left unanswered past the page’s own wait', pageResult('timeout', TOO_LONG, true)],
  ])('an order %s is never placed again; if it opens late it is counted and followed', async (_, answer) => {
    const h = harness();
    await arm(h, bot());
    h.answer = (o) => ({ ...placed(o), success: false, dealId: null, ...answer });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    for (let i = 0; i < 3; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    expect(h.runner.entry('own', 'b1')?.placedCount).toBe(0);
    h.setNow(T0 + 20_000);
    h.runner.latePlaced({ botId: 'b1', orderRef: h.orders[0].orderRef, dealId: 'late-1' });
    const e = h.runner.entry('own', 'b1')!;
    expect([e.placedCount, e.noticeKind, e.notice]).toEqual([1, 'ok', OPENED_LATE]);
    expect(JSON.parse(memory.get('qev.studio.chain.own:b1')!)).toMatchObject({ attempt: 1 });
    h.runner.dealSettled({ dealId: 'late-1', outcome: 'loss', profit: -1 });
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    expect(h.runner.entry('own', 'b1')?.tally).toMatchObject({ pnl: -1, wins: 0 });
  });

  it('a new Entry’s late acceptance after a failure that never reached the broker is the new Entry’s', async () => {
    const h = harness();
    await arm(h, bot());
    // s1 is never sent: its window closed before the order could leave.
    h.answer = (o) => ({
      ...placed(o),
      success: false,
      dealId: null,
      error: 'order not sent: the request had already timed out',
      mayBeOpen: false,
    });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    // 30 s on, a new Entry of the same step and stake: the broker opens it, says so before its
    // answer, and the answer is a time-out.
    const t2 = T0 + 30_000;
    h.answer = (o) => {
      h.runner.latePlaced({ botId: 'b1', orderRef: o.orderRef, dealId: 'late-2' });
      return { ...placed(o), success: false, dealId: null, error: 'worker timeout', mayBeOpen: true };
    };
    h.desks.set('b1', deskWith(signal('s2', 1, t2)));
    h.setNow(t2 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(2);
    const e = h.runner.entry('own', 'b1')!;
    expect([e.placedCount, e.noticeKind, e.notice]).toEqual([1, 'ok', OPENED_LATE]);
    // Only s2's deal is this account's.
    h.runner.dealSettled({ dealId: 'late-2', outcome: 'win', profit: 0.92 });
    expect(h.runner.entry('own', 'b1')?.tally).toMatchObject({ wins: 1, pnl: 0.92 });
  });

  it('each order that may be open is matched to its own late acceptance by its name', async () => {
    const h = harness();
    await arm(h, bot());
    h.answer = (o) => ({ ...placed(o), success: false, dealId: null, error: 'worker timeout', mayBeOpen: true });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.desks.set('b1', deskWith(signal('s2', 1, T0 + 70_000)));
    h.setNow(T0 + 71_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(2);
    // The first order opens; the second never does.
    h.runner.latePlaced({ botId: 'b1', orderRef: h.orders[0].orderRef, dealId: 'late-1' });
    h.runner.dealSettled({ dealId: 'late-1', outcome: 'win', profit: 0.92 });
    expect(h.runner.entry('own', 'b1')?.tally).toMatchObject({ wins: 1, pnl: 0.92 });
    // Its chain had ended (the second Entry began a new one): it counts for the tally, not the plan or the memo.
    expect(JSON.parse(memory.get('qev.studio.chain.own:b1')!)).toMatchObject({ attempt: 1, sent: { signal: 's2' } });
    expect(h.runner.entry('own', 'b1')?.notice).toBe(endedChainText('Pocket Option was slow: the trade opened'));
  });

  it.each([
    ['the stake cap', 'Stake 5000.00 is above the 1000 safety cap; not placed.', 1],
    ['the rate limit', 'More than 20 trades in a minute; paused as a safety stop.', 3],
    ['the session’s end', 'order not sent: the session ended before it left', 1],
    ['a switched-off bot', 'order not sent: its bot was switched off before it left', 1],
  ])('a rejected command (%s) is tried again only when it can pass', async (_, text, orders) => {
    const h = harness();
    await arm(h, bot());
    // What the place routine answers for a command the core rejected.
    h.answer = () => pageResult('error', text, false);
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    for (let i = 0; i < 3; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(orders);
    expect(notice(h)).toBe(text);
  });

  it('a refusal the broker never takes back is tried again on the next poll, under a new name', async () => {
    const h = harness();
    await arm(h, bot());
    h.answer = (o) => ({ ...placed(o), success: false, dealId: null, error: 'Server busy' });
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    await h.runner.poll();
    expect(h.orders.map((o) => o.orderRef)).toEqual(['pg-1', 'pg-2']);
    // Certainly not sent: nothing of it is left in the memo.
    expect(memory.get('qev.studio.chain.own:b1')).toBeUndefined();
  });

  it('a step-6 loss of a 10-step ladder counts toward the day limits', async () => {
    const h = harness();
    const ladder = [1, 2, 4, 8, 16, 32, 64, 128, 256, 500];
    memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 5, mult: 1, at: T0 }));
    await arm(h, bot({ ladder, maxAttempts: 10 }));
    h.runner.setLimits('own', 'b1', { stopAfterWipes: 0, profitTarget: 0, lossCap: 30 });
    h.desks.set('b1', deskWith(signal('s1', 6, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => [o.attempt, o.amount])).toEqual([[6, 32]]);
    h.settle(0, 'loss');
    const e = h.runner.entry('own', 'b1')!;
    expect(e.tally.pnl).toBe(-32);
    expect(e.stopped).toBe('Loss cap reached (−$32). New chains resume tomorrow.');
  });

  it('a loss at step 10 of a 10-step ladder is a wipe and counts toward "Stop after wipes"', async () => {
    const h = harness();
    const ladder = [1, 2, 4, 8, 16, 32, 64, 128, 256, 500];
    memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 9, mult: 1, at: T0 }));
    await arm(h, bot({ ladder, maxAttempts: 10 }));
    h.runner.setLimits('own', 'b1', { stopAfterWipes: 1, profitTarget: 0, lossCap: 0 });
    h.desks.set('b1', deskWith(signal('s1', 10, T0, { duration: 600 })));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => [o.attempt, o.amount])).toEqual([[10, 500]]);
    h.settle(0, 'loss');
    const e = h.runner.entry('own', 'b1')!;
    expect([e.tally.pnl, e.tally.wipes]).toEqual([-500, 1]);
    expect(e.stopped).toBe('Daily limit: 1 wipe today. New chains resume tomorrow.');
  });

  it('re-arming while an order is in flight never places that signal again, and its result still counts', async () => {
    const h = harness();
    const held: ((r: PlaceResult) => void)[] = [];
    h.answer = () => new Promise((resolve) => held.push(resolve));
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    const first = h.runner.poll();
    await settle();
    h.runner.disarm('own', 'b1');
    await arm(h, bot());
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    held[0](placed(h.orders[0]));
    await first;
    for (let i = 0; i < 3; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
    // The disarm named the order (and its retry's name) to the core (it had left, so it went on).
    expect(h.withdrawn).toEqual(['pg-1', 'pg-1.r']);
    // Its chain ended with the disarm: the step is never sent again, and the chain memo does not
    // take it as this arming's.
    expect(JSON.parse(memory.get('qev.studio.chain.own:b1')!)).toMatchObject({
      attempt: 0,
      sent: { signal: 's1', attempt: 1 },
    });
    h.settle(0, 'loss');
    expect(h.runner.entry('own', 'b1')?.tally.pnl).toBe(-1);
    // A new Entry after the re-arm places as usual.
    h.answer = placed;
    h.desks.set('b1', deskWith(signal('s2', 1, T0 + 62_000, { chainAnchorBarMs: T0 + 62_000 })));
    h.setNow(T0 + 63_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.attempt)).toEqual([1, 1]);
  });

  it.each<[string, (h: Harness) => void]>([
    ['a switch-off', (h) => h.runner.disarm('own', 'b1')],
    ['a sign-out', (h) => h.runner.endSession()],
    [
      'an unlink',
      (h) => {
        h.runner.ssidCleared('demo');
        h.runner.setVaultAccount(null);
      },
    ],
  ])(
    '%s while a place hangs, then on again: the next Entry is placed, the late answer moves nothing',
    async (_, off) => {
      const h = harness();
      const held: ((r: PlaceResult) => void)[] = [];
      h.answer = () => new Promise((resolve) => held.push(resolve));
      await arm(h, bot());
      h.desks.set('b1', deskWith(signal('s1', 1, T0)));
      h.setNow(T0 + 1_000);
      const first = h.runner.poll();
      await settle();
      off(h);
      h.runner.setVaultAccount('demo');
      // The arming's poll still sees the Entry sent before: it may be open, so it is not sent again.
      await arm(h, bot());
      h.desks.set('b1', deskWith(signal('s2', 1, T0 + 5_000, { chainAnchorBarMs: T0 + 5_000 })));
      h.setNow(T0 + 6_000);
      const second = h.runner.poll();
      await settle();
      expect(h.orders.map((o) => o.orderRef)).toEqual(['pg-1', 'pg-2']);
      // The first place is refused at last (it certainly did not open) while the second is still out.
      held[0](refusedAfter(h.orders[0]));
      await first;
      expect(JSON.parse(memory.get('qev.studio.chain.own:b1')!)).toMatchObject({ sent: { signal: 's2' } });
      // Neither is its signal tried again, nor does another Entry go out beside the second place.
      h.desks.set('b1', deskWith(signal('s1', 1, T0)));
      await h.runner.poll();
      h.desks.set('b1', deskWith(signal('s3', 1, T0 + 6_000, { chainAnchorBarMs: T0 + 6_000 })));
      await h.runner.poll();
      expect(h.orders).toHaveLength(2);
      held[1](placed(h.orders[1]));
      await second;
    },
  );

  it('a disarmed bot’s open deals still reach its day tally, quietly, when they settle', async () => {
    const h = harness();
    await arm(h, bot({ mode: 'global', botId: 'g1', maxAttempts: 1 }));
    await arm(h, bot());
    h.runner.setLimits('global', 'g1', { stopAfterWipes: 1, profitTarget: 0, lossCap: 0 });
    h.desks.set('g1', deskWith(signal('x1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.botId)).toEqual(['global:g1']);
    h.runner.disarmAll();
    h.presence.length = 0;
    h.reads.length = 0;
    h.notices.length = 0;
    // Its deal settles through the core: no desk is read for it, and no presence is pinged.
    await h.runner.poll();
    expect([h.reads, h.presence]).toEqual([[], []]);
    h.settle(0, 'loss');
    expect(JSON.parse(memory.get(`qev.studio.day.global:g1`)!)).toMatchObject({ wipes: 1, pnl: -1 });
    expect(h.notices).toEqual([]);
    h.reads.length = 0;
    await h.runner.poll();
    expect(h.reads).toEqual([]);
    // Armed again, the bot starts stopped for the day.
    await arm(h, bot({ mode: 'global', botId: 'g1' }));
    expect(notice(h, 'g1', 'global')).toBe('Daily limit: 1 wipe today. New chains resume tomorrow.');
  });

  it('an unmatched placement of a disarmed bot is given up after 15 minutes', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.runner.disarm('own', 'b1');
    h.setNow(T0 + 1_000 + 15 * 60_000);
    await h.runner.poll();
    expect(h.reads.at(-1)).toBe('b1');
    h.setNow(T0 + 2_000 + 15 * 60_000);
    await h.runner.poll();
    const reads = h.reads.length;
    await h.runner.poll();
    expect(h.reads).toHaveLength(reads);
  });

  it('clearing a kind’s session id disarms the bots armed on it; linking again places nothing', async () => {
    const h = harness();
    h.runner.setVaultAccount('real');
    await arm(h, bot({ botId: 'b2' }));
    h.runner.setVaultAccount('demo');
    await arm(h, bot());
    expect(
      h.runner
        .snapshot()
        .map((e) => e.botId)
        .sort(),
    ).toEqual(['b1', 'b2']);
    h.runner.ssidCleared('demo');
    expect(h.runner.snapshot().map((e) => e.botId)).toEqual(['b2']);
    h.runner.ssidCleared(' REAL ');
    expect(h.runner.snapshot()).toHaveLength(0);
    h.runner.setVaultAccount('demo');
    h.runner.setVaultAccount('real');
    h.desks.set('b2', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
  });

  it('disarm during a place drops its answer; disarming all stops every bot at once', async () => {
    const h = harness();
    const held: ((r: PlaceResult) => void)[] = [];
    h.answer = () => new Promise((resolve) => held.push(resolve));
    await arm(h, bot());
    await arm(h, bot({ botId: 'b2' }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.desks.set('b2', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    const round = h.runner.poll();
    await settle();
    expect(h.orders).toHaveLength(2);
    h.runner.disarmAll();
    expect(h.runner.snapshot()).toHaveLength(0);
    for (const [i, resolve] of held.entries()) resolve(placed(h.orders[i]));
    await round;
    expect(h.runner.snapshot()).toHaveLength(0);
    expect(h.notices).toHaveLength(0);
    h.desks.set('b1', deskWith(signal('s2', 1, T0 + 2_000)));
    await h.runner.poll();
    expect(h.orders).toHaveLength(2);
  });

  it('a session that ends disarms every bot and stops polling; its order in flight counts for nobody after', async () => {
    const h = harness();
    const held: ((r: PlaceResult) => void)[] = [];
    await arm(h, bot());
    await arm(h, bot({ botId: 'b2' }));
    // b1's order is placed and waits for its result; b2's is still in flight.
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.answer = () => new Promise((resolve) => held.push(resolve));
    h.desks.set('b2', deskWith(signal('s1', 1, T0)));
    const round = h.runner.poll();
    await settle();
    expect(h.orders).toHaveLength(2);
    const noticesBefore = h.notices.length;

    h.runner.endSession();
    expect(h.runner.snapshot()).toHaveLength(0);
    held[0](placed(h.orders[1]));
    await round;
    // Nothing of the ended session is read again: neither the placed order's result nor the one in flight.
    const reads = h.reads.length;
    await h.runner.poll();
    expect(h.reads).toHaveLength(reads);
    expect(h.notices).toHaveLength(noticesBefore);

    // The next sign-in arms b2 again: its earlier signal is not placed a second time, nor counted.
    h.answer = placed;
    const won = { result: 'WIN', openedAtMs: T0, attempt: 1, symbol: 'EURUSD_otc' };
    h.desks.set('b2', deskWith(signal('s1', 1, T0), [won]));
    await arm(h, bot({ botId: 'b2' }));
    await h.runner.poll();
    expect(h.orders).toHaveLength(2);
    expect(h.runner.entry('own', 'b2')?.tally.wins).toBe(0);
  });
});

describe('a step placed once, across reloads and re-arms', () => {
  beforeEach(() => memory.clear());

  /** A page reload: a new runner over the same stored data, armed again at `at`. */
  async function reloaded(at: number): Promise<Harness> {
    const h = harness();
    h.setNow(at);
    await arm(h, bot());
    return h;
  }

  it.each([
    ['after its answer', false],
    ['while its answer is still out', true],
  ])('an Entry placed before a reload is not placed again %s', async (_, hang) => {
    const h = harness();
    await arm(h, bot());
    if (hang) h.answer = () => new Promise(() => {});
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    void h.runner.poll();
    await settle();
    expect(h.orders).toHaveLength(1);
    // Reloaded and armed again 5 s after the signal, while the desk still shows it.
    const after = await reloaded(T0 + 5_000);
    after.desks.set('b1', deskWith(signal('s1', 1, T0)));
    for (let i = 0; i < 3; i++) await after.runner.poll();
    expect(after.orders).toHaveLength(0);
    expect(notice(after)).toBe(ALREADY_PLACED);
  });

  it('a Saving step placed before a reload is not placed again; the next one follows the chain', async () => {
    const h = harness();
    await arm(h, bot({ staking: { mode: 'double', winMult: 2, maxWins: 3 } }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    h.setNow(T0 + 61_000);
    await h.runner.poll();
    expect(h.orders.map((o) => [o.attempt, o.amount])).toEqual([
      [1, 1],
      [2, 2],
    ]);
    // Reloaded 20 s into S1 (a 1-minute step may be placed up to 15 s late; the
    // memo holds whatever the window).
    const after = await reloaded(T0 + 70_000);
    after.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    await after.runner.poll();
    expect(after.orders).toHaveLength(0);
    expect(notice(after)).toBe(ALREADY_PLACED);
    // S1 lost; the chain's S2 is this arming's to place.
    after.desks.set('b1', deskWith(signal('s1', 3, T0 + 120_000)));
    after.setNow(T0 + 121_000);
    await after.runner.poll();
    expect(after.orders.map((o) => [o.attempt, o.amount])).toEqual([[3, 4]]);
  });

  it('a stored memo of the older form still stops the same Saving step', async () => {
    memory.set('qev.studio.chain.own:b1', JSON.stringify({ chain: `EURUSD_otc|${T0}`, attempt: 2, mult: 1, at: T0 }));
    const h = await reloaded(T0 + 61_000);
    h.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    await h.runner.poll();
    expect(h.orders).toHaveLength(0);
    expect(notice(h)).toBe(ALREADY_PLACED);
  });
});

describe('a chain that has ended places no later step', () => {
  beforeEach(() => memory.clear());

  /** The page loads again over the same stored data; `before` runs ahead of the arming. */
  async function reload(h: Harness, before: (after: Harness) => void = () => {}) {
    const after = harness();
    after.setNow(T0 + 60_500);
    before(after);
    await arm(after, bot());
    h.runner = after.runner;
    h.orders = after.orders;
    h.desks = after.desks;
    h.setNow = after.setNow;
  }

  it.each<[string, (h: Harness) => Promise<void>]>([
    ["the account's WIN", async (h) => h.settle(0, 'win')],
    [
      'a switch off and on again',
      async (h) => {
        h.runner.disarm('own', 'b1');
        await arm(h, bot());
      },
    ],
    [
      "the account's WIN, then a reload",
      async (h) => {
        h.settle(0, 'win');
        await reload(h);
      },
    ],
    // Nothing is armed after the reload when the user signs out and in again.
    ['a reload, then a sign-out before it is armed again', (h) => reload(h, (after) => after.runner.endSession())],
  ])('after %s the desk’s S1 of that chain is not placed', async (_, ended) => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.amount)).toEqual([1]);
    await ended(h);
    const before = h.orders.length;
    // The hub's desk says the bot lost and shows its S1.
    h.desks.set('b1', deskWith(signal('s1', 2, T0 + 60_000)));
    h.setNow(T0 + 61_000);
    await h.runner.poll();
    expect(h.orders.length - before).toBe(0);
    expect(notice(h)).toBe(CHAIN_ENDED);
  });

  /** The desk shows `shown` on the next poll. */
  const polled = (shown: unknown) => async (h: Harness) => {
    h.desks.set('b1', deskWith(shown));
    h.setNow(T0 + 3_500);
    await h.runner.poll();
  };

  it.each<[string, boolean, (h: Harness) => Promise<void> | void]>([
    ['the desk still shows its signal', true, polled(signal('s1', 1, T0))],
    ['the desk no longer shows it (it was cancelled)', false, polled(null)],
    ['the vault account is gone', false, (h) => h.runner.setVaultAccount(null)],
    ['another session id was saved', false, (h) => h.runner.sessionIdChanged()],
  ])('an order still being placed when %s may be retried: %s', async (_, retry, meanwhile) => {
    const h = harness();
    const held: ((r: PlaceResult) => void)[] = [];
    h.answer = () => new Promise((resolve) => held.push(resolve));
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    const placing = h.runner.poll();
    await settle();
    expect(h.orders).toHaveLength(1);
    await meanwhile(h);
    expect(h.wanted[0]()).toBe(retry);
    held[0](placed(h.orders[0]));
    await placing;
  });

  it('a settlement heard twice counts once for the tally and the plan', async () => {
    const h = harness();
    await arm(h, bot({ staking: { mode: 'double', winMult: 2, maxWins: 3 } }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.settle(0, 'win');
    h.settle(0, 'win');
    const e = h.runner.entry('own', 'b1')!;
    expect([e.tally.wins, e.nextMult]).toEqual([1, 2]);
  });

  it('the signals a bot has taken up are remembered up to a bound', async () => {
    const h = harness();
    await arm(h, bot());
    h.answer = (o) => ({ ...placed(o), success: false, dealId: null, error: 'stake cap', via: 'native' });
    for (let i = 0; i < HANDLED_KEPT + 50; i++) {
      const at = T0 + i * 120_000;
      h.setNow(at + 1_000);
      h.desks.set('b1', deskWith(signal(`s${i}`, 1, at, { chainAnchorBarMs: at })));
      await h.runner.poll();
    }
    const handled = (h.runner as unknown as { states: Map<string, { handled: Set<string> }> }).states.get(
      'own:b1',
    )!.handled;
    expect(handled.size).toBeLessThanOrEqual(HANDLED_KEPT);
  });
});

describe('an answer after the page stopped waiting', () => {
  beforeEach(() => memory.clear());

  it.each([
    ['placed: a late placement of the order', placedAfter, 1, OPENED_LATE],
    ['refused: it certainly did not open', refusedAfter, 0, 'Pocket Option took too long. Check Opened on PO.'],
  ])('%s', async (_, late, placedCount, text) => {
    const h = harness();
    await arm(h, bot());
    h.answer = () => pageResult('timeout', TOO_LONG, true);
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.runner.answerAfterRace(h.orders[0], late(h.orders[0]));
    const e = h.runner.entry('own', 'b1')!;
    expect([e.placedCount, e.notice]).toEqual([placedCount, text]);
    expect(h.book.find({ orderRef: h.orders[0].orderRef })?.fate).toBe(placedCount ? 'open' : 'notOpen');
    await h.runner.poll();
    expect(h.orders).toHaveLength(1);
  });
});

function placedAfter(o: PlaceOrderRequest): PlaceResult {
  return placed(o);
}
function refusedAfter(o: PlaceOrderRequest): PlaceResult {
  return { ...placed(o), success: false, dealId: null, error: 'Server busy', mayBeOpen: false };
}

describe('a new session id', () => {
  beforeEach(() => memory.clear());

  it.each([
    ['its refusal heard before the change', false],
    ['its refusal heard after the change', true],
  ])('a signal refused under the last session id is not tried again on the new one, %s', async (_, heardAfter) => {
    const h = harness();
    await arm(h, bot());
    let refuse = () => {};
    h.answer = (o) =>
      heardAfter ? new Promise((resolve) => (refuse = () => resolve(refusedAfter(o)))) : refusedAfter(o);
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    const placing = h.runner.poll();
    await settle();
    h.runner.sessionIdChanged();
    refuse();
    await placing;
    h.answer = placed;
    for (let i = 0; i < 3; i++) await h.runner.poll();
    expect(h.orders).toHaveLength(1);
  });
});

describe('the runner rules at their edges', () => {
  it.each([
    [' 45 s ', 45],
    ['1.5m', 90],
    ['2H', 7_200],
    ['2', 5],
    [2.4, 5],
    ['45s later', 60],
    ['at 45s', 60],
    ['1.x m', 60],
    ['45 s!', 60],
  ])('expiry %j is %i s', (v, sec) => expect(expirySeconds(v)).toBe(sec));

  it.each([
    [{ side: 'call', action: 'put' }, 'BUY'],
    [{ action: 'down' }, 'SELL'],
    [{ side: 'Sell' }, 'SELL'],
    [{ side: 'buy' }, 'BUY'],
    [{ side: 'hold' }, null],
    [{}, null],
  ])('the side of %j is %s', (signal, side) => expect(signalSide(signal)).toBe(side));

  it.each([
    [{ pair: ' EURUSD_otc ', symbol: 'X' }, 'EURUSD_otc'],
    [{ symbol: ' GBPJPY ' }, 'GBPJPY'],
    [{ pair: 7 }, ''],
  ])('the pair of %j is %j', (signal, pair) => expect(signalPair(signal)).toBe(pair));

  it.each([
    [{ duration: 29.6 }, 30],
    [{ duration: '45' }, 45],
    [{ duration: 0, expiry: '2m' }, 120],
    [{ duration: -5 }, 60],
    [{ duration: ' ' }, 60],
    [{ expiry: '5m' }, 300],
  ])('the duration of %j is %i s (the bot’s expiry 1m)', (signal, sec) =>
    expect(signalDuration(signal, '1m')).toBe(sec),
  );

  it('a preparing signal ends with the minute, whatever opening it names', () => {
    const signal = { phase: 'preparing', side: 'BUY', pair: 'X', openedAtMs: T0, duration: 300 };
    expect(summarizeSignal(signal, '1m', T0 + 5_000)?.endsAtMs).toBe(T0 + 60_000);
    expect(summarizeSignal({ ...signal, phase: 'signal' }, '1m', T0 + 5_000)?.endsAtMs).toBe(T0 + 300_000);
    expect(summarizeSignal({ ...signal, phase: 7 }, '1m', T0)).toBeNull();
    expect(summarizeSignal([signal], '1m', T0)).toBeNull();
  });

  it.each([
    ['a 1-minute Entry opened exactly 12 s ago', 12_000, 1, 60, false],
    ['a 15-second Entry with exactly 3 s left', 12_000, 1, 15, false],
    ['a 15-second Entry with 2.999 s left', 12_001, 1, 15, true],
    ['a 15-second Entry opened in 10 s (the hub ahead)', -10_000, 1, 15, false],
  ])('%s: too late %s', (_, ago, attempt, duration, late) => {
    expect(isTooLate(T0 + ago, T0, attempt, duration)).toBe(late);
  });

  it.each([
    ['1', 1],
    ['0', null],
    [' 12 ', 12],
    ['1.5', null],
    ['', null],
    ['99999999999999999999', null],
  ])('the typed stake %j reads %j', (text, stake) => expect(readWholeStake(text)).toBe(stake));

  const memo = { chain: 'X|1', attempt: 2, mult: 2, at: T0 };
  it.each<[string, unknown, unknown]>([
    ['as stored', memo, memo],
    [
      'ended, with the step sent',
      { ...memo, ended: true, sent: { signal: 's1', attempt: 2, at: T0 } },
      { ...memo, ended: true, sent: { signal: 's1', attempt: 2, at: T0 } },
    ],
    ['ended only when it says true', { ...memo, ended: 'yes' }, memo],
    ['a sent step that names no signal is none', { ...memo, sent: { signal: 7, attempt: 2, at: T0 } }, memo],
    ['a sent step without its step or time is none', { ...memo, sent: { signal: 's1', at: T0 } }, memo],
    ['a sent step without its time is none', { ...memo, sent: { signal: 's1', attempt: 2 } }, memo],
    ['just young enough', { ...memo, at: T0 - MEMO_MAX_AGE_MS }, { ...memo, at: T0 - MEMO_MAX_AGE_MS }],
    ['too old', { ...memo, at: T0 - MEMO_MAX_AGE_MS - 1 }, null],
    ['no chain', { ...memo, chain: 1 }, null],
    ['no step', { ...memo, attempt: '2' }, null],
    ['no multiplier', { ...memo, mult: null }, null],
    ['no time', { ...memo, at: undefined }, null],
    ['a list', [memo], null],
  ])('a stored chain memo: %s', (_what, stored, want) => {
    expect(readChainMemo(JSON.stringify(stored), T0)).toEqual(want);
  });

  it.each([[null], [''], ['{']])('a stored chain memo that reads %j is none', (raw) => {
    expect(readChainMemo(raw, T0)).toBeNull();
  });
});

describe('settlements in the day and the plan', () => {
  beforeEach(() => memory.clear());

  /** Arms, places the Entry and settles it as the core says. */
  async function entrySettled(outcome: unknown, profit: unknown) {
    const h = harness();
    await arm(h, bot({ payoutMin: 80 }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.runner.dealSettled({ dealId: `d-${h.orders[0].orderRef}`, outcome, profit });
    return h.runner.entry('own', 'b1')!.tally;
  }

  it.each<[string, unknown, unknown, { wins: number; pnl: number }]>([
    ['a win at its profit', 'win', 0.85, { wins: 1, pnl: 0.85 }],
    ['a win without its profit: at the payout floor', 'win', null, { wins: 1, pnl: 0.8 }],
    ['a win whose profit is not a number', 'win', Number.NaN, { wins: 1, pnl: 0.8 }],
    ['a win with no profit', 'win', 0, { wins: 1, pnl: 0.8 }],
    ['no outcome named, a profit', 'settled', 0.7, { wins: 1, pnl: 0.7 }],
    ['no outcome named, a loss', 'settled', -1, { wins: 0, pnl: -1 }],
    ['a loss', 'loss', -1, { wins: 0, pnl: -1 }],
    ['a draw counts for nothing', 'draw', 0, { wins: 0, pnl: 0 }],
    ['no outcome and no profit', 'settled', 0, { wins: 0, pnl: 0 }],
  ])('%s', async (_what, outcome, profit, want) => {
    expect(await entrySettled(outcome, profit)).toMatchObject({ ...want, wipes: 0 });
  });

  it('a settlement is counted once; one that named no outcome leaves it to the next', async () => {
    const h = harness();
    await arm(h, bot());
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    const dealId = `d-${h.orders[0].orderRef}`;
    h.runner.dealSettled({ dealId, outcome: 'pending', profit: 0 });
    h.runner.dealSettled({ dealId, outcome: 'loss', profit: -1 });
    h.runner.dealSettled({ dealId, outcome: 'loss', profit: -1 });
    h.runner.dealSettled({ dealId: 'd-unknown', outcome: 'loss', profit: -1 });
    expect(h.runner.entry('own', 'b1')!.tally).toMatchObject({ pnl: -1, wins: 0 });
  });

  it('a chain lost on its last step is a wipe: the plan starts over and the next Entry stakes the base', async () => {
    const h = harness();
    await arm(h, bot({ staking: { mode: 'double', winMult: 2, maxWins: 3 } }));
    const step = async (id: string, attempt: number, openedAt: number, anchor: number, outcome: 'win' | 'loss') => {
      h.desks.set('b1', deskWith(signal(id, attempt, openedAt, { chainAnchorBarMs: anchor })));
      h.setNow(openedAt + 1_000);
      await h.runner.poll();
      h.settle(h.orders.length - 1, outcome);
    };
    await step('s1', 1, T0, T0, 'win');
    const c2 = T0 + 120_000;
    await step('s2', 1, c2, c2, 'loss');
    await step('s2', 2, c2 + 60_000, c2, 'loss');
    await step('s2', 3, c2 + 120_000, c2, 'loss');
    const c3 = T0 + 360_000;
    h.desks.set('b1', deskWith(signal('s3', 1, c3, { chainAnchorBarMs: c3 })));
    h.setNow(c3 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => [o.attempt, o.amount])).toEqual([
      [1, 1],
      [1, 2],
      [2, 4],
      [3, 8],
      [1, 1],
    ]);
    const tally = h.runner.entry('own', 'b1')!.tally;
    expect(tally).toMatchObject({ wins: 1, wipes: 1 });
    expect(tally.pnl).toBeCloseTo(0.92 - 2 - 4 - 8);
  });
});

describe("an armed bot's stake and plan changed", () => {
  beforeEach(() => memory.clear());

  it.each<[string, number, number]>([
    ['a new base stake', 3, 3],
    ['below 1: 1', 0.5, 1],
    ['not a number: 1', Number.NaN, 1],
  ])('%s is what the next Entry stakes', async (_what, stake, amount) => {
    const h = harness();
    await arm(h, bot({ stake: 2 }));
    h.runner.setStake('own', 'b1', stake);
    h.runner.setStake('own', 'other', 50);
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.amount)).toEqual([amount]);
    expect(h.runner.entry('own', 'other')).toBeNull();
  });

  it.each<[string, unknown, number]>([
    ['the same plan keeps its streak', { mode: 'double', winMult: 2, maxWins: 3 }, 2],
    ['another plan starts from its first step', { mode: 'climb', winAdd: 1, maxWins: 3 }, 1],
  ])('%s', async (_what, plan, amount) => {
    const h = harness();
    await arm(h, bot({ staking: { mode: 'double', winMult: 2, maxWins: 3 } }));
    h.desks.set('b1', deskWith(signal('s1', 1, T0)));
    h.setNow(T0 + 1_000);
    await h.runner.poll();
    h.settle(0, 'win');
    h.runner.setStaking('own', 'b1', plan);
    h.runner.setStaking('own', 'other', plan);
    const c2 = T0 + 120_000;
    h.desks.set('b1', deskWith(signal('s2', 1, c2, { chainAnchorBarMs: c2 })));
    h.setNow(c2 + 1_000);
    await h.runner.poll();
    expect(h.orders.map((o) => o.amount)).toEqual([1, amount]);
    expect(h.runner.entry('own', 'b1')?.nextMult).toBe(amount);
  });
});
