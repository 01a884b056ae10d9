// The share dialog inside the real app's web view, opened from the back-test
// report's Share button: the report is mounted on the signed-in desk (nothing
// in the app opens it yet), so the dialog meets the real bridge, the native
// saver and the web view's clipboard, with the fake cloud behind the adapter.
// SHARE_SHOTS=<folder> writes PNGs of the window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, startSession, stopAll, until } from './harness.mjs';
import { backtestModule } from '../web/backtest-module.mjs';

const SHOTS = process.env.SHARE_SHOTS;
const equity = Array.from({ length: 40 }, (_, i) => [
  Date.UTC(2026, 11, 1) + i * 3_600_000,
  Math.round((Math.cos(i / 4) * 1.5 + i * 0.25) * 100) / 100,
]);
const BOT = {
  id: 'b_fullstack0001',
  name: 'Fade the spike!',
  timeframe: '1m',
  expiry: '1m',
  strategies: [{ id: 'pinbar', tf: '1m' }],
  lastCheck: {
    ok: true,
    engine: 'studio_engine_v2',
    windowLabel: '7 days',
    payoutUsed: 92,
    netUnits: 9.84,
    roi: 4.2,
    maxDrawdownUnits: 3.1,
    chains: 48,
    trades: 70,
    perDay: 6.9,
    tradeWinRate: 59.4,
    breakevenWinRate: 52.1,
    equity,
  },
};

// Adds the report's styles to the page (under the page's own nonce) and mounts it.
const install = (css, bot) => `
  const css = ${JSON.stringify(css)};
  const bot = ${JSON.stringify(bot)};
  const style = document.createElement('style');
  const nonce = [...document.querySelectorAll('style, link')].map((e) => e.nonce).find(Boolean);
  if (nonce) style.nonce = nonce;
  style.textContent = css;
  document.head.appendChild(style);
  const root = document.createElement('div');
  root.id = 'share-test-root';
  document.body.appendChild(root);
  window.SarnavelBacktest.mount(root, { hubBase: 'https://127.0.0.1:1/hub', bot });
  return true;`;

const CLICK = `
  const [within, label] = arguments;
  const scope = document.querySelector(within) ?? document;
  const button = [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label || b.getAttribute('aria-label') === label);
  if (!button || button.disabled) return false;
  button.click();
  return true;`;

const NOTE = 'return document.querySelector(".sc-note")?.textContent ?? null';

let home;
let app;
let pictures;
before(async () => {
  home = freshHome();
  pictures = join(home.home, 'Pictures');
  mkdirSync(join(home.home, '.config'), { recursive: true });
  writeFileSync(join(home.home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
  app = await startSession({ env: home.env });
});
after(async () => {
  await app?.close();
  stopAll();
  home?.remove();
});

async function shot(name) {
  if (!SHOTS) return;
  const png = await app.wd('GET', `/session/${app.id}/screenshot`);
  writeFileSync(join(SHOTS, name), Buffer.from(png, 'base64'));
}

const click = async (within, label) =>
  assert.ok(await app.waitFor(CLICK, { scriptArgs: [within, label], timeoutMs: 15000 }), `no button ${label}`);

// A click as the user makes it (the clipboard takes writes only from one).
async function userClick(css) {
  const found = await app.wd('POST', `/session/${app.id}/element`, { using: 'css selector', value: css });
  const id = Object.values(found ?? {})[0];
  assert.ok(id, `no element ${css}: ${JSON.stringify(found)}`);
  await app.wd('POST', `/session/${app.id}/element/${id}/click`, {});
}

async function noteBecomes(match) {
  const end = Date.now() + 20000;
  for (;;) {
    const text = await app.exec(NOTE);
    if (text && match(text)) return text;
    if (Date.now() > end) assert.fail(`the note stayed ${JSON.stringify(text)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('from the report, the dialog saves a PNG into Pictures, posts to the gallery with the owner name, and copies', async () => {
  app.peers.cloud.setDoc(`publicCards/${app.account.uid}`, { username: 'stoa_trader', updatedAt: 1 });
  const { js, css } = await backtestModule();
  await app.exec(`${js}\nwindow.SarnavelBacktest = SarnavelBacktest; return true;`);
  await app.exec(install(css, BOT));
  await click('[aria-label="Backtest"]', 'Share');
  await app.waitFor('return !!document.querySelector("[aria-label=\'Share backtest card\'] canvas")');
  await shot('app-composer-poster.png');

  await click('[aria-label="Share backtest card"]', 'Stats card');
  await click('[aria-label="Share backtest card"]', 'Save PNG');
  const saved = await noteBecomes((s) => s.startsWith('Saved: '));
  const file = join(pictures, 'Sarnavel', 'qev-fade-the-spike.png');
  assert.equal(saved, `Saved: ${file}`);
  const png = readFileSync(file);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1080, 1350]);

  // The dialog reads the author's public name when it opens; on a busy machine
  // that answer can come after the clicks above.
  const path = `publicCards/${app.account.uid}`;
  await until('the owner name read', () => app.peers.cloud.log().some((e) => e.op === '/db/get' && e.path === path));
  await new Promise((r) => setTimeout(r, 500));
  await click('[aria-label="Share backtest card"]', 'Post to gallery');
  await noteBecomes((s) => s === 'Posted. Find it in Studio → Cards.');
  const cards = await app.execAsync(
    'const done = arguments[arguments.length - 1]; window.SarnavelBacktest.listShareCards().then(done, (e) => done(String(e)));',
  );
  const mine = cards.filter((c) => c.uid === app.account.uid);
  assert.equal(mine.length, 1);
  assert.equal(mine[0].template, 'desk');
  assert.equal(mine[0].data.owner, 'stoa_trader');
  assert.equal(mine[0].data.botName, 'Fade the spike!');
  await shot('app-composer-posted.png');

  await userClick('[aria-label="Share backtest card"] .sc-actions button:nth-child(2)');
  await noteBecomes((s) => s === 'Copied. Paste it into Instagram, TikTok, Discord or Telegram.');

  await click('[aria-label="Share backtest card"]', 'Close');
  await app.waitFor('return !document.querySelector("[aria-label=\'Share backtest card\']")');
  assert.ok(await app.exec('return !!document.querySelector("[aria-label=Backtest]")'));
});
