import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshHome, startDisplay, startSession, stopAll } from './harness.mjs';

describe('island', () => {
  let home;
  let app;
  let display;
  let cover;
  before(async () => {
    display = await startDisplay();
    home = freshHome();
    app = await startSession({ env: home.env });
  });
  after(async () => {
    cover?.kill('SIGKILL');
    await app?.close();
    stopAll();
    home?.remove();
  });

  const islandEvents = () => app.exec('return window.__islandEvents || []');

  test('covering "main" with another program puts the island up; "main" in front again releases and hides it', async () => {
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 15000 });
    const mainHandle = await app.switchTo('main');

    // The desk makes the hidden island window 4 s after it mounts.
    const end = Date.now() + 10000;
    for (;;) {
      const labels = (await app.invoke('plugin:window|get_all_windows')).ok ?? [];
      if (labels.includes('mini')) break;
      if (Date.now() > end) throw new Error('no island window');
      await sleep(200);
    }
    await app.switchTo('mini');
    await app.exec(
      'window.__islandEvents = [];' +
        'for (const ev of ["mini:appear", "mini:release"])' +
        '  window.__VANTLE_INTERNALS__.listen(ev, (e) => window.__islandEvents.push(e.event + "<" + e.source));' +
        'return true',
    );
    assert.equal((await app.invoke('plugin:window|is_visible')).ok, false, 'made hidden');

    // Another program's window in front of "main".
    cover = spawn('xmessage', ['-geometry', '900x600+100+100', 'another program'], {
      env: { ...process.env, DISPLAY: display },
      stdio: 'ignore',
    });
    await app.waitFor('return (window.__islandEvents || []).includes("mini:appear<main")', { timeoutMs: 8000 });
    const shownBy = Date.now() + 3000;
    while ((await app.invoke('plugin:window|is_visible')).ok !== true) {
      if (Date.now() > shownBy) throw new Error('island not shown');
      await sleep(100);
    }
    // The main page feeds the island its figures while it is up.
    await app.waitFor(
      'return document.getElementById("island").dataset.state !== undefined && !!document.querySelector("#bots")',
    );

    if (process.env.ISLAND_SHOTS) {
      await sleep(1500);
      const png = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync(`${process.env.ISLAND_SHOTS}/island-app.png`, Buffer.from(png, 'base64'));
    }

    // "main" is the active window again.
    cover.kill('SIGTERM');
    cover = null;
    await sleep(300);
    await app.switchTo('main');
    await app.invoke('plugin:window|set_focus');
    await app.switchTo('mini');
    await app.waitFor('return (window.__islandEvents || []).includes("mini:release<main")', { timeoutMs: 8000 });
    const hiddenBy = Date.now() + 4000;
    while ((await app.invoke('plugin:window|is_visible')).ok !== false) {
      if (Date.now() > hiddenBy) throw new Error('island not hidden after the release');
      await sleep(100);
    }
    assert.deepEqual(
      (await islandEvents()).filter((e) => e.startsWith('mini:')),
      ['mini:appear<main', 'mini:release<main'],
    );
    void mainHandle;
  });
});
