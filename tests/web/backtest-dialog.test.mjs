// The back-test dialog in Chromium against the fake hub: progress sits at 6 %
// while queued, follows the hub's 40 % and ends at 100 % with the report; a
// cancel stops the hub job, restores the bot's status and shows no error.
// BACKTEST_SHOTS=<folder> writes a PNG of the report.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startMakerSite } from '../fakes/maker-site.mjs';
import { backtestModule } from './backtest-module.mjs';
import { launchChromium } from './harness.mjs';

const SHOTS = process.env.BACKTEST_SHOTS;

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 11, 1, 8);
const equity = Array.from({ length: 64 }, (_, i) => [
  T0 + (i * 7 * DAY) / 63,
  Math.round((Math.sin(i / 6) * 3 + i * 0.16 - (i > 30 && i < 40 ? 5 : 0)) * 100) / 100,
]);
const PAIRS = ['EURUSD', 'GBPJPY', 'AUDCAD', 'XAUUSD', 'USDCHF'];
const tradeLog = Array.from({ length: 90 }, (_, i) => {
  const result = i % 7 === 3 ? 'LOSS' : i % 11 === 5 ? 'TIE' : 'WIN';
  return {
    pair: PAIRS[i % 5],
    side: i % 2 ? 'PUT' : 'CALL',
    attempt: 1,
    multiplier: 1,
    entryPrice: 1.08123 + i / 1e4,
    exitPrice: 1.08133 + i / 1e4,
    result,
    netUnits: result === 'WIN' ? 0.92 : result === 'LOSS' ? -1 : 0,
    openedAtMs: T0 + i * 600_000,
  };
});
const SCORECARD = {
  ok: true,
  engine: 'studio_engine_v2',
  windowLabel: '7 days',
  payoutUsed: 92,
  netUnits: 8.4,
  roi: 3.1,
  maxDrawdownUnits: 6.2,
  chains: 64,
  trades: 90,
  tradeCount: 90,
  perDay: 9.1,
  tradeWinRate: 58.2,
  breakevenWinRate: 52.1,
  chainWinRate: 95.3,
  wr1N: 64,
  wr1Wins: 40,
  wipes: 3,
  worstWipeRun: 1,
  bestStreak: 11,
  ties: 8,
  equity,
  steps: [
    { step: 1, label: 'Entry', mult: 1, trades: 64, wr: 62.5 },
    { step: 2, label: 'S1', mult: 2, trades: 24, wr: 54.2 },
    { step: 3, label: 'S2', mult: 4, trades: 11, wr: 72.7 },
  ],
  perPair: [
    { pair: 'EURUSD', chains: 18, net: 4.1 },
    { pair: 'GBPJPY', chains: 12, net: 2.6 },
    { pair: 'AUDCAD', chains: 14, net: 1.9 },
    { pair: 'XAUUSD', chains: 9, net: 0.4 },
    { pair: 'USDCHF', chains: 11, net: -0.6 },
  ],
  message: 'Scored at 92% payout.',
  tradeLog,
};
const BOT = { id: 'b_0123456789ab', name: 'Fade the spike', maxAttempts: 3, staking: { mode: 'double' } };

let browser;
let site;
let module;
before(async () => {
  site = await startMakerSite({ dir: mkdtempSync(join(tmpdir(), 'sarnavel-bt-ca-')) });
  [browser, module] = await Promise.all([launchChromium(), backtestModule()]);
});
after(async () => {
  await browser?.close();
  site?.close();
});

async function dialogPage() {
  const context = await browser.newContext({ viewport: { width: 1120, height: 900 } });
  // The page comes from the fake site's own origin, so its hub calls are same-origin.
  const fake = `http://127.0.0.1:${site.httpPort}/`;
  const PAGE = `${fake}backtest.html`;
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === PAGE)
      return route.fulfill({
        contentType: 'text/html',
        body: '<!doctype html><html><body><div id="root"></div></body></html>',
      });
    if (url.startsWith(fake)) return route.continue();
    return route.abort('internetdisconnected');
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(PAGE);
  await page.addStyleTag({ content: module.css });
  await page.addScriptTag({ content: module.js });
  await page.evaluate(
    ([hubBase, bot]) => window.SarnavelBacktest.mount(document.getElementById('root'), { hubBase, bot }),
    [`${fake}hub`, BOT],
  );
  return { page, context, errors };
}

const studioSaves = () =>
  site
    .requests()
    .filter((r) => r.method === 'POST' && r.path === '/hub/studio')
    .map((r) => JSON.parse(r.body).bot);

