// The real app on the fake feed, tape and hub: Home shows the hero and the
// bots, the Live desk a live signal with its chart, both at scale 1 and 1.5;
// the desk's history fills from the tape, read by the page's worker.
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

  const shot = async (name) => {
    if (!SHOTS) return;
    const png = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync(join(SHOTS, name), Buffer.from(png, 'base64'));
  };

  test("Home shows the hub's candles and the bots; a feed signal shows on the desk with its countdown and chart", async () => {
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 20000 });
    // Home first: the hero's candles from the hub, the greeting, the bot and Studio tiles.
    await until(
      'the Home hero',
      () => app.exec('return Number(document.querySelector(".home-hero")?.dataset.points) > 0'),
      20000,
    );
    const home = await app.exec(`return {
      greeting: document.querySelector(".home-greeting h2")?.textContent,
      tiles: [...document.querySelectorAll(".home-tile .home-tile__name")].map((e) => e.textContent),
      change: document.querySelector(".home-hero__change")?.textContent,
      pairs: [...document.querySelectorAll(".home-pairs button")].map((e) => e.textContent),
    }`);
    assert.match(home.greeting, /^Hi, \S/);
    assert.deepEqual(home.tiles, ['VOREL', 'TANIS', 'QOR', 'Studio']);
    assert.match(home.change, /^(▲ \+|▼ −)\d+\.\d\d% last 2\.5 h$/);
    assert.deepEqual(home.pairs, ['EUR/USD']);
    if (SHOTS) {
      // The cashback announcement opens over Home on a first start; it goes for the picture.
      await until(
        'the announcement',
        () => app.exec('return !!document.querySelector(".news-card__close")'),
        5000,
      ).catch(() => {});
      await app.exec('document.querySelector(".news-card__close")?.click(); return true');
      await sleep(1000);
    }
    await shot('home-app.png');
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
    await app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
    );
    await sleep(800);
    // The chart has drawn (under a "C" locale its formats once threw and left it blank).
    const drawn = await app.exec(`return [...document.querySelectorAll('.pair-chart canvas')].some((c) => {
      if (!c.width || !c.height) return false;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
      return false;
    })`);
    assert.equal(drawn, true);
    await shot('live-desk-app.png');
    // At scale 1.5 (the stored scale applies from the first render) both views keep fitting the window.
    await app.exec(
      'localStorage.setItem("ui:globalScale", "1.5"); setTimeout(() => location.reload(), 0); return true',
    );
    await sleep(500);
    await app.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 20000 });
    assert.equal(await app.exec('return document.documentElement.style.zoom'), '1.5');
    const overflow = (sel) =>
      app.exec(`const e = document.querySelector(${JSON.stringify(sel)}); return e.scrollWidth - e.clientWidth`);
    await until(
      'the Home hero at 1.5',
      () => app.exec('return Number(document.querySelector(".home-hero")?.dataset.points) > 0'),
      20000,
    );
    assert.equal(await overflow('.home'), 0);
    await sleep(500);
    await shot('home-app-1.5.png');
    assert.ok(
      await app.exec('const b = document.querySelector(\'nav.dock [aria-label="Live desk"]\'); b?.click(); return !!b'),
    );
    await until('the desk at 1.5', () => app.exec('return !!document.querySelector(".live-desk .signal-card")'), 20000);
    feed.signal({ bot: 'VOREL', action: 'BUY', duration: 300, openingPrice: 1.0811, payout: 90 });
    await until('the signal at 1.5', () =>
      app.exec('return !!document.querySelector(\'.signal-card[data-state="signal"] .pair-chart\')'),
    );
    assert.equal(await overflow('.live-desk'), 0);
    await app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
    );
    await sleep(1500);
    await shot('live-desk-app-1.5.png');
    await app.exec('localStorage.removeItem("ui:globalScale"); return true');
  });

  test('the History tab fills from the tape, whose answers the page reads through its worker', async () => {
    const now = Date.now();
    const row = (id, symbol, openedAtMs, result) => ({
      id,
      bot: 'VOREL',
      result,
      symbol,
      action: 'BUY',
      attempt: 1,
      openedAtMs,
      closedAtMs: openedAtMs + 60_000,
      openingPrice: 1.08,
      closingPrice: 1.081,
    });
    tape.setTrades(
      'VOREL',
      Array.from({ length: 6 }, (_, i) => row(`fs-${i}`, 'EURUSD_otc', now - (8 - i) * 90_000, i % 2 ? 'LOSS' : 'WIN')),
    );
    await app.exec(
      'for (const t of document.querySelectorAll(\'.live-desk [role="tab"]\')) if (t.textContent.trim() === "History") t.click(); return true',
    );
    const symbols = () =>
      app.exec('return [...document.querySelectorAll(".live-desk .history-row__symbol")].map((e) => e.textContent)');
    await until(
      'the history rows',
      async () => (await symbols()).filter((s) => s === 'EURUSD_OTC').length === 6,
      20000,
    );
    // From here the page's own fetch refuses the tape: a row added now can
    // only arrive through the worker's reads.
    await app.exec(`window.__tapeOnPage = 0;
      const pageFetch = window.fetch;
      window.fetch = (url, init) => {
        if (/\\/(tape|api\\/bot-tape)\\//.test(String(url))) {
          window.__tapeOnPage++;
          return Promise.reject(new TypeError("refused on the page"));
        }
        return pageFetch(url, init);
      };
      return true`);
    const asked = tape.requests().length;
    tape.setTrades('VOREL', [row('fs-new', 'GBPJPY_otc', now - 20_000, 'WIN')], true);
    await until('the new row', async () => (await symbols()).includes('GBPJPY_OTC'), 20000);
    assert.equal(await app.exec('return window.__tapeOnPage'), 0);
    const later = tape
      .requests()
      .slice(asked)
      .filter((r) => r.path === '/tape');
    assert.ok(later.length > 0);
    assert.equal(later[0].accept, 'application/json');
    if (SHOTS) {
      await app.exec(
        'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
      );
      await app.exec(
        'document.querySelector(".live-desk .history-panel").scrollIntoView({ block: "nearest" }); return true',
      );
      await sleep(500);
    }
    await shot('live-desk-history-app.png');
  });
});
