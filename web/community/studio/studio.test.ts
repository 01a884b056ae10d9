import { describe, expect, it, vi } from 'vitest';
import { HubError } from '../../account/hub-client';
import { backtestStamp, BacktestRun, loadBacktestTrades, saveBacktestTrades, type CacheStore } from './backtest-run';
import { normalizeStudioBot, newStudioBot, type StudioBot } from './bot';
import { confirmTimeframes, presetById, presetsFor, presetRules, strategySummary } from './catalogue';
import { curveScale, pairLists, shareRecipeOf, tickStep } from './backtest-view';
import { goLiveGate } from './gate';
import { sanitizeShareCardData } from '../share-data';
import {
  backtestPlan,
  groupChains,
  normalizeStakingPlan,
  simulateStakes,
  type BacktestTrade,
  DEFAULT_STAKING_PLAN,
} from './money';
import { describeRules, newCondition, validatePatterns, validateRules } from './rules';
import { createStudioHub, type HubRequest } from './studio-hub';

const trade = (over: Partial<BacktestTrade>): BacktestTrade => ({
  pair: 'EURUSD',
  side: 'CALL',
  attempt: 1,
  multiplier: 1,
  entryPrice: 1.1,
  exitPrice: 1.2,
  result: 'WIN',
  netUnits: 0.92,
  openedAtMs: 0,
  ...over,
});

describe('money plan over a trade log', () => {
  // Chains nets 0.84, 0.92, −7 (a wipe over three steps: −1 −2 −4).
  const log = [
    trade({ openedAtMs: 1_000, netUnits: 0.84, settledAtMs: 61_000 }),
    trade({ openedAtMs: 120_000, pair: 'GBPUSD', netUnits: 0.92 }),
    trade({ openedAtMs: 300_000, result: 'LOSS', netUnits: -1 }),
    trade({ openedAtMs: 240_000, pair: 'USDJPY', result: 'TIE', netUnits: 0 }),
    trade({ openedAtMs: 360_000, attempt: 2, result: 'LOSS', netUnits: -2 }),
    trade({ openedAtMs: 420_000, attempt: 3, result: 'LOSS', netUnits: -4 }),
  ];

  it('replays "double" with its defaults beside a flat stake', () => {
    const r = backtestPlan(log, 3, normalizeStakingPlan({ mode: 'double' }));
    expect(r).toMatchObject({
      chains: 3,
      wins: 2,
      wipes: 1,
      net: -25.32,
      maxDrawdown: 28,
      flatNet: -5.24,
      flatMaxDrawdown: 7,
      peakMult: 4,
      worstChain: -28,
      flatWorstChain: -7,
    });
    // A chain's time is its last trade's settle time, else its open time.
    expect(r.equity).toEqual([
      [61_000, 0.84],
      [120_000, 2.68],
      [420_000, -25.32],
    ]);
  });

  it.each([
    ['an open chain is dropped', 4, 2],
    ['a lone tie is dropped', 3, 3],
  ])('%s', (_name, maxAttempts, chains) => {
    expect(groupChains(log, maxAttempts)).toHaveLength(chains);
  });

  it('a tie repeats its step inside a chain', () => {
    const chains = groupChains(
      [trade({ result: 'TIE', netUnits: 0 }), trade({ openedAtMs: 60_000, netUnits: 0.9 })],
      5,
    );
    expect(chains).toEqual([expect.objectContaining({ won: true, net: 0.9 })]);
  });

  it.each([
    ['double ×2 over three wins, then back', { mode: 'double' }, 'WWWW', [1, 2, 4, 1]],
    ['double resets on a loss', { mode: 'double' }, 'WLW', [1, 2, 1]],
    ['climb adds a stake per win', { mode: 'climb', winAdd: 1 }, 'WWL', [1, 2, 3]],
    ['compound reinvests half', { mode: 'compound', reinvestPct: 50 }, 'WW', [1, 1.45]],
    ['flat stays flat', { mode: 'flat' }, 'WWL', [1, 1, 1]],
  ])('%s', (_name, plan, outcomes, stakes) => {
    expect(simulateStakes(normalizeStakingPlan(plan), 1, outcomes)).toEqual(stakes);
  });

  it('normalises a damaged plan', () => {
    expect(normalizeStakingPlan({ mode: 'x', winMult: 9, winAdd: 'a', maxWins: 0.2, maxMult: 99 })).toEqual({
      ...DEFAULT_STAKING_PLAN,
      winMult: 3,
      maxWins: 1,
      maxMult: 50,
    });
  });
});

