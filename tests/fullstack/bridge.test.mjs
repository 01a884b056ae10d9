import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshHome, startDisplay, startSession, stopAll } from './harness.mjs';

// Records every delivery of `event` in window.__seen[event].
const RECORD = `
  const event = arguments[0];
  window.__seen = window.__seen || {};
  window.__seen[event] = [];
  window.__VANTLE_INTERNALS__.listen(event, (e) => window.__seen[event].push({ payload: e.payload, source: e.source }));
  return true;`;
const SEEN = 'return (window.__seen || {})[arguments[0]] || [];';

describe('command bridge', () => {
  let home;
  let app;
  before(async () => {
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: home.env });
    // The desk's island driver looks for an island once as it mounts; the
    // test's own "mini" comes after that, so the driver leaves it alone.
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 20000 });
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
});
