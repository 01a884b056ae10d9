// The bot builder in Chromium on a bare page: a bot is built through the five
// steps (the mix with its limit, own rules, a second chart, picked pairs and a
// cover ladder) and saved; an opened bot whose only change is its name keeps
// its back-test. BUILDER_SHOTS=<folder> writes a PNG of every step.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium } from './harness.mjs';

const SHOTS = process.env.BUILDER_SHOTS;
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

async function buildModule() {
  const { build } = await import('vite');
  const react = (await import('@vitejs/plugin-react')).default;
  const out = await build({
    configFile: false,
    root: join(repo, 'web'),
    publicDir: false,
    logLevel: 'warn',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: false,
      cssCodeSplit: false,
      lib: { entry: join(repo, 'tests/web/builder-entry.mjs'), formats: ['iife'], name: 'SarnavelBuilder' },
    },
  });
  const output = (Array.isArray(out) ? out[0] : out).output;
  return {
    js: output.find((o) => o.type === 'chunk').code,
    css: output
      .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
      .map((o) => String(o.source))
      .join('\n'),
  };
}

let browser;
let module;
before(async () => {
  [browser, module] = await Promise.all([launchChromium(), buildModule()]);
});
after(() => browser?.close());

const PAGE = 'http://127.0.0.1:9/builder.html';

async function builderPage(bot, mount = 'mount', options = { bot }) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 900 }, reducedMotion: 'reduce' });
  await context.route('**/*', (route) =>
    route.request().url() === PAGE
      ? route.fulfill({
          contentType: 'text/html',
          body: '<!doctype html><html><body style="margin:0;background:#0b0e15"><div id="root"></div></body></html>',
        })
      : route.abort('internetdisconnected'),
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(PAGE);
  await page.addStyleTag({ content: module.css });
  await page.addScriptTag({ content: module.js });
  await page.evaluate(([m, o]) => window.SarnavelBuilder[m](document.getElementById('root'), o), [mount, options]);
  return { page, context, errors };
}

const shot = async (page, name) => {
  if (SHOTS) writeFileSync(join(SHOTS, `builder-${name}.png`), await page.screenshot({ fullPage: true }));
};
const dock = (page) => page.locator('.bb-dock-text');
const main = (page) => page.locator('.bb-dock button.primary');
const saves = (page) => page.evaluate(() => window.__builderSaves);

