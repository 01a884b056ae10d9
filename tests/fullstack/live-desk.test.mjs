// The real app on the fake feed, tape and hub: the Live desk shows a live
// signal with its chart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshHome, startDisplay, startSession, stopAll, testCaDir, testPeers, until } from './harness.mjs';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';

const SHOTS = process.env.DESK_SHOTS;

describe('Live desk in the app', () => {
  let dir;
  let home;
  let app;
  let feed;
  let tape;
  before(async () => {
    await startDisplay();
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-live-desk-'));
    feed = await startSignalFeed({ dir: testCaDir });
    tape = await startBotTape({ dir: testCaDir });
    const now = Math.floor(Date.now() / 1000);
    const candles = Array.from({ length: 60 }, (_, i) => {
      const c = 1.08 + Math.sin(i / 6) * 0.001;
      return [now - (60 - i) * 5, c, c + 0.0004, c - 0.0004, c + 0.0002];
    });
    (await testPeers()).site.route('GET', '/hub/candles', [{ json: { candles } }]);
    const peers = join(dir, 'peers.json');
    writeFileSync(peers, JSON.stringify({ tape: `${tape.base}/tape`, signalFeed: feed.url }));
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers } });
  });
  after(async () => {
    await app?.close();
    stopAll();
    feed?.close();
    tape?.close();
    home?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a feed signal shows on the desk with its countdown and chart', async () => {
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 20000 });
    if (SHOTS) {
      const png = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync(join(SHOTS, 'home-app.png'), Buffer.from(png, 'base64'));
    }
    assert.ok(
      await app.exec('const b = document.querySelector(\'nav.dock [aria-label="Live desk"]\'); b?.click(); return !!b'),
    );
    await until('the feed connection', () => feed.state().open > 0, 20000);
    await until('the desk', () => app.exec('return !!document.querySelector(".signal-card")'), 20000);
    feed.signal({ bot: 'VOREL', action: 'SELL', duration: 300, openingPrice: 1.0805, payout: 88 });
    const text = await until('the signal card', () =>
      app.exec('return document.querySelector(\'.signal-card[data-state="signal"]\')?.textContent ?? null'),
    );
    assert.match(text, /SELL\s*Down/);
    assert.match(text, /88%/);
    assert.match(text, /Expires\s*0[45]:\d\d/);
    await until(
      'the chart',
      () => app.exec('return Number(document.querySelector(".pair-chart")?.dataset.points) > 0'),
      20000,
    );
    if (SHOTS) {
      await app.exec(
        'for (const b of document.querySelectorAll("button")) if (["Later", "Got it"].includes(b.textContent.trim())) b.click(); return true',
      );
      await sleep(800);
      const png = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync(join(SHOTS, 'live-desk-app.png'), Buffer.from(png, 'base64'));
    }
  });
});
