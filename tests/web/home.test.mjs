// Home on the fake signal feed, trade tape and hub: the pairs and the hero,
// the bot tiles with their Autotrade switch, the featured signal's ring, the
// Today card from the calendar, and the cards that open other sections.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { deskShown, openPage, pageEnv } from './harness.mjs';

const SHOTS = process.env.DESK_SHOTS;

let env;
let feed;
let tape;
let dir;
before(async () => {
  env = await pageEnv();
  dir = mkdtempSync(join(tmpdir(), 'sarnavel-home-'));
  feed = await startSignalFeed({ dir });
  tape = await startBotTape({ dir });
  const now = Math.floor(Date.now() / 1000);
  // 32 five-minute candles rising from 1.0800 to 1.0862.
  const candles = Array.from({ length: 32 }, (_, i) => {
    const o = 1.08 + i * 0.0002;
    return [now - (32 - i) * 300, o, o + 0.0004, o - 0.0003, o + 0.0002];
  });
  env.site.route('GET', '/hub/candles', [{ json: { candles } }]);
});
after(async () => {
  feed?.close();
  tape?.close();
  await env?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const pad = (n) => String(n).padStart(2, '0');
const localKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

async function home({ storage = {}, viewport } = {}) {
  const opened = await openPage(env, {
    storage,
    viewport,
    bridge: {
      answers: { ssid_status: { ok: { hasDemo: false, hasReal: false, account: null } } },
      settings: { signalFeed: feed.url, tape: `${tape.base}/tape` },
    },
  });
  await deskShown(opened.page);
  await opened.page.locator('.home[data-shown="true"]').waitFor();
  return opened;
}

const text = (page, sel) => page.locator(sel).first().textContent();

describe('Home', () => {
  test('the hero, the tiles, a live signal in the ring, and the bot tile opening the Live desk', async () => {
    tape.setLive('TANIS', {
      signal: null,
      board: { currentWinStreak: 4, lastPair: 'GBP/JPY OTC', updatedAt: Date.now() },
    });
    const { page, context, errors } = await home();
    try {
      // Nothing from the feed yet: TANIS's board pair leads, the hero fills from the hub.
      await page.locator('.home-pairs button', { hasText: 'GBP/JPY' }).waitFor();
      await page.waitForFunction(() => Number(document.querySelector('.home-hero')?.dataset.points) === 32);
      assert.match(await text(page, '.home-hero__change'), /^▲ \+0\.\d\d% last 2\.5 h$/);
      assert.match(await text(page, '.home-hero__price'), /^1\.08\d{3}$/);
      assert.equal(await page.locator('.home-hero__scale li').count(), 6);
      assert.equal(await text(page, '.home-hero__stats div:nth-child(2) dd'), '4');
      assert.ok((await page.locator('.home-hero__landscape').textContent()).includes('•'));
      assert.match(await text(page, '.home-greeting h2'), /^Hi, trader\d*$/);
      assert.match(await text(page, '.home-greeting__time'), /^\d\d:\d\d$/);
      assert.equal(await text(page, '.home-tile[data-bot="TANIS"] .home-tile__meta'), '3 min · 4 streak');
      assert.equal(
        await page.locator('.home-tile[data-bot="VOREL"] .home-switch').getAttribute('title'),
        'Autotrade off',
      );
      assert.equal(await text(page, '.home-tile--studio'), 'IdleStudio0 of your bots live');
      assert.equal(await text(page, '.home-signal__line'), 'No trade open. Bots are watching.');
      assert.equal(await text(page, '.home-signal__title'), 'House bots · waiting');
      assert.equal(
        await text(page, '.home-treasury'),
        'TreasurySoonMoney rules for Autotrade. Coming back in a later update.Being rebuilt',
      );

      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      await page.locator('.home-tile[data-bot="VOREL"][data-state="Watching"]').waitFor();
      feed.signal({ bot: 'VOREL', action: 'SELL', duration: 300, openingPrice: 1.0812, signalId: 'h-1' });
      await page.locator('.home-tile[data-bot="VOREL"][data-state="Sell"]').waitFor();
      const ring = page.locator('.home-signal[data-state="live"]');
      await ring.waitFor();
      assert.match(await ring.locator('.home-signal__ring-text').textContent(), /^[45]:\d\dLEFT$/);
      assert.match(await text(page, '.home-signal__title'), /^VOREL · EURUSD/);
      assert.equal(await text(page, '.home-signal__line'), 'Entry 1.0812');
      assert.equal(await text(page, '.home-signal__side'), '▼ Sell · 5 min');
      assert.equal(await text(page, '.home-hero__stats div:nth-child(1) dd'), '1 of 3');
      // The live signal's pair comes first now.
      assert.match(await text(page, '.home-pairs button'), /^EURUSD/);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/home-page.png` });

      await page.locator('.home-tile[data-bot="TANIS"]').click();
      await page.locator('.live-desk[data-active-bot="TANIS"]').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      tape.setLive('TANIS', { signal: null, board: null });
    }
  });

  test('pairs: none known gives "EUR/USD OTC", more than four are cut to four', async () => {
    const first = await home();
    try {
      assert.deepEqual(await first.page.locator('.home-pairs button').allTextContents(), ['EUR/USD']);
    } finally {
      await first.context.close();
    }
    const boards = { VOREL: 'AUD/CAD OTC', TANIS: 'GBP/JPY OTC', QOR: 'NZD/USD OTC' };
    for (const [bot, lastPair] of Object.entries(boards)) {
      tape.setLive(bot, { signal: null, board: { lastPair, updatedAt: Date.now() } });
    }
    const opened = await home();
    try {
      const { page } = opened;
      await page.locator('.home-pairs button', { hasText: 'NZD/USD' }).waitFor();
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      await page.locator('.home-tile[data-bot="QOR"][data-state="Watching"]').waitFor();
      feed.signal({ bot: 'TANIS', selectedCurrency: 'CHFJPY_OTC', action: 'BUY', duration: 180, signalId: 'p-1' });
      feed.signal({ bot: 'QOR', selectedCurrency: 'USDCAD_OTC', action: 'BUY', duration: 600, signalId: 'p-2' });
      await page.locator('.home-tile[data-bot="QOR"][data-state="Buy"]').waitFor();
      assert.deepEqual(await page.locator('.home-pairs button').allTextContents(), [
        'AUD/CAD',
        'CHFJPY_OTC',
        'GBP/JPY',
        'USDCAD_OTC',
      ]);
      // A pair picked in the nav drives the hero.
      await page.locator('.home-pairs button', { hasText: 'GBP/JPY' }).click();
      await page.locator('.home-hero__pair', { hasText: 'GBP/JPY OTC' }).waitFor();
    } finally {
      await opened.context.close();
      for (const bot of Object.keys(boards)) tape.setLive(bot, { signal: null, board: null });
    }
  });

  test('Today from the calendar and its week bars; the cards open Calendar and Learn', async () => {
    const today = new Date();
    const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7));
    const days = { [localKey(today)]: { manual: 42.5, note: '', po: null } };
    if (monday.getDate() !== today.getDate()) days[localKey(monday)] = { manual: -20, note: '', po: null };
    const calendar = { v: 1, books: { real: days, demo: {} }, auto: true, lastSync: {} };
    const { page, context, errors } = await home({ storage: { 'qev-calendar-v1': JSON.stringify(calendar) } });
    try {
      await page.waitForFunction(() => document.querySelector('.home-today__value')?.textContent === '+$42.50');
      assert.equal(await text(page, '.home-today__line'), 'Logged in calendar');
      const monthPnl = Object.values(days)
        .filter((_, i) => Object.keys(days)[i].slice(0, 7) === localKey(today).slice(0, 7))
        .reduce((s, d) => s + d.manual, 0);
      assert.equal(
        await text(page, '.home-today__sub'),
        `Month ${monthPnl < 0 ? '−' : '+'}$${Math.abs(monthPnl).toFixed(2)}`,
      );
      assert.deepEqual(await page.locator('.home-today__bar small').allTextContents(), [
        'M',
        'T',
        'W',
        'T',
        'F',
        'S',
        'S',
      ]);
      const sum = Object.values(days).reduce((s, d) => s + d.manual, 0);
      assert.equal(
        await text(page, '.home-today__week-sum'),
        `Week ${sum < 0 ? '−' : '+'}$${Math.abs(sum).toFixed(2)}`,
      );
      const todayBar = page.locator(`.home-today__bar[title="${localKey(today)}: +$42.50"] i`);
      assert.match(await todayBar.getAttribute('style'), /height: 100%/);

      await page.locator('.home-today').click();
      await page.locator('.section-keep__pane.is-on[data-section="calendar"]').waitFor();
      await page.locator('nav.dock [aria-label="Home"]').click();
      const setupName = await text(page, '.home-setup__name');
      assert.match(await text(page, '.home-setup__line'), /^Setup of the day · 1m chart$/);
      await page.locator('.home-setup').click();
      await page.locator('.section-keep__pane.is-on[data-section="strategies"]').getByText(setupName).first().waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('at scale 1.5 Home and the Live desk fit the window without sideways scrolling', async () => {
    const { page, context, errors } = await home({ storage: { 'ui:globalScale': '1.5' } });
    try {
      await page.waitForFunction(() => Number(document.querySelector('.home-hero')?.dataset.points) === 32);
      const overflow = (sel) =>
        page.evaluate((s) => {
          const el = document.querySelector(s);
          return el.scrollWidth - el.clientWidth;
        }, sel);
      assert.equal(await overflow('.home'), 0);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/home-page-1.5.png` });
      await page.locator('nav.dock [aria-label="Live desk"]').click();
      await page.locator('.live-desk .signal-card').waitFor();
      assert.equal(await overflow('.live-desk'), 0);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/live-desk-page-1.5.png` });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('without a logged day: the Autotrade day line and the dot chart', async () => {
    const { page, context } = await home();
    try {
      await page.locator('.home-today__value', { hasText: /^\$0\.00$/ }).waitFor();
      assert.equal(await text(page, '.home-today__line'), '0 trades · Autotrade · tap to log your day');
      assert.equal(await text(page, '.home-today__sub'), '0W · 0L');
      assert.equal(await page.locator('.home-today__dot-col').count(), 16);
    } finally {
      await context.close();
    }
  });
});
