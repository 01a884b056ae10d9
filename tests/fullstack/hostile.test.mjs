// Hostile page input: every command and the shell's own commands get values
// of the wrong shape, huge and deeply nested bodies and spoofing characters.
// After each the process must still be alive and answering, and every
// failure must be one short line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshHome, startDisplay, startSession, stopAll } from './harness.mjs';

// A 1 MB string, made in the page (a marker on the way there).
const HUGE = '\u0000huge';
const SPOOF = 'x\u2028y\u202Etxt.exe\u2066\n';
// The wrong shapes for a typed argument.
const WRONG = [null, [null, 0, 0], ['a', 'b', 'c', 'd'], {}, { a: [1] }, -1, 1.5, 1e300, HUGE, SPOOF, true];

// The app's own commands: each argument with its reader, in reading order,
// and a value that passes it, so that the reader after it is reached.
// Left out: commands whose body would act on the desktop, the network or the
// process with no argument at all (quit_app, hide_to_tray, play_signal_sound,
// check_desk_update and the like); their readers are the same.
const COMMANDS = {
  set_keep_awake: [['on', 'boolean', false]],
  e2e_report: [['line', 'text', 'x']],
  set_autostart: [['on', 'boolean', false]],
  island_glass: [['on', 'boolean', false]],
  island_region: [
    ['x', 'i32', 0],
    ['y', 'i32', 0],
    ['w', 'i32', 0],
    ['h', 'i32', 0],
  ],
  show_signal_toast: [
    ['botName', 'text', 'V'],
    ['side', 'text', 'buy'],
    ['title', 'text', 't'],
    ['body', 'text', 'EUR/USD'],
    ['durationMs', 'opt_u64', null],
  ],
  dismiss_signal_toast: [['id', 'u64', 1]],
  focus_main_from_toast: [['id', 'u64', 1]],
  ssid_status: [['botId', 'text', 'bot1']],
  ssid_save: [
    ['botId', 'text', 'bot1'],
    ['account', 'text', 'demo'],
    ['ssid', 'text', ''],
  ],
  ssid_clear: [
    ['botId', 'text', 'bot1'],
    ['account', 'text', 'nope'],
  ],
  ssid_set_account: [
    ['botId', 'text', 'bot1'],
    ['account', 'text', 'nope'],
  ],
  po_warm: [
    ['account', 'opt_text', 'nope'],
    ['currency', 'opt_text', null],
  ],
  po_place: [
    ['botId', 'text', 'bot1'],
    ['account', 'text', 'nope'],
    ['currency', 'text', 'EUR/USD'],
    ['side', 'text', 'call'],
    ['amount', 'number', 1],
    ['duration', 'u32', 60],
    ['attempt', 'u32', 0],
    ['minPayout', 'opt_u32', null],
    ['signalPayout', 'opt_u32', null],
    ['listPayout', 'opt_u32', null],
    ['coverLoss', 'opt_number', null],
    ['coverBase', 'opt_number', null],
    ['orderRef', 'opt_text', null],
  ],
  po_place_withdraw: [['orderRef', 'text', 'bot1:1']],
  po_hold_start: [['account', 'opt_text', 'nope']],
  po_native_probe: [
    ['seconds', 'opt_u64', null],
    ['tradeAsset', 'opt_text', null],
    ['tradeTime', 'opt_u32', null],
  ],
  po_closed_deals: [['account', 'text', 'nope']],
  treasury_server_start: [
    ['account', 'text', 'nope'],
    ['idToken', 'text', 't'],
    ['run', 'value', null],
  ],
  ssid_refresh_balance: [
    ['botId', 'text', 'bot1'],
    ['account', 'opt_text', 'nope'],
  ],
  auth_otp: [
    ['step', 'text', 'no-such-step'],
    ['body', 'value', null],
  ],
  google_sign_in: [['state', 'text', '']],
  send_support_message: [
    ['message', 'text', ''],
    ['email', 'text', ''],
    ['name', 'text', ''],
    ['kind', 'text', ''],
  ],
  install_desk_update: [
    ['url', 'text', ''],
    ['version', 'opt_text', null],
  ],
};

