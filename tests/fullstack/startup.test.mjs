import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseEnv, freshHome, runApp, startDisplay, startSession, stopAll, until } from './harness.mjs';
import { startDesktopBus } from '../fakes/desktop-bus.mjs';

describe('start-up', () => {
  let home;
  let app;
  before(async () => {
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: home.env });
  });
  after(async () => {
    await app?.close();
    stopAll();
    home?.remove();
  });

  test('main shows index.html from the app scheme', async () => {
    const url = await app.url();
    assert.match(url, /^sarnavel:\/\/localhost\/(index\.html)?$/);
    const label = await app.exec('return window.__VANTLE_INTERNALS__.metadata.currentWindow.label');
    assert.equal(label, 'main');
  });

  test('the content policy from the scheme response is enforced', async () => {
    const violation = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
      const s = document.createElement('style');
      s.textContent = 'body { outline: 1px solid red }';
      document.head.appendChild(s);
      setTimeout(() => done('none'), 3000);`);
    assert.match(violation, /^style-src/);
  });

  test('run-time script does not run: neither a made <script> with inline text nor an inline event handler', async () => {
    const seen = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      window.__madeScriptRan = false;
      window.__handlerRan = false;
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__madeScriptRan = true;';
      document.body.appendChild(script);
      const box = document.createElement('div');
      box.innerHTML = '<img alt="" src="data:image/png;base64,AAAA" onerror="window.__handlerRan = true">';
      let failed = false;
      box.firstChild.addEventListener('error', () => (failed = true));
      document.body.appendChild(box);
      setTimeout(() => done({
        script: window.__madeScriptRan,
        handler: window.__handlerRan,
        failed,
        violations,
      }), 1500);`);
    assert.equal(seen.script, false, 'the made script ran');
    assert.equal(seen.handler, false, 'the inline handler ran');
    assert.equal(seen.failed, true, 'the picture failed, so its handler was due');
    assert.ok(seen.violations.length >= 2, JSON.stringify(seen.violations));
    assert.ok(
      seen.violations.every((d) => d.startsWith('script-src')),
      JSON.stringify(seen.violations),
    );
  });

  test('a second instance exits 0 and leaves the first running', async () => {
    const second = await runApp([], home.env);
    assert.equal(second.code, 0);
    assert.match(second.stderr, /already running/);
    const v = await app.invoke('plugin:app|version');
    assert.deepEqual(v, { ok: '4.0.65' });
  });

  // This file's session bus has no tray host: no StatusNotifierWatcher, and
  // the display no system tray for the fallback icon.
  test('without a tray host hiding minimises main; a second start brings it forward; with a host it hides, until the host goes', async () => {
    const main = (what) => app.invoke(`plugin:window|${what}`, { label: 'main' }).then((r) => r.ok);
    assert.deepEqual(await app.invoke('hide_to_tray'), { ok: null });
    await until('main minimised', () => main('is_minimized'), 5000);
    assert.equal(await main('is_visible'), true, 'minimised, not hidden');

    const second = await runApp([], home.env);
    assert.equal(second.code, 0, second.stderr);
    await until('main restored', async () => !(await main('is_minimized')) && (await main('is_focused')), 5000);

    const bus = await startDesktopBus(baseEnv());
    try {
      await bus.waitEvent((e) => e.event === 'registered', { timeoutMs: 10000 });
      assert.deepEqual(await app.invoke('hide_to_tray'), { ok: null });
      await until('main hidden', async () => !(await main('is_visible')), 5000);
      assert.equal(await main('is_minimized'), false);
      // The tray host goes away: the hidden main comes back minimised.
      bus.stop();
      await until('main minimised', async () => (await main('is_visible')) && (await main('is_minimized')), 5000);
      // "--tray" on a second start does not hide the running one: it shows it.
      const third = await runApp(['--tray'], home.env);
      assert.equal(third.code, 0, third.stderr);
      await until('main shown', async () => (await main('is_visible')) && !(await main('is_minimized')), 5000);
    } finally {
      bus.stop();
    }
  });

  test('without a tray host "--tray" starts minimised', async () => {
    const other = freshHome();
    const tray = await startSession({ env: other.env, args: ['--tray'], signIn: false });
    try {
      const main = (what) => tray.invoke(`plugin:window|${what}`, { label: 'main' }).then((r) => r.ok);
      await until('main minimised', async () => (await main('is_visible')) && (await main('is_minimized')), 10000);
    } finally {
      await tray.close();
      other.remove();
    }
  });

  test('a failing configuration build ends the process with 101', async () => {
    const other = freshHome();
    try {
      const r = await runApp([], { ...other.env, SARNAVEL_TEST_FAIL_CONTEXT: '1' });
      assert.equal(r.code, 101);
      assert.match(r.stderr, /context creation failed/);
    } finally {
      other.remove();
    }
  });
});
