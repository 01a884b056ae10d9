// The Live desk with a very busy day: the fake tape answers 20,000 trades of
// today for a house bot at once, and the page opens the desk, shows its
// History, scrolls it, lives through the periodic reloads and switches bots.
// Chromium's long-task observer reports every main-thread task over 50 ms.
// Run by hand (not part of any test suite):
//
//   npm run bench:desk [-- --rows 20000 --bots VOREL,TANIS,QOR --idle 12000 --runs 3]
//
// Prints, per phase and run, the number of long tasks and the longest, and at
// the end the longest task seen over all runs. Under a phase with long tasks
// it names what ran in the frame of the longest: each script's invoker and
// time, the style and layout it forced, and the frame's own style and layout
// (ms). --profile adds, per run, the functions with the most own time (a CPU
// profile of the whole run).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { deskShown, openPage, pageEnv } from '../web/harness.mjs';

const { values: args } = parseArgs({
  options: {
    rows: { type: 'string', default: '20000' },
    bots: { type: 'string', default: 'VOREL' },
    idle: { type: 'string', default: '12000' },
    runs: { type: 'string', default: '3' },
    profile: { type: 'boolean', default: false },
  },
});
const ROWS = Number(args.rows);
const BOTS = args.bots.split(',').filter(Boolean);
const IDLE_MS = Number(args.idle);
const RUNS = Number(args.runs);

/** A day of trades, newest last: chains of losses closed by a win or a wipe, on a few pairs. */
function busyDay(bot, n, now) {
  const pairs = ['EURUSD_otc', 'GBPUSD_otc', 'AUDCAD_otc', 'USDJPY_otc', 'EURJPY_otc'];
  const dayStart = now - (now % 86_400_000);
  const span = Math.max(60_000, now - dayStart - 60_000);
  let seed = 11;
  const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  let attempt = 1;
  return Array.from({ length: n }, (_, i) => {
    const openedAtMs = Math.floor(dayStart + (span * i) / n);
    const win = rnd() < 0.55 || attempt >= 5;
    const row = {
      id: `${bot}-${i}`,
      bot,
      result: win ? 'WIN' : 'LOSS',
      symbol: pairs[i % pairs.length],
      action: rnd() < 0.5 ? 'BUY' : 'SELL',
      attempt,
      openedAtMs,
      closedAtMs: openedAtMs + 60_000,
      openingPrice: 1.08 + rnd() * 0.01,
      closingPrice: 1.08 + rnd() * 0.01,
    };
    attempt = win ? 1 : attempt + 1;
    return row;
  });
}

const observeLongTasks = () => {
  window.__longTasks = [];
  window.__longFrames = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  // What ran in each long frame: the scripts' invokers and the style and layout they forced.
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      const scripts = e.scripts.map((s) => {
        const forced =
          s.forcedStyleAndLayoutDuration >= 1 ? `, forced layout ${Math.round(s.forcedStyleAndLayoutDuration)}` : '';
        return `${s.invoker} ${Math.round(s.duration)}${forced}`;
      });
      const layout = e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0;
      window.__longFrames.push({ at: e.startTime, end: e.startTime + e.duration, scripts, layout: Math.round(layout) });
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
};

async function run(env, feed, tape, n) {
  const opened = await openPage(env, {
    bridge: {
      answers: { ssid_status: { ok: { hasDemo: false, hasReal: false, account: null } } },
      settings: { signalFeed: feed.url, tape: `${tape.base}/tape` },
    },
  });
  const { page, context, errors } = opened;
  const phases = [];
  const phase = async (name, work) => {
    const from = await page.evaluate(() => performance.now());
    const t0 = Date.now();
    await work();
    const to = await page.evaluate(() => performance.now());
    const tasks = await page.evaluate(([a, b]) => window.__longTasks.filter((t) => t.at >= a && t.at < b), [from, to]);
    const maxMs = Math.max(0, ...tasks.map((t) => t.ms));
    const worst = tasks.find((t) => t.ms === maxMs);
    const frame = worst
      ? await page.evaluate((t) => window.__longFrames.find((f) => f.at < t.at + t.ms && f.end > t.at), worst)
      : null;
    const what = frame
      ? `${frame.scripts.join('; ') || 'no script'}; frame's own style and layout ${frame.layout}`
      : '';
    phases.push({ name, wallMs: Date.now() - t0, long: tasks.length, maxMs, what });
  };
  const cdp = args.profile ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  try {
    await page.evaluate(observeLongTasks);
    await deskShown(page);
    await phase('open the Live desk with its day', async () => {
      await page.locator('nav.dock [aria-label="Live desk"]').click();
      await page.locator('.live-desk .bot-desk').waitFor({ timeout: 60_000 });
      await page.waitForFunction(
        () => !/^Wins 0\b/.test(document.querySelector('.day-stats')?.textContent ?? ''),
        null,
        {
          timeout: 60_000,
        },
      );
    });
    await phase('show History', async () => {
      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.history-row').nth(39).waitFor({ timeout: 30_000 });
    });
    await phase('scroll the history', async () => {
      const box = await page.locator('.history-panel').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 40);
      for (let i = 0; i < 30; i++) {
        await page.mouse.wheel(0, 120);
        await sleep(30);
      }
      for (let i = 0; i < 30; i++) {
        await page.mouse.wheel(0, -120);
        await sleep(30);
      }
    });
    await phase(`stay ${IDLE_MS / 1000} s (reloads every 4 s and 10 s)`, () => sleep(IDLE_MS));
    await phase('switch bots 2, 3, 1 and back to History', async () => {
      await page.locator('body').click({ position: { x: 5, y: 300 } });
      for (const key of ['2', '3', '1']) {
        await page.keyboard.press(key);
        await sleep(600);
      }
      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.history-row').nth(39).waitFor({ timeout: 30_000 });
    });
    const rows = await page.locator('.history-row').count();
    if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
    return { phases, rows, errors: [...errors] };
  } finally {
    await context.close();
    void n;
  }
}

/** The functions with the most own time in a CPU profile. */
function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
  for (const [key, ms] of top) console.log(`    ${ms.toFixed(0).padStart(6)} ms  ${key}`);
}

const env = await pageEnv();
const dir = mkdtempSync(join(tmpdir(), 'sarnavel-desk-bench-'));
const feed = await startSignalFeed({ dir });
const tape = await startBotTape({ dir });
try {
  tape.setRowCap(ROWS);
  const now = Date.now();
  for (const bot of BOTS) tape.setTrades(bot, busyDay(bot, ROWS, now));
  console.log(`desk bench: ${ROWS} trades today for ${BOTS.join(', ')}; ${RUNS} runs; long task = over 50 ms`);
  let worst = 0;
  for (let r = 1; r <= RUNS; r++) {
    const { phases, rows, errors } = await run(env, feed, tape, r);
    console.log(`run ${r} (history rows shown: ${rows}${errors.length ? `; page errors: ${errors.join(' | ')}` : ''})`);
    for (const p of phases) {
      worst = Math.max(worst, p.maxMs);
      console.log(
        `  ${p.name.padEnd(48)} ${String(p.wallMs).padStart(6)} ms   long tasks ${String(p.long).padStart(2)}   longest ${p.maxMs.toFixed(0).padStart(4)} ms`,
      );
      if (p.what) console.log(`      longest: ${p.what}`);
    }
  }
  console.log(`longest task over all runs: ${worst.toFixed(0)} ms (${worst > 50 ? 'over' : 'within'} 50 ms)`);
} finally {
  feed.close();
  tape.close();
  await env.close();
  rmSync(dir, { recursive: true, force: true });
}
