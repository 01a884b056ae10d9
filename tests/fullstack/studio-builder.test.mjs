// A Studio bot from the real app: Studio → Create bot → the five builder
// steps → "Save & backtest" → the back-test against the fake hub → the
// report. The fake site's hub saves answer with what was saved, so the bot
// the page shows is the one the builder made. STUDIO_SHOTS=<folder> writes
// PNGs of the builder and the report.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, startDisplay, startSession, stopAll, until } from './harness.mjs';

const SHOTS = process.env.STUDIO_SHOTS;

const T0 = Date.UTC(2026, 11, 1, 8);
const tradeLog = Array.from({ length: 40 }, (_, i) => {
  const result = i % 5 === 2 ? 'LOSS' : 'WIN';
  return {
    pair: ['EURUSD', 'GBPJPY'][i % 2],
    side: i % 2 ? 'PUT' : 'CALL',
    attempt: 1,
    multiplier: 1,
    entryPrice: 1.08 + i / 1e4,
    exitPrice: 1.081 + i / 1e4,
    result,
    netUnits: result === 'WIN' ? 0.92 : -1,
    openedAtMs: T0 + i * 900_000,
  };
});
const SCORECARD = {
  ok: true,
  engine: 'studio_engine_v2',
  windowLabel: '7 days',
  payoutUsed: 92,
  netUnits: 4.2,
  roi: 2.4,
  maxDrawdownUnits: 3.1,
  chains: 40,
  trades: 40,
  tradeCount: 40,
  perDay: 5.7,
  tradeWinRate: 80,
  breakevenWinRate: 52.1,
  chainWinRate: 80,
  wr1N: 40,
  wr1Wins: 32,
  wipes: 8,
  worstWipeRun: 1,
  bestStreak: 9,
  equity: tradeLog.map((t, i) => [t.openedAtMs, Math.round((i * 0.1 + Math.sin(i / 4)) * 100) / 100]),
  perPair: [
    { pair: 'EURUSD', chains: 20, net: 2.6 },
    { pair: 'GBPJPY', chains: 20, net: 1.6 },
  ],
  tradeLog,
};

// Clicks the first enabled button whose text, accessible name or bold title is the given one.
const CLICK = `
  const [text, scope] = arguments;
  const root = scope ? document.querySelector(scope) : document;
  const b = root && [...root.querySelectorAll('button')].find(
    (x) => !x.disabled && [x.textContent.trim(), x.getAttribute('aria-label'), x.querySelector('b')?.textContent]
      .includes(text));
  if (!b) return false;
  b.click();
  return true;`;

describe('Studio bot builder in the app', () => {
  let home;
  let app;
  let site;
  before(async () => {
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: home.env });
    site = app.peers.fakeSite;
  });
  after(async () => {
    await app?.close();
    stopAll();
    home?.remove();
  });

  const click = (text, scope = null) => until(`the "${text}" button`, () => app.exec(CLICK, [text, scope]), 15_000);
  const shows = (text, scope = 'body') =>
    app.waitFor('const el = document.querySelector(arguments[0]); return !!el && el.innerText.includes(arguments[1])', {
      timeoutMs: 20_000,
      scriptArgs: [scope, text],
    });
  const heading = (title) =>
    app.waitFor('return document.querySelector(".bb-head h2")?.textContent === arguments[0]', {
      timeoutMs: 15_000,
      scriptArgs: [title],
    });
  const shot = async (name) => {
    if (!SHOTS) return;
    // The start-up news cards would cover the page.
    await app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it"].includes(b.textContent.trim())) b.click(); return true',
    );
    await new Promise((r) => setTimeout(r, 600));
    // WebDriver's screenshot waits for the next paint, which a still page never makes: keep one
    // pixel in the corner changing while it is taken.
    await app.exec(
      'const d = document.createElement("i"); d.id = "shot-tick";' +
        'd.style.cssText = "position:fixed;right:0;bottom:0;width:1px;height:1px;z-index:9999";' +
        'document.body.append(d); let n = 0;' +
        'window.__shotTick = setInterval(() => { d.style.background = n++ % 2 ? "#000" : "#010101"; }, 40); return true',
    );
    const png = await app.wd('GET', `/session/${app.id}/screenshot`);
    await app.exec('clearInterval(window.__shotTick); document.getElementById("shot-tick").remove(); return true');
    writeFileSync(join(SHOTS, `studio-${name}.png`), Buffer.from(png, 'base64'));
  };
  const saves = () =>
    site
      .requests()
      .filter((r) => r.method === 'POST' && r.path === '/hub/studio')
      .map((r) => JSON.parse(r.body).bot);

  test('a bot made in the builder is saved, back-tested and its report shown', async () => {
    site.route('GET', '/hub/studio', [{ json: { bots: [] } }]);
    site.route('POST', '/hub/studio', [{ echo: true }]);
    site.route('GET', '/hub/studio/desk', [{ json: { bot: { id: 'desk' }, signal: null, history: [], stats: null } }]);
    site.route('POST', '/hub/studio/check', [{ json: { job: 'job-1' } }]);
    site.route('GET', '/hub/studio/check', [
      { json: { status: 'running', pct: 30, label: 'Replaying every signal…' } },
      { json: { status: 'done', scorecard: SCORECARD } },
    ]);

    await app.waitFor('return !!document.querySelector(\'[data-guide="nav-studio"]\')', { timeoutMs: 15_000 });
    await app.exec('document.querySelector(\'[data-guide="nav-studio"]\').click(); return true');
    await shows('No bots yet');
    await click('Create bot');

    // Strategies: the new bot's pick plus one more, shown in the mix.
    await heading('Strategies');
    await click('RSI extreme', '.bb-picker');
    await shows('2 of 4 picked', '.bb-dock');
    await shot('builder-strategies');
    await click('Continue');
    await heading('Rules');
    await click('Continue');
    await heading('Chart');
    await click('Continue');
    await heading('Money');
    await click('2m', '[aria-label="Expiry"]');
    await click('Flat stake', '[aria-label="Money strategy"]');
    await shows('Same stake whatever happens.', '.bb-money');
    await click('Continue');
    await heading('Review');
    await shows('Mean reversion, RSI extreme · any match', '.bb-review');
    await shot('builder-review');
    await click('Save & backtest');

    // The save goes to the hub as the builder finished it; the back-test dialog opens.
    const saved = await until('the builder save', () => saves().find((b) => b.cookComplete), 15_000);
    assert.deepEqual(
      saved.strategies.map((s) => s.id),
      ['mean-revert', 'rsi-extreme'],
    );
    assert.deepEqual([saved.expiry, saved.martingale, saved.maxAttempts, saved.lastCheck], ['2m', [1], 1, null]);
    await click('Run backtest');
    await shows('40 trades replayed', '[role=dialog][aria-label=Backtest]');
    await shows('Complete', '[role=dialog][aria-label=Backtest]');
    await app.waitFor(
      'return !!document.querySelector(\'[role=dialog][aria-label=Backtest] [role=img][aria-label^="Balance curve"]\')',
      {
        timeoutMs: 10_000,
      },
    );
    await shot('backtest-report');
    // The run saved the bot as "checking", then with its scorecard.
    const last = await until('the scorecard save', () => saves().findLast((b) => b.lastCheck), 15_000);
    assert.equal(last.id, saved.id);
    assert.equal(last.lastCheck.chains, 40);
    assert.equal(last.lastCheck.tradeLog, undefined);
    assert.ok(saves().some((b) => b.status === 'checking'));
    assert.equal(await app.exec('return document.querySelectorAll(".desk-error").length'), 0);
  });
});