describe('catalogue', () => {
  it.each([
    ['5s', ['1m']],
    ['15s', ['1m', '3m', '5m']],
    ['30s', ['1m', '3m', '5m']],
    ['1m', ['3m', '5m', '15m']],
    ['3m', ['15m']],
    ['5m', ['15m']],
  ])('confirmation timeframes on a %s chart', (chart, allowed) => {
    expect(confirmTimeframes(chart)).toEqual(allowed);
  });

  it('finds presets and lists them by fame, then name', () => {
    expect(presetById('nope').id).toBe('mean-revert');
    expect(presetById('custom').name).toBe('Your own rules');
    expect(presetRules('bollinger')).toMatchObject({ useBb: true, zScore: 0, emaFast: 12 });
    const range = presetsFor('Range', 'famous');
    expect(range.map((p) => p.id)).toEqual(['double-top', 'fib-fade', 'pivot', 'range', 'support-resist']);
    expect(presetsFor('Trend').some((p) => p.id === 'custom')).toBe(true);
    expect(presetsFor('All')).toHaveLength(62);
  });

  it("summarises a bot's strategies", () => {
    expect(strategySummary({ strategies: [{ id: 'pinbar', tf: '5m' }] })).toBe('Pin bar (5m)');
    expect(
      strategySummary({ strategies: [{ id: 'pinbar' }, { id: 'macd' }, { id: 'doji' }], strategyMode: 'all' }),
    ).toBe('Pin bar + 2 more · all agree');
  });
});

describe('own rules in words', () => {
  const own = (custom: object) => ({ custom: { enabled: true, sides: 'both', conditions: [], ...custom } });
  it.each([
    [
      'an RSI level mirrors for PUT',
      own({ conditions: [newCondition('rsi', { op: 'below', value: 30 })] }),
      'RSI(14) is below 30',
      'RSI(14) is above 70',
    ],
    [
      'conditions join, one side only',
      own({ sides: 'call', conditions: [newCondition('price_ema'), newCondition('streak', { period: 2 })] }),
      'price is above EMA 50, and 2 red candles in a row',
      null,
    ],
    [
      'EMA cross and bands swap',
      own({ conditions: [newCondition('ema_cross', { period: 21, period2: 9 }), newCondition('bb', { value: 0 })] }),
      'EMA 9 crosses above EMA 21, and price closes below the lower Bollinger band (20, 2σ)',
      'EMA 9 crosses below EMA 21, and price closes above the upper Bollinger band (20, 2σ)',
    ],
    [
      'wick, engulfing, ATR and rank',
      own({
        conditions: [
          newCondition('wick'),
          newCondition('engulfing'),
          newCondition('atr_range', { value: 1.234 }),
          newCondition('vol_rank'),
        ],
      }),
      'a long lower wick (rejected lows), and a bullish engulfing candle, and candle range is at least 1.23× ATR(14), and movement rank is at least 50',
      'a long upper wick (rejected highs), and a bearish engulfing candle, and candle range is at least 1.23× ATR(14), and movement rank is at least 50',
    ],
    [
      'patterns with sizes and a filter',
      own({
        mode: 'patterns',
        patterns: [
          { seq: 'rrg', side: 'call', size: 'bab' },
          { seq: 'x', side: 'call', size: 's' },
          { seq: 'g', side: 'put' },
        ],
        filters: [newCondition('doji')],
      }),
      'the last 3 candles are big red → red → big green, or the last candle is small (any colour), only if the candle is a doji',
      'the last candle is green, only if the candle is a doji',
    ],
    ['no conditions', own({}), null, null],
  ])('%s', (_name, rules, call, put) => {
    expect(describeRules(rules as never)).toEqual({ call, put });
  });

  it.each([
    ['no patterns', own({ mode: 'patterns', patterns: [] }), 'Add at least one candle pattern.'],
    [
      'all "any"',
      own({ mode: 'patterns', patterns: [{ seq: 'xx', side: 'call' }] }),
      'Pattern 1 is all "any": set at least one candle to green, red, big or small.',
    ],
    [
      'opposite directions',
      own({
        mode: 'patterns',
        patterns: [
          { seq: 'gg', side: 'call' },
          { seq: 'gg', side: 'put' },
        ],
      }),
      'Patterns 1 and 2 are the same candles with opposite directions, so neither can trade.',
    ],
    ['no conditions', own({}), 'Add at least one condition.'],
    [
      'filters only',
      own({ conditions: [newCondition('doji'), newCondition('body')] }),
      'Add a condition that picks a direction (RSI, EMA, candle colour…). Doji, body size and movement rank only filter.',
    ],
    ['a good set', own({ conditions: [newCondition('rsi'), newCondition('doji')] }), null],
  ])('validate: %s', (_name, rules, reason) => {
    expect(validateRules(rules as never)).toBe(reason);
  });

  it('a pattern with a big "any" candle is not all "any"', () => {
    expect(validatePatterns([{ seq: 'xx', side: 'call', size: 'ab' }])).toBeNull();
  });
});