function accepts(reader, value) {
  if (reader === 'value') return true;
  if (value === null) return reader.startsWith('opt_');
  const int = Number.isInteger(value) && Math.abs(value) < 2 ** 53;
  switch (reader.replace(/^opt_/, '')) {
    case 'text':
      return typeof value === 'string';
    case 'boolean':
      return typeof value === 'boolean';
    case 'number':
      return typeof value === 'number';
    case 'i32':
      return int && value >= -(2 ** 31) && value < 2 ** 31;
    default:
      return int && value >= 0;
  }
}

// One row per command, argument and wrong value; then the whole payload in
// shapes that are not an object.
function argumentRows() {
  const rows = [];
  for (const [command, args] of Object.entries(COMMANDS)) {
    args.forEach(([key, reader], i) => {
      const before = Object.fromEntries(args.slice(0, i).map(([k, , good]) => [k, good]));
      for (const value of WRONG) {
        if (accepts(reader, value)) continue;
        rows.push({ command, args: { ...before, [key]: value }, key });
      }
    });
    const [firstKey, firstReader] = args[0];
    if (!firstReader.startsWith('opt_')) {
      for (const payload of [[null, 0, 0], 'x', 7, null]) rows.push({ command, args: payload, key: firstKey });
    }
  }
  return rows;
}

// Nested arrays as text: JSON.stringify itself gives out long before this.
const nested = (depth, inner = '0') => '['.repeat(depth) + inner + ']'.repeat(depth);