async function progressSteps(page, until) {
  const seen = [];
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    const p = Number(await page.getAttribute('[role=dialog][aria-label=Backtest]', 'data-progress'));
    if (seen.at(-1) !== p) seen.push(p);
    if (until(p)) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`progress stopped at ${seen.join(' → ')}: ${await page.locator('.bt-main').innerText()}`);
}

test("a back-test shows 6 % queued, the hub's 40 %, then 100 % and the report", async () => {
  site.route('POST', '/hub/studio', [{ json: { bot: { id: BOT.id } } }]);
  site.route('POST', '/hub/studio/check', [{ json: { job: 'job-1' } }]);
  site.route('GET', '/hub/studio/check', [
    { json: { status: 'queued', label: 'Waiting for a free slot…' } },
    { json: { status: 'running', pct: 40, label: 'Replaying every signal…' } },
    { json: { status: 'running', pct: 40 } },
    { json: { status: 'done', scorecard: SCORECARD } },
  ]);
  const { page, context, errors } = await dialogPage();
  try {
    await page.getByRole('button', { name: 'Run backtest' }).click();
    const seen = await progressSteps(page, (p) => p === 100);
    const marks = [6, 40, 100].map((p) => seen.indexOf(p));
    assert.ok(
      marks.every((i, k) => i >= 0 && (k === 0 || i > marks[k - 1])),
      `progress went ${seen.join(' → ')}`,
    );
    assert.ok(
      seen.every((p, i) => i === 0 || p >= seen[i - 1] || seen[i - 1] > 6),
      `progress went ${seen.join(' → ')}`,
    );
    await page.getByText('Complete').waitFor();
    await page.getByText('90 trades replayed').waitFor();
    await page.getByRole('img', { name: 'Balance curve, ends at' }).waitFor();
    await page.getByText('Your money plan · Anti-martingale').waitFor();
    // The step table carries its heading.
    const perStep = page.getByRole('heading', { name: 'Per step' });
    await perStep.waitFor();
    assert.equal(await perStep.evaluate((h) => h.nextElementSibling?.matches('table.bt-steps')), true);
    await page.getByText('Looks good. Your bot will trade 24/7 with these rules.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Go live 24/7' }).isEnabled(), true);
    const saves = studioSaves();
    assert.deepEqual(
      saves.map((b) => b.status),
      ['checking', 'idle'],
    );
    assert.equal(saves[1].lastCheck.tradeLog, undefined, 'the saved scorecard is slimmed');
    assert.equal(saves[1].lastCheck.chains, 64);
    const cached = await page.evaluate((id) => localStorage.getItem(`qev-bt-trades|${id}`), BOT.id);
    assert.equal(JSON.parse(cached).trades.length, 90);
    if (SHOTS) writeFileSync(join(SHOTS, 'backtest-report.png'), await page.screenshot({ fullPage: true }));

    await page.getByRole('button', { name: 'View all trades' }).click();
    await page.getByRole('dialog', { name: 'All trades' }).waitFor();
    if (SHOTS) writeFileSync(join(SHOTS, 'backtest-trades.png'), await page.screenshot());
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'All trades' }).waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog', { name: 'Backtest' }).count(), 1, 'Escape closed only the sheet');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('cancelling a back-test stops the hub job, restores the bot and shows no error', async () => {
  site.route('POST', '/hub/studio', [{ json: { bot: { id: BOT.id } } }]);
  site.route('POST', '/hub/studio/check', [{ json: { job: 'job-2' } }]);
  site.route('POST', '/hub/studio/check/cancel', [{ json: { ok: true } }]);
  site.route('GET', '/hub/studio/check', [{ json: { status: 'running', pct: 12 } }]);
  const before = studioSaves().length;
  const { page, context, errors } = await dialogPage();
  try {
    await page.getByRole('button', { name: 'Run backtest' }).click();
    await progressSteps(page, (p) => p === 12);
    assert.equal(await page.getByRole('button', { name: 'Stop the test and close' }).count(), 1);
    await page.getByRole('button', { name: 'Cancel test' }).click();
    await page.getByRole('button', { name: 'Run backtest' }).waitFor();
    const deadline = Date.now() + 5_000;
    const cancels = () => site.requests().filter((r) => r.path === '/hub/studio/check/cancel');
    while (cancels().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(JSON.parse(cancels()[0].body), { job: 'job-2' });
    await page.waitForFunction(() => true);
    while (studioSaves().length < before + 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(
      studioSaves()
        .slice(before)
        .map((b) => b.status),
      ['checking', 'idle'],
    );
    assert.equal(await page.getByText("Backtest didn't finish").count(), 0);
    await page.getByText('Ready when you are').waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
