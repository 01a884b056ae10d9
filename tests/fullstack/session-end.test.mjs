// A session that ends takes its bots with it, in the real app against the
// fake cloud, signal feed, hub and broker. One app runs it all: armed bots,
// then "Sign out" and another account signs in; the same account signs in
// again; the other device takes the session; each time the switches show Off
// and the next Entry (or the Studio desk's next signal) gives no order. Orders
// still waiting in the core never leave once their session ends, their bots
// are switched off or the session id is cleared, and an order of the earlier
// session accepted late moves nothing of the next one. Last,
// "Quit completely" in the tray gives up the device claim before the app ends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { startDesktopBus } from '../fakes/desktop-bus.mjs';
import { startHub } from '../fakes/hub.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import {
  appBinary,
  baseEnv,
  brokerPeers,
  freshHome,
  signInThroughScreen,
  startDisplay,
  startSession,
  stopAll,
  testCaDir,
  until,
} from './harness.mjs';
import { STUDIO_BOT, liveDeskDriver } from './live-desk-driver.mjs';

const DEMO_SSID = '42["auth",{"session":"a1b2c3d4e5f6a7b8c9d0e1f2","isDemo":1,"uid":1001,"platform":2}]';
const POLL_MS = 2_500;

// The app's own process for this HOME.
function appPid(home) {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (cmd[0] !== appBinary) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(pid);
    } catch {
      /* gone meanwhile */
    }
  }
  return null;
}

