// Feed events that are not about the order at hand, in the real app against
// the fake cloud, signal feed, trade tape, hub and broker. One app runs it
// all: a linked Demo session id, the house bots armed with the base stake of
// $1 and Saving on. The feed's messages are sent exactly as it sends them: a
// signal says only when it was sent, a result names its signal's opening. A
// result delivered twice, another pair's cancellation, an Entry repeated just
// after its result, the last chain's win delivered again (on the socket or
// by the tape's live poll), a Studio bot's Saving step after the account's
// own deal won, and an order the broker refuses after the session ended or
// its bot was switched off: each gives the orders its signals ask for, and
// no more.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startHub } from '../fakes/hub.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { brokerPeers, freshHome, startDisplay, startSession, stopAll, testCaDir, until } from './harness.mjs';
import { STUDIO_BOT, liveDeskDriver } from './live-desk-driver.mjs';

const DEMO_SSID = '42["auth",{"session":"c3d4e5f6a7b8c9d0e1f2a3b4","isDemo":1,"uid":1003,"platform":2}]';
const POLL_MS = 2_500;

const accept = { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId' } };
const closedWith = (profit) => ({ emit: 'successcloseOrder', data: { deals: [{ id: '$payload.requestId', profit }] } });
const expiryRefused = { emit: 'failopenOrder', data: { requestId: '$payload.requestId', error: 'IncorrectExpTime' } };

// The feed's messages. A signal carries its send time only (no id, no opening).
const signalOf = (bot, fields = {}) => ({
  phase: 'signal',
  bot,
  selectedCurrency: 'EURUSD_otc',
  action: 'BUY',
  duration: bot === 'TANIS' ? 15 : 300,
  attempt: 1,
  payout: 92,
  sentAtMs: Date.now(),
  ...fields,
});
// The same signal sent again a moment later.
const repeatOf = (s) => ({ ...s, sentAtMs: Date.now() });
// A result names the opening of its signal: when the feed first sent it.
const resultOf = (s, result) => ({
  phase: 'trading result',
  bot: s.bot,
  selectedCurrency: s.selectedCurrency,
  action: s.action,
  duration: s.duration,
  attempt: s.attempt,
  payout: s.payout,
  result,
  openingTime: s.sentAtMs,
  sentAtMs: Date.now(),
});
// A won Entry as the trade tape lists it.
const wonEntryOf = (bot, openedAtMs) => ({
  id: `fe-won-${bot}`,
  bot,
  result: 'WIN',
  selectedCurrency: 'EURUSD_otc',
  action: 'BUY',
  attempt: 1,
  duration: bot === 'TANIS' ? 15 : 300,
  openedAtMs,
  closedAtMs: openedAtMs + (bot === 'TANIS' ? 15_000 : 300_000),
});
const chainCompleteOf = (bot, won) => ({ phase: 'chain complete', bot, chainWon: won, sentAtMs: Date.now() });

describe('feed events about other signals and orders', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  let tape;
  let hub;
  let desk;
  // Every order frame that reached the broker, with when it came.
  const orders = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-feed-events-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type === 'frame' && l.text?.startsWith('42["openOrder",')) {
        orders.push({ at: Date.now(), conn: l.conn, ...JSON.parse(l.text.slice(2))[1] });
      }
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    await onOrder([accept]);
    feed = await startSignalFeed({ dir: testCaDir });
    tape = await startBotTape({ dir: testCaDir });
    // The day so far on the tape: each bot's last chain won a minute ago.
    for (const bot of ['VOREL', 'TANIS', 'QOR']) tape.setTrades(bot, [wonEntryOf(bot, Date.now() - 60_000)]);
    hub = await startHub({ dir: testCaDir });
    hub.studioBot(STUDIO_BOT);
    const peers = brokerPeers(dir, broker, {
      api: hub.base,
      updates: 'https://127.0.0.1:9',
      tape: `${tape.base}/tape`,
      signalFeed: feed.url,
    });
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    desk = liveDeskDriver(app);
    // Linked through the Live desk's pill, as a trader does.
    await closeCards();
    await until('the Live desk', () => click('nav.dock [aria-label="Live desk"]'));
    await until('the Live desk shown', () =>
      app.exec('return !!document.querySelector(\'[data-section="bots"]:not([inert]) .ssid-pill\')'),
    );
    await openSsidDialog();
    await pasteAndSave();
    await until('the feed connection', () => feed.state().open > 0, 20000);
  });

  after(async () => {
    await app?.close();
    stopAll();
    feed?.close();
    tape?.close();
    hub?.close();
    await broker?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  function onOrder(actions) {
    return broker.command({ cmd: 'on', server: 0, event: 'openOrder', actions });
  }
  // Settles one order's deal now, as the broker pushes it on that order's connection.
  const settle = (order, profit) =>
    broker.command({
      cmd: 'act',
      server: 0,
      conn: order.conn,
      actions: [{ emit: 'successcloseOrder', data: { deals: [{ id: order.requestId, profit }] } }],
    });
  const click = (selector, label) =>
    app.exec(
      'const b = [...document.querySelectorAll(arguments[0])].find((e) => !arguments[1] || e.textContent.trim() === arguments[1]);' +
        'b?.click(); return !!b',
      [selector, label ?? null],
    );
  const closeCards = () =>
    app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
    );
  async function liveDesk() {
    await closeCards();
    await until('the Live desk', () => click('nav.dock [aria-label="Live desk"]'));
    await until(
      'the Autotrade switch',
      () => app.exec('return !!document.querySelector(\'.autotrade-panel [aria-label="Autotrade"]:not(:disabled)\')'),
      20000,
    );
  }
  async function openSsidDialog() {
    await closeCards();
    await until('the pill', () => click('.ssid-pill'));
    await until('the form', async () => {
      await click('.ssid-modal button', 'I understand');
      return app.exec('return !!document.querySelector(".ssid-modal:not(.is-closing) .ssid-form")');
    });
  }
  async function pasteAndSave() {
    await app.exec(
      'const t = document.querySelector(".ssid-input");' +
        'Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(t, arguments[0]);' +
        't.dispatchEvent(new Event("input", { bubbles: true })); return true',
      [DEMO_SSID],
    );
    await until('"Save link"', () => click('.ssid-modal button[type="submit"]'));
    await app.waitFor('return !document.querySelector(".ssid-modal")', { timeoutMs: 15000 });
    await until(
      'the pill linked',
      () => app.exec('return document.querySelector(".ssid-pill")?.textContent.trim() === "Demo · $1,000.00"'),
      30000,
    );
  }
  const signOut = async () => {
    await closeCards();
    await until('Profile', () => click('.profile-btn'));
    await until('"Sign out"', () => click('button', 'Sign out'), 20000);
    await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 20000 });
  };

  const notice = (bot) => desk.notice(bot);
  const since = (from) => orders.slice(from);
  const amounts = (from) => since(from).map((o) => o.amount);
  // Waits for the broker to have `n` orders; a time-out says what the bot shows.
  const orderAt = (what, n, shows) =>
    until(what, () => orders.length >= n, 15000).catch(async (e) => {
      throw new Error(`${e.message}; it shows "${await shows()}"`);
    });
  // Waits for what a bot's chain shows once its Entry's deal settled.
  const waitSettled = (bot, text) => desk.waitNotice(bot, text, 10000);

  // The desk reads the bot's day from the tape again (every 4 s for the bot
  // on show): what the feed told it of the last case is gone.
  const dayReadAgain = async (bot) => {
    await sleep(300);
    const asked = () => tape.requests().filter((r) => r.path === '/tape' && r.query.bot === bot).length;
    const seen = asked();
    await until(`${bot}'s day read again`, () => asked() > seen, 10000);
    await sleep(300);
  };

  // Arms `bot` on the Live desk for one case. After it, the bot is switched
  // off, its last signal ended with a win and its chain with a "chain
  // complete", the desk has read the bot's day from the tape again and the
  // broker takes every order again: the next case starts on a quiet bot.
  const armedFor = async (bot, body) => {
    await liveDesk();
    await desk.arm(bot);
    // The arming's own notice first, so that the signal's notices follow it.
    await sleep(400);
    let last = null;
    const send = (m) => {
      feed.push(m);
      if (m.phase === 'signal') last = m;
      return m;
    };
    const placed = (what, n) => orderAt(what, n, () => notice(bot));
    try {
      await body({ from: orders.length, send, placed });
    } finally {
      await desk.disarm(bot);
      if (last) feed.push(resultOf(last, 'WIN'));
      feed.push(chainCompleteOf(bot, true));
      await onOrder([accept]);
      await dayReadAgain(bot);
    }
  };

  test('a result delivered twice moves the chain once: the Entry and S1, no second S1', async () => {
    await armedFor('TANIS', async ({ from, send, placed }) => {
      // The Entry's deal loses a second after it opened; S1 stays open.
      await onOrder([{ when: { amount: 1 }, then: [accept, { delayMs: 1000 }, closedWith(-1)], else: [accept] }]);
      const entry = send(signalOf('TANIS'));
      await placed('the Entry', from + 1);
      await waitSettled('TANIS', 'Loss. Next Saving is S1.');
      const loss = send(resultOf(entry, 'LOSS'));
      const lostAt = Date.now();
      await sleep(300);
      const s1 = send(signalOf('TANIS', { attempt: 2 }));
      await placed('S1', from + 2);
      await until('S1 placed', async () =>
        /^Placed BUY EURUSD_OTC\s+\$2\s+S1\s+15s$/.test((await notice('TANIS')) ?? ''),
      );
      // The same LOSS again, a second after the first; then S1 repeats.
      await sleep(Math.max(0, lostAt + 1000 - Date.now()));
      send(loss);
      await sleep(300);
      send(repeatOf(s1));
      await sleep(3000);
      assert.deepEqual(amounts(from), [1, 2], `the Entry and S1 only; the bot shows "${await notice('TANIS')}"`);
    });
  });

  test('a cancellation of another pair leaves the open Entry alone: one order', async () => {
    await armedFor('VOREL', async ({ from, send, placed }) => {
      const entry = send(signalOf('VOREL'));
      await placed('the Entry', from + 1);
      await until('the Entry placed', async () =>
        /^Placed BUY EURUSD_OTC\s+\$1\s+Entry/.test((await notice('VOREL')) ?? ''),
      );
      await sleep(500);
      send(repeatOf(entry));
      await sleep(500);
      send({
        phase: 'cancelled',
        bot: 'VOREL',
        selectedCurrency: 'GBPUSD',
        action: 'SELL',
        duration: 300,
        attempt: 1,
        payout: 92,
        sentAtMs: Date.now(),
      });
      await sleep(500);
      send(repeatOf(entry));
      await sleep(3000);
      assert.deepEqual(amounts(from), [1], `one order for the Entry; the bot shows "${await notice('VOREL')}"`);
    });
  });

  test('an Entry repeated just after its result is not placed again: the bot’s S1 is, at $2', async () => {
    await armedFor('TANIS', async ({ from, send, placed }) => {
      await onOrder([{ when: { amount: 1 }, then: [accept, { delayMs: 1000 }, closedWith(-1)], else: [accept] }]);
      const entry = send(signalOf('TANIS', { action: 'BUY' }));
      await placed('the Entry', from + 1);
      await waitSettled('TANIS', 'Loss. Next Saving is S1.');
      send(resultOf(entry, 'LOSS'));
      await sleep(500);
      send(repeatOf(entry));
      await sleep(300);
      const s1 = send(signalOf('TANIS', { action: 'SELL', attempt: 2 }));
      await sleep(500);
      send(repeatOf(s1));
      // The waits that end early on what the app does; the orders decide the case.
      await until('a second order', () => orders.length >= from + 2, 8000).catch(() => {});
      await sleep(2500);
      assert.deepEqual(
        since(from).map((o) => [o.amount, o.action]),
        [
          [1, 'call'],
          [2, 'put'],
        ],
        `the Entry BUY, then S1 SELL; the bot shows "${await notice('TANIS')}"`,
      );
    });
  });

  // The last chain's WIN comes again once the next Entry is placed: on the
  // socket a second later, or from the trade tape's next live poll (a tape
  // that lags the feed).
  for (const [how, replay] of [
    [
      'on the socket',
      async (win) => {
        await sleep(1000);
        feed.push(win);
      },
    ],
    [
      'from the tape’s live poll',
      async (win) => {
        const asked = () => tape.requests().filter((r) => r.path === '/live' && r.query.bot === 'TANIS').length;
        const seen = asked();
        tape.setLive('TANIS', { signal: win, board: null });
        await until('a live poll answered with the old WIN', () => asked() > seen, 10000);
        await sleep(300);
        tape.setLive('TANIS', { signal: null, board: null });
      },
    ],
  ]) {
    test(`the last chain’s WIN delivered again ${how} moves nothing: the Entry and its S1 follow, $1 $1 $2`, async () => {
      await armedFor('TANIS', async ({ from, send, placed }) => {
        // The first Entry's deal wins; the next one's is settled below.
        await onOrder([accept, { delayMs: 1000 }, closedWith(0.92)]);
        const first = send(signalOf('TANIS'));
        await placed('the first Entry', from + 1);
        await waitSettled('TANIS', 'Win. Saving holds until the next Entry.');
        await onOrder([accept]);
        const win = send(resultOf(first, 'WIN'));
        await sleep(200);
        send(chainCompleteOf('TANIS', true));
        await sleep(300);
        const next = send(signalOf('TANIS'));
        await placed('the next Entry', from + 2);
        const placedAt = Date.now();
        await replay(win);
        await sleep(Math.max(300, placedAt + 1300 - Date.now()));
        send(repeatOf(next));
        await sleep(1500);
        // The next Entry loses, at the broker and on the feed; the bot's S1 comes.
        await settle(orders[from + 1], -1);
        // The waits that end early on what the app does; the orders decide the case.
        await until('the next Entry’s loss', async () => /^Loss\./.test((await notice('TANIS')) ?? ''), 5000).catch(
          () => {},
        );
        send(resultOf(next, 'LOSS'));
        await sleep(300);
        send(signalOf('TANIS', { attempt: 2 }));
        await until('S1', () => orders.length >= from + 3 && amounts(from).includes(2), 6000).catch(() => {});
        await sleep(1500);
        assert.deepEqual(
          amounts(from),
          [1, 1, 2],
          `two Entries and the second one's S1; the bot shows "${await notice('TANIS')}"`,
        );
      });
    });
  }

  test('a Studio bot’s S1 after the account’s Entry won is not placed: one order', async () => {
    const studioSwitch = '.studio-autotrade [aria-label="Autotrade"]';
    const studioArmed = () =>
      app.exec(`return document.querySelector('${studioSwitch}')?.getAttribute("aria-checked") === "true"`);
    const studioNotice = () =>
      app.exec('return document.querySelector(".studio-desk .status-pill__text")?.textContent ?? null');
    const today = () =>
      app.exec(
        'return [...document.querySelectorAll(".studio-autotrade small")].map((e) => e.textContent).find((t) => t.startsWith("Today")) ?? null',
      );
    await closeCards();
    await until('the Studio', () => click('[data-guide="nav-studio"]'));
    await until('the bot list', () => click(`.studio-bot[data-bot="${STUDIO_BOT.id}"] button`, 'Desk'), 20000);
    await until('the Studio switch', () =>
      app.exec(`return !!document.querySelector('${studioSwitch}:not(:disabled)')`),
    );
    await click(studioSwitch);
    await until('the Studio bot armed', studioArmed);
    const from = orders.length;
    // The account's Entry wins a second after it opened.
    await onOrder([accept, { delayMs: 1000 }, closedWith(0.92)]);
    const t = Date.now();
    const deskSignal = (attempt, openedAtMs) => ({
      phase: 'signal',
      signalId: 'fe-studio-1',
      pair: 'EURUSD_otc',
      side: 'CALL',
      attempt,
      openedAtMs,
      entryBarMs: openedAtMs,
      chainAnchorBarMs: t,
      duration: 60,
      payout: 92,
    });
    try {
      hub.desk(STUDIO_BOT.id, { signal: deskSignal(1, t), history: [] });
      await orderAt('the Entry', from + 1, studioNotice);
      await until('the Entry placed', async () => (await studioNotice()) === 'Placed BUY EURUSD_otc · $1');
      await until('the account’s win in the day’s tally', async () => /^Today \+/.test((await today()) ?? ''), 10000);
      await onOrder([accept]);
      // The hub's desk says the bot's Entry lost, and shows its S1.
      const loss = { id: 'fe-h1', result: 'LOSS', openedAtMs: t, attempt: 1, symbol: 'EURUSD_otc', action: 'BUY' };
      hub.desk(STUDIO_BOT.id, { signal: deskSignal(2, Date.now()), history: [loss] });
      // Two polls of the desk (an S1 order would end the wait early); the orders decide the case.
      await until('an S1 order', () => orders.length > from + 1, 2 * POLL_MS + 1000).catch(() => {});
      await sleep(1000);
      assert.deepEqual(amounts(from), [1], `the Entry only; the desk shows "${await studioNotice()}"`);
    } finally {
      hub.desk(STUDIO_BOT.id, { signal: null, history: [] });
      if (await studioArmed()) await click(studioSwitch);
      await until('the Studio bot off', async () => !(await studioArmed()));
      await onOrder([accept]);
    }
  });

  // The broker holds the Entry 8 s and then refuses its expiry (it takes any
  // other). What ends the arming 1.5 s after the order reached the broker
  // also ends its place: the core's try at the next expiry never leaves.
  for (const [what, endIt] of [
    ['the bot is switched off', () => desk.disarm('TANIS')],
    ['the trader signs out', () => signOut()],
  ]) {
    test(`an expiry refused after ${what} is not tried again: one order frame`, async () => {
      await onOrder([{ when: { time: 15 }, then: [{ delayMs: 8000 }, expiryRefused], else: [accept] }]);
      await liveDesk();
      await desk.arm('TANIS');
      await sleep(400);
      const from = orders.length;
      const entry = signalOf('TANIS');
      try {
        feed.push(entry);
        await orderAt('the Entry', from + 1, () => notice('TANIS'));
        const reached = orders[from].at;
        await sleep(Math.max(0, reached + 1500 - Date.now()));
        const endedAt = Date.now();
        await endIt();
        assert.ok(Date.now() < reached + 7500, `${what} before the refusal came`);
        // The refusal comes 8 s after the order; a retry would follow it at once.
        await sleep(Math.max(0, reached + 11000 - Date.now()));
        assert.deepEqual(
          since(from).map((o) => o.time),
          [15],
          `only the Entry's first frame; later frames came ${since(from)
            .slice(1)
            .map((o) => `${o.at - endedAt} ms after ${what}`)
            .join(', ')}`,
        );
      } finally {
        feed.push(resultOf(entry, 'WIN'));
        feed.push(chainCompleteOf('TANIS', true));
        await onOrder([accept]);
      }
    });
  }
});
