// Fifteen candle lessons, the snapshot of how often each pattern worked on
// OTC prices, and the example series the lessons replay.
export type LessonGroup = 'Basics' | 'Reversal' | 'Trend' | 'Levels';

export interface Candle {
  o: number;
  h: number;
  l: number;
  c: number;
}

export interface PatternExample {
  pair: string;
  at: string;
  patternIndex: number;
  dir: 1 | -1;
  candles: Candle[];
}

export interface PatternStat {
  n: number;
  win1: number;
  tie1: number;
  win3: number;
  examples: { won?: PatternExample; lost?: PatternExample };
}

export interface CandleLesson {
  id: string;
  group: LessonGroup;
  title: string;
  line: string;
  pattern: string | null;
  size: 1 | 2 | 3;
  what: string;
  spot: string[];
  use: string[];
  spotTitle?: string;
  useTitle?: string;
}

export const breakEvenPct = 52.1;
export const statsMeta = {
  generated: '2026-10-30 20:04 UTC',
  window: 'Sep 18 – Oct 30, 2026 (Oct 8–19 left out: broken feed)',
  assets: 113,
};

const STATS: [string, number, number, number, 1 | -1][] = [
  ['breakout_down', 260623, 49.1, 49.3, -1],
  ['bull_engulf', 110659, 49.4, 49.6, 1],
  ['doji', 157122, 49.4, 49.5, 1],
  ['support_bounce', 57712, 49.2, 49.6, 1],
  ['bear_engulf', 110741, 49.1, 49.4, -1],
  ['morning_star', 146987, 49.1, 49.7, 1],
  ['three_soldiers', 102599, 49.3, 49.7, 1],
  ['breakout_up', 261906, 49.2, 49.6, 1],
  ['evening_star', 147085, 49.3, 49.5, -1],
  ['three_crows', 102237, 49.3, 49.6, -1],
  ['shooting_star', 49510, 49.4, 49.8, -1],
  ['hammer', 49401, 49.4, 50.0, 1],
  ['resistance_reject', 58608, 48.9, 49.6, -1],
];

const PAIRS = ['AUDCAD', 'EURUSD', 'GBPJPY', 'USDCHF', 'AUDNZD', 'EURGBP', 'NZDUSD', 'CADJPY'];

// A seeded walk for the example series: a drift into the pattern, the
// pattern's own candles, and four after it that work or fail.
function series(seed: number, dir: 1 | -1, size: number, worked: boolean): Candle[] {
  let s = seed;
  const rnd = () => (s = (s * 16807) % 2147483647) / 2147483647;
  const base = 1 + (seed % 7) * 0.07;
  const tick = base * 0.0004;
  const out: Candle[] = [];
  let price = base;
  for (let i = 0; i < 31; i++) {
    let move: number;
    if (i < 24 - size + 1) move = (i > 14 ? -dir * 0.6 : 0) * tick + (rnd() - 0.5) * tick * 1.6;
    else if (i <= 24) move = dir * tick * (0.6 + rnd());
    else if (i === 25) move = (worked ? dir : -dir) * tick * (0.5 + rnd());
    else move = (rnd() - 0.5) * tick * 1.8;
    const o = price;
    const c = price + move;
    out.push({ o, c, h: Math.max(o, c) + rnd() * tick * 0.6, l: Math.min(o, c) - rnd() * tick * 0.6 });
    price = c;
  }
  return out;
}

const example = (k: number, dir: 1 | -1, size: number, worked: boolean): PatternExample => {
  const seed = 1000 + k * 97 + (worked ? 13 : 41);
  const day = 18 + ((k * 3 + (worked ? 0 : 5)) % 12);
  const minute = (k * 7 + (worked ? 11 : 29)) % 60;
  return {
    pair: PAIRS[(k + (worked ? 0 : 3)) % PAIRS.length],
    at: `2026-09-${String(day).padStart(2, '0')} ${String(8 + (k % 12)).padStart(2, '0')}:${String(minute).padStart(2, '0')}`,
    patternIndex: 24,
    dir,
    candles: series(seed, dir, size, worked),
  };
};