describe('stored bots read back whole', () => {
  it.each([
    [
      'a damaged custom ladder',
      { status: 'armed', payoutMin: 95, ladderMode: 'custom', martingale: [0, 600, 'x'] },
      { status: 'live', payoutMin: 92, martingale: [1, 500, 1], maxAttempts: 3 },
    ],
    ['combined watch adds 1m', { watch: ['5m'], watchMode: 'combined' }, { watch: ['5m', '1m'] }],
    ['combined watch adds 15s', { watch: ['1m'], watchMode: 'combined' }, { watch: ['1m', '15s'] }],
    ['single watch keeps the first', { watch: ['3m', '5m'] }, { watch: ['3m'] }],
    [
      'junk',
      { name: '   ', status: 'weird', cookStep: 9, otcPairs: Array(30).fill('EURUSD') },
      { name: 'My bot', status: 'idle', cookStep: 5 },
    ],
    ['a compact ladder', { ladderMode: 'compact', maxAttempts: 'x' }, { martingale: [1, 2, 4, 8, 16], maxAttempts: 5 }],
    ['an empty custom ladder', { ladderMode: 'custom', martingale: [] }, { martingale: [1], maxAttempts: 1 }],
  ])('%s', (_name, raw, expected) => {
    const bot = normalizeStudioBot({ id: 'b_1', ...raw }, 5);
    expect(bot).toMatchObject(expected);
    expect(bot.otcPairs.length).toBeLessThanOrEqual(24);
  });

  it.each([
    ['5m on a 1m chart stays', '1m', [{ id: 'macd', tf: '5m' }], [{ id: 'macd', tf: '5m', tfMode: 'hold' }]],
    ['5m on a 3m chart goes', '3m', [{ id: 'macd', tf: '5m' }], [{ id: 'macd' }]],
    [
      'five keep four, duplicates once',
      '1m',
      [{ id: 'mean-revert' }, { id: 'mean-revert' }, { id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }],
      [{ id: 'mean-revert' }, { id: 'a' }, { id: 'b' }, { id: 'c' }],
    ],
  ])('strategies: %s', (_name, timeframe, strategies, expected) => {
    const bot = normalizeStudioBot({ timeframe, strategies });
    expect(bot.strategies.map(({ id, tf, tfMode }) => ({ id, ...(tf ? { tf, tfMode } : {}) }))).toEqual(expected);
    expect(bot.style).toBe(expected[0].id);
  });

  it('builds one strategy from an old style and own rules, and keeps unknown keys', () => {
    const bot = normalizeStudioBot({
      style: 'x',
      rules: { custom: { enabled: true, conditions: [{ ind: 'rsi' }, { ind: '??' }] } },
      extra: 7,
    });
    expect(bot.style).toBe('custom');
    expect(bot.rules.custom?.conditions).toEqual([{ ind: 'rsi', op: 'cross_up', period: 14, period2: 21, value: 0 }]);
    expect(bot.extra).toBe(7);
    expect(newStudioBot().id).toMatch(/^b_[0-9a-f]{12}$/);
  });
});

