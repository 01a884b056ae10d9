import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseEnv, freshHome, startDisplay, startSession, stopAll } from './harness.mjs';
import { startDesktopBus } from '../fakes/desktop-bus.mjs';

describe('desk frame', () => {
  let home;
  let app;
  let bus;
  before(async () => {
    await startDisplay();
    // A tray host on the bus shows the icon that brings main back.
    bus = await startDesktopBus(baseEnv());
    home = freshHome();
    app = await startSession({ env: home.env });
  });
  after(async () => {
    await app?.close();
    bus?.stop();
    stopAll();
    home?.remove();
  });

  test('the real app shows the desk frame, and "Keep in tray" hides main while the process lives', async () => {
    await app.waitFor(
      'return !!document.querySelector(".auth-desk:not(.is-veiled)") && !!document.querySelector("header.chrome")',
      {
        timeoutMs: 15000,
      },
    );
    assert.ok(await app.exec('return !!document.querySelector(\'nav.dock[aria-label="Sections"]\')'));
    const paint = await app.exec(
      'const p = performance.getEntriesByName("first-contentful-paint")[0]; return p ? Math.round(p.startTime) : -1',
    );
    console.log(`first contentful paint: ${paint} ms after navigation start`);

    await app.exec('document.querySelector(\'header.chrome button[aria-label="Close"]\').click(); return true');
    await app.waitFor('return !!document.querySelector(".exit-modal .exit-choice--keep")');
    await app.exec('document.querySelector(".exit-modal .exit-choice--keep").click(); return true');
    // The main window is hidden; the page (and the process) still answer.
    const end = Date.now() + 5000;
    let visible = true;
    while (Date.now() < end && visible) {
      visible = (await app.invoke('plugin:window|is_visible')).ok;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(visible, false);
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '4.0.65' });
  });
});
