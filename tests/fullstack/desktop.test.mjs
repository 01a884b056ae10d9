// The desktop integration under Xvfb with a window manager and private
// buses: toast windows, notice suppression, the cover test, the island glass,
// keep-awake, start with the session, the chime, the tray and start flags.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, baseEnv, freshHome, runApp, startDisplay, startSession, stopAll } from './harness.mjs';
import { openOtherWindow, startDesktopBus } from '../fakes/desktop-bus.mjs';
import {
  activeWindow,
  findByClass,
  findByName,
  frameOf,
  geometry,
  moveWindow,
  rootChildren,
  wmState,
  x,
} from './xtools.mjs';

const SUPPRESSED = 'notifications suppressed (fullscreen/busy)';
// The test display is 1600 x 1000 with no panels: the work area is all of it.
const SLOTS = [
  { x: 1600 - 404, y: 1000 - 146 },
  { x: 1600 - 404, y: 1000 - 146 - 142 },
  { x: 1600 - 404, y: 1000 - 146 - 284 },
];

async function until(check, what, timeoutMs = 8000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const ok = (r) => {
  assert.ok('ok' in r, `expected success, got ${JSON.stringify(r)}`);
  return r.ok;
};

let bus;

before(async () => {
  await startDisplay();
  bus = await startDesktopBus(baseEnv());
});
after(() => {
  bus?.stop();
  stopAll();
});

describe('desktop integration in one session', () => {
  let home;
  let app;
  // With the full front-end the main page drives the island (and its glass)
  // itself; the island tests need the stand-in pages to be the only driver.
  let pageDrivesIsland = false;
  const toastLabels = async () =>
    ok(await app.invoke('plugin:window|get_all_windows'))
      .filter((l) => l.startsWith('toast-'))
      .sort();
  const position = async (label) => ok(await app.invoke('plugin:window|outer_position', { label }));
  const show = async (extra = {}) =>
    app.invoke('show_signal_toast', {
      botName: 'VOREL',
      side: 'buy',
      title: 't',
      body: 'EUR/USD OTC · Call',
      ...extra,
    });
  const mainVisible = async () => ok(await app.invoke('plugin:window|is_visible', { label: 'main' }));
  // An island window of our own ("mini"), on a page that never drives the
  // glass itself, so only the test does. Answers its X window.
  const freshIsland = async (title, options) => {
    if (ok(await app.invoke('plugin:window|get_all_windows')).includes('mini')) {
      await app.invoke('plugin:window|close', { label: 'mini' });
      await until(async () => !ok(await app.invoke('plugin:window|get_all_windows')).includes('mini'), 'no island');
    }
    ok(
      await app.invoke('plugin:webview|create_webview_window', {
        options: { label: 'mini', url: 'toast.html', title, ...options },
      }),
    );
    const [xid] = await until(() => findByName(`^${title}$`), `the island window ${title}`);
    return xid;
  };
  const clearToasts = async () => {
    ok(await app.invoke('dismiss_all_signal_toasts'));
    await until(async () => (await toastLabels()).length === 0, 'no toast windows');
  };

  before(async () => {
    home = freshHome();
    app = await startSession({ env: home.env });
    // Let the main page settle: its desk clears old toasts once after it mounts.
    await sleep(1500);
    pageDrivesIsland = !(await app.exec(
      "return ['stub', 'ready'].includes(document.getElementById('root')?.textContent)",
    ));
  });
  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('four toasts: three stacked at the slots, the oldest closed, none focused', async () => {
    await clearToasts();
    const before = await activeWindow();
    const ids = [];
    for (let i = 0; i < 4; i++) ids.push(ok(await show({ durationMs: 12000 })));
    for (let i = 1; i < 4; i++) assert.equal(ids[i], ids[i - 1] + 1);
    const [, second, third, fourth] = ids;
    await until(async () => (await toastLabels()).length === 3, 'three toasts');
    assert.deepEqual(await toastLabels(), [second, third, fourth].map((id) => `toast-${id}`).sort());
    const at = async (id, slot) => {
      await until(async () => {
        const p = await position(`toast-${id}`);
        return p.x === SLOTS[slot].x && p.y === SLOTS[slot].y;
      }, `toast-${id} at slot ${slot}`);
    };
    await at(fourth, 0);
    await at(third, 1);
    await at(second, 2);
    // On screen as the X server sees it: mapped, 390 x 132, at the slot.
    const [xid] = await until(async () => {
      const found = [];
      for (const w of await findByName('^Sarnavel$')) {
        const g = await geometry(w);
        if (g.mapped && g.width === 390 && g.x === SLOTS[0].x && g.y === SLOTS[0].y) found.push(w);
      }
      return found.length ? found : null;
    }, 'the newest toast on screen');
    assert.ok(xid);
    assert.ok((await wmState(xid)).includes('_NET_WM_STATE_ABOVE'));
    await sleep(1800); // past the keep-in-front rounds
    assert.equal(await activeWindow(), before, 'a toast never takes the focus');
  });

  test('expiry closes a toast at its hold and the rest move down', async () => {
    await clearToasts();
    const long = ok(await show({ durationMs: 12000 }));
    const short = ok(await show({ durationMs: 2000 }));
    await until(async () => (await position(`toast-${long}`)).y === SLOTS[1].y, 'the long toast at slot 1');
    const started = Date.now();
    await sleep(1500);
    assert.ok((await toastLabels()).includes(`toast-${short}`), 'still open before its hold');
    await until(async () => !(await toastLabels()).includes(`toast-${short}`), 'the short toast expiring', 5000);
    assert.ok(Date.now() - started < 4000);
    await until(async () => (await position(`toast-${long}`)).y === SLOTS[0].y, 'the long toast at slot 0');
  });

  test('dismiss by id relays out; an unknown id answers null', async () => {
    await clearToasts();
    const a = ok(await show({ durationMs: 12000 }));
    const b = ok(await show({ durationMs: 12000 }));
    const c = ok(await show({ durationMs: 12000 }));
    await until(async () => (await position(`toast-${a}`)).y === SLOTS[2].y, 'the oldest at slot 2');
    assert.equal(ok(await app.invoke('dismiss_signal_toast', { id: b })), null);
    await until(async () => !(await toastLabels()).includes(`toast-${b}`), 'the middle one closed');
    await until(async () => (await position(`toast-${a}`)).y === SLOTS[1].y, 'the oldest moved down');
    assert.deepEqual(await position(`toast-${c}`), SLOTS[0]);
    assert.equal(ok(await app.invoke('dismiss_signal_toast', { id: 999999 })), null);
    const bad = await app.invoke('show_signal_toast', {
      botName: 'V',
      side: 'buy',
      title: 't',
      body: 'b',
      durationMs: -1,
    });
    assert.match(bad.err, /^invalid args `durationMs` for command `show_signal_toast`: /);
  });

  test('a toast window acts only on its own toast, and can bring main forward', async () => {
    await clearToasts();
    const mine = ok(await show({ durationMs: 12000 }));
    const other = ok(await show({ durationMs: 12000 }));
    await app.switchTo(`toast-${mine}`);
    try {
      assert.deepEqual(await app.invoke('dismiss_signal_toast', { id: other }), {
        err: `window toast-${mine} may only act on its own toast`,
      });
      assert.deepEqual(await app.invoke('focus_main_from_toast', { id: other }), {
        err: `window toast-${mine} may only act on its own toast`,
      });
      // Commands the toast windows are not granted at all.
      assert.match((await app.invoke('dismiss_all_signal_toasts')).err, /not allowed by ACL/);
    } finally {
      await app.switchTo('main');
    }
    ok(await app.invoke('hide_to_tray'));
    await until(async () => !(await mainVisible()), 'main hidden');
    await app.switchTo(`toast-${mine}`);
    // The answer may not arrive: the window closes as part of the call.
    await Promise.race([app.invoke('focus_main_from_toast', { id: mine }).catch(() => null), sleep(2000)]);
    await app.switchTo('main');
    await until(mainVisible, 'main shown again');
    await until(async () => !(await toastLabels()).includes(`toast-${mine}`), 'the clicked toast closed');
    assert.ok((await toastLabels()).includes(`toast-${other}`));
  });

  test('the toast page shows its card and closes itself at the hold', async (t) => {
    await clearToasts();
    const id = ok(await show({ botName: 'TANIS', side: ' sell ', body: 'GBP/JPY OTC · Put', durationMs: 4000 }));
    await app.switchTo(`toast-${id}`);
    try {
      const card = await app.waitFor(
        `const c = document.getElementById('card');
         return c && document.readyState === 'complete' ? {
           side: c.dataset.side, bot: document.getElementById('bot').textContent,
           pair: document.getElementById('pair').textContent, badge: document.getElementById('side').textContent,
           sub: document.getElementById('sub').textContent, width: innerWidth, height: innerHeight } : (document.readyState === 'complete' ? 'none' : null);`,
      );
      if (card === 'none') {
        t.skip('this build embeds the stand-in pages');
        return;
      }
      assert.deepEqual(card, {
        side: 'PUT',
        bot: 'TANIS',
        pair: 'GBP/JPY OTC',
        badge: 'PUT',
        sub: 'Fresh entry · live OTC',
        width: 390,
        height: 132,
      });
    } finally {
      await app.switchTo('main');
    }
    // The page leaves at 4000 ms and closes 180 ms later, ahead of the native timer.
    await until(async () => !(await toastLabels()).includes(`toast-${id}`), 'the page closing itself', 5000);
  });

  test('dismiss_all closes every toast window', async () => {
    ok(await show({ durationMs: 12000 }));
    ok(await show({ durationMs: 12000 }));
    assert.equal(ok(await app.invoke('dismiss_all_signal_toasts')), null);
    await until(async () => (await toastLabels()).length === 0, 'no toast windows');
    assert.equal(ok(await app.invoke('dismiss_all_signal_toasts')), null);
  });

  test('do-not-disturb and a full-screen window suppress notices without using an id', async () => {
    const first = ok(await show({ durationMs: 2000 }));
    assert.equal(ok(await app.invoke('desktop_notify_allowed')), true);
    await bus.request('set-inhibited', { value: true });
    try {
      assert.equal(ok(await app.invoke('desktop_notify_allowed')), false);
      assert.deepEqual(await show(), { err: SUPPRESSED });
      assert.deepEqual(await show(), { err: SUPPRESSED });
    } finally {
      await bus.request('set-inhibited', { value: false });
    }
    assert.equal(ok(await show({ durationMs: 2000 })), first + 1, 'the refused calls used no id');

    const other = await openOtherWindow(baseEnv(), 'fullscreen-app');
    try {
      await other.send('fullscreen');
      await until(async () => (await wmState(other.xid)).includes('_NET_WM_STATE_FULLSCREEN'), 'full screen');
      await until(async () => (await activeWindow()) === other.xid, 'the full-screen window active');
      assert.equal(ok(await app.invoke('desktop_notify_allowed')), false);
      assert.deepEqual(await show(), { err: SUPPRESSED });
      await other.send('unfullscreen');
      await until(async () => !(await wmState(other.xid)).includes('_NET_WM_STATE_FULLSCREEN'), 'windowed');
      assert.equal(ok(await app.invoke('desktop_notify_allowed')), true);
    } finally {
      other.close();
    }
  });

  test('a notification service that does not answer holds up no window', async () => {
    // The notice check waits for the service off the loop: loop commands
    // sent meanwhile answer at once. A few are sent one after the other, so
    // a slow one on a loaded machine does not decide; a loop held by the
    // check would answer none of them before the check.
    await bus.request('stall-notify', { value: true });
    try {
      const rounds = [];
      for (let i = 0; i < 3; i++) {
        const round = await app.execAsync(
          'const done = arguments[arguments.length - 1];' +
            'const invoke = window.__VANTLE_INTERNALS__.invoke;' +
            'const start = performance.now();' +
            'let checked = null;' +
            "const check = invoke('desktop_notify_allowed').then((v) => { checked = performance.now() - start; return v; });" +
            'setTimeout(async () => {' +
            '  const loop = [];' +
            '  while (checked === null && loop.length < 8) {' +
            '    const t = performance.now();' +
            "    await invoke('autostart_enabled');" +
            '    if (checked === null) loop.push(performance.now() - t);' +
            '  }' +
            '  done({ loop, allowed: await check, checked });' +
            '}, 30);',
        );
        rounds.push(round);
        assert.equal(round.allowed, true, 'an unknown state allows notices');
        assert.ok(round.checked >= 300, `the check waited for the service: ${JSON.stringify(round)}`);
        if (round.loop.some((ms) => ms < 20)) break;
      }
      assert.ok(
        rounds.at(-1).loop.some((ms) => ms < 20),
        `a loop command answered in under 20 ms while the check waited: ${JSON.stringify(rounds)}`,
      );
    } finally {
      await bus.request('stall-notify', { value: false });
    }
    assert.equal(ok(await app.invoke('desktop_notify_allowed')), true);
  });

  test('main_covered: main, another program, the island, the desktop, nothing', async (t) => {
    if (pageDrivesIsland) return t.skip('the main page drives its own island in this build');
    ok(await app.invoke('plugin:window|show', { label: 'main' }));
    ok(await app.invoke('plugin:window|set_focus', { label: 'main' }));
    await until(async () => ok(await app.invoke('main_covered')) === 0, 'main in front: 0');

    const other = await openOtherWindow(baseEnv(), 'another-program');
    try {
      await other.send('present');
      await until(async () => (await activeWindow()) === other.xid, 'the other program active');
      assert.equal(ok(await app.invoke('main_covered')), 1);

      const mini = await freshIsland('island', { width: 300, height: 80, x: 600, y: 10 });
      ok(await app.invoke('plugin:window|set_focus', { label: 'mini' }));
      await until(async () => (await activeWindow()) === mini, 'the island active');
      assert.equal(ok(await app.invoke('main_covered')), 2);

      const desk = await openOtherWindow(baseEnv(), 'desktop-shell', 'desktop');
      try {
        await desk.send('present');
        await until(async () => (await activeWindow()) === desk.xid, 'the desktop window active');
        assert.equal(ok(await app.invoke('main_covered')), 2);
      } finally {
        desk.close();
      }
      // Nothing active at all.
      await x('xprop', ['-root', '-f', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', '0x0']);
      assert.equal(await activeWindow(), 0);
      assert.equal(ok(await app.invoke('main_covered')), 2);
    } finally {
      other.close();
      await app.invoke('plugin:window|close', { label: 'mini' });
    }
  });

  test('the glass sits directly below the island and moves only when its place changes', async (t) => {
    if (pageDrivesIsland) return t.skip('the main page drives its own island in this build');
    const mini = await freshIsland('island-glass-test', {
      width: 300,
      height: 80,
      x: 600,
      y: 10,
      decorations: false,
      alwaysOnTop: true,
      transparent: true,
    });
    const miniFrame = await frameOf(mini);
    await until(async () => (await geometry(mini)).mapped, 'the island mapped');
    const outer = await geometry(miniFrame);

    // Before island_glass the flag is off: hidden, and not even created.
    ok(await app.invoke('island_region', { x: 10, y: 5, w: 200, h: 40 }));
    assert.deepEqual(await findByClass('QevIslandGlass'), []);
    assert.equal(ok(await app.invoke('island_glass', { on: true })), true);
    const [glass] = await until(() => findByClass('QevIslandGlass'), 'the glass window');
    assert.equal((await geometry(glass)).mapped, false, 'created hidden');

    ok(await app.invoke('island_region', { x: 10, y: 5, w: 200, h: 40 }));
    const placed = await until(async () => {
      const g = await geometry(glass);
      return g.mapped ? g : null;
    }, 'the glass shown');
    assert.deepEqual(
      { x: placed.x, y: placed.y, width: placed.width, height: placed.height },
      { x: outer.x + 10, y: outer.y + 5, width: 200, height: 40 },
    );
    const order = await rootChildren();
    assert.equal(order.indexOf(glass), order.indexOf(miniFrame) + 1, 'directly below the island');

    // The same region again does not touch the window: moved by hand, it stays.
    await moveWindow(glass, 5, 5);
    await until(async () => (await geometry(glass)).x === 5, 'moved by hand');
    ok(await app.invoke('island_region', { x: 10, y: 5, w: 200, h: 40 }));
    await sleep(300);
    assert.equal((await geometry(glass)).x, 5, 'no reconfigure for a repeated region');
    ok(await app.invoke('island_region', { x: 12, y: 5, w: 200, h: 40 }));
    await until(async () => (await geometry(glass)).x === outer.x + 12, 'placed again for a new region');

    // An empty region hides it and forgets the place; the next one shows it again.
    ok(await app.invoke('island_region', { x: 12, y: 5, w: 0, h: 40 }));
    await until(async () => !(await geometry(glass)).mapped, 'hidden for an empty region');
    ok(await app.invoke('island_region', { x: 12, y: 5, w: 200, h: 40 }));
    await until(async () => (await geometry(glass)).mapped, 'shown again');

    assert.equal(ok(await app.invoke('island_glass', { on: false })), true);
    await until(async () => !(await geometry(glass)).mapped, 'hidden when switched off');
    ok(await app.invoke('island_region', { x: 12, y: 5, w: 200, h: 40 }));
    await sleep(200);
    assert.equal((await geometry(glass)).mapped, false, 'stays hidden while off');
    // Our glass is one of our windows for the cover test.
    await app.invoke('plugin:window|close', { label: 'mini' });
  });

  test('keep-awake takes a logind inhibitor and releases it', async () => {
    const from = bus.events.length;
    assert.equal(ok(await app.invoke('set_keep_awake', { on: true })), true);
    const taken = await bus.waitEvent((e) => e.event === 'inhibit', { from });
    assert.deepEqual(
      { what: taken.what, who: taken.who, mode: taken.mode },
      { what: 'idle:sleep', who: 'Sarnavel', mode: 'block' },
    );
    assert.equal((await bus.request('held')).length, 1);
    // On again: a fresh lock replaces the one held, never two.
    assert.equal(ok(await app.invoke('set_keep_awake', { on: true })), true);
    await until(
      async () =>
        (await bus.request('held')).length === 1 && bus.events.slice(from).some((e) => e.event === 'released'),
      'one lock held',
    );
    assert.equal(ok(await app.invoke('set_keep_awake', { on: false })), true);
    await until(async () => (await bus.request('held')).length === 0, 'the lock released');

    await bus.request('refuse-inhibit', { value: true });
    try {
      assert.equal(ok(await app.invoke('set_keep_awake', { on: true })), false);
    } finally {
      await bus.request('refuse-inhibit', { value: false });
    }
    assert.deepEqual(await app.invoke('set_keep_awake', {}), {
      err: 'invalid args `on` for command `set_keep_awake`: command set_keep_awake missing required key on',
    });
    assert.match(
      (await app.invoke('set_keep_awake', { on: 'true' })).err,
      /^invalid args `on` for command `set_keep_awake`: /,
    );
  });

  test('the tray: its item and menu, a left click shows main, the menu shows it too', async () => {
    const props = await bus.request('props');
    assert.equal(props.Id, 'qev-tray');
    assert.equal(props.Title, 'Sarnavel');
    assert.equal(props.Status, 'Active');
    assert.equal(props.ItemIsMenu, false);
    assert.deepEqual(props.IconPixmap, [[16, 16, 16 * 16 * 4]]);
    assert.deepEqual(props.ToolTip, ['', 0, 'Sarnavel', '']);
    const layout = await bus.request('layout');
    assert.deepEqual(
      layout.items.map((i) => [i.props.label, i.props.enabled, i.props.type]),
      [
        ['Show Sarnavel', true, 'standard'],
        ['Quit completely', true, 'standard'],
      ],
    );
    assert.ok(layout.items.every((i) => !('shortcut' in i.props)));

    ok(await app.invoke('hide_to_tray'));
    await until(async () => !(await mainVisible()), 'hidden to the tray');
    ok(await app.invoke('hide_to_tray')); // already hidden: still null
    await bus.request('secondary');
    await sleep(300);
    assert.equal(await mainVisible(), false, 'a middle click does nothing');
    await bus.request('activate');
    await until(mainVisible, 'a left click shows main');

    ok(await app.invoke('hide_to_tray'));
    await until(async () => !(await mainVisible()), 'hidden again');
    await bus.request('menu-click', { item: layout.items[0].id });
    await until(mainVisible, '"Show Sarnavel" shows main');
  });

  test('e2e_report is off', async () => {
    assert.deepEqual(await app.invoke('e2e_report', { line: '' }), { err: 'e2e off' });
    assert.match((await app.invoke('e2e_report', {})).err, /^invalid args `line` for command `e2e_report`/);
  });
});

describe('a keyring that does not answer', () => {
  const KEYRING = 'The desktop keyring did not answer in time; nothing was changed. Try again in a moment.';
  const SSID = '42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}]';
  let home;
  let app;
  // Every file under the test home whose name says it holds the vault or its key.
  const vaultFiles = (dir = home.home) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? vaultFiles(join(dir, e.name)) : /ssid|vault\.key|meta_/.test(e.name) ? [join(dir, e.name)] : [],
    );

  before(async () => {
    await bus.request('hang-secrets', { value: true });
    home = freshHome();
    app = await startSession({ env: home.env });
  });
  after(async () => {
    await app?.close();
    home?.remove();
    await bus.request('hang-secrets', { value: false });
  });

  test('a save fails at once with a clear text, also after the keyring timed out, and no other key stands in', async () => {
    for (const round of ['while the keyring is asked', 'after its time-out']) {
      const start = Date.now();
      const saved = await app.invoke('ssid_save', { botId: 'bot1', account: 'demo', ssid: SSID });
      assert.deepEqual(saved, { err: KEYRING }, round);
      assert.ok(Date.now() - start < 3000, `${round}: answered without waiting for the keyring`);
      assert.deepEqual(vaultFiles(), [], `${round}: nothing written, no key file made`);
      assert.equal(ok(await app.invoke('ssid_status', { botId: 'bot1' })).hasDemo, false);
      if (round === 'while the keyring is asked') await sleep(9000);
    }
  });
});

describe('start with the session and the chime, from a path with a space', () => {
  let home;
  let dir;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-exe-'));
    mkdirSync(join(dir, 'with space'));
    copyFileSync(appBinary, join(dir, 'with space', 'sarnavel'));
    await x('chmod', ['+x', join(dir, 'with space', 'sarnavel')]);
    home = freshHome();
    app = await startSession({ env: home.env, binary: join(dir, 'with space', 'sarnavel') });
  });
  after(async () => {
    await app?.close();
    home?.remove();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the autostart entry is written with the quoted path and --tray, and removed', async () => {
    const entry = join(home.env.XDG_CONFIG_HOME, 'autostart', 'Sarnavel.desktop');
    assert.equal(ok(await app.invoke('autostart_enabled')), false);
    assert.equal(ok(await app.invoke('set_autostart', { on: false })), false, 'removing nothing is no error');
    assert.equal(ok(await app.invoke('set_autostart', { on: true })), true);
    assert.equal(ok(await app.invoke('set_autostart', { on: true })), true, 'written again over the old one');
    const text = readFileSync(entry, 'utf8');
    const exe = join(dir, 'with space', 'sarnavel');
    assert.ok(text.split('\n').includes(`Exec="${exe}" --tray`), text);
    // What a session's launcher makes of it.
    const argv = await x('/usr/bin/python3', [
      '-c',
      'import sys,gi; gi.require_version("Gio","2.0"); from gi.repository import Gio, GLib;' +
        'i=Gio.DesktopAppInfo.new_from_filename(sys.argv[1]);' +
        'print("\\n".join(GLib.shell_parse_argv(i.get_string("Exec"))[1]))',
      entry,
    ]);
    assert.deepEqual(argv.trim().split('\n'), [exe, '--tray']);
    assert.equal(ok(await app.invoke('autostart_enabled')), true);
    assert.equal(ok(await app.invoke('set_autostart', { on: false })), false);
    assert.equal(existsSync(entry), false);
    // An entry some other tool wrote counts, whatever it holds, and is removed.
    writeFileSync(entry, '[Desktop Entry]\nExec=something-else\n');
    assert.equal(ok(await app.invoke('autostart_enabled')), true);
    assert.equal(ok(await app.invoke('set_autostart', { on: false })), false);
  });

  test('the chime: missing, a folder in the first place, the second place', async () => {
    assert.deepEqual(await app.invoke('play_signal_sound'), { err: 'signal.wav missing' });
    mkdirSync(join(dir, 'with space', 'sounds', 'signal.wav'), { recursive: true });
    assert.deepEqual(await app.invoke('play_signal_sound'), { err: 'signal.wav missing' });
    mkdirSync(join(dir, 'with space', 'resources', 'sounds'), { recursive: true });
    copyFileSync(
      join(appBinary, '..', 'sounds', 'signal.wav'),
      join(dir, 'with space', 'resources', 'sounds', 'signal.wav'),
    );
    assert.deepEqual(await app.invoke('play_signal_sound'), { ok: null }); // the first one loads the player
    // The chime is 0.7 s long: two calls that waited for it would take 1.4 s.
    const started = Date.now();
    assert.deepEqual(await app.invoke('play_signal_sound'), { ok: null });
    assert.deepEqual(await app.invoke('play_signal_sound'), { ok: null });
    assert.ok(Date.now() - started < 1400, 'neither call waits for the sound');
  });
});

