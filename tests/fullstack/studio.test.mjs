// The Studio runner in the real app against the fake hub's desks and the
// fake broker: a desk signal becomes exactly one order however many polls
// repeat it; a lost Entry leads to the ladder's Saving stake and a won chain
// to the money plan's larger Entry; a late signal and a mid-chain join place
// nothing and say why; a broker that takes an order without its deal id, or
// accepts it after refusing it, gets it once; the page-hide handler stops
// every armed bot at once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startHub } from '../fakes/hub.mjs';
import { brokerPeers, freshHome, startDisplay, startSession, stopAll, testCaDir, until } from './harness.mjs';

const SHOTS = process.env.STUDIO_SHOTS;
const DEMO_SSID = '42["auth",{"session":"a1b2c3d4e5f6a7b8c9d0e1f2","isDemo":1,"uid":1001,"platform":2}]';
const POLL_MS = 2_500;

const liveBot = {
  id: 'b_scalper',
  name: 'Scalper',
  status: 'live',
  expiry: '1m',
  timeframe: '1m',
  payoutMin: 92,
  martingale: [1, 2, 4],
  maxAttempts: 3,
  ladderMode: 'custom',
  staking: { mode: 'double', winMult: 2, maxWins: 3 },
  cookStep: 4,
  cookComplete: true,
  strategies: [{ id: 'rsi-extreme' }],
  lastCheck: { ok: true, engine: 'studio_engine_v2', chains: 40, trades: 50, netUnits: 4, roi: 3.2 },
};