test('a bot is built through the five steps and saved for a backtest', async () => {
  const { page, context, errors } = await builderPage({ id: 'b_00000000000a', name: 'Fade the spike' });
  try {
    // Strategies: the new bot's one pick, then up to four; a fifth is refused.
    await page.getByRole('heading', { name: 'Strategies' }).waitFor();
    assert.equal((await dock(page).innerText()).trim(), '1 of 4 picked');
    for (const name of ['RSI extreme', 'Bollinger bounce', 'Engulfing']) {
      await page.getByRole('button', { name, exact: true }).first().click();
    }
    await page.getByRole('button', { name: 'Pin bar', exact: true }).first().click();
    await dock(page).getByText('4 is the max. Remove one first.').waitFor();
    assert.equal(await page.locator('.bb-slot.filled').count(), 4);
    await page.getByRole('button', { name: 'Remove Bollinger bounce' }).click();
    await page.getByRole('button', { name: 'Remove Engulfing' }).click();
    await page.getByRole('button', { name: 'Your own rules', exact: true }).click();
    await page.getByRole('button', { name: /^All agree/ }).click();
    await page.getByPlaceholder('Search').fill('zzz');
    await page.getByText('No strategy matches “zzz”.').waitFor();
    await page.getByPlaceholder('Search').fill('');
    // The note clears after 2.6 s, then the dock counts the picks.
    await dock(page).getByText('3 of 4 picked').waitFor({ timeout: 10_000 });
    await shot(page, '0-strategies');
    await main(page).click();

    // Rules: the own rules block the step until they can trade.
    await page.getByRole('heading', { name: 'Rules' }).waitFor();
    await page.getByRole('tab', { name: 'Your own rules' }).click();
    await dock(page).getByText('Your own rules: Add at least one condition.').waitFor();
    assert.equal(await main(page).isDisabled(), true);
    await page.getByRole('button', { name: 'RSI bounce' }).click();
    await page.getByText('CALL when RSI(14) crosses up through 30, and the candle is green').waitFor();
    await page.getByText('PUT when RSI(14) crosses down through 70, and the candle is red').waitFor();
    assert.equal(await main(page).isEnabled(), true);
    await shot(page, '1-rules-own');
    await page.getByRole('tab', { name: 'Mean reversion' }).click();
    await page.getByRole('button', { name: /^Strict/ }).click();
    assert.equal(await page.getByRole('button', { name: /^Strict/ }).getAttribute('aria-pressed'), 'true');
    await shot(page, '1-rules-preset');
    await main(page).click();

    // Chart: two charts, and a copy of a strategy on the first confirmation chart.
    await page.getByRole('heading', { name: 'Chart', exact: true }).waitFor();
    await page.getByRole('button', { name: /^Two charts/ }).click();
    await page.getByRole('group', { name: 'Must also agree' }).getByRole('button', { name: /^5m/ }).click();
    const rsi = page.locator('.bb-strategy-chart', { hasText: 'RSI extreme' }).first();
    await rsi.getByRole('button', { name: '+ Same on another chart' }).click();
    await page.locator('.bb-strategy-chart', { hasText: 'RSI extreme (3m)' }).waitFor();
    await shot(page, '2-chart');
    await main(page).click();

    // Money: picked pairs without a pair block the step; a martingale ladder made to cover losses.
    await page.getByRole('heading', { name: 'Money', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Pick pairs' }).click();
    await dock(page).getByText('Pick at least one pair, or switch to All.').waitFor();
    assert.equal(await main(page).isDisabled(), true);
    await page.getByRole('group', { name: 'Pick pairs' }).getByRole('button', { name: 'EURUSD' }).click();
    await page.getByRole('group', { name: 'Pick pairs' }).getByRole('button', { name: 'GBPJPY' }).click();
    await page.getByRole('button', { name: /^2m/ }).first().click();
    await page.getByRole('button', { name: /^Martingale/ }).click();
    await page.getByRole('button', { name: '− Remove last step' }).click();
    await page.getByRole('button', { name: '− Remove last step' }).click();
    await page.getByRole('button', { name: 'Make every step cover losses' }).click();
    const stakes = await page.locator('.bb-ladder-table input').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(stakes, ['1', '2.1', '4.4']);
    await page.getByText('A full loss costs 7.5× your stake after 3 losses in a row.', { exact: false }).waitFor();
    await shot(page, '3-money');
    await main(page).click();

    // Review and save.
    await page.getByRole('heading', { name: 'Review' }).waitFor();
    await page.getByText('1 · 2.1 · 4.4 (full loss 7.5× stake)').waitFor();
    await page.getByText('EURUSD, GBPJPY').waitFor();
    await page.getByText('Next: a backtest replays past days exactly like live trading would.').waitFor();
    assert.equal((await main(page).innerText()).trim(), 'Save & backtest');
    await shot(page, '4-review');
    await main(page).click();
    await page.getByRole('button', { name: 'Saving…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Back', exact: true }).isDisabled(), true);
    const [saved] = await saves(page);
    assert.equal(saved.testChanged, true);
    assert.equal(saved.bot.cookComplete, true);
    assert.equal(saved.bot.cookStep, 4);
    assert.deepEqual(
      saved.bot.strategies.map((s) => [s.id, s.tf ?? '']),
      [
        ['mean-revert', ''],
        ['rsi-extreme', ''],
        ['rsi-extreme', '3m'],
        ['custom', ''],
      ],
    );
    assert.equal(saved.bot.strategyMode, 'all');
    assert.deepEqual(saved.bot.watch, ['1m', '5m']);
    assert.deepEqual([saved.bot.martingale, saved.bot.maxAttempts], [[1, 2.1, 4.4], 3]);
    assert.deepEqual(saved.bot.otcPairs, ['EURUSD', 'GBPJPY']);
    assert.equal(saved.bot.strategies[3].rules.custom.conditions.length, 2);
    // The page resets the builder with the saved bot, from its first step.
    await page.evaluate(() => window.__finishSave());
    await page.getByRole('button', { name: 'Continue' }).waitFor();
    await page.getByRole('heading', { name: 'Strategies' }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an opened bot renamed only keeps its backtest; a new expiry asks for one', async () => {
  const { page, context, errors } = await builderPage({
    id: 'b_00000000000b',
    name: 'Still Water',
    cookStep: 4,
    cookComplete: true,
    lastCheck: { ok: true, wr1N: 40, wr1Wins: 25 },
  });
  try {
    await page.getByRole('heading', { name: 'Strategies' }).waitFor();
    const steps = page.getByRole('navigation', { name: 'Builder steps' }).getByRole('button');
    assert.deepEqual(await steps.evaluateAll((els) => els.map((e) => e.disabled)), [false, false, false, false, false]);
    await page.getByRole('textbox', { name: 'Bot name' }).fill('S');
    await dock(page).getByText('Name your bot (2+ letters).').waitFor();
    assert.equal(await main(page).isDisabled(), true);
    await page.getByRole('textbox', { name: 'Bot name' }).fill('Still Water two');
    await steps.nth(4).click();
    assert.equal((await main(page).innerText()).trim(), 'Save');
    await main(page).click();
    await page.evaluate(() => window.__finishSave());
    await page.getByRole('button', { name: 'Continue' }).waitFor();
    await steps.nth(3).click();
    await page.getByRole('group', { name: 'Expiry' }).getByRole('button', { name: '3m' }).click();
    await steps.nth(4).click();
    assert.equal((await main(page).innerText()).trim(), 'Save & backtest');
    await main(page).click();
    const [kept, changed] = await saves(page);
    assert.equal(kept.testChanged, false);
    assert.equal(kept.bot.name, 'Still Water two');
    assert.equal(kept.bot.lastCheck.wr1N, 40);
    assert.equal(changed.testChanged, true);
    assert.equal(changed.bot.lastCheck, null);
    await page.getByRole('button', { name: 'My bots' }).click();
    assert.equal(await page.evaluate(() => window.__builderCancelled), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('candle patterns: examples, taps, the opposite and the size rule', async () => {
  const { page, context, errors } = await builderPage({
    id: 'b_00000000000c',
    name: 'Colours',
    strategies: [{ id: 'custom', rules: { custom: { enabled: true, sides: 'both', conditions: [] } } }],
  });
  try {
    await main(page).click();
    await page.getByRole('button', { name: /^Candle colours/ }).click();
    // Switching with no patterns loads the second example set: three reds → CALL, three greens → PUT.
    const first = page.getByRole('listitem', { name: 'Pattern 1' });
    await page.getByText('CALL when the last 3 candles are red → red → red').waitFor();
    await page.getByText('PUT when the last 3 candles are green → green → green').waitFor();
    assert.equal(await first.getByRole('button', { name: '⇄ Opposite' }).isDisabled(), true);
    assert.equal(
      await first.getByRole('button', { name: '⇄ Opposite' }).getAttribute('title'),
      'The opposite is already in your list',
    );
    await first.getByRole('button', { name: 'Candle 3: red' }).click();
    await first.getByRole('button', { name: 'Candle 3: any' }).waitFor();
    await first.getByRole('button', { name: 'Candle 1 size: any' }).click();
    await page.getByText('What counts as big or small').waitFor();
    await page.getByText('CALL when the last 3 candles are big red → red → any').waitFor();
    await first.getByRole('button', { name: '⇄ Opposite' }).click();
    await page.getByText('PUT when the last 3 candles are big green → green → any').waitFor();
    await page.getByRole('spinbutton', { name: 'Big = at least ×' }).fill('0.5');
    await page.getByText('Big = body at least 1× the average', { exact: false }).waitFor();
    for (let i = 0; i < 5; i++) await first.getByRole('button', { name: 'Add an older candle' }).click();
    assert.equal(await first.locator('.bb-candle').count(), 8);
    assert.equal(await first.getByRole('button', { name: 'Add an older candle' }).isDisabled(), true);
    await shot(page, '1-rules-patterns');
    await page.getByRole('button', { name: '+ Add filter' }).click();
    await page.getByText('only if RSI(14) crosses up through 30', { exact: false }).first().waitFor();
    assert.equal(await main(page).isEnabled(), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the money plan picker: full with its example, compact without hints', async () => {
  const full = await builderPage(null, 'mountPlanPicker', { compact: false });
  try {
    const { page } = full;
    await page.getByRole('button', { name: /^Anti-martingale/ }).click();
    await page.getByText('Example with a $5 base stake').waitFor();
    await page.getByRole('group', { name: 'Back to base after' }).getByRole('button', { name: '2 wins' }).click();
    await page
      .getByText(
        'The stake grows while the bot keeps winning, then goes back to $5 after a loss or after 2 wins in a row, so that profit is kept. The loss ladder still works inside each signal, at the bigger stake.',
      )
      .waitFor();
    const stakes = await page.locator('.bb-example b').allInnerTexts();
    assert.deepEqual(stakes, ['$5', '$10', '$5', '$10', '$5', '$5']);
    const plans = await page.evaluate(() => window.__plans);
    assert.deepEqual(
      plans.map((p) => [p.mode, p.maxWins]),
      [
        ['double', 3],
        ['double', 2],
      ],
    );
    await shot(page, 'plan-picker');
    assert.deepEqual(full.errors, []);
  } finally {
    await full.context.close();
  }
  const compact = await builderPage(null, 'mountPlanPicker', { compact: true });
  try {
    const { page } = compact;
    await page.getByRole('button', { name: 'Compounding' }).click();
    await page.getByRole('group', { name: 'Never bet more than' }).waitFor();
    assert.equal(await page.locator('.bb-example').count(), 0);
    assert.equal(await page.getByText('Part of your profit goes back', { exact: false }).count(), 0);
    assert.deepEqual(compact.errors, []);
  } finally {
    await compact.context.close();
  }
});
