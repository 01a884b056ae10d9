// The community sections through the real app's dock: each one loads and
// shows its content, never the desk's error block.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshHome, startDisplay, startSession, stopAll } from './harness.mjs';

describe('community sections in the app', () => {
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

  test('calendar, Learn, affiliate, warnings and vision open from the dock without an error block', async () => {
    await app.waitFor(
      'return !!document.querySelector(".auth-desk:not(.is-veiled)") && !!document.querySelector("nav.dock")',
      {
        timeoutMs: 15000,
      },
    );
    const expected = {
      calendar: 'Tap a day to type your real account result',
      strategies: 'Read the chart.',
      affiliate: 'Pocket Option partner cashback',
      warnings: 'Easy money is',
      vision: 'The vision',
    };
    for (const [id, text] of Object.entries(expected)) {
      await app.exec(`document.querySelector('[data-guide="nav-${id}"]').click(); return true`);
      await app.waitFor(
        `const el = document.querySelector('[data-section="${id}"] [data-community]'); return !!el && el.textContent.includes(${JSON.stringify(text)})`,
        { timeoutMs: 15000 },
      );
      assert.equal(await app.exec('return document.querySelectorAll(".desk-error").length'), 0, id);
    }
  });
});