describe('Studio runner', () => {
  let dir;
  let home;
  let app;
  let broker;
  let hub;
  const orders = [];
  const taken = (withId) => ({
    cmd: 'on',
    server: 0,
    event: 'openOrder',
    actions: [
      {
        emit: 'successopenOrder',
        data: { ...(withId ? { id: '$payload.requestId' } : {}), requestId: '$payload.requestId', currency: 'USD' },
      },
    ],
  });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-studio-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type !== 'frame' || !l.text?.startsWith('42["openOrder",')) return;
      orders.push({ at: Date.now(), order: JSON.parse(l.text.slice(2))[1] });
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    await broker.command(taken(true));
    hub = await startHub({ dir: testCaDir });
    hub.studioBot(liveBot);
    hub.globalBot({
      id: 'g_tide',
      name: 'Tide',
      owner: 'Ana',
      family: 'Trend',
      expiry: '1m',
      status: 'Live',
      ladder: [1, 3, 9],
    });
    const peers = brokerPeers(dir, broker, {
      api: hub.base,
      updates: 'https://127.0.0.1:9',
    });
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    const saved = await app.invoke('ssid_save', { botId: 'bot1', account: 'demo', ssid: DEMO_SSID });
    assert.equal(saved.ok?.ok, true, JSON.stringify(saved));
    await app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it"].includes(b.textContent.trim())) b.click(); return true',
    );
    assert.ok(
      await app.exec('const b = document.querySelector(\'[data-guide="nav-studio"]\'); b?.click(); return !!b'),
    );
  });

  after(async () => {
    await app?.close();
    stopAll();
    hub?.close();
    await broker?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // WebDriver's screenshot does not answer while a live Studio desk polls in
  // this web engine, so the real app is shot on the lists only.
  const shot = async (name) => {
    if (!SHOTS) return;
    await sleep(600);
    const png = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
  };
  const click = (selector, label) =>
    app.exec(
      'const b = [...document.querySelectorAll(arguments[0])].find((e) => !arguments[1] || e.textContent.trim() === arguments[1]);' +
        'b?.click(); return !!b',
      [selector, label ?? null],
    );
  const notice = () =>
    app.exec('return document.querySelector(".studio-desk .status-pill__text")?.textContent ?? null');
  const waitNotice = (text, timeoutMs = 15000) =>
    until(`"${text}"`, async () => (await notice()) === text, timeoutMs).catch(async (e) => {
      throw new Error(`${e.message}; it shows "${await notice()}"`);
    });
  const armSwitch = () => '.studio-autotrade [aria-label="Autotrade"]';
  const armed = () =>
    app.exec(`return document.querySelector('${armSwitch()}')?.getAttribute("aria-checked") === "true"`);
  const signal = (signalId, attempt, openedAtMs, extra = {}) => ({
    phase: 'signal',
    signalId,
    pair: 'EURUSD_otc',
    side: 'CALL',
    attempt,
    openedAtMs,
    entryBarMs: openedAtMs,
    chainAnchorBarMs: extra.chainAnchorBarMs ?? openedAtMs,
    duration: 60,
    payout: 92,
    openingPrice: 1.08421,
    ...extra,
  });

  test('an own bot armed on its desk places each desk signal once, with the ladder and the plan', async () => {
    await until('the bot list', () => click('.studio-bot[data-bot="b_scalper"] button', 'Desk'), 20000);
    await until(
      'the enabled Autotrade switch',
      () => app.exec(`return !!document.querySelector('${armSwitch()}:not(:disabled)')`),
      20000,
    );
    await click(armSwitch());
    await until('armed', armed);
    await waitNotice('Armed. Waiting for the next entry.');
    // The account's own deals: the $1 Entry loses, the $2 S1 wins.
    const accept = taken(true).actions[0];
    const closed = (profit) => ({ emit: 'successcloseOrder', data: { deals: [{ id: '$payload.requestId', profit }] } });
    await broker.command({
      ...taken(true),
      actions: [
        {
          when: { amount: 1 },
          then: [accept, { delayMs: 500 }, closed(-1)],
          else: [accept, { delayMs: 500 }, closed(1.84)],
        },
      ],
    });

    // An Entry: one order, however many polls repeat the same signal.
    const t1 = Date.now();
    hub.desk(liveBot.id, { signal: signal('s1', 1, t1) });
    await until('the Entry order', () => orders.length === 1, 15000);
    await waitNotice('Placed BUY EURUSD_otc · $1');
    await sleep(5 * POLL_MS + 300);
    assert.equal(orders.length, 1, 'one order for one desk signal across five polls');
    assert.deepEqual(
      {
        asset: orders[0].order.asset,
        amount: orders[0].order.amount,
        action: orders[0].order.action,
        isDemo: orders[0].order.isDemo,
        time: orders[0].order.time,
      },
      { asset: 'EURUSD_otc', amount: 1, action: 'call', isDemo: 1, time: 60 },
    );

    // The Entry lost: the Saving step of the same chain uses the ladder's ×2.
    const loss = { id: 'h1', result: 'LOSS', openedAtMs: t1, attempt: 1, symbol: 'EURUSD_otc', action: 'BUY' };
    const t2 = Date.now();
    hub.desk(liveBot.id, { signal: signal('s1', 2, t2, { chainAnchorBarMs: t1 }), history: [loss] });
    await until('the S1 order', () => orders.length === 2, 15000);
    assert.equal(orders[1].order.amount, 2);
    await waitNotice('Placed BUY EURUSD_otc · $2');

    // S1 won for this account: the chain closed as a win, so the plan doubles the next Entry.
    const win = { id: 'h2', result: 'WIN', openedAtMs: t2, attempt: 2, symbol: 'EURUSD_otc', action: 'BUY' };
    hub.desk(liveBot.id, { signal: null, history: [win, loss] });
    await sleep(POLL_MS + 500);
    const t3 = Date.now();
    hub.desk(liveBot.id, { signal: signal('s2', 1, t3) });
    await until('the next Entry order', () => orders.length === 3, 15000);
    assert.equal(orders[2].order.amount, 2, 'the won chain doubles the next Entry');
    await until('three placed on the switch', async () =>
      /Placing on demo · 3 placed/.test(
        await app.exec('return document.querySelector(".studio-autotrade .at-switch__hint")?.textContent'),
      ),
    );
    await broker.command(taken(true));
  });

  test('a late signal and a mid-chain join place nothing and say why', async () => {
    const before = orders.length;
    hub.desk(liveBot.id, { signal: signal('s3', 1, Date.now() - 13_000) });
    await waitNotice('Signal too late to place. Waiting for the next one.');
    hub.desk(liveBot.id, { signal: signal('s4', 2, Date.now(), { chainAnchorBarMs: Date.now() - 60_000 }) });
    await waitNotice('Joined mid chain. Waiting for the next entry.');
    await sleep(POLL_MS);
    assert.equal(orders.length, before);
  });

  test('a broker that takes the order without a deal id gets it once, and it counts as placed', async () => {
    await broker.command(taken(false));
    const before = orders.length;
    hub.desk(liveBot.id, { signal: signal('s5', 1, Date.now()) });
    await until('the order', () => orders.length === before + 1, 15000);
    await waitNotice('The broker took the order but sent no deal id. It may be open — check Pocket Option.');
    await sleep(4 * POLL_MS);
    assert.equal(orders.length, before + 1, 'one order however many polls repeat the signal');
    await until('four placed on the switch', async () =>
      /Placing on demo · 4 placed/.test(
        await app.exec('return document.querySelector(".studio-autotrade .at-switch__hint")?.textContent'),
      ),
    );
    await broker.command(taken(true));
    hub.desk(liveBot.id, { signal: null });
  });

  for (const [id, delayMs, deal] of [
    ['s6', 300, { id: '$payload.requestId' }],
    ['s6b', 4000, {}],
  ]) {
    test(`a broker that refuses without a request id and accepts ${delayMs} ms later${deal.id ? '' : ' without a deal id'} gets the order once`, async () => {
      await broker.command({
        cmd: 'on',
        server: 0,
        event: 'openOrder',
        actions: [
          { emit: 'failopenOrder', data: { error: 'Server busy' } },
          { delayMs },
          { emit: 'successopenOrder', data: { ...deal, requestId: '$payload.requestId', currency: 'USD' } },
        ],
      });
      const before = orders.length;
      hub.desk(liveBot.id, { signal: signal(id, 1, Date.now()) });
      await until('the order', () => orders.length === before + 1, 15000);
      await waitNotice('Pocket Option was slow, but the trade opened. Following it.');
      await sleep(4 * POLL_MS);
      assert.equal(orders.length, before + 1, 'the accepted order is not sent again');
      await broker.command(taken(true));
      hub.desk(liveBot.id, { signal: null });
    });
  }

  test('a desk Entry placed before a reload is not placed again when the bot is armed again', async () => {
    const before = orders.length;
    // An Entry without an opening time: nothing makes it too late to place.
    hub.desk(liveBot.id, {
      signal: signal('s8', 1, undefined, { entryBarMs: undefined, chainAnchorBarMs: undefined }),
    });
    await until('the Entry order', () => orders.length === before + 1, 15000);
    await until('the placed notice', async () => /^Placed BUY EURUSD_otc/.test((await notice()) ?? ''));
    // Reloaded, still signed in; the bot is armed again while the desk still shows the Entry.
    await app.exec('location.reload(); return true');
    // The desk comes back (with its start-up cards); the Studio is opened as a trader would.
    await until(
      'the Studio bot list after the reload',
      async () => {
        await app.exec(
          'for (const b of document.querySelectorAll("button")) if (["Later", "Got it"].includes(b.textContent.trim())) b.click(); return true',
        );
        await click('[data-guide="nav-studio"]');
        return click('.studio-bot[data-bot="b_scalper"] button', 'Desk');
      },
      30000,
    );
    await until(
      'the enabled Autotrade switch',
      () => app.exec(`return !!document.querySelector('${armSwitch()}:not(:disabled)')`),
      20000,
    );
    assert.equal(await armed(), false, 'nothing is armed after a reload');
    await click(armSwitch());
    await until('armed again', armed);
    await waitNotice('This step was already placed. Waiting for the next one.');
    await sleep(3 * POLL_MS);
    assert.equal(orders.length, before + 1, 'one order for the Entry across the reload');
    hub.desk(liveBot.id, { signal: null });
  });

  test('a community bot follows with its card ladder; page hide stops every bot at once', async () => {
    await click('.studio-tabbar [role="tab"]', 'Global');
    await until(
      'the shared tape',
      () => click('.studio-bot--global[data-global="g_tide"] button', 'Open tape →'),
      20000,
    );
    await until(
      'the community desk switch',
      () =>
        app.exec(`return !!document.querySelector('.studio-desk[data-mode="global"] ${armSwitch()}:not(:disabled)')`),
      20000,
    );
    await click(armSwitch());
    await until('following', armed);
    const base = orders.length;
    const t = Date.now();
    hub.globalDesk('g_tide', { signal: signal('x1', 1, t) });
    await until('the community Entry', () => orders.length === base + 1, 15000);
    hub.globalDesk('g_tide', {
      signal: signal('x1', 2, Date.now(), { chainAnchorBarMs: t }),
      history: [{ id: 'g1', result: 'LOSS', openedAtMs: t, attempt: 1 }],
    });
    await until('the community S1', () => orders.length === base + 2, 15000);
    assert.equal(orders[base + 1].order.amount, 3, 'the card ladder [1, 3, 9] sizes S1');

    // Both bots armed; the page-hide handler disarms them together.
    const stopped = await app.exec(
      'window.dispatchEvent(new Event("pagehide")); return document.querySelector(arguments[0])?.getAttribute("aria-checked")',
      [armSwitch()],
    );
    assert.ok(stopped === 'true' || stopped === 'false');
    await until('disarmed', async () => !(await armed()));
    const count = orders.length;
    hub.globalDesk('g_tide', { signal: signal('x2', 1, Date.now()) });
    hub.desk(liveBot.id, { signal: signal('s9', 1, Date.now()) });
    await sleep(3 * POLL_MS);
    assert.equal(orders.length, count, 'nothing is placed after the stop');
    await click('.studio-back');
    await click('.studio-tabbar [role="tab"]', 'My bots');
    await click('.studio-back');
    await until('the bot list again', () =>
      app.exec('return !!document.querySelector(".studio-bot[data-bot=\\"b_scalper\\"]")'),
    );
    assert.equal(
      await app.exec(
        'return document.querySelector(".studio-bot[data-bot=\\"b_scalper\\"] .studio-status")?.textContent',
      ),
      'Live',
      'no longer Autotrading',
    );
    await shot('studio-list');
  });
});
