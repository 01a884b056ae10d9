// The Studio's strategy catalogue: filter settings, ready strategies, candle
// patterns, own-rule conditions, expiries and timeframes, with the operations
// that describe and check a bot's rules. Plain data and functions.

export type Family = 'Fade' | 'Candle' | 'Trend' | 'Momentum' | 'Range' | 'Custom';
export type Fame = 'famous' | 'solid' | 'niche';

export interface FilterSettings {
  zScore: number;
  rsiLeave: boolean;
  rsiLo: number;
  rsiHi: number;
  rejectionWick: boolean;
  volRankMin: number;
  useBb: boolean;
  bbPeriod: number;
  bbDev: number;
  useEma: boolean;
  emaFast: number;
  emaSlow: number;
  useStoch: boolean;
  stochLo: number;
  stochHi: number;
  useMacd: boolean;
  useCci: boolean;
  cciLo: number;
  cciHi: number;
  useWilliams: boolean;
  willLo: number;
  willHi: number;
  useAtr: boolean;
  usePinbar: boolean;
  useEngulfing: boolean;
  useDoji: boolean;
  useStar: boolean;
  useRsiDiv: boolean;
  useDouble: boolean;
  useVwap: boolean;
  useHeikin: boolean;
}

export const DEFAULT_FILTERS: Readonly<FilterSettings> = Object.freeze({
  zScore: 0,
  rsiLeave: false,
  rsiLo: 30,
  rsiHi: 70,
  rejectionWick: false,
  volRankMin: 0,
  useBb: false,
  bbPeriod: 20,
  bbDev: 2,
  useEma: false,
  emaFast: 12,
  emaSlow: 26,
  useStoch: false,
  stochLo: 20,
  stochHi: 80,
  useMacd: false,
  useCci: false,
  cciLo: -100,
  cciHi: 100,
  useWilliams: false,
  willLo: -80,
  willHi: -20,
  useAtr: false,
  usePinbar: false,
  useEngulfing: false,
  useDoji: false,
  useStar: false,
  useRsiDiv: false,
  useDouble: false,
  useVwap: false,
  useHeikin: false,
});

export interface FilterStrength {
  id: 'strict' | 'balanced' | 'loose';
  label: string;
  blurb: string;
  settings: Partial<FilterSettings>;
}

export const FILTER_STRENGTHS: readonly FilterStrength[] = [
  {
    id: 'strict',
    label: 'Strict',
    blurb: 'Fewer entries. Higher bar on stretch, RSI, wick, and volume.',
    settings: { zScore: 2, rsiLeave: true, rsiLo: 32, rsiHi: 68, rejectionWick: true, volRankMin: 40 },
  },
  {
    id: 'balanced',
    label: 'Balanced',
    blurb: 'The solid defaults most bots use. A good place to start.',
    settings: { zScore: 1.5, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 25 },
  },
  {
    id: 'loose',
    label: 'Loose',
    blurb: 'More tries. Lighter filters — expect more noise.',
    settings: { zScore: 1.2, rsiLeave: true, rsiLo: 38, rsiHi: 62, rejectionWick: false, volRankMin: 15 },
  },
];

/** Own rules: a bot's hand-written conditions or candle patterns. */
export interface Condition {
  ind: string;
  op: string;
  period: number;
  period2: number;
  value: number;
}

export interface CandlePattern {
  seq: string;
  side: 'call' | 'put';
  size?: string;
}

export interface OwnRules {
  enabled: boolean;
  sides: 'call' | 'put' | 'both';
  conditions: Condition[];
  mode?: 'patterns';
  patterns?: CandlePattern[];
  filters?: Condition[];
  bigAt?: number;
  smallAt?: number;
}

export type StrategyRules = FilterSettings & { custom?: OwnRules };

export interface Preset {
  id: string;
  name: string;
  family: Family;
  fame: Fame;
  visual: string;
  blurb: string;
  explain: string;
  useWhen: string;
  defaults: Partial<FilterSettings>;
}

type Row = [string, string, Family, Fame, Partial<FilterSettings>];