describe('go-live gate', () => {
  it.each([
    ['no scorecard', null, { ok: false, hard: 'Test on past candles before going live.' }],
    [
      'no signals',
      { ok: true, chains: 0 },
      { ok: false, hard: 'No trades in this test. Loosen the rules or try a longer window, then run again.' },
    ],
    [
      'a thin losing test',
      { ok: true, engine: 'studio_engine_v2', chains: 12, netUnits: -3.5, roi: -4.2 },
      { ok: true, soft: ['Thin sample. Treat WR1 as a hint, not proof.', 'Backtest lost -3.5× stake (-4.2% return).'] },
    ],
    [
      'an old scorecard',
      { wr1N: 40, wr1Wins: 20, wipeRate: 30.4 },
      { ok: true, soft: ['First try win rate is 50%. Strict filters may help.', 'Wipe rate looks high (30%).'] },
    ],
  ])('%s', (_name, lastCheck, gate) => {
    expect(goLiveGate({ lastCheck })).toEqual(gate);
  });
});

// ── The back-test run against a scripted hub ───────────────────────────────

type Reply = Record<string, unknown> | Error;
function scriptedHub(routes: Record<string, Reply[]>) {
  const calls: { method: string; path: string; body: unknown }[] = [];
  const request: HubRequest = async (method, path, body) => {
    calls.push({ method, path, body });
    const key = `${method} ${path.split('?')[0]}`;
    const list = routes[key];
    if (!list?.length) throw new HubError(404, 'not_found');
    const reply = list.length > 1 ? list.shift()! : list[0];
    if (reply instanceof Error) throw reply;
    return { base: 'fake', data: reply };
  };
  return { request, calls };
}
const instantSleep = (_ms: number, signal?: AbortSignal) =>
  signal?.aborted ? Promise.reject(new HubError(499, 'studio_check_cancelled')) : Promise.resolve();