describe('start flags and quitting from the tray', () => {
  test('"--tray" starts hidden; a left click on the tray shows main for the first time', async () => {
    const home = freshHome();
    const app = await startSession({ env: home.env, args: ['--tray'] });
    try {
      assert.equal(ok(await app.invoke('plugin:window|is_visible', { label: 'main' })), false);
      await bus.request('activate');
      await until(async () => ok(await app.invoke('plugin:window|is_visible', { label: 'main' })), 'main shown');
    } finally {
      await app.close();
      home.remove();
    }
  });

  test('"--updated" puts main on top and 600 ms later not; "--tray" beside it wins', async () => {
    const home = freshHome();
    // In a group of its own, so its web processes end with it.
    const child = spawn(appBinary, ['--updated'], { env: baseEnv(home.env), stdio: 'ignore', detached: true });
    try {
      const [main] = await until(
        async () => {
          const out = await x('xdotool', [
            'search',
            '--all',
            '--onlyvisible',
            '--pid',
            String(child.pid),
            '--name',
            '^Sarnavel$',
          ]).catch(() => '');
          const ids = out.split(/\s+/).filter(Boolean).map(Number);
          return ids.length ? ids : null;
        },
        'the main window',
        15000,
      );
      // Every change of the window's state as it happens.
      const spy = spawn('xprop', ['-spy', '-id', String(main), '_NET_WM_STATE'], { env: baseEnv() });
      const seen = [];
      spy.stdout.on('data', (d) => {
        for (const line of String(d).split('\n').filter(Boolean)) seen.push(line.includes('_NET_WM_STATE_ABOVE'));
      });
      await sleep(2500);
      spy.kill('SIGKILL');
      const firstOnTop = seen.indexOf(true);
      assert.ok(firstOnTop >= 0, 'on top after an update');
      assert.ok(seen.slice(firstOnTop).includes(false), 'and then a normal window');
      assert.equal(seen.at(-1), false);
      assert.equal(await activeWindow(), main, 'with the focus');
    } finally {
      const gone = new Promise((res) => child.once('exit', res));
      process.kill(-child.pid, 'SIGKILL');
      await gone;
      home.remove();
    }

    const both = freshHome();
    const app = await startSession({ env: both.env, args: ['--updated', '--tray'] });
    try {
      assert.equal(ok(await app.invoke('plugin:window|is_visible', { label: 'main' })), false);
      assert.equal(ok(await app.invoke('plugin:window|is_always_on_top', { label: 'main' })), false);
    } finally {
      await app.close();
      both.remove();
    }
  });

  test('"Quit completely" ends the process with 0, also while main is hidden', async () => {
    const home = freshHome();
    const from = bus.events.length;
    const exited = runApp(['--tray'], home.env);
    await bus.waitEvent((e) => e.event === 'registered', { from, timeoutMs: 15000 });
    const layout = await bus.request('layout');
    const quit = layout.items.find((i) => i.props.label === 'Quit completely');
    await bus.request('menu-click', { item: quit.id });
    const r = await exited;
    assert.equal(r.code, 0, r.stderr);
    home.remove();
  });

  test('quit_app answers null and the process ends', async () => {
    const home = freshHome();
    const app = await startSession({ env: home.env });
    try {
      // The answer races the end of the process; either way nothing else comes back.
      ok(await app.invoke('plugin:window|set_focus', { label: 'main' }));
      const main = await until(activeWindow, 'main active');
      const r = await Promise.race([app.invoke('quit_app').catch(() => 'gone'), sleep(3000).then(() => 'gone')]);
      assert.ok(r === 'gone' || r.ok === null, JSON.stringify(r));
      await until(
        async () =>
          !(await x('xwininfo', ['-id', String(main)]).then(
            () => true,
            () => false,
          )),
        'main gone',
      );
    } finally {
      await app.close();
      home.remove();
    }
  });
});