// prettier-ignore
const ROWS: readonly Row[] = [
  ['mean-revert', 'Mean reversion', 'Fade', 'famous', { zScore: 1.5, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 25 }],
  ['bollinger', 'Bollinger bounce', 'Fade', 'famous', { zScore: 0, rsiLeave: true, rsiLo: 30, rsiHi: 70, useBb: true, bbPeriod: 20, bbDev: 2 }],
  ['rsi-extreme', 'RSI extreme', 'Fade', 'famous', { rsiLeave: true, rsiLo: 30, rsiHi: 70 }],
  ['fade', 'Spike fade', 'Fade', 'famous', { zScore: 1.8, rsiLeave: true, rsiLo: 30, rsiHi: 70, rejectionWick: true, volRankMin: 35 }],
  ['vwap', 'VWAP revert', 'Fade', 'famous', { zScore: 1.8, rsiLeave: true, rsiLo: 32, rsiHi: 68, rejectionWick: true, volRankMin: 30, useVwap: true }],
  ['keltner-fade', 'Keltner fade', 'Fade', 'solid', { zScore: 1.4, rsiLeave: true, rsiLo: 32, rsiHi: 68, rejectionWick: true, useAtr: true, volRankMin: 20 }],
  ['rsi-div', 'RSI divergence', 'Fade', 'famous', { zScore: 1.2, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, useRsiDiv: true, volRankMin: 25 }],
  ['cci-revert', 'CCI extreme', 'Fade', 'solid', { rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, useCci: true, cciLo: -100, cciHi: 100, volRankMin: 20 }],
  ['williams', 'Williams %R', 'Fade', 'solid', { rejectionWick: true, useWilliams: true, willLo: -80, willHi: -20, volRankMin: 15 }],
  ['fakeout', 'Liquidity grab', 'Fade', 'famous', { zScore: 1.4, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 30 }],
  ['stoch-fade', 'Stochastic fade', 'Fade', 'famous', { rejectionWick: true, useStoch: true, stochLo: 20, stochHi: 80, volRankMin: 20 }],
  ['connors-rsi', 'Connors RSI snap', 'Fade', 'niche', { zScore: 1.3, rsiLeave: true, rsiLo: 20, rsiHi: 80, rejectionWick: true, volRankMin: 30 }],
  ['elder-force', 'Elder force fade', 'Fade', 'niche', { zScore: 1.6, rsiLeave: true, rsiLo: 32, rsiHi: 68, rejectionWick: true, volRankMin: 40 }],
  ['pinbar', 'Pin bar', 'Candle', 'famous', { zScore: 1.2, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, usePinbar: true, volRankMin: 25 }],
  ['engulfing', 'Engulfing', 'Candle', 'famous', { zScore: 1, rsiLeave: true, rsiLo: 35, rsiHi: 65, useEngulfing: true, volRankMin: 20 }],
  ['hammer', 'Hammer / shooting star', 'Candle', 'famous', { zScore: 1, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, usePinbar: true, volRankMin: 20 }],
  ['doji', 'Doji reverse', 'Candle', 'famous', { zScore: 1.5, rsiLeave: true, rsiLo: 35, rsiHi: 65, useDoji: true, volRankMin: 15 }],
  ['morning-star', 'Morning / evening star', 'Candle', 'famous', { zScore: 1, rsiLeave: true, rsiLo: 35, rsiHi: 65, useStar: true, volRankMin: 20 }],
  ['harami', 'Harami reverse', 'Candle', 'solid', { zScore: 1.3, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 20 }],
  ['tweezer', 'Tweezer tops / bottoms', 'Candle', 'solid', { zScore: 1.2, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, useDouble: true, volRankMin: 25 }],
  ['three-soldiers', 'Three soldiers / crows', 'Candle', 'solid', { zScore: 1.1, rsiLeave: true, rsiLo: 40, rsiHi: 60, volRankMin: 30 }],
  ['ema-cross', 'EMA cross', 'Trend', 'famous', { rsiLeave: true, rsiLo: 42, rsiHi: 58, useEma: true, emaFast: 12, emaSlow: 26, volRankMin: 20 }],
  ['macd', 'MACD cross', 'Momentum', 'famous', { rsiLeave: true, rsiLo: 40, rsiHi: 60, useMacd: true, volRankMin: 25 }],
  ['pullback', 'EMA pullback', 'Trend', 'famous', { rsiLeave: true, rsiLo: 40, rsiHi: 60, useEma: true, emaFast: 20, emaSlow: 50, volRankMin: 20 }],
  ['trend-follow', 'Trend follow', 'Trend', 'famous', { zScore: 1, rsiLeave: true, rsiLo: 42, rsiHi: 58, useEma: true, emaFast: 12, emaSlow: 26, volRankMin: 35 }],
  ['supertrend', 'Supertrend ride', 'Trend', 'famous', { rsiLeave: true, rsiLo: 42, rsiHi: 58, useEma: true, useAtr: true, emaFast: 10, emaSlow: 30, volRankMin: 30 }],
  ['ichi', 'Ichimoku pulse', 'Trend', 'famous', { rsiLeave: true, rsiLo: 40, rsiHi: 60, useEma: true, emaFast: 9, emaSlow: 26, volRankMin: 25 }],
  ['adx-trend', 'ADX trend thrust', 'Trend', 'solid', { zScore: 1.2, rsiLeave: true, rsiLo: 45, rsiHi: 55, useEma: true, useAtr: true, volRankMin: 40 }],
  ['parabolic', 'Parabolic step', 'Trend', 'solid', { rsiLeave: true, rsiLo: 42, rsiHi: 58, useEma: true, useAtr: true, emaFast: 8, emaSlow: 21, volRankMin: 25 }],
  ['heikin', 'Heikin Ashi trend', 'Trend', 'famous', { rsiLeave: true, rsiLo: 42, rsiHi: 58, useEma: true, useHeikin: true, emaFast: 8, emaSlow: 21, volRankMin: 20 }],
  ['atr-break', 'ATR expansion', 'Trend', 'solid', { zScore: 1.5, rsiLeave: true, rsiLo: 45, rsiHi: 55, useAtr: true, volRankMin: 45 }],
  ['breakout', 'Donchian breakout', 'Momentum', 'famous', { zScore: 1.2, rsiLeave: true, rsiLo: 45, rsiHi: 55, volRankMin: 40 }],
  ['squeeze', 'TTM squeeze', 'Momentum', 'famous', { rsiLeave: true, rsiLo: 45, rsiHi: 55, useBb: true, bbPeriod: 20, bbDev: 2, volRankMin: 40 }],
  ['impulse', 'Impulse bar', 'Momentum', 'solid', { zScore: 1.3, rsiLeave: true, rsiLo: 42, rsiHi: 58, volRankMin: 35 }],
  ['scalp', 'Scalp snap', 'Momentum', 'solid', { zScore: 1.4, rsiLeave: true, rsiLo: 34, rsiHi: 66, rejectionWick: true, volRankMin: 35 }],
  ['ao-saucer', 'Awesome oscillator', 'Momentum', 'niche', { rsiLeave: true, rsiLo: 40, rsiHi: 60, useMacd: true, volRankMin: 25 }],
  ['vortex', 'Vortex cross', 'Momentum', 'niche', { useEma: true, emaFast: 14, emaSlow: 28, rsiLeave: true, rsiLo: 42, rsiHi: 58, volRankMin: 25 }],
  ['range', 'Range bounce', 'Range', 'famous', { zScore: 1.6, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 20 }],
  ['support-resist', 'S/R bounce', 'Range', 'famous', { zScore: 1, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 20 }],
  ['pivot', 'Floor pivot bounce', 'Range', 'famous', { zScore: 1.4, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, volRankMin: 20 }],
  ['fib-fade', 'Fib pullback', 'Range', 'famous', { zScore: 1.3, rsiLeave: true, rsiLo: 38, rsiHi: 62, rejectionWick: true, useEma: true, volRankMin: 25 }],
  ['double-top', 'Double top / bottom', 'Range', 'famous', { zScore: 1.2, rsiLeave: true, rsiLo: 35, rsiHi: 65, rejectionWick: true, useDouble: true, volRankMin: 25 }],
  ['range-flip', 'Range flip', 'Range', 'solid', { zScore: 1.2, rejectionWick: true, volRankMin: 40 }],
  ['opening-range', 'Opening range break', 'Momentum', 'solid', { zScore: 1.2, rsiLeave: true, rsiLo: 45, rsiHi: 55, volRankMin: 45 }],
  ['inside-bar', 'Inside bar break', 'Momentum', 'solid', { rsiLeave: true, rsiLo: 42, rsiHi: 58, volRankMin: 35, useBb: true }],
  ['nr7', 'NR7 breakout', 'Momentum', 'niche', { useBb: true, bbPeriod: 14, bbDev: 1.8, rsiLeave: true, rsiLo: 45, rsiHi: 55, volRankMin: 40 }],
  ['donchian', 'Donchian breakout', 'Trend', 'famous', { useBb: true, bbPeriod: 20, bbDev: 2, useEma: true, emaFast: 20, emaSlow: 55, volRankMin: 45 }],
  ['golden-cross', 'Golden cross', 'Trend', 'famous', { useEma: true, emaFast: 9, emaSlow: 21, useMacd: true }],
  ['turtle-soup', 'Turtle soup', 'Fade', 'niche', { zScore: 2.2, rejectionWick: true, rsiLeave: true, rsiLo: 28, rsiHi: 72, volRankMin: 50 }],
  ['gap-fade', 'Gap fade', 'Fade', 'solid', { zScore: 1.8, rsiLeave: true, rsiLo: 35, rsiHi: 65, useBb: true, bbPeriod: 14, bbDev: 2 }],
  ['asian-range', 'Asian range', 'Range', 'solid', { useBb: true, bbPeriod: 20, bbDev: 1.6, rsiLeave: true, rsiLo: 40, rsiHi: 60, volRankMin: 25 }],
  ['liquidity-grab', 'Liquidity grab', 'Fade', 'niche', { rejectionWick: true, zScore: 2, usePinbar: true, rsiLeave: true, rsiLo: 30, rsiHi: 70, volRankMin: 55 }],
  ['fvg', 'Fair value gap', 'Momentum', 'niche', { useAtr: true, useEma: true, emaFast: 8, emaSlow: 21, volRankMin: 40 }],
  ['order-block', 'Order block', 'Range', 'niche', { useEma: true, emaFast: 9, emaSlow: 34, rejectionWick: true, usePinbar: true }],
  ['hull-ma', 'Hull MA turn', 'Trend', 'solid', { useEma: true, emaFast: 5, emaSlow: 13, useMacd: true }],
  ['volume-climax', 'Volume climax', 'Fade', 'solid', { volRankMin: 70, rejectionWick: true, zScore: 2.4, rsiLeave: true, rsiLo: 25, rsiHi: 75 }],
  ['trix', 'TRIX pulse', 'Momentum', 'niche', { useMacd: true, useEma: true, emaFast: 12, emaSlow: 26, rsiLeave: true, rsiLo: 40, rsiHi: 60 }],
  ['ultimate-osc', 'Ultimate oscillator', 'Fade', 'niche', { rsiLeave: true, rsiLo: 30, rsiHi: 70, useWilliams: true, willLo: -80, willHi: -20, volRankMin: 35 }],
  ['renko-pulse', 'Brick pulse', 'Trend', 'niche', { useHeikin: true, useEma: true, emaFast: 8, emaSlow: 21, useAtr: true }],
  ['shooting-star', 'Shooting star', 'Candle', 'famous', { usePinbar: true, rejectionWick: true, rsiLeave: true, rsiLo: 40, rsiHi: 70 }],
  ['inside-outside', 'Outside bar', 'Candle', 'solid', { useEngulfing: true, useAtr: true, volRankMin: 40 }],
  ['custom', 'Custom mix', 'Custom', 'niche', { rsiLo: 30, rsiHi: 70 }],
];

