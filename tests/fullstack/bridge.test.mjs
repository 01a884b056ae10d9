import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshHome, processesBelow, pssMb, startDisplay, startSession, stopAll } from './harness.mjs';

// Records every delivery of `event` in window.__seen[event].
const RECORD = `
  const event = arguments[0];
  window.__seen = window.__seen || {};
  window.__seen[event] = [];
  window.__VANTLE_INTERNALS__.listen(event, (e) => window.__seen[event].push({ payload: e.payload, source: e.source }));
  return true;`;
const SEEN = 'return (window.__seen || {})[arguments[0]] || [];';
// Counts the deliveries of \`event\` in window.__count[event], keeping the last payload.
const COUNT = `
  const event = arguments[0];
  window.__count = window.__count || {};
  window.__count[event] = { n: 0, last: null };
  window.__VANTLE_INTERNALS__.listen(event, (e) => {
    window.__count[event].n += 1;
    window.__count[event].last = e.payload;
  });
  return true;`;
// Sends \`n\` events to "mini", each with payload of its own the size of the island's figures.
const SEND_MANY = `
  const [event, from, n, done] = arguments;
  (async () => {
    for (let i = from; i < from + n; i++) {
      const bots = ['VOREL', 'TANIS', 'QOR'].map((id, k) => ({ id, wins: i + k, wipes: k, signal: { endsAtMs: i * 1000 + k } }));
      const payload = { n: i, at: Date.now(), bots, note: 'figures '.repeat(100) };
      await window.__VANTLE_INTERNALS__.invoke('plugin:event|emit_to', { target: 'mini', event, payload });
    }
  })().then(() => done(true), (e) => done(String(e)));`;