describe('runBacktest', () => {
  it('polls until done and reports progress', async () => {
    const hub = scriptedHub({
      'POST /studio/check': [{ job: 'j 1' }],
      'GET /studio/check': [
        { status: 'queued', pct: 0, label: 'Waiting for a slot' },
        new HubError(502, 'http_502'),
        { status: 'running', pct: 40, label: 'Replaying' },
        { status: 'done', scorecard: { ok: true, tradeLog: [trade({})] } },
      ],
    });
    const progress = vi.fn();
    const answer = await createStudioHub({ request: hub.request, sleep: instantSleep }).runBacktest(
      { id: 'b' },
      progress,
    );
    expect(progress.mock.calls).toEqual([
      [0, 'Waiting for a slot', true],
      [40, 'Replaying', false],
    ]);
    expect(answer.tradeLog).toHaveLength(1);
    expect(hub.calls[1].path).toBe('/studio/check?job=j%201');
    expect(hub.calls[0].body).toEqual({ bot: { id: 'b' }, async: true });
  });

  it.each([
    ['job_missing', [new HubError(404, 'job_missing')], 'studio_check_lost', 503],
    ['check_failed', [new HubError(400, 'check_failed')], 'check_failed', 400],
    ['eight failures', [new HubError(502, 'http_502')], 'http_502', 502],
    ['not_found', [new HubError(404, 'not_found')], 'studio_check_unavailable', 503],
    ['a 524', [new HubError(524, 'http_524')], 'studio_check_slow', 504],
    ['a time-out', [new Error('hub_timeout')], 'studio_check_slow', 504],
    ['done without a result', [{ status: 'done' }], 'check_failed', 500],
  ])('a poll failing with %s', async (_name, replies, code, status) => {
    const hub = scriptedHub({ 'POST /studio/check': [{ job: 'j' }], 'GET /studio/check': replies });
    const err = await createStudioHub({ request: hub.request, sleep: instantSleep })
      .runBacktest({}, undefined)
      .catch((e: unknown) => e);
    expect(err).toMatchObject({ code, status });
  });

  it('gives up after 20 minutes of running', async () => {
    let t = 0;
    const hub = scriptedHub({
      'POST /studio/check': [{ job: 'j' }],
      'GET /studio/check': [{ status: 'running', pct: 5 }],
    });
    const sleep = async () => void (t += 60_000);
    const err = await createStudioHub({ request: hub.request, sleep, now: () => t })
      .runBacktest({})
      .catch((e: unknown) => e);
    expect(err).toMatchObject({
      code: 'studio_check_slow',
      message: 'The backtest took too long. Try a shorter window.',
    });
  });

  it('a cancel stops polling and cancels the job', async () => {
    const hub = scriptedHub({
      'POST /studio/check': [{ job: 'j' }],
      'GET /studio/check': [{ status: 'running', pct: 10 }],
      'POST /studio/check/cancel': [new HubError(500, 'down')],
    });
    const controller = new AbortController();
    const progress = () => controller.abort();
    const err = await createStudioHub({ request: hub.request, sleep: instantSleep })
      .runBacktest({}, progress, controller.signal)
      .catch((e: unknown) => e);
    expect(err).toMatchObject({ code: 'studio_check_cancelled' });
    await Promise.resolve();
    expect(hub.calls.at(-1)).toMatchObject({ path: '/studio/check/cancel', body: { job: 'j' } });
    await expect(
      createStudioHub({ request: hub.request }).runBacktest({}, undefined, controller.signal),
    ).rejects.toMatchObject({ status: 499, message: 'Backtest cancelled.' });
  });
});

function memoryStore(): CacheStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    keys: () => [...map.keys()],
    read: (k) => map.get(k) ?? null,
    write: (k, v) => (map.set(k, v), true),
    remove: (k) => void map.delete(k),
  };
}

describe('trade-log cache', () => {
  it('keeps eight bots, dropping the oldest', () => {
    const store = memoryStore();
    store.map.set('qev-bt-trades|junk', '{');
    for (let i = 1; i <= 8; i++) saveBacktestTrades(`b${i}`, 's', [trade({})], store, 1_000 + i);
    expect(store.map.has('qev-bt-trades|junk')).toBe(false);
    saveBacktestTrades('b9', 's', [trade({})], store, 2_000);
    expect([...store.map.keys()].sort()).toEqual([2, 3, 4, 5, 6, 7, 8, 9].map((i) => `qev-bt-trades|b${i}`));
    expect(loadBacktestTrades('b9', 's', store)).toHaveLength(1);
    expect(loadBacktestTrades('b9', 'other', store)).toBeNull();
  });

  it('stamps a scorecard by its figures', () => {
    expect(backtestStamp({ windowLabel: '7 days', chains: 10, netUnits: -1.5 })).toBe('7 days||10||-1.5|');
    expect(backtestStamp(null)).toBe('');
  });
});