// What each family is for, for the rows that carry no texts of their own.
const FAMILY_TEXT: Record<Family, { blurb: string; explain: string; useWhen: string }> = {
  Fade: {
    blurb: 'Bets that an overdone move snaps back.',
    explain: 'Fades a stretched move once its filters agree the push is tiring.',
    useWhen: 'Choppy sessions where moves keep reversing.',
  },
  Candle: {
    blurb: 'Reads the shape of the last candles for a turn.',
    explain: 'Enters on a reversal candle shape confirmed by its filters.',
    useWhen: 'Pairs that respect highs and lows of recent candles.',
  },
  Trend: {
    blurb: 'Rides the direction the market already took.',
    explain: 'Follows the trend when fast and slow averages line up.',
    useWhen: 'Days with clean one way runs.',
  },
  Momentum: {
    blurb: 'Jumps on a burst of movement as it starts.',
    explain: 'Enters in the direction of a fresh push out of a quiet spell.',
    useWhen: 'After quiet stretches that tend to break hard.',
  },
  Range: {
    blurb: 'Trades the bounce between the edges of a range.',
    explain: 'Sells near the top of a range and buys near the bottom.',
    useWhen: 'Sideways sessions with clear edges.',
  },
  Custom: {
    blurb: 'Blank slate. Toggle only what you want.',
    explain: 'No opinion baked in. Build your own filter set.',
    useWhen: 'You already know the setup.',
  },
};