describe('command bridge', () => {
  let home;
  let app;
  before(async () => {
    await startDisplay();
    home = freshHome();
    // The bridge needs no desk: without one, no island driver moves the test's own island window.
    app = await startSession({ env: home.env, signIn: false });
    const made = await app.invoke('plugin:webview|create_webview_window', {
      options: { label: 'mini', url: 'mini.html', width: 320, height: 120, visible: true, decorations: false },
    });
    assert.deepEqual(made, { ok: null });
    await app.switchTo('mini');
    await app.switchTo('main');
  });
  after(async () => {
    await app?.close();
    stopAll();
    home?.remove();
  });

  test('main: a permitted command answers, a wrong-case name gets the permission text', async () => {
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '4.0.65' });
    assert.deepEqual(await app.invoke('e2e_report', { line: 'x' }), { err: 'e2e off' });
    assert.deepEqual(await app.invoke('Quit_app'), { err: 'Command Quit_app not allowed by ACL' });
    assert.deepEqual(await app.invoke('e2e_report', {}), {
      err: 'invalid args `line` for command `e2e_report`: command e2e_report missing required key line',
    });
  });

  test('mini: a main-only command is refused, its own window commands pass', async () => {
    await app.switchTo('mini');
    try {
      assert.deepEqual(await app.invoke('quit_app'), { err: 'Command quit_app not allowed by ACL' });
      assert.deepEqual(await app.invoke('plugin:window|minimize'), {
        err: 'Command plugin:window|minimize not allowed by ACL',
      });
      assert.deepEqual(await app.invoke('plugin:window|is_visible'), { ok: true });
      // The island may act only on itself.
      const r = await app.invoke('plugin:window|hide', { label: 'main' });
      assert.equal(r.err, 'window mini may only act on itself');
    } finally {
      await app.switchTo('main');
    }
    assert.deepEqual(await app.invoke('plugin:window|is_visible'), { ok: true });
  });

  test('a request with a wrong key is never answered', async () => {
    const outcome = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {
        method: 'POST', headers: { 'x-vantle-key': 'not-the-key', 'content-type': 'application/json' }, body: '{}'
      }).then((r) => done('answered ' + r.status), () => done('failed'));
      setTimeout(() => done('unanswered'), 2000);`);
    assert.equal(outcome, 'unanswered');
  });

  test('a native event reaches every window; page events carry their sender', async () => {
    for (const label of ['main', 'mini']) {
      await app.switchTo(label);
      await app.exec(RECORD, ['vantle://resize']);
      await app.exec(RECORD, ['mini:stats']);
    }
    await app.switchTo('main');
    await app.invoke('plugin:window|set_size', { value: { width: 1000, height: 700 } });
    await app.invoke('plugin:event|emit_to', { target: 'mini', event: 'mini:stats', payload: { n: 1 } });
    for (const label of ['main', 'mini']) {
      await app.switchTo(label);
      await app.waitFor('return (window.__seen["vantle://resize"] || []).length > 0');
      const seen = await app.exec(SEEN, ['vantle://resize']);
      assert.equal(seen[0].source, 'native');
      assert.equal(seen[0].payload.label, 'main');
    }
    await app.switchTo('mini');
    await app.waitFor('return window.__seen["mini:stats"].length > 0');
    assert.deepEqual(await app.exec(SEEN, ['mini:stats']), [{ payload: { n: 1 }, source: 'main' }]);
    await app.switchTo('main');
    assert.deepEqual(await app.exec(SEEN, ['mini:stats']), []);
  });

  test('a page cannot forge a native event', async () => {
    await app.switchTo('main');
    await app.exec(RECORD, ['po-deal-settled']);
    const r = await app.invoke('plugin:event|emit', { event: 'po-deal-settled', payload: { dealId: 'x' } });
    assert.equal(r.err, 'event po-deal-settled comes from the native core only');
    await new Promise((res) => setTimeout(res, 300));
    assert.deepEqual(await app.exec(SEEN, ['po-deal-settled']), []);
  });

  test('a payload reaches the page exactly as it was sent', async () => {
    const payloads = [
      null,
      0,
      -1.5,
      'plain',
      '</script><script>window.__forged = true</script>',
      '\u2028\u2029 naïve 😀',
      'quote " apostrophe \' backslash \\ newline \n',
      [1, 'two', { three: [3] }],
      { nested: { deeper: { deepest: true } }, empty: {}, list: [] },
    ];
    await app.switchTo('mini');
    await app.exec(RECORD, ['bridge:exact']);
    await app.switchTo('main');
    for (const payload of payloads)
      await app.invoke('plugin:event|emit_to', { target: 'mini', event: 'bridge:exact', payload });
    await app.switchTo('mini');
    try {
      await app.waitFor(`return window.__seen["bridge:exact"].length === ${payloads.length}`);
      const seen = await app.exec(SEEN, ['bridge:exact']);
      assert.deepEqual(
        seen.map((e) => e.payload),
        payloads,
      );
      assert.ok(seen.every((e) => e.source === 'main'));
      assert.equal(await app.exec('return window.__forged === undefined'), true);
    } finally {
      await app.switchTo('main');
    }
  });

  test('thousands of events, each with a payload of its own, leave the receiving page no bigger', async (t) => {
    // The island's web process starts after the main page's.
    const mini = processesBelow(app.driverPid)
      .filter((p) => p.name === 'WebKitWebProces')
      .at(-1).pid;
    // Its heap: the least of a few readings, so that garbage not yet collected counts less.
    const settled = async () => {
      const readings = [];
      for (let k = 0; k < 12; k++) {
        await sleep(250);
        readings.push(pssMb(mini, 'Pss_Anon'));
      }
      return Math.min(...readings);
    };
    await app.switchTo('mini');
    await app.exec(COUNT, ['bridge:many']);
    await app.switchTo('main');
    let sent = 0;
    const send = async (n) => {
      for (; n > 0; n -= 1000, sent += 1000)
        assert.equal(await app.execAsync(SEND_MANY, ['bridge:many', sent, 1000]), true);
      await app.switchTo('mini');
      await app.waitFor(`return window.__count["bridge:many"].n === ${sent}`, { timeoutMs: 30000 });
      const last = await app.exec('return window.__count["bridge:many"].last.n');
      await app.switchTo('main');
      assert.equal(last, sent - 1);
    };
    await send(2000);
    const before = await settled();
    await send(6000);
    const after = await settled();
    t.diagnostic(`the page's process: ${before} MB after 2000 events, ${after} MB after 6000 more`);
    assert.ok(after - before < 6, `the page's process grew from ${before} MB to ${after} MB over 6000 events`);
  });
});
