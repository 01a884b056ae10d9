// Autotrade in the real app against a broker that misbehaves: an acceptance
// that follows a refusal without a request id, expiries the broker refuses,
// a connection that drops as the order arrives, and a broker so slow that
// orders of several bots queue behind each other. What the desk says must
// match what the broker did, and no signal opens more than one deal.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { brokerPeers, freshHome, startDisplay, startSession, stopAll, testCaDir, until } from './harness.mjs';
import { liveDeskDriver } from './live-desk-driver.mjs';

const SHOTS = process.env.AUTOTRADE_SHOTS;
const DEMO_SSID = '42["auth",{"session":"b2c3d4e5f6a7b8c9d0e1f2a3","isDemo":1,"uid":1002,"platform":2}]';

const accepted = { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId' } };
const closedWith = (profit) => ({
  emit: 'successcloseOrder',
  data: { deals: [{ id: '$payload.requestId', profit }] },
});
const expiryRefused = {
  emit: 'failopenOrder',
  data: { requestId: '$payload.requestId', error: 'IncorrectExpTime' },
};

describe('Autotrade against a misbehaving broker', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  const orders = [];
  // When each order frame reached the broker (Date.now()), beside `orders`.
  const orderTimes = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-autotrade-broker-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type === 'frame' && l.text?.startsWith('42["openOrder",')) {
        orders.push(JSON.parse(l.text.slice(2))[1]);
        orderTimes.push(Date.now());
      }
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    feed = await startSignalFeed({ dir: testCaDir });
    const peers = brokerPeers(dir, broker, {
      api: 'https://127.0.0.1:9',
      updates: 'https://127.0.0.1:9',
      signalFeed: feed.url,
    });
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    desk = liveDeskDriver(app);
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 20000 });
    const saved = await app.invoke('ssid_save', { botId: 'bot1', account: 'demo', ssid: DEMO_SSID });
    assert.equal(saved.ok?.ok, true, JSON.stringify(saved));
    // Every notice the bots get, in order, as the page sets them.
    await app.exec(`
      window.__notices = [];
      const seen = (e) => {
        if (!(e instanceof HTMLElement) || !e.classList.contains('status-pill__text')) return;
        window.__notices.push(e.textContent);
      };
      new MutationObserver((changes) => {
        for (const c of changes) {
          if (c.type === 'characterData') seen(c.target.parentElement);
          for (const n of c.addedNodes ?? []) {
            if (n instanceof HTMLElement) [n, ...n.querySelectorAll('.status-pill__text')].forEach(seen);
            else seen(n.parentElement);
          }
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;`);
    assert.ok(
      await app.exec('const b = document.querySelector(\'nav.dock [aria-label="Live desk"]\'); b?.click(); return !!b'),
    );
    await until(
      'the Autotrade switch',
      () => app.exec('return !!document.querySelector(\'.autotrade-panel [aria-label="Autotrade"]:not(:disabled)\')'),
      20000,
    );
    await until('the feed connection', () => feed.state().open > 0);
  });

  after(async () => {
    await app?.close();
    stopAll();
    feed?.close();
    await broker?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  let desk;
  const shot = (name) => desk.shot(SHOTS, name);
  const notice = (bot) => desk.notice(bot);
  const waitNotice = (bot, text, timeoutMs) => desk.waitNotice(bot, text, timeoutMs);
  const arm = async (bot) => {
    await desk.arm(bot);
    // The arming's own notice first, so that the signal's notices follow it.
    await sleep(400);
  };
  const disarm = (bot) => desk.disarm(bot);
  const onOrder = (actions) => broker.command({ cmd: 'on', server: 0, event: 'openOrder', actions });
  const noticesSince = async (from) => (await app.exec('return window.__notices')).slice(from);
  const noticeCount = async () => (await app.exec('return window.__notices')).length;

  let seq = 0;
  const signal = (fields) => {
    const s = { signalId: `mb-${++seq}`, openedAtMs: Date.now(), selectedCurrency: 'EURUSD_otc', ...fields };
    feed.signal(s);
    return s;
  };
  const endOnFeed = (s, result = 'WIN') => feed.result({ ...s, result });

  // Arms `bot` for one signal; whatever happens, the bot is disarmed and its signal ended after.
  const armedFor = async (bot, result, body) => {
    await arm(bot);
    let sent = null;
    try {
      await body((fields) => (sent = signal({ bot, attempt: 1, ...fields })));
    } finally {
      await disarm(bot);
      if (sent) endOnFeed(sent, result);
    }
  };

  test('an acceptance after a refusal without a request id is followed and settled, and not placed again', async () => {
    await onOrder([
      { emit: 'failopenOrder', data: { error: 'Server busy' } },
      { delayMs: 300 },
      accepted,
      { delayMs: 1500 },
      closedWith(-1),
    ]);
    await armedFor('VOREL', 'LOSS', async (send) => {
      const before = orders.length;
      send({ action: 'BUY', duration: 300 });
      await waitNotice('VOREL', 'Pocket Option was slow, but the trade opened. Following it.');
      // The deal's close reaches the chain: the Entry counts as placed and lost.
      await waitNotice('VOREL', 'Loss. Next Saving is S1.');
      await shot('autotrade-late-after-refusal');
      // The page's retry would have gone out 1.5 s after the refusal.
      await sleep(2500);
      assert.equal(orders.length - before, 1, 'one order for the signal');
    });
  });

  for (const [how, acceptance, bot] of [
    ['with its deal id', accepted, 'QOR'],
    ['without a deal id', { emit: 'successopenOrder', data: { requestId: '$payload.requestId' } }, 'TANIS'],
  ]) {
    test(`an acceptance seconds after a refusal without a request id, ${how}, is the signal's only order`, async () => {
      await onOrder([{ emit: 'failopenOrder', data: { error: 'Server busy' } }, { delayMs: 4000 }, acceptance]);
      await armedFor(bot, 'WIN', async (send) => {
        const before = orders.length;
        const from = await noticeCount();
        send({ action: 'BUY', duration: 300 });
        await waitNotice(bot, 'Server busy');
        await shot(`autotrade-refused-may-open-${bot}`);
        await waitNotice(bot, 'Pocket Option was slow, but the trade opened. Following it.');
        await sleep(2000);
        assert.equal(orders.length - before, 1, 'one order for the signal');
        for (const text of await noticesSince(from)) assert.doesNotMatch(text, /Trying again/);
      });
    });
  }

  test('an order the broker answers only after the wait is said to be slow, then followed once it opens', async () => {
    await onOrder([{ delayMs: 20000 }, accepted]);
    await armedFor('QOR', 'WIN', async (send) => {
      const before = orders.length;
      const from = await noticeCount();
      send({ action: 'SELL', duration: 300 });
      await waitNotice('QOR', 'Pocket Option took too long. Check Opened on PO.', 25000);
      await waitNotice('QOR', 'Pocket Option was slow, but the trade opened. Following it.', 15000);
      await shot('autotrade-slow-then-opened');
      await sleep(2000);
      assert.equal(orders.length - before, 1, 'one order for the signal');
      for (const text of await noticesSince(from)) assert.doesNotMatch(text, /Trying again/);
    });
  });

  test('an order the broker never answers is said to be slow and not sent again', async () => {
    await onOrder([]);
    await armedFor('TANIS', 'WIN', async (send) => {
      const before = orders.length;
      send({ action: 'BUY', duration: 300 });
      await waitNotice('TANIS', 'Pocket Option took too long. Check Opened on PO.', 25000);
      await sleep(3000);
      assert.equal(orders.length - before, 1, 'one order for the signal');
    });
  });

  test('the notice names the expiry the broker accepted', async () => {
    await onOrder([{ when: { time: 15 }, then: [expiryRefused], else: [accepted] }]);
    await armedFor('TANIS', 'WIN', async (send) => {
      const before = orders.length;
      send({ action: 'SELL', duration: 15 });
      await until('the placed notice', async () => (await notice('TANIS'))?.startsWith('Placed SELL'));
      assert.deepEqual(
        orders.slice(before).map((o) => o.time),
        [15, 5],
      );
      assert.equal(await notice('TANIS'), 'Placed SELL EURUSD_OTC  $1  Entry  5s');
    });
  });

  test('an expiry refused at every length is not sent again for the same signal, and says so once', async () => {
    await onOrder([expiryRefused]);
    await armedFor('TANIS', 'WIN', async (send) => {
      const before = orders.length;
      const from = await noticeCount();
      send({ action: 'BUY', duration: 15 });
      await waitNotice('TANIS', 'PO rejected expiry time. Will retry on next signal.');
      await shot('autotrade-expiry-refused');
      // Retries would go out 1.5 s apart.
      await sleep(4000);
      assert.deepEqual(
        orders.slice(before).map((o) => o.time),
        [15, 5],
        'the engine tries the shorter expiry once; the page does not place the signal again',
      );
      for (const text of await noticesSince(from)) assert.doesNotMatch(text, /Trying again/);
    });
  });

  test('a connection that drops as the order arrives is described as closed, and not sent again', async () => {
    await onOrder([{ terminate: true }]);
    await armedFor('QOR', 'WIN', async (send) => {
      const before = orders.length;
      send({ action: 'BUY', duration: 60 });
      await waitNotice('QOR', 'Connection to PO closed. Check Opened on PO.');
      await shot('autotrade-connection-closed');
      await sleep(3000);
      assert.equal(orders.length - before, 1);
    });
  });

  // What a bot shows once the deal of its Entry has settled as a win.
  const WON = 'Win. Saving holds until the next Entry.';

  test('an expiry refused without a request id and then accepted is the signal only order, followed to its result', async () => {
    await onOrder([
      {
        when: { time: 15 },
        then: [
          { emit: 'failopenOrder', data: { error: 'IncorrectExpTime' } },
          { delayMs: 1000 },
          accepted,
          { delayMs: 1000 },
          closedWith(1),
        ],
        else: [accepted],
      },
    ]);
    await armedFor('TANIS', 'WIN', async (send) => {
      const before = orders.length;
      const from = await noticeCount();
      send({ action: 'BUY', duration: 15 });
      await waitNotice('TANIS', 'Pocket Option was slow, but the trade opened. Following it.');
      await waitNotice('TANIS', WON, 10000);
      await sleep(1500);
      assert.deepEqual(
        orders.slice(before).map((o) => o.time),
        [15],
        'no shorter expiry goes out while the refused one may open',
      );
      for (const text of await noticesSince(from)) assert.doesNotMatch(text, /^Placed|Trying again/);
    });
  });

  test('an order taken without a deal id after its caller stopped waiting is followed, and sent once', async () => {
    // QOR's order holds the line for 10 s; TANIS's goes out after it and is
    // taken without a deal id 13 s later, once TANIS's wait is over.
    await onOrder([
      {
        when: { action: 'call' },
        then: [{ delayMs: 10000 }, accepted, { delayMs: 500 }, closedWith(1)],
        else: [{ delayMs: 13000 }, { emit: 'successopenOrder', data: { requestId: '$payload.requestId' } }],
      },
    ]);
    await arm('QOR');
    await arm('TANIS');
    const before = orders.length;
    const sent = [];
    try {
      sent.push(signal({ bot: 'QOR', attempt: 1, action: 'BUY', duration: 300 }));
      await sleep(200);
      sent.push(signal({ bot: 'TANIS', attempt: 1, action: 'SELL', duration: 300 }));
      await waitNotice('TANIS', 'Pocket Option took too long. Check Opened on PO.', 25000);
      await waitNotice('TANIS', 'Pocket Option was slow, but the trade opened. Following it.', 10000);
      await shot('autotrade-taken-without-deal-id-late');
      await sleep(1500);
      assert.deepEqual(
        orders.slice(before).map((o) => o.action),
        ['call', 'put'],
        'one order for each signal',
      );
    } finally {
      await disarm('QOR');
      await disarm('TANIS');
      for (const s of sent) endOnFeed(s, 'WIN');
    }
  });

  test('three bots on a broker that takes 13.5 s an order: nothing leaves after its caller gave up, and every opened order is followed to its result', async () => {
    await onOrder([{ delayMs: 13500 }, accepted, { delayMs: 1000 }, closedWith(1)]);
    const bots = ['VOREL', 'QOR', 'TANIS'];
    // VOREL lost its last chain above: a won signal ends it, so the next
    // signal is an Entry again.
    endOnFeed(signal({ bot: 'VOREL', attempt: 1 }), 'WIN');
    await sleep(500);
    for (const bot of bots) await arm(bot);
    const before = orders.length;
    const sent = [];
    try {
      for (const bot of bots) {
        sent.push({ at: Date.now(), s: signal({ bot, attempt: 1, action: 'BUY', duration: 300 }) });
        await sleep(200);
      }
      // The caller of each place waits 22 s from its call; an order that left
      // by then is answered 13.5 s later and closed 1 s after that. A place
      // that never left may be tried again by the page with a wait of its
      // own: the broker is watched until it has been quiet that long.
      const lastDeadline = sent.at(-1).at + 22000;
      for (;;) {
        const seen = orderTimes.length;
        await sleep(Math.max(lastDeadline, orderTimes.at(-1) ?? 0) + 13500 + 1000 + 2500 - Date.now());
        if (orderTimes.length === seen) break;
      }
      const times = orderTimes.slice(before);
      const early = times.filter((t) => t <= lastDeadline + 500).length;
      assert.ok(early >= 1 && early <= bots.length, `${early} orders by the last deadline`);
      assert.ok(times.length <= bots.length, `${times.length} orders for ${bots.length} signals`);
      // What each bot shows now: the result of its order, if one opened.
      const shown = [];
      for (const bot of bots) {
        await desk.select(bot);
        shown.push(await notice(bot));
      }
      await shot('autotrade-three-bots-slow-broker');
      const followed = shown.filter((text) => text === WON);
      assert.equal(
        followed.length,
        times.length,
        `every opened order reaches its bot's chain: ${JSON.stringify(shown)}`,
      );
      for (const text of shown) {
        if (text !== WON) assert.doesNotMatch(text ?? '', /Placed|trade opened|Trying again/);
      }
    } finally {
      for (const bot of bots) await disarm(bot);
      for (const { s } of sent) endOnFeed(s, 'WIN');
    }
  });
  // ── Which signal a message is, and which order an event is about ──

  test('a repeat of an Entry in another shape is the same signal: one order, at $1', async () => {
    await onOrder([accepted]);
    const bare = {
      phase: 'signal',
      bot: 'VOREL',
      selectedCurrency: 'EURUSD_otc',
      action: 'BUY',
      duration: 300,
      attempt: 1,
      payout: 92,
    };
    await arm('VOREL');
    const before = orders.length;
    try {
      // No id and no opening time: only when it was sent.
      feed.push({ ...bare, sentAtMs: Date.now() });
      await until('the placed notice', async () => (await notice('VOREL'))?.startsWith('Placed BUY'), 15000);
      await sleep(600);
      feed.push({ ...bare, sentAtMs: Date.now() });
      await sleep(600);
      feed.push({ ...bare, sentAtMs: Date.now(), signalId: `mb-${++seq}` });
      await sleep(3000);
      assert.deepEqual(
        orders.slice(before).map((o) => o.amount),
        [1],
        'one order for the signal, however it is repeated',
      );
      assert.equal(await notice('VOREL'), 'Placed BUY EURUSD_OTC  $1  Entry  300s');
    } finally {
      await disarm('VOREL');
      feed.push({ ...bare, phase: 'trading result', result: 'WIN', sentAtMs: Date.now() });
    }
  });

  for (const [how, s1AnswerMs] of [
    ['after S1’s answer came', 0],
    ['while S1’s answer is on its way', 6000],
  ]) {
    test(`the account’s WIN ends its chain ${how}: the bot’s S2 is not placed`, async () => {
      // The account's Entry wins 5 s after it opened; its S1 loses.
      await onOrder([
        {
          when: { amount: 1 },
          then: [accepted, { delayMs: 5000 }, closedWith(0.9)],
          else: [...(s1AnswerMs ? [{ delayMs: s1AnswerMs }] : []), accepted, { delayMs: 8000 }, closedWith(-2)],
        },
      ]);
      await arm('TANIS');
      const before = orders.length;
      const sent = [];
      try {
        sent.push(signal({ bot: 'TANIS', attempt: 1, action: 'BUY', duration: 15 }));
        await until('the Entry', () => orders.length === before + 1, 15000);
        // The bot's own Entry lost; its S1 comes while the account's Entry is still open.
        endOnFeed(sent[0], 'LOSS');
        await sleep(300);
        sent.push(signal({ bot: 'TANIS', attempt: 2, action: 'BUY', duration: 15 }));
        await until('S1', () => orders.length === before + 2, 15000);
        await until(
          'the account’s WIN on the desk',
          async () => /Win\. Saving holds until the next Entry\.$/.test((await notice('TANIS')) ?? ''),
          20000,
        );
        // S1's answer (if still out) and its loss come; then the bot's S1 lost and its S2 comes.
        await sleep(s1AnswerMs + 6000);
        endOnFeed(sent[1], 'LOSS');
        await sleep(300);
        sent.push(signal({ bot: 'TANIS', attempt: 3, action: 'BUY', duration: 15 }));
        await sleep(3000);
        await shot(`autotrade-account-win-${s1AnswerMs ? 'before' : 'after'}-s1-answer`);
        assert.deepEqual(
          orders.slice(before).map((o) => o.amount),
          [1, 2],
          'the Entry and S1; no S2 after the account won',
        );
        assert.doesNotMatch((await notice('TANIS')) ?? '', /Placed|Next Saving/);
      } finally {
        await disarm('TANIS');
        endOnFeed(sent.at(-1) ?? signal({ bot: 'TANIS', attempt: 1 }), 'WIN');
      }
    });
  }

  test('a late acceptance after the bot’s WIN moves nothing: the bot’s next Entry is $1', async () => {
    // The broker answers the Entry after 25 s, and its deal then loses.
    await onOrder([{ delayMs: 25000 }, accepted, { delayMs: 2000 }, closedWith(-1)]);
    await arm('TANIS');
    const before = orders.length;
    const sent = [];
    try {
      sent.push(signal({ bot: 'TANIS', attempt: 1, action: 'BUY', duration: 15 }));
      await until('the Entry', () => orders.length === before + 1, 15000);
      // The bot's Entry wins while the account's is still unanswered.
      await sleep(16000);
      endOnFeed(sent[0], 'WIN');
      await waitNotice('TANIS', 'Pocket Option took too long. Check Opened on PO.', 15000);
      await until(
        'the late acceptance',
        async () => /after its chain ended, so it moves nothing/.test((await notice('TANIS')) ?? ''),
        15000,
      );
      await shot('autotrade-late-after-bot-win');
      // Its deal loses; the next Entry starts a chain of its own.
      await sleep(3000);
      assert.doesNotMatch((await notice('TANIS')) ?? '', /Next Saving/);
      await onOrder([accepted]);
      sent.push(signal({ bot: 'TANIS', attempt: 1, action: 'BUY', duration: 15 }));
      await until('the next Entry', () => orders.length === before + 2, 15000);
      assert.deepEqual(
        orders.slice(before).map((o) => o.amount),
        [1, 1],
      );
    } finally {
      await disarm('TANIS');
      endOnFeed(sent.at(-1), 'WIN');
    }
  });
});