export const PRESETS: readonly Preset[] = ROWS.map(([id, name, family, fame, defaults], i) => {
  const texts =
    i === 0
      ? {
          blurb: 'Price ran too far from average. Bet the snap back.',
          explain: 'Classic fade of an overstretched move with RSI and wick agreement.',
          useWhen: 'Choppy OTC days, not strong one way runs.',
        }
      : FAMILY_TEXT[family];
  return { id, name, family, fame, visual: id, ...texts, defaults };
});

export const OWN_RULES_PRESET: Preset = {
  id: 'custom',
  name: 'Your own rules',
  family: 'Custom',
  fame: 'niche',
  visual: 'custom',
  blurb: 'Conditions you wrote yourself.',
  explain: 'Enters when every condition you wrote is true on a closed candle.',
  useWhen: 'You know exactly what you want to test.',
  defaults: {},
};

export const FAMILY_FILTERS = ['All', 'Fade', 'Trend', 'Range', 'Candle', 'Momentum'] as const;

const FAME_ORDER: Record<Fame, number> = { famous: 0, solid: 1, niche: 2 };

export function presetById(id: string | null | undefined): Preset {
  if (id === 'custom') return OWN_RULES_PRESET;
  return PRESETS.find((p) => p.id === id && p.id !== 'custom') ?? PRESETS[0];
}

