// A linked session id over minutes in the real app: the session id is linked
// through the pill, the app keeps answering while the desk's timers run, then
// Autotrade is armed and each Entry, won, becomes exactly one order.
//
// CI runs the short form. By hand, longer soaks (and figures for the
// processes' memory every 10 Entries, then each one's growth from Entry 50 to
// the last) come from the environment:
//   SOAK_LINKED_S  seconds linked with nothing happening (default 180)
//   SOAK_ENTRIES   Entries placed after arming, one every SOAK_EVERY_MS (default 20)
//   SOAK_EVERY_MS  the gap between Entries (default 6000)
// e.g. `SOAK_LINKED_S=30 SOAK_ENTRIES=100 node --test tests/fullstack/soak.test.mjs`
// is the 10-minute soak. SARNAVEL_APP may name a wrapper that runs the app
// under valgrind; SOAK_SLOW then stretches every wait (e.g. 4).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import {
  brokerPeers,
  freshHome,
  processesBelow,
  pssMb,
  startDisplay,
  startSession,
  stopAll,
  testCaDir,
  until,
} from './harness.mjs';
import { liveDeskDriver } from './live-desk-driver.mjs';

const LINKED_S = Number(process.env.SOAK_LINKED_S ?? 180);
const ENTRIES = Number(process.env.SOAK_ENTRIES ?? 20);
const EVERY_MS = Number(process.env.SOAK_EVERY_MS ?? 6000);
const SLOW = Number(process.env.SOAK_SLOW ?? 1);
const DEMO_SSID = '42["auth",{"session":"a1b2c3d4e5f6a7b8c9d0e1f2","isDemo":1,"uid":1001,"platform":2}]';

// Each process's growth is told from this Entry (the first of a short soak) to the last.
const GROWTH_FROM = ENTRIES > 50 ? 50 : 1;

const signed = (mb) => `${mb < 0 ? '' : '+'}${Math.round(mb * 10) / 10} MB`;

// "+1.5 MB (heap +1.2 MB)" for each process in both readings, by process id.
function growth(from, to) {
  return to.processes
    .map((p) => {
      const was = from.processes.find((q) => q.pid === p.pid);
      if (!was || was.mb === null || p.mb === null) return null;
      return `${p.name} ${p.pid} ${signed(p.mb - was.mb)} (heap ${signed(p.heap - was.heap)})`;
    })
    .filter(Boolean)
    .join(', ');
}