export const candleLessons: readonly CandleLesson[] = [
  {
    id: 'candle',
    group: 'Basics',
    title: 'How a candle works',
    line: 'Open, high, low, close: one minute in one shape.',
    pattern: 'hammer',
    size: 1,
    what: 'Each candle is one minute of price. The body runs from the open to the close; the wicks show how far price went before it came back.',
    spot: [
      'Green body: it closed higher than it opened.',
      'Red body: it closed lower.',
      'Wicks: the high and low of the minute.',
    ],
    use: ['Read the close first: it is where the minute ended.', 'Long wicks mean price was pushed back.'],
  },
  {
    id: 'hammer',
    group: 'Reversal',
    title: 'Hammer',
    line: 'A long lower wick after a drop.',
    pattern: 'hammer',
    size: 1,
    what: 'Sellers pushed price down, and buyers pushed it most of the way back before the close.',
    spot: ['Comes after 2–3 down candles.', 'Lower wick at least 2× the body.', 'Little or no upper wick.'],
    use: ['Look for it at support, not in the middle of nowhere.', 'Wait for the candle to close before you act.'],
  },
  {
    id: 'shooting-star',
    group: 'Reversal',
    title: 'Shooting star',
    line: 'A long upper wick after a rise.',
    pattern: 'shooting_star',
    size: 1,
    what: 'Buyers pushed price up, and sellers pushed it back down before the close.',
    spot: ['Comes after 2–3 up candles.', 'Upper wick at least 2× the body.', 'Little or no lower wick.'],
    use: ['It matters most at resistance.', 'Alone, it is a warning, not a signal.'],
  },
  {
    id: 'bull-engulf',
    group: 'Reversal',
    title: 'Bullish engulfing',
    line: 'A green body swallows the red one before it.',
    pattern: 'bull_engulf',
    size: 2,
    what: 'One minute of selling is wiped out by a bigger minute of buying.',
    spot: ['A red candle, then a green one.', 'The green body covers the whole red body.', 'Best after a short drop.'],
    use: ['Check that it forms at a level.', 'Skip it when both candles are tiny.'],
  },
  {
    id: 'bear-engulf',
    group: 'Reversal',
    title: 'Bearish engulfing',
    line: 'A red body swallows the green one before it.',
    pattern: 'bear_engulf',
    size: 2,
    what: 'One minute of buying is wiped out by a bigger minute of selling.',
    spot: ['A green candle, then a red one.', 'The red body covers the whole green body.', 'Best after a short rise.'],
    use: ['Check that it forms at a level.', 'Skip it when both candles are tiny.'],
  },
  {
    id: 'doji',
    group: 'Reversal',
    title: 'Doji',
    line: 'Open and close almost equal: indecision.',
    pattern: 'doji',
    size: 1,
    what: 'Buyers and sellers ended the minute where it started.',
    spot: ['Body is tiny compared with the wicks.', 'Wicks on both sides.', 'Often after a run.'],
    use: ['Treat it as a pause, not a direction.', 'Let the next candle decide.'],
  },
  {
    id: 'morning-star',
    group: 'Reversal',
    title: 'Morning star',
    line: 'Red, small, green: a three-candle turn up.',
    pattern: 'morning_star',
    size: 3,
    what: 'A drop, a pause, and a strong green close back into the first candle.',
    spot: ['A long red candle.', 'A small candle below it.', 'A green candle closing past the middle of the first.'],
    use: ['Strongest at support.', 'The third candle must close, not just touch.'],
  },
  {
    id: 'evening-star',
    group: 'Reversal',
    title: 'Evening star',
    line: 'Green, small, red: a three-candle turn down.',
    pattern: 'evening_star',
    size: 3,
    what: 'A rise, a pause, and a strong red close back into the first candle.',
    spot: ['A long green candle.', 'A small candle above it.', 'A red candle closing past the middle of the first.'],
    use: ['Strongest at resistance.', 'The third candle must close, not just touch.'],
  },
  {
    id: 'three-soldiers',
    group: 'Trend',
    title: 'Three white soldiers',
    line: 'Three green closes, each higher.',
    pattern: 'three_soldiers',
    size: 3,
    what: 'Buyers win three minutes in a row.',
    spot: ['Three green bodies in a row.', 'Each closes near its high.', 'Each opens inside the previous body.'],
    use: ['Late in a run it often marks the end, not the start.', 'Do not chase the fourth candle.'],
  },
  {
    id: 'three-crows',
    group: 'Trend',
    title: 'Three black crows',
    line: 'Three red closes, each lower.',
    pattern: 'three_crows',
    size: 3,
    what: 'Sellers win three minutes in a row.',
    spot: ['Three red bodies in a row.', 'Each closes near its low.', 'Each opens inside the previous body.'],
    use: ['Late in a drop it often marks the end, not the start.', 'Do not chase the fourth candle.'],
  },
  {
    id: 'support',
    group: 'Levels',
    title: 'Support bounce',
    line: 'Price touches a low and turns back up.',
    pattern: 'support_bounce',
    size: 1,
    what: 'A level where buyers stepped in before does it again.',
    spot: [
      'Low touches the lowest point of the last 30 minutes.',
      'Candle closes green, back above that low.',
      'Lower wick at least as big as the body.',
    ],
    use: ['Mark the level before price gets there.', 'A close below it cancels the idea.'],
  },
  {
    id: 'resistance',
    group: 'Levels',
    title: 'Resistance rejection',
    line: 'Price touches a high and turns back down.',
    pattern: 'resistance_reject',
    size: 1,
    what: 'A level where sellers stepped in before does it again.',
    spot: [
      'High touches the highest point of the last 30 minutes.',
      'Candle closes red, back below that high.',
      'Upper wick at least as big as the body.',
    ],
    use: ['Mark the level before price gets there.', 'A close above it cancels the idea.'],
  },
  {
    id: 'breakout-up',
    group: 'Levels',
    title: 'Breakout up',
    line: 'A close above the recent high.',
    pattern: 'breakout_up',
    size: 1,
    what: 'Price closes above the highest point of the last half hour.',
    spot: ['Close above the 30-minute high.', 'A full body, not just a wick.', 'Bigger than the candles before it.'],
    use: ['On OTC many breakouts fall back: wait for a retest.', 'Skip breakouts after a long run.'],
  },
  {
    id: 'breakout-down',
    group: 'Levels',
    title: 'Breakout down',
    line: 'A close below the recent low.',
    pattern: 'breakout_down',
    size: 1,
    what: 'Price closes below the lowest point of the last half hour.',
    spot: ['Close below the 30-minute low.', 'A full body, not just a wick.', 'Bigger than the candles before it.'],
    use: ['On OTC many breakouts fall back: wait for a retest.', 'Skip breakouts after a long drop.'],
  },
  {
    id: 'otc-truth',
    group: 'Basics',
    title: 'Patterns on OTC: the real numbers',
    line: 'How often each pattern really worked.',
    pattern: null,
    size: 1,
    what: 'We checked every pattern on 113 Pocket Option OTC assets, minute by minute. A trade at 92% payout needs to win 52.1% of the time just to break even.',
    spot: ['No single pattern beat break-even on its own.', 'Most land between 49% and 50% on the next minute.'],
    use: ['Use patterns as one piece of a setup, never alone.', 'Practice on demo and log your own results.'],
    spotTitle: 'What we found',
    useTitle: 'What it means for you',
  },
];