describe('the end of a session', () => {
  let dir;
  let home;
  let app;
  let broker;
  let feed;
  let hub;
  let bus;
  let desk;
  const orders = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-session-end-'));
    broker = await startFakeBroker({ dir: testCaDir, servers: 1 });
    broker.lines.on('line', (l) => {
      if (l.type === 'frame' && l.text?.startsWith('42["openOrder",')) orders.push(JSON.parse(l.text.slice(2))[1]);
    });
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    await broker.command({
      cmd: 'on',
      server: 0,
      event: 'openOrder',
      actions: [
        {
          emit: 'successopenOrder',
          data: { id: '$payload.requestId', requestId: '$payload.requestId', currency: 'USD' },
        },
      ],
    });
    feed = await startSignalFeed({ dir: testCaDir });
    hub = await startHub({ dir: testCaDir });
    hub.studioBot(STUDIO_BOT);
    const peers = brokerPeers(dir, broker, {
      api: hub.base,
      updates: 'https://127.0.0.1:9',
      signalFeed: feed.url,
    });
    await startDisplay();
    bus = await startDesktopBus(baseEnv());
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
    desk = liveDeskDriver(app);
    // Linked through the Live desk's pill, as a trader does, so the desk knows it from the start.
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
    bus?.stop();
    stopAll();
    feed?.close();
    hub?.close();
    await broker?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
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
  const liveDesk = async () => {
    await closeCards();
    await until('the Live desk', () => click('nav.dock [aria-label="Live desk"]'));
    await until(
      'the Autotrade switch',
      () => app.exec('return !!document.querySelector(\'.autotrade-panel [aria-label="Autotrade"]:not(:disabled)\')'),
      20000,
    );
  };
  const studioSwitch = '.studio-autotrade [aria-label="Autotrade"]';
  const studioArmed = () =>
    app.exec(`return document.querySelector('${studioSwitch}')?.getAttribute("aria-checked") === "true"`);
  const studioDesk = async () => {
    await closeCards();
    await until('the Studio', () => click('[data-guide="nav-studio"]'));
    await until('the bot list', () => click(`.studio-bot[data-bot="${STUDIO_BOT.id}"] button`, 'Desk'), 20000);
    await until('the Studio switch', () =>
      app.exec(`return !!document.querySelector('${studioSwitch}:not(:disabled)')`),
    );
  };
  const signOut = async () => {
    await closeCards();
    await until('Profile', () => click('.profile-btn'));
    await until('"Sign out"', () => click('button', 'Sign out'), 20000);
    await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 20000 });
  };

  const onOrder = (actions) => broker.command({ cmd: 'on', server: 0, event: 'openOrder', actions });
  const accept = { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId' } };
  const acceptUsd = { ...accept, data: { ...accept.data, currency: 'USD' } };
  const closedWith = (profit) => ({
    emit: 'successcloseOrder',
    data: { deals: [{ id: '$payload.requestId', profit }] },
  });
  // The pill's dialog, past its first-opening warning when it shows.
  const openSsidDialog = async () => {
    await closeCards();
    await until('the pill', () => click('.ssid-pill'));
    await until('the form', async () => {
      await click('.ssid-modal button', 'I understand');
      return app.exec('return !!document.querySelector(".ssid-modal:not(.is-closing) .ssid-form")');
    });
  };

  // The Demo session id pasted into the open dialog and saved; the pill shows it linked.
  const pasteAndSave = async () => {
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
  };

  let seq = 0;
  // A new Entry signal of the bot, opened now.
  const entryOf = (bot, duration = 300) => ({
    signalId: `se-${++seq}`,
    openedAtMs: Date.now(),
    bot,
    selectedCurrency: 'EURUSD_otc',
    action: 'BUY',
    duration,
    attempt: 1,
  });
  // An Entry, ended by its result a moment later so the next arming starts clear of it.
  const entry = () => {
    const s = entryOf('VOREL');
    feed.signal(s);
    setTimeout(() => feed.result({ ...s, result: 'WIN' }), 2500);
  };
  const studioSignal = () => {
    const t = Date.now();
    hub.desk(STUDIO_BOT.id, {
      signal: {
        phase: 'signal',
        signalId: `st-${++seq}`,
        pair: 'EURUSD_otc',
        side: 'CALL',
        attempt: 1,
        openedAtMs: t,
        entryBarMs: t,
        chainAnchorBarMs: t,
        duration: 60,
        payout: 92,
      },
    });
  };
  // After a new sign-in: every switch Off, and the next signals place nothing.
  const nothingArmedAfterSignIn = async (what) => {
    await liveDesk();
    assert.equal(await desk.armed('VOREL'), false, `${what}: VOREL's switch shows Off`);
    assert.notEqual(await desk.notice('VOREL'), 'Autotrade on. Waiting for the next Entry.');
    const before = orders.length;
    entry();
    await sleep(3000);
    assert.equal(orders.length, before, `${what}: the next Entry gives no order`);
  };

  let second;

  test('armed, "Sign out", another account signs in: nothing is armed, no Entry or Studio signal is placed', async () => {
    await liveDesk();
    await desk.arm('VOREL');
    await studioDesk();
    await click(studioSwitch);
    await until('the Studio bot armed', studioArmed);

    await signOut();
    second = await signInThroughScreen(app);
    // Nothing of the earlier session is polled: the Studio desk is read again only once it is opened.
    const reads = hub.requests().length;
    await sleep(2 * POLL_MS);
    const deskReads = hub
      .requests()
      .slice(reads)
      .filter((r) => r.path.includes('/studio/desk'));
    assert.deepEqual(deskReads, [], 'the Studio runner polls no more');
    const before = orders.length;
    await studioDesk();
    assert.equal(await studioArmed(), false, 'the Studio switch shows Off');
    studioSignal();
    await sleep(3 * POLL_MS);
    assert.equal(orders.length, before, 'the Studio desk’s next signal gives no order');
    await nothingArmedAfterSignIn('another account');
  });

  test('armed, "Sign out", the same account signs in again: nothing is armed, the next Entry gives no order', async () => {
    await liveDesk();
    await desk.arm('VOREL');
    await signOut();
    await signInThroughScreen(app, second);
    await nothingArmedAfterSignIn('the same account');
  });

  test('armed, the other device takes the session, the user signs in again: nothing is armed', async () => {
    await liveDesk();
    await desk.arm('VOREL');
    // The other device's claim (old enough that signing in here again takes it back without asking).
    app.peers.cloud.setDoc(`userSessions/${second.uid}`, {
      sessionId: 'other-session',
      deviceId: 'other-device',
      createdAt: Date.now() - 200_000,
      updatedAt: Date.now() - 200_000,
      platform: 'Windows',
    });
    await app.waitFor('return !!document.querySelector(".signin-kick")', { timeoutMs: 20000 });
    assert.match(
      await app.exec('return document.querySelector(".signin-kick").textContent'),
      /Your account was signed in on another device\./,
    );
    const before = orders.length;
    entry();
    await sleep(2000);
    assert.equal(orders.length, before, 'signed out: the Entry gives no order');
    await click('.signin-kick button', 'Okay');
    await signInThroughScreen(app, second);
    await nothingArmedAfterSignIn('after the other device');
  });

  // Three armed bots, an Entry each, on a broker that takes 13.5 s an order: the
  // first order leaves, the other two wait in the core. `endIt` ends what they
  // were placed under 1.1 s after the first left; on a broker this slow the
  // second would leave about 12 s later. Only the first may reach the broker.
  const placesWaitingWhen = async (endIt, what) => {
    await onOrder([{ delayMs: 13500 }, accept]);
    const bots = ['VOREL', 'TANIS', 'QOR'];
    await liveDesk();
    for (const bot of bots) await desk.arm(bot);
    const before = orders.length;
    const sent = [];
    try {
      for (const bot of bots) {
        const s = entryOf(bot);
        feed.signal(s);
        sent.push(s);
        await sleep(200);
      }
      await until('the first order', () => orders.length === before + 1, 10000);
      await sleep(1100);
      await endIt(bots);
      await sleep(17000);
      assert.equal(orders.length - before, 1, `only the order that had left before ${what}`);
    } finally {
      for (const s of sent) feed.result({ ...s, result: 'WIN' });
      await onOrder([acceptUsd]);
    }
  };

  test('orders still waiting in the core at "Sign out" never leave: only the one already sent reaches the broker', async () => {
    await placesWaitingWhen(() => signOut(), 'the session ended');
    await signInThroughScreen(app, second);
    await nothingArmedAfterSignIn('after the places were withdrawn');
  });

  test('orders still waiting in the core when their bots are switched off never leave', async () => {
    await placesWaitingWhen(async (bots) => {
      for (const bot of bots) await desk.disarm(bot);
    }, 'the bots were switched off');
  });

  test('orders still waiting in the core when the session id is cleared never leave', async () => {
    await placesWaitingWhen(async () => {
      await openSsidDialog();
      await until('the Demo slot', () => click('.ssid-slot button[aria-label="Clear Demo"]'));
      await until('"Demo cleared"', () =>
        app.exec('return document.querySelector(".ssid-message")?.textContent.trim() === "Demo cleared"'),
      );
    }, 'the session id was cleared');
    await pasteAndSave();
    for (const bot of ['VOREL', 'TANIS', 'QOR']) await desk.disarm(bot);
  });

  test('an order answered "may be open" before "Sign out" and accepted after the next sign-in moves nothing: the next Entry is $1', async () => {
    // The broker takes the Entry only after 45 s (long after the page was told it may be open), and its deal loses.
    await onOrder([{ delayMs: 45000 }, accept, { delayMs: 2000 }, closedWith(-1)]);
    await liveDesk();
    await desk.arm('TANIS');
    const before = orders.length;
    const sent = [];
    const tanisEntry = () => {
      const s = entryOf('TANIS', 15);
      feed.signal(s);
      sent.push(s);
    };
    try {
      tanisEntry();
      await until('the Entry', () => orders.length === before + 1, 10000);
      const leftAt = Date.now();
      await desk.waitNotice('TANIS', 'Pocket Option took too long. Check Opened on PO.', 30000);
      await signOut();
      await signInThroughScreen(app, second);
      await liveDesk();
      await desk.arm('TANIS');
      // Its late acceptance and its loss come while the new session is armed.
      await sleep(Math.max(0, leftAt + 51000 - Date.now()));
      assert.doesNotMatch(
        (await desk.notice('TANIS')) ?? '',
        /slow|opened|Loss|Saving/,
        'the new session is told nothing of the old order',
      );
      await onOrder([accept]);
      tanisEntry();
      await until('the next Entry', () => orders.length === before + 2, 15000);
      assert.deepEqual(
        orders.slice(before).map((o) => o.amount),
        [1, 1],
        'the next Entry starts a chain of its own',
      );
    } finally {
      await desk.disarm('TANIS');
      for (const s of sent) feed.result({ ...s, result: 'WIN' });
      await onOrder([acceptUsd]);
    }
  });

  test('"Quit completely" in the tray switches the bots off and gives up the device claim before the app ends', async () => {
    await liveDesk();
    await desk.arm('VOREL');
    const claim = `userSessions/${second.uid}`;
    assert.ok(app.peers.cloud.getDoc(claim), 'this device holds the claim');
    const pid = appPid(home.home);
    assert.ok(pid, 'the app process');
    const layout = await bus.request('layout');
    const quit = layout.items.find((i) => i.props.label === 'Quit completely');
    const clicked = Date.now();
    await bus.request('menu-click', { item: quit.id });
    await until('the app to end', () => !existsSync(`/proc/${pid}`), 15000);
    const took = Date.now() - clicked;
    assert.ok(took < 4000, `ended within the grace (${took} ms)`);
    assert.equal(app.peers.cloud.getDoc(claim), null, 'the claim is given up: the other device is not refused');
  });
});
