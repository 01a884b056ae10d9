// Orders follow the bot's signal whatever the trader's clock says, in the real
// app against the fake cloud, signal feed and broker. Every time in a feed
// message is the feed server's, and here the trader's clock runs 2 s, 10 s or
// 90 s ahead of it. TANIS sends 15 s signals that carry only when they were
// sent, as the feed sends them; the base stake is $1, Saving on, a Demo
// session id linked. The first Entry after arming is placed, and an Entry
// that wins, the next one that loses and its S1 give $1, $1 and $2, each a
// 15 s contract, and no other order.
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

const DEMO_SSID = '42["auth",{"session":"d4e5f6a7b8c9d0e1f2a3b4c5","isDemo":1,"uid":1004,"platform":2}]';
const ARMED = 'Autotrade on. Waiting for the next Entry.';
/** Where to save screenshots of the desk at each first Entry placed (none by default). */
const SHOTS = process.env.FEED_CLOCK_SHOTS;

const accept = { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId' } };

// The feed's messages as it sends them, timed by its own clock, `aheadMs`
// behind the trader's. A signal carries its send time only (no id, no
// opening); a result names its signal's opening: when the feed sent it.
const feedClock = (aheadMs) => {
  const now = () => Date.now() - aheadMs;
  const signal = (fields = {}) => ({
    phase: 'signal',
    bot: 'TANIS',
    selectedCurrency: 'EURUSD_otc',
    action: 'BUY',
    duration: 15,
    attempt: 1,
    payout: 92,
    sentAtMs: now(),
    ...fields,
  });
  const result = (s, outcome) => ({
    phase: 'trading result',
    bot: s.bot,
    selectedCurrency: s.selectedCurrency,
    action: s.action,
    duration: s.duration,
    attempt: s.attempt,
    payout: s.payout,
    result: outcome,
    openingTime: s.sentAtMs,
    sentAtMs: now(),
  });
  const chainComplete = (won) => ({ phase: 'chain complete', bot: 'TANIS', chainWon: won, sentAtMs: now() });
  return { signal, result, chainComplete };
};

// Every notice the page puts in a bot's status pill, in order, kept in the page.
const WATCH_NOTICES = `
  window.__notices = [];
  const seen = (e) => {
    if (!(e instanceof HTMLElement) || !e.classList.contains('status-pill__text')) return;
    if (window.__notices.at(-1) !== e.textContent) window.__notices.push(e.textContent);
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
  return true;`;

describe('orders follow the feed’s clock, not the trader’s', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  let desk;
  // Every order frame that reached the broker.
  const orders = [];
  // Whether the page on show has had feed messages (and so learnt a clock).
  let fedPage = false;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-feed-clock-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type === 'frame' && l.text?.startsWith('42["openOrder",')) {
        orders.push({ conn: l.conn, ...JSON.parse(l.text.slice(2))[1] });
      }
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    // Every order opens; its deal settles only when a case says so.
    await broker.command({ cmd: 'on', server: 0, event: 'openOrder', actions: [accept] });
    feed = await startSignalFeed({ dir: testCaDir });
    const peers = brokerPeers(dir, broker, {
      // No hub or tape: the API host refuses, so the feed alone moves the bots.
      api: 'https://127.0.0.1:9',
      updates: 'https://127.0.0.1:9',
      signalFeed: feed.url,
    });
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    desk = liveDeskDriver(app);
    const saved = await app.invoke('ssid_save', { botId: 'bot1', account: 'demo', ssid: DEMO_SSID });
    assert.equal(saved.ok?.ok, true, 'the Demo session id is linked');
  });

  after(async () => {
    await app?.close();
    stopAll();
    feed?.close();
    await broker?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const click = (selector) =>
    app.exec('const b = document.querySelector(arguments[0]); b?.click(); return !!b', [selector]);
  const closeCards = () =>
    app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
    );
  const notices = async () => (await app.exec('return window.__notices ?? []')).join(' | ');

  // The Live desk on a page that has seen no feed message yet: the page is
  // loaded again (the sign-in and the linked session id stay) once an earlier
  // case fed it, so what it learnt of one clock does not carry into the next.
  async function freshLiveDesk() {
    const upgrades = feed.state().upgrades.length;
    if (fedPage) {
      // The mark goes with the old page: what answers after it is the new one.
      await app.exec('window.__reloaded = true; location.reload(); return true');
      await app.waitFor(
        'return !window.__reloaded && document.readyState === "complete" && !!document.querySelector(".auth-desk:not(.is-veiled)")',
        { timeoutMs: 30000 },
      );
    }
    await app.exec(WATCH_NOTICES);
    await until('the Live desk', async () => {
      await closeCards();
      return click('nav.dock [aria-label="Live desk"]');
    });
    await until(
      'the Autotrade switch',
      () => app.exec('return !!document.querySelector(\'.autotrade-panel [aria-label="Autotrade"]:not(:disabled)\')'),
      20000,
    );
    if (fedPage) await until('the feed connected again', () => feed.state().upgrades.length > upgrades, 20000);
    await until('the feed connection', () => feed.state().open > 0, 20000);
  }

  // Settles one order's deal now, as the broker pushes it on that order's connection.
  const settled = new Set();
  const settle = (order, profit) =>
    settled.add(order) &&
    broker.command({
      cmd: 'act',
      server: 0,
      conn: order.conn,
      actions: [{ emit: 'successcloseOrder', data: { deals: [{ id: order.requestId, profit }] } }],
    });
  // The next order frame after `seen` of them, or null when none comes: the
  // waits end early on what the app does, the orders decide the case.
  const nextOrder = (seen) =>
    until('an order', () => orders.length > seen, 8_000).then(
      () => orders[seen],
      () => null,
    );
  const showing = (pattern, timeoutMs = 5000) =>
    until(`TANIS: ${pattern}`, async () => pattern.test((await desk.notice('TANIS')) ?? ''), timeoutMs).catch(() => {});

  for (const ahead of [2, 10, 90]) {
    test(`the trader’s clock ${ahead} s ahead: the first Entry is placed, and win, loss and S1 give $1, $1, $2 at 15 s`, async () => {
      await freshLiveDesk();
      fedPage = true;
      const m = feedClock(ahead * 1000);
      const from = orders.length;
      await desk.arm('TANIS');
      await desk.waitNotice('TANIS', ARMED);
      // Each signal as sent: its name, where the order frames after it begin,
      // and when it left by the trader's clock (its contract ends 15 s on).
      const sent = [];
      const signal = (name, fields) => {
        const message = m.signal(fields);
        sent.push({ name, message, from: sent.length ? orders.length : from, left: Date.now() });
        feed.push(message);
        return sent.at(-1);
      };
      // The feed goes on as it does: a step's result, and the next step, come
      // once its contract has ended (the account's deal settles then too),
      // and a moment apart, not in one burst.
      const contractEnd = (s) => sleep(Math.max(0, s.left + s.message.duration * 1000 - Date.now()));
      const moment = () => sleep(500);
      try {
        // The first Entry after arming; its deal wins.
        const first = signal('the first Entry');
        const won = await nextOrder(first.from);
        await desk.shot(SHOTS, `feed-clock-${ahead}s-entry`);
        await contractEnd(first);
        if (won) {
          await settle(won, 0.92);
          await showing(/^Win\. /);
        }
        feed.push(m.result(first.message, 'WIN'));
        await moment();
        feed.push(m.chainComplete(true));
        await moment();
        // The next Entry; its deal loses, and the bot's S1 follows.
        const next = signal('the next Entry');
        const lost = await nextOrder(next.from);
        await contractEnd(next);
        if (lost) {
          await settle(lost, -1);
          await showing(/^Loss\. /);
        }
        feed.push(m.result(next.message, 'LOSS'));
        await moment();
        await nextOrder(signal('S1', { attempt: 2 }).from);
        // Time for a frame that should not come.
        await sleep(1500);
        // The order frames each signal brought, up to the next one.
        const brought = sent.map((s, i) => [
          s.name,
          orders.slice(s.from, sent[i + 1]?.from ?? orders.length).map((o) => ({ amount: o.amount, time: o.time })),
        ]);
        assert.deepEqual(
          brought,
          [
            ['the first Entry', [{ amount: 1, time: 15 }]],
            ['the next Entry', [{ amount: 1, time: 15 }]],
            ['S1', [{ amount: 2, time: 15 }]],
          ],
          `one order each, of 15 s; the bot showed: ${await notices()}`,
        );
      } finally {
        await desk.disarm('TANIS');
        for (const o of orders.slice(from)) if (!settled.has(o)) await settle(o, 0.92);
        if (sent.length) feed.push(m.result(sent.at(-1).message, 'WIN'));
        feed.push(m.chainComplete(true));
      }
    });
  }
});