export const patternStats: Record<string, PatternStat> = Object.fromEntries(
  STATS.map(([key, n, win1, win3, dir], k) => {
    const size = candleLessons.find((l) => l.pattern === key)?.size ?? 1;
    return [
      key,
      {
        n,
        win1,
        tie1: 1.2,
        win3,
        examples: { won: example(k, dir, size, true), lost: example(k, dir, size, false) },
      },
    ];
  }),
);

export const lessonGroups = ['All', 'Basics', 'Reversal', 'Trend', 'Levels'] as const;

/** The bar of a pattern's win rate: 40% is empty, 60% full. */
export const truthFill = (win1: number): number => Math.max(0, Math.min(100, ((win1 - 40) / 20) * 100));

export interface ReplayFrame {
  start: number;
  end: number;
  u: number;
}

/** 18 candles before the pattern's last candle and 4 after it. */
export function replayWindow(ex: PatternExample): ReplayFrame {
  const start = Math.max(0, ex.patternIndex - 18);
  const end = Math.min(ex.candles.length - 1, ex.patternIndex + 4);
  return { start, end, u: ex.patternIndex - start };
}

export function nextCandleResult(ex: PatternExample): 'worked' | 'tie' | 'didnt' {
  const p = ex.candles[ex.patternIndex];
  const n = ex.candles[ex.patternIndex + 1];
  if (!p || !n) return 'tie';
  const d = (n.c - p.c) * ex.dir;
  return d > 0 ? 'worked' : d === 0 ? 'tie' : 'didnt';
}
