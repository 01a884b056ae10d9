import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshHome, runApp, startDisplay, startSession, stopAll } from './harness.mjs';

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