export function presetsFor(family: string, fame?: string | null): Preset[] {
  return PRESETS.filter((p) => family === 'All' || p.family === family || p.family === 'Custom')
    .filter((p) => !fame || fame === 'all' || p.fame === fame)
    .sort((a, b) => FAME_ORDER[a.fame] - FAME_ORDER[b.fame] || a.name.localeCompare(b.name));
}

export function presetRules(id: string): StrategyRules {
  return { ...DEFAULT_FILTERS, ...presetById(id).defaults };
}

// ── Expiries, timeframes, pairs ────────────────────────────────────────────

export const EXPIRY_CHOICES: readonly { id: string; hint: string }[] = [
  { id: '30s', hint: 'Very fast. Small moves decide it, so it is close to a coin flip.' },
  { id: '1m', hint: 'Classic. Most OTC strategies are made for this.' },
  { id: '2m', hint: 'A little more room for the move to play out.' },
  { id: '3m', hint: 'Calmer. Fewer fake moves, slower results.' },
  { id: '5m', hint: 'Calm. Good with 3m or 5m charts.' },
  { id: '10m', hint: 'Long. Each trade stays open 10 minutes, so saving steps come slowly.' },
  { id: '15m', hint: 'Longest. Best with 5m or 15m charts and trend strategies.' },
];

export const CHART_TIMEFRAMES = ['5s', '15s', '30s', '1m', '3m', '5m'] as const;
export const CONFIRM_TIMEFRAMES = ['1m', '3m', '5m', '15m'] as const;
export const PAYOUT_FLOORS = [90, 92] as const;
export const TEST_WINDOWS = ['7d', '14d', '30d'] as const;
export const OTC_PAIRS = [
  'EURUSD',
  'GBPUSD',
  'USDJPY',
  'USDCHF',
  'USDCAD',
  'AUDUSD',
  'NZDUSD',
  'EURGBP',
  'EURJPY',
  'GBPJPY',
  'AUDCAD',
  'AUDNZD',
  'AUDCHF',
  'CADCHF',
  'CADJPY',
  'CHFJPY',
  'EURNZD',
  'EURCHF',
  'NZDJPY',
  'USDCNH',
  'XAUUSD',
  'XAGUSD',
  'BTCUSD',
  'ETHUSD',
] as const;

/** "15s", "1.5m", " 2H " → seconds, rounded; anything else is a minute. */
export function timeTextSeconds(text: unknown): number {
  const m = typeof text === 'string' ? /^(\d+(?:\.\d+)?|\.\d+)([smh])$/i.exec(text.trim()) : null;
  if (!m) return 60;
  const unit = { s: 1, m: 60, h: 3600 }[m[2].toLowerCase() as 's' | 'm' | 'h'];
  return Math.round(Number(m[1]) * unit);
}

/** The confirmation timeframes a chart timeframe allows: longer, a whole multiple, at most 20 times. */
export function confirmTimeframes(chart: string): string[] {
  const base = timeTextSeconds(chart);
  return CONFIRM_TIMEFRAMES.filter((tf) => {
    const s = timeTextSeconds(tf);
    return s > base && s % base === 0 && s <= 20 * base;
  });
}

export interface StrategyEntryLike {
  id: string;
  tf?: string;
}

export function strategySummary(
  bot: { strategies?: readonly StrategyEntryLike[]; strategyMode?: string },
  nameOf: (id: string) => string = (id) => presetById(id).name,
): string {
  const list = bot.strategies ?? [];
  if (list.length === 0) return PRESETS[0].name;
  const one = (s: StrategyEntryLike) => (s.tf ? `${nameOf(s.id)} (${s.tf})` : nameOf(s.id));
  if (list.length === 1) return one(list[0]);
  return `${one(list[0])} + ${list.length - 1} more · ${bot.strategyMode === 'all' ? 'all agree' : 'any match'}`;
}