describe('BacktestRun', () => {
  const bot = (over: Partial<StudioBot> = {}) => normalizeStudioBot({ id: 'b_1', name: 'A', ...over });

  it('marks the bot checking, saves the result and restores the status', async () => {
    const saved: string[] = [];
    const store = memoryStore();
    const run = new BacktestRun({
      store,
      save: async (b) => (saved.push(`${b.status}:${b.lastCheck ? 'card' : '-'}`), b),
      runBacktest: async (_b, progress) => {
        progress(40, 'Replaying', false);
        expect(run.snapshot.progress).toBe(40);
        return { scorecard: { ok: true, chains: 3, proof: 'x' }, tradeLog: [trade({})] };
      },
    });
    run.show(bot());
    const done = await run.run(bot());
    expect(saved).toEqual(['checking:-', 'idle:card']);
    expect(done?.lastCheck).toEqual({ ok: true, chains: 3 });
    expect(run.snapshot).toMatchObject({ running: false, progress: 100, completed: true, error: null });
    expect(loadBacktestTrades('b_1', backtestStamp(done?.lastCheck), store)).toHaveLength(1);
  });

  it.each([
    [
      'a live bot stays live and a cancel shows nothing',
      'live',
      new HubError(499, 'studio_check_cancelled'),
      null,
      ['live', 'live'],
    ],
    [
      'a failure shows its text',
      'checking',
      new HubError(400, 'too_large'),
      'The result was too big to save. Try a shorter test window.',
      ['checking', 'idle'],
    ],
  ])('%s', async (_name, status, failure, error, statuses) => {
    const saved: string[] = [];
    const run = new BacktestRun({
      save: async (b) => (saved.push(b.status), b),
      runBacktest: async () => Promise.reject(failure),
    });
    run.show(bot({ status: status as StudioBot['status'] }));
    expect(await run.run(bot({ status: status as StudioBot['status'] }))).toBeNull();
    expect(saved).toEqual(statuses);
    expect(run.snapshot).toMatchObject({ running: false, progress: 0, error });
  });
});

describe('report pieces', () => {
  it.each([
    [0, 1],
    [3, 1],
    [8, 5],
    [28, 10],
    [0.5, 0.2],
    [250, 100],
  ])('a range of %s has grid step %s', (range, step) => {
    expect(tickStep(range)).toBeCloseTo(step);
  });

  it('draws a 30 s series by index and finds the worst drop from the start point', () => {
    const s = curveScale([
      [1_000, 2],
      [11_000, -3],
      [31_000, 1],
    ]);
    expect(s).toMatchObject({ byTime: false, min: -4, max: 2, step: 2, peak: 2, drop: { from: 1, to: 2, size: 5 } });
    expect(s?.points[0]).toEqual([1_000, 0]);
    expect(curveScale([[1, 1]])).toBeNull();
  });

  it('lists five pairs as best 1–4 and worst 5, 4, 3', () => {
    const rows = [1, 2, 3, 4, 5].map((i) => ({ pair: `P${i}`, chains: i, net: 5 - i }));
    const { best, worst } = pairLists(rows);
    expect(best.map((r) => r.pair)).toEqual(['P1', 'P2', 'P3', 'P4']);
    expect(worst.map((r) => r.pair)).toEqual(['P5', 'P4', 'P3']);
    expect(pairLists(rows.slice(0, 4)).worst).toEqual([]);
  });

  it('builds a share recipe with own rules in words', () => {
    const bot = normalizeStudioBot({
      timeframe: '1m',
      expiry: '2m',
      maxAttempts: 2,
      strategies: [
        { id: 'pinbar', tf: '5m' },
        {
          id: 'custom',
          rules: { custom: { enabled: true, sides: 'put', conditions: [{ ind: 'candle', op: 'green' }] } },
        },
      ],
    });
    expect(shareRecipeOf(bot)).toEqual({
      strategies: [
        { name: 'Pin bar', tf: '5m' },
        { name: 'Your own rules', tf: '1m', detail: 'PUT when the candle is red' },
      ],
      mode: 'any',
      timeframe: '1m',
      expiry: '2m',
      ladder: [1, 2],
    });
  });

  it('keeps the first 8 steps of a 10-step ladder, so the card still carries the recipe', () => {
    const ten = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
    const bot = normalizeStudioBot({ ladderMode: 'custom', martingale: ten, maxAttempts: 10 });
    const recipe = shareRecipeOf(bot);
    expect(recipe.ladder).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(sanitizeShareCardData({ recipe })?.recipe).toEqual(recipe);
    expect(shareRecipeOf(normalizeStudioBot({ ladderMode: 'custom', martingale: ten, maxAttempts: 3 })).ladder).toEqual(
      [1, 2, 3],
    );
  });
});