describe('a linked session id over minutes', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  const orders = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-soak-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type === 'frame' && l.text?.startsWith('42["openOrder",')) orders.push(JSON.parse(l.text.slice(2))[1]);
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    // Every order is accepted and closes won a second later.
    await broker.command({
      cmd: 'on',
      server: 0,
      event: 'openOrder',
      actions: [
        {
          emit: 'successopenOrder',
          data: { id: '$payload.requestId', requestId: '$payload.requestId', currency: 'USD' },
        },
        { delayMs: 1000 },
        { emit: 'successcloseOrder', data: { deals: [{ id: '$payload.requestId', profit: 0.92 }] } },
      ],
    });
    feed = await startSignalFeed({ dir: testCaDir });
    const peers = brokerPeers(dir, broker, { signalFeed: feed.url });
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 30000 * SLOW });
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
    app.exec('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true', [
      selector,
    ]);
  const clickText = (selector, text) =>
    app.exec(
      'const e = [...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]);' +
        'if (!e) return false; e.click(); return true',
      [selector, text],
    );
  const waitText = (selector, expected, timeoutMs = 10000 * SLOW) =>
    app.waitFor('const e = document.querySelector(arguments[0]); return !!e && e.textContent.trim() === arguments[1]', {
      scriptArgs: [selector, expected],
      timeoutMs,
    });
  // The app answers a page command within 10 s.
  const answers = async () => {
    const v = await Promise.race([
      app.invoke('autostart_enabled'),
      sleep(10000 * SLOW).then(() => ({ err: 'no answer' })),
    ]);
    return 'ok' in v;
  };
  // The app and its web processes (the main page's first, then the island's)
  // with their memory, and what the main page holds.
  const reading = async () => {
    const processes = processesBelow(app.driverPid)
      .filter((p) => p.name !== 'WebKitNetworkPr')
      .map((p) => ({ ...p, mb: pssMb(p.pid), heap: pssMb(p.pid, 'Pss_Anon') }));
    const page = await app.exec(
      'let stored = 0; for (let i = 0; i < localStorage.length; i++) stored += localStorage.getItem(localStorage.key(i)).length;' +
        'return { elements: document.getElementsByTagName("*").length, storedKb: Math.round(stored / 1024) }',
    );
    const text = JSON.stringify({
      processes: processes.map((p) => `${p.name} ${p.pid}: ${p.mb} MB (heap ${p.heap} MB)`),
      page,
    });
    return { processes, text };
  };
  const memory = async () => (await reading()).text;

  test('linked through the pill, the app keeps answering', async (t) => {
    assert.ok(await click('nav.dock [aria-label="Live desk"]'));
    await waitText('.ssid-pill', 'Connect SSID', 20000 * SLOW);
    assert.ok(await click('.ssid-pill'));
    assert.ok(await app.waitFor('return !!document.querySelector(".ssid-modal")', { timeoutMs: 10000 * SLOW }));
    await waitText('.ssid-modal__title', 'Keep your SSID private');
    assert.ok(await clickText('.ssid-modal button', 'I understand'));
    await waitText('.ssid-modal__title', 'Connect SSID');
    await app.exec(
      'const t = document.querySelector(".ssid-input");' +
        'Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(t, arguments[0]);' +
        't.dispatchEvent(new Event("input", { bubbles: true })); return true',
      [DEMO_SSID],
    );
    assert.ok(await clickText('.ssid-modal button[type="submit"]', 'Save link'));
    await app.waitFor('return !document.querySelector(".ssid-modal")', { timeoutMs: 10000 * SLOW }).catch(async (e) => {
      const said = await app.exec('return document.querySelector(".ssid-message")?.textContent ?? null');
      throw new Error(`${e.message}; the dialog says ${JSON.stringify(said)}`);
    });
    await waitText('.ssid-pill', 'Demo · $1,000.00', 30000 * SLOW);
    t.diagnostic(`after the link: ${await memory()}`);

    const end = Date.now() + LINKED_S * 1000;
    let looks = 0;
    while (Date.now() < end) {
      assert.ok(
        await answers(),
        `the app stopped answering ${Math.round((Date.now() - end) / 1000 + LINKED_S)} s after the link`,
      );
      looks += 1;
      await sleep(5000);
    }
    assert.ok(await answers());
    assert.equal(await app.exec('return document.querySelector(".ssid-pill")?.textContent.trim()'), 'Demo · $1,000.00');
    t.diagnostic(`${looks} looks; after ${LINKED_S} s: ${await memory()}`);
  });

  test('armed, each Entry won becomes one order', async (t) => {
    const bot = 'VOREL';
    await until(
      'the Autotrade switch',
      () =>
        app.exec(
          `return !!document.querySelector('.autotrade-panel[data-bot="${bot}"] [aria-label="Autotrade"]:not(:disabled)')`,
        ),
      20000 * SLOW,
    );
    await liveDeskDriver(app).arm(bot, 15000 * SLOW);
    await until('the feed connection', () => feed.state().open > 0, 15000 * SLOW);
    await sleep(400);
    const before = orders.length;
    let from = null;
    let last = null;
    t.diagnostic(`when armed: ${await memory()}`);
    for (let i = 1; i <= ENTRIES; i++) {
      const started = Date.now();
      const s = {
        bot,
        signalId: `soak-${i}`,
        openedAtMs: Date.now(),
        action: i % 2 ? 'BUY' : 'SELL',
        duration: 300,
        attempt: 1,
      };
      feed.signal({ selectedCurrency: 'EURUSD_otc', ...s });
      await until(`order ${i}`, () => orders.length - before >= i, 15000 * SLOW).catch((e) => {
        throw new Error(`${e.message}: ${orders.length - before} orders for ${i} Entries`);
      });
      assert.equal(orders.length - before, i, `Entry ${i} placed more than one order`);
      // The bot's own result ends the signal on the desk, so the next one is taken.
      await sleep(1500);
      feed.result({ selectedCurrency: 'EURUSD_otc', ...s, result: 'WIN' });
      assert.ok(await answers(), `the app stopped answering after Entry ${i}`);
      if (i % 10 === 0 || i === GROWTH_FROM || i === ENTRIES) {
        const r = await reading();
        t.diagnostic(`after Entry ${i}: ${r.text}`);
        if (i === GROWTH_FROM) from = r;
        if (i === ENTRIES) last = r;
      }
      await sleep(Math.max(0, EVERY_MS - (Date.now() - started)));
    }
    await sleep(2000);
    assert.equal(orders.length - before, ENTRIES);
    // Each order is for its signal's stake and expiry.
    for (const o of orders.slice(before)) {
      assert.equal(o.amount, 1);
      assert.equal(o.time, 300);
    }
    t.diagnostic(`at the end: ${await memory()}`);
    if (from && last) t.diagnostic(`growth from Entry ${GROWTH_FROM} to Entry ${ENTRIES}: ${growth(from, last)}`);
  });
});
