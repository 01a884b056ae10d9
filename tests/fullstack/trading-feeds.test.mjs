import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freshHome, startDisplay, startSession, stopAll, testCaDir, until } from './harness.mjs';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';

describe('signal feed and trade tape through the product hosts', () => {
  let dir;
  let home;
  let app;
  let feed;
  let tape;
  before(async () => {
    await startDisplay();
    dir = mkdtempSync(join(tmpdir(), 'sarnavel-feeds-'));
    // The web views accept one server certificate for 127.0.0.1: every fake uses the run's test CA.
    feed = await startSignalFeed({ dir: testCaDir });
    tape = await startBotTape({ dir: testCaDir });
    tape.setLadder({ steps: 3, since: 0 });
    const peers = join(dir, 'peers.json');
    writeFileSync(
      peers,
      JSON.stringify({
        api: tape.base,
        signalFeed: feed.url,
      }),
    );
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

  test('the desk opens the feed, keeps it alive with pings, and reads the house ladder from the API host', async () => {
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 15000 });

    const opened = await until('the feed connection', () => (feed.state().open > 0 ? feed.state() : null));
    assert.deepEqual(
      opened.upgrades.map((u) => u.path),
      ['/ws'],
    );
    await until('a ping', () => feed.state().received.includes('{"type":"ping"}'), 12000);

    const ladder = await until('the ladder request', () => tape.requests().find((r) => r.base === 'ladder'));
    assert.equal(ladder.accept, 'application/json');
    // The page read and stored it.
    await app.waitFor('return JSON.parse(localStorage.getItem("qev-house-ladder-v1") || "null")?.steps === 3');

    if (process.env.TRADING_SHOTS) {
      const png = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync(join(process.env.TRADING_SHOTS, 'desk-with-feeds.png'), Buffer.from(png, 'base64'));
    }

    // A dropped feed is reconnected.
    feed.drop();
    await until('the reconnect', () => feed.state().upgrades.length >= 2 && feed.state().open > 0, 10000);
  });
});
