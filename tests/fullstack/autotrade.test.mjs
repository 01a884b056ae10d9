// Autotrade in the real app against the fake signal feed and the fake broker:
// arming on the Live desk, an Entry becoming one order, a lost Entry leading
// to the Saving step's stake, mid-chain joins, the too-late margin, a broker
// that takes an order without its deal id, saved session id files that
// cannot be read, and a disarm during the worker retry. Across the file the
// broker never accepts more orders (with a deal id) than the page counted as
// placed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { brokerPeers, freshHome, startDisplay, startSession, stopAll, testCaDir, until } from './harness.mjs';
import { liveDeskDriver } from './live-desk-driver.mjs';

const SHOTS = process.env.AUTOTRADE_SHOTS;
const DEMO_SSID = '42["auth",{"session":"a1b2c3d4e5f6a7b8c9d0e1f2","isDemo":1,"uid":1001,"platform":2}]';

const accept = (closeProfit) => [
  { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId', currency: 'USD' } },
  ...(closeProfit === undefined
    ? []
    : [
        { delayMs: 1500 },
        { emit: 'successcloseOrder', data: { deals: [{ id: '$payload.requestId', profit: closeProfit }] } },
      ]),
];

describe('Autotrade', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  const orders = [];
  let accepting = false;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-autotrade-'));
    // The web views accept one server certificate for 127.0.0.1: every fake uses the run's test CA.
    const ca = testCaDir;
    broker = await startFakeBroker({ dir: ca, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type !== 'frame' || !l.text?.startsWith('42["openOrder",')) return;
      orders.push({ at: Date.now(), accepting, order: JSON.parse(l.text.slice(2))[1] });
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    feed = await startSignalFeed({ dir: ca });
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
    // Count, in the page, every placed (or late-placed) notice as it is set.
    await app.exec(`
      window.__placedNotices = 0;
      // The bar's status pill shows the shown bot's notice: it changes in place, or appears with the notice.
      const placed = (e) => e instanceof HTMLElement && e.dataset.kind === 'placed' && e.dataset.at;
      new MutationObserver((changes) => {
        for (const c of changes) {
          if (c.type === 'attributes' && placed(c.target)) window.__placedNotices += 1;
          for (const n of c.addedNodes ?? []) {
            if (placed(n)) window.__placedNotices += 1;
            else if (n instanceof HTMLElement) for (const e of n.querySelectorAll('[data-kind="placed"]')) if (placed(e)) window.__placedNotices += 1;
          }
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-at'] });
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

  // The desk shows one bot at a time: its tab, its status pill in the bar and its Autotrade panel.
  let desk;
  const shot = (name) => desk.shot(SHOTS, name);
  const notice = (bot) => desk.notice(bot);
  const waitNotice = (bot, text, timeoutMs) => desk.waitNotice(bot, text, timeoutMs);
  const armed = (bot) => desk.armed(bot);
  const toggle = (bot) => desk.toggle(bot);
  const arm = (bot) => desk.arm(bot);
  const disarm = (bot) => desk.disarm(bot);
  const on = (actions) => {
    accepting = actions[0]?.emit === 'successopenOrder' && actions[0].data?.id !== undefined;
    return broker.command({ cmd: 'on', server: 0, event: 'openOrder', actions });
  };

  // A signal with its own id and opening time, so that its result can follow it.
  let seq = 0;
  const signal = (fields) => {
    const s = { signalId: `at-${++seq}`, openedAtMs: Date.now(), selectedCurrency: 'EURUSD_otc', ...fields };
    feed.signal(s);
    return s;
  };
  // The bot's result ends its signal on the desk, so the next signal is taken.
  const settleOnFeed = (s, result = 'WIN') => feed.result({ ...s, result });

  test('an Entry becomes exactly one order with the chain fields', async () => {
    await on(accept());
    await arm('VOREL');
    await waitNotice('VOREL', 'Autotrade on. Waiting for the next Entry.');
    await sleep(400);
    const before = orders.length;
    const entry = signal({ bot: 'VOREL', action: 'BUY', duration: 300, attempt: 1 });
    await waitNotice('VOREL', 'Placed BUY EURUSD_OTC  $1  Entry  300s');
    await sleep(1000);
    assert.equal(orders.length - before, 1);
    const { order } = orders.at(-1);
    assert.equal(order.action, 'call');
    assert.equal(order.amount, 1);
    assert.equal(order.isDemo, 1);
    assert.equal(order.time, 300);
    assert.match(order.asset, /^EURUSD_otc$/i);
    await shot('autotrade-entry-placed');
    await disarm('VOREL');
    settleOnFeed(entry);
  });

  test('a lost Entry, then S1 is placed with the Saving stake', async () => {
    await on(accept(-1));
    await arm('TANIS');
    await sleep(400);
    const entry = signal({ bot: 'TANIS', action: 'SELL', duration: 180, attempt: 1 });
    await waitNotice('TANIS', 'Placed SELL EURUSD_OTC  $1  Entry  180s');
    await waitNotice('TANIS', 'Loss. Next Saving is S1.');
    await on(accept());
    settleOnFeed(entry, 'LOSS');
    // A Saving step never opens within the tape's duplicate window of its Entry (the live day's history would drop it).
    await sleep(Math.max(300, entry.openedAtMs + 3000 - Date.now()));
    const before = orders.length;
    const s1 = signal({ bot: 'TANIS', action: 'BUY', duration: 180, attempt: 2 });
    await waitNotice('TANIS', 'Placed BUY EURUSD_OTC  $2  S1  180s');
    assert.equal(orders.length - before, 1);
    assert.equal(orders.at(-1).order.amount, 2);
    await shot('autotrade-saving-placed');
    await disarm('TANIS');
    settleOnFeed(s1);
  });

  test('joining mid chain places nothing until the next Entry', async () => {
    await on(accept());
    await arm('QOR');
    await sleep(400);
    const before = orders.length;
    const s1 = signal({ bot: 'QOR', action: 'BUY', duration: 60, attempt: 2 });
    await waitNotice('QOR', 'Waiting for the next Entry.');
    settleOnFeed(s1, 'LOSS');
    await sleep(300);
    const s2 = signal({ bot: 'QOR', action: 'SELL', duration: 60, attempt: 3 });
    await sleep(1500);
    // The desk keeps the feed's results in the live day's history: the chain ends with a win, so the next Entry starts one.
    settleOnFeed(s2, 'WIN');
    await sleep(300);
    assert.equal(orders.length - before, 0);
    const entry = signal({ bot: 'QOR', action: 'SELL', duration: 60, attempt: 1 });
    await waitNotice('QOR', 'Placed SELL EURUSD_OTC  $1  Entry  60s');
    assert.equal(orders.length - before, 1);
    await disarm('QOR');
    settleOnFeed(entry);
  });

  test('2.4 s left is too late, 2.6 s left is placed', async () => {
    await on(accept());
    await arm('TANIS');
    // TANIS takes 15 s signals: armed first, each signal opens after the arming.
    const armedAt = Date.now();
    await sleep(13_500);
    const before = orders.length;
    const opened = (left) => Date.now() - 15_000 + left;
    assert.ok(opened(2400) > armedAt + 300);
    signal({ bot: 'TANIS', action: 'BUY', duration: 15, openedAtMs: opened(2400) });
    await waitNotice('TANIS', 'Signal too late to place. Waiting for the next one.');
    // Once that one has ended the next signal takes its place on the desk.
    await sleep(2600);
    const late = signal({ bot: 'TANIS', action: 'BUY', duration: 15, openedAtMs: opened(2600) });
    await until('the placed notice', async () =>
      (await notice('TANIS'))?.startsWith('Placed BUY EURUSD_OTC  $1  Entry'),
    );
    assert.equal(orders.length - before, 1);
    await disarm('TANIS');
    settleOnFeed(late);
  });

  test('a broker that takes the order without a deal id gets it once', async () => {
    await on([{ emit: 'successopenOrder', data: { requestId: '$payload.requestId', currency: 'USD' } }]);
    await arm('VOREL');
    await sleep(400);
    const before = orders.length;
    const entry = signal({ bot: 'VOREL', action: 'BUY', duration: 300, attempt: 1 });
    await waitNotice('VOREL', 'The broker took the order but sent no deal id. It may be open — check Pocket Option.');
    // Four retries 1.5 s apart would all have gone out by now.
    await sleep(8000);
    assert.equal(orders.length - before, 1);
    await shot('autotrade-no-deal-id');
    await disarm('VOREL');
    settleOnFeed(entry);
  });

  test('saved session id files that cannot be read: the app stays up, the Entry says so and sends nothing, and once they read again the next Entry is placed', async () => {
    await on(accept());
    // QOR's chain above may still read as open on the day's trades: a won signal ends it.
    settleOnFeed(signal({ bot: 'QOR', attempt: 1 }), 'WIN');
    await sleep(500);
    await arm('QOR');
    await waitNotice('QOR', 'Autotrade on. Waiting for the next Entry.');
    const vault = join(home.home, '.config', 'com.kestrova.app', 'po-ssid');
    const slots = readdirSync(vault).filter((n) => /^pocketoption_demo_ssid_bot\d\.txt$/.test(n));
    assert.equal(slots.length, 3);
    const before = orders.length;
    let entry;
    // A folder where each file stood.
    for (const n of slots) {
      renameSync(join(vault, n), join(vault, `${n}.aside`));
      mkdirSync(join(vault, n));
    }
    const brokenAt = Date.now();
    try {
      entry = signal({ bot: 'QOR', action: 'BUY', duration: 60, attempt: 1 });
      // The page tries it again, 1.5 s apart, and then says so for good.
      await waitNotice('QOR', 'the saved session id could not be read', 20000);
      // The hold's warm loop (every 6 s) reads the slots meanwhile too.
      await sleep(Math.max(0, brokenAt + 7000 - Date.now()));
      await shot('autotrade-ssid-unreadable');
      assert.equal(orders.length, before, 'no order');
      assert.equal(await app.exec('return document.readyState'), 'complete', 'the app is up');
    } finally {
      for (const n of slots) {
        rmSync(join(vault, n), { recursive: true, force: true });
        renameSync(join(vault, `${n}.aside`), join(vault, n));
      }
    }
    settleOnFeed(entry);
    await sleep(300);
    const next = signal({ bot: 'QOR', action: 'BUY', duration: 60, attempt: 1 });
    await waitNotice('QOR', 'Placed BUY EURUSD_OTC  $1  Entry  60s');
    assert.equal(orders.length - before, 1);
    await disarm('QOR');
    settleOnFeed(next);
  });

  test('a disarm during the worker-retry wait sends no second order', async () => {
    await on([
      { delayMs: 200 },
      { emit: 'failopenOrder', data: { requestId: '$payload.requestId', error: 'worker exited' } },
    ]);
    await arm('VOREL');
    await sleep(400);
    const before = orders.length;
    signal({ bot: 'VOREL', action: 'BUY', duration: 300, attempt: 1 });
    await until('the first order', () => orders.length > before, 10000);
    await toggle('VOREL');
    await until('VOREL disarmed', async () => !(await armed('VOREL')));
    await sleep(3000);
    assert.equal(orders.length - before, 1, 'no second po_place reached the broker');
  });

  test('a base stake typed with key presses is the stake placed', async () => {
    await on(accept());
    await desk.select('TANIS');
    // Real key presses through WebDriver (sending keys focuses the field): clear it, type 3, leave it.
    const found = await app.wd('POST', `/session/${app.id}/element`, {
      using: 'css selector',
      value: '.autotrade-panel[data-bot="TANIS"] input[aria-label="Base stake"]',
    });
    const field = `/session/${app.id}/element/${Object.values(found)[0]}`;
    await app.wd('POST', `${field}/value`, { text: '\uE010\uE003\uE003\uE003\uE003' });
    await app.wd('POST', `${field}/value`, { text: '3' });
    await app.wd('POST', `${field}/value`, { text: '\uE004' });
    await until('the stake shown', async () => (await app.wd('GET', `${field}/property/value`)) === '3');
    await arm('TANIS');
    await waitNotice('TANIS', 'Autotrade on. Waiting for the next Entry.');
    await sleep(400);
    const before = orders.length;
    const entry = signal({ bot: 'TANIS', action: 'SELL', duration: 300, attempt: 1 });
    // TANIS trades its own 3-minute expiry.
    await waitNotice('TANIS', 'Placed SELL EURUSD_OTC  $3  Entry  180s');
    await sleep(1000);
    assert.equal(orders.length - before, 1);
    assert.equal(orders.at(-1).order.amount, 3);
    await disarm('TANIS');
    settleOnFeed(entry);
  });

  test('a base stake above the safety cap says so under the field, and its refusal is shown once, not retried', async () => {
    await on(accept());
    await desk.select('TANIS');
    const found = await app.wd('POST', `/session/${app.id}/element`, {
      using: 'css selector',
      value: '.autotrade-panel[data-bot="TANIS"] input[aria-label="Base stake"]',
    });
    const field = `/session/${app.id}/element/${Object.values(found)[0]}`;
    await app.wd('POST', `${field}/value`, { text: '\uE010\uE003\uE003\uE003\uE003' });
    await app.wd('POST', `${field}/value`, { text: '5000' });
    await app.wd('POST', `${field}/value`, { text: '\uE004' });
    await until('the stake shown', async () => (await app.wd('GET', `${field}/property/value`)) === '5000');
    const hint = () =>
      app.exec(
        'return document.querySelector(\'.autotrade-panel[data-bot="TANIS"] .autotrade-panel__cap\')?.textContent ?? null',
      );
    assert.equal(await hint(), 'Orders above $1000 are not placed.');
    await arm('TANIS');
    await waitNotice('TANIS', 'Autotrade on. Waiting for the next Entry.');
    await sleep(400);
    const before = orders.length;
    const entry = signal({ bot: 'TANIS', action: 'BUY', duration: 300, attempt: 1 });
    const cap = 'Stake 5000.00 is above the 1000 safety cap; not placed.';
    await waitNotice('TANIS', cap);
    await shot('autotrade-stake-cap');
    // Retries would go out 1.5 s apart, each saying "Trying again…": none does.
    await sleep(7000);
    assert.equal(await notice('TANIS'), cap);
    assert.equal(orders.length - before, 0);
    await disarm('TANIS');
    settleOnFeed(entry);
  });

  test('the broker never accepted more orders than the page counted as placed', async () => {
    const counted = await app.exec('return window.__placedNotices');
    const accepted = orders.filter((o) => o.accepting).length;
    assert.ok(accepted >= 5, `accepted ${accepted}`);
    assert.ok(accepted <= counted, `accepted ${accepted}, placed notices ${counted}`);
  });
});