describe('hostile page input', () => {
  let home;
  let app;
  // Sends `body` as the raw JSON text of a call, past the page's own stringify.
  const invokeText = (command, body) =>
    app.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__VANTLE_INTERNALS__.invoke(arguments[0], new TextEncoder().encode(arguments[1]),
           { headers: { 'content-type': 'application/json' } })
         .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e }));`,
      [command, body],
    );
  // Runs calls in the page, in batches, each followed by a call that must
  // still be answered: [{ r: {ok} or {err}, alive: the version or the failure }].
  const invokeAll = async (rows) => {
    const results = [];
    for (let i = 0; i < rows.length; i += 60) {
      const batch = rows.slice(i, i + 60).map(([command, args]) => [command, args]);
      results.push(
        ...(await app.execAsync(
          `const [batch, marker] = arguments;
           const done = arguments[arguments.length - 1];
           const huge = 'a'.repeat(1 << 20);
           const fix = (v) => v === marker ? huge
             : typeof v === 'string' ? v.split(marker).join(huge)
             : Array.isArray(v) ? v.map(fix)
             : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fix(x)]))
             : v;
           const call = (c, a) => window.__VANTLE_INTERNALS__.invoke(c, a).then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e }));
           (async () => {
             const out = [];
             for (const [command, args] of batch) {
               const r = await call(fix(command), fix(args));
               const alive = await call('plugin:app|version');
               out.push({ r, alive: alive.ok ?? alive.err });
             }
             return out;
           })().then(done, (e) => done([{ r: { err: String(e) }, alive: null }]));`,
          [batch, HUGE],
        )),
      );
    }
    return results;
  };
  const alive = async (what) => {
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '4.0.65' }, `answering after ${what}`);
  };
  const oneShortLine = (r, what) => {
    assert.ok('err' in r, `${what}: expected a failure, got ${JSON.stringify(r).slice(0, 200)}`);
    assert.equal(typeof r.err, 'string', what);
    assert.ok(r.err.length < 300, `${what}: ${r.err.length} characters`);
    // No control, separator or bidirectional character comes back raw.
    const raw = [...r.err].find((c) => {
      const u = c.codePointAt(0);
      return u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x2028 && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
    });
    assert.equal(raw, undefined, what);
  };

  before(async () => {
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: home.env });
    await sleep(1000);
  });
  after(async () => {
    await app?.close();
    stopAll();
    home?.remove();
  });

  test('every command answers a wrong-typed argument with the one-line argument error', async () => {
    const rows = argumentRows();
    assert.ok(rows.length > 250, `${rows.length} rows`);
    const results = await invokeAll(rows.map(({ command, args }) => [command, args]));
    assert.equal(results.length, rows.length);
    rows.forEach(({ command, args, key }, i) => {
      const what = `${command} ${JSON.stringify(args).slice(0, 80)}`;
      const { r, alive } = results[i];
      oneShortLine(r, what);
      assert.ok(r.err.startsWith(`invalid args \`${key}\` for command \`${command}\`: `), `${what}: ${r.err}`);
      assert.equal(alive, '4.0.65', `answering after ${what}`);
    });
    await alive('the table');
  });

  test('window, event and opener commands refuse values of the wrong shape', async () => {
    const made = await app.invoke('plugin:webview|create_webview_window', {
      options: { label: 'hostile', url: 'toast.html', width: 1e300, height: 'x', x: -1e300, y: [], visible: false },
    });
    assert.deepEqual(made, { ok: null });
    const rows = [
      ...[
        [null, 0, 0],
        ['a', 'b', 'c', 'd'],
        [1.5, 0, 0],
        [256, 0, 0],
        [-1, 0, 0],
        [1e300, 0, 0],
        [0, 0],
        {},
        'red',
        null,
      ].map((value) => ['plugin:window|set_background_color', { label: 'hostile', value }]),
      ...[{}, { width: 'a', height: 1 }, { width: 1e300, height: 1 }, [1, 2], null, { width: null, height: [] }].map(
        (value) => ['plugin:window|set_size', { label: 'hostile', value }],
      ),
      ...[{}, { x: 'a', y: 1 }, { x: 1, y: -1e300 }, [1, 2], 7].map((value) => [
        'plugin:window|set_position',
        { label: 'hostile', value },
      ]),
      ...['true', [true], null, 1].map((value) => ['plugin:window|set_always_on_top', { label: 'hostile', value }]),
      ...['true', {}].map((value) => ['plugin:window|set_skip_taskbar', { label: 'hostile', value }]),
      ['plugin:window|is_visible', { label: SPOOF + HUGE }],
      ['plugin:webview|create_webview_window', { options: { label: 'main', url: 'x' } }],
      ['plugin:webview|create_webview_window', { options: { label: [1], url: {} } }],
      ['plugin:webview|create_webview_window', { options: { label: 'h2', url: `javascript:${SPOOF}` } }],
      ['plugin:event|emit', { event: ['mini:x'], payload: 1 }],
      ['plugin:event|emit', { event: `po-${HUGE}`, payload: 1 }],
      ['plugin:event|emit', { event: `mini:${SPOOF}`, payload: 1 }],
      ['plugin:event|emit_to', { target: { label: 5 }, event: 'mini:x' }],
      ['plugin:event|emit_to', { target: [], event: 'mini:x' }],
      ['plugin:opener|open_url', { url: 5 }],
      ['plugin:opener|open_url', { url: `ftp://${SPOOF}${HUGE}`, with: SPOOF }],
      ['plugin:opener|reveal_item_in_dir', { paths: [5] }],
      ['plugin:opener|reveal_item_in_dir', { paths: {} }],
      [`no_such_${SPOOF}${'x'.repeat(5000)}`, {}],
    ];
    const results = await invokeAll(rows);
    assert.equal(results.length, rows.length);
    rows.forEach(([command, args], i) => {
      const what = `${command.slice(0, 40)} ${JSON.stringify(args).slice(0, 80)}`;
      oneShortLine(results[i].r, what);
      assert.equal(results[i].alive, '4.0.65', `answering after ${what}`);
    });
    // The refusal quotes a name in part and escaped.
    const refused = await app.invoke(`no_such_${SPOOF}`);
    assert.equal(refused.err, 'Command no_such_x\\u2028y\\u202etxt.exe\\u2066\\u000a not allowed by ACL');
    // Good values still work on the same window.
    assert.deepEqual(
      await app.invoke('plugin:window|set_background_color', { label: 'hostile', value: [0, 0, 0, 0] }),
      {
        ok: null,
      },
    );
    assert.deepEqual(await app.invoke('plugin:window|close', { label: 'hostile' }), { ok: null });
  });

  test('bodies nested too deep are refused before they are read, from main and from mini', async () => {
    const deep = nested(100000);
    const rows = [
      ['plugin:event|emit', `{"event":"mini:x","payload":${deep}}`],
      ['auth_otp', `{"step":"no-such-step","body":${deep}}`],
      ['treasury_server_start', `{"account":"demo","idToken":"t","run":${deep}}`],
      ['ssid_status', `{"botId":${nested(5000, '{"a":"]]]"}')}}`],
      ['plugin:event|emit', `{"event":"mini:x","payload":${nested(128)}}`],
    ];
    for (const [command, body] of rows) {
      const r = await invokeText(command, body);
      oneShortLine(r, command);
      assert.equal(r.err, `arguments of command ${command} are nested deeper than 128 levels`);
      await alive(command);
    }
    // The deepest that passes: the argument object and 127 levels inside it.
    assert.deepEqual(await invokeText('plugin:event|emit', `{"event":"mini:x","payload":${nested(127)}}`), {
      ok: null,
    });
    // Brackets inside strings do not count; a body that is not JSON reads as no arguments.
    assert.deepEqual(await invokeText('e2e_report', `{"line":"${'['.repeat(1000)}"}`), { err: 'e2e off' });
    const notJson = await invokeText('e2e_report', `{"line":${'['.repeat(50)}`);
    assert.match(notJson.err, /missing required key line$/);

    // The desk may have made its island already.
    const madeIsland = !(await app.invoke('plugin:window|get_all_windows')).ok.includes('mini');
    if (madeIsland) {
      const island = await app.invoke('plugin:webview|create_webview_window', {
        options: { label: 'mini', url: 'mini.html', width: 320, height: 120, visible: false, decorations: false },
      });
      assert.deepEqual(island, { ok: null });
    }
    await app.switchTo('mini');
    try {
      const r = await invokeText('plugin:event|emit_to', `{"target":"main","event":"mini:x","payload":${deep}}`);
      assert.equal(r.err, 'arguments of command plugin:event|emit_to are nested deeper than 128 levels');
      await alive('a deep body from mini');
    } finally {
      await app.switchTo('main');
    }
    if (madeIsland) await app.invoke('plugin:window|close', { label: 'mini' });
    await alive('the island');
  });

  test('toasts dismissed while they settle and expire are each closed once', async () => {
    for (let i = 0; i < 6; i++) {
      const shown = await app.invoke('show_signal_toast', { botName: 'V', side: 'buy', title: 't', body: 'x' });
      assert.equal(typeof shown.ok, 'number', JSON.stringify(shown));
      if (i % 2) assert.deepEqual(await app.invoke('dismiss_signal_toast', { id: shown.ok }), { ok: null });
      await sleep(i * 100);
      assert.deepEqual(await app.invoke('dismiss_all_signal_toasts'), { ok: null });
      await alive(`toast round ${i}`);
    }
    const end = Date.now() + 5000;
    for (;;) {
      const labels = (await app.invoke('plugin:window|get_all_windows')).ok;
      if (!labels.some((l) => l.startsWith('toast-'))) break;
      assert.ok(Date.now() < end, `toast windows left: ${labels}`);
      await sleep(100);
    }
    await alive('the toasts');
  });
});
