// Own rules (conditions and candle patterns): the indicator catalogue, ready
// sets, normalising, plain-words descriptions and checks.
import type { CandlePattern, Condition, OwnRules } from './catalogue';

export type Comparison = { id: string; wording: string };
export type Role = 'direction' | 'filter';

export interface Indicator {
  id: string;
  label: string;
  group: 'Oscillators' | 'Trend' | 'Bands' | 'Candles' | 'Volatility';
  ops: readonly Comparison[];
  periodField: string | null;
  period2Field: string | null;
  valueField: string | null;
  defaults: { op: string; period: number; period2: number; value: number };
  role: Role;
}

const FOUR: readonly Comparison[] = [
  { id: 'below', wording: 'is below' },
  { id: 'above', wording: 'is above' },
  { id: 'cross_up', wording: 'crosses up through' },
  { id: 'cross_down', wording: 'crosses down through' },
];

const ind = (
  id: string,
  label: string,
  group: Indicator['group'],
  ops: readonly Comparison[],
  periodField: string | null,
  valueField: string | null,
  op: string,
  period: number,
  value: number,
  role: Role = 'direction',
  period2Field: string | null = null,
  period2 = 21,
): Indicator => ({
  id,
  label,
  group,
  ops,
  periodField,
  period2Field,
  valueField,
  defaults: { op, period, period2, value },
  role,
});

export const INDICATORS: readonly Indicator[] = [
  ind('rsi', 'RSI', 'Oscillators', FOUR, 'Length', 'Level', 'cross_up', 14, 30),
  ind('rsiw', 'RSI (smoothed)', 'Oscillators', FOUR, 'Length', 'Level', 'below', 7, 10),
  ind('stoch', 'Stochastic %K', 'Oscillators', FOUR, 'Length', 'Level', 'below', 14, 20),
  ind('williams', 'Williams %R', 'Oscillators', FOUR, 'Length', 'Level', 'below', 14, -80),
  ind('cci', 'CCI', 'Oscillators', FOUR, 'Length', 'Level', 'below', 20, -100),
  ind('zscore', 'Price stretch (z-score)', 'Oscillators', FOUR, 'Window', 'Level', 'below', 40, -2),
  ind('macd', 'MACD histogram', 'Trend', FOUR, null, 'Level', 'cross_up', 12, 0, 'direction', null, 26),
  ind(
    'ema_cross',
    'EMA fast vs slow',
    'Trend',
    [
      { id: 'above', wording: 'fast is above slow' },
      { id: 'cross', wording: 'fast crosses above slow' },
    ],
    'Fast',
    null,
    'cross',
    9,
    0,
    'direction',
    'Slow',
  ),
  ind(
    'price_ema',
    'Price vs EMA',
    'Trend',
    [
      { id: 'above', wording: 'is above' },
      { id: 'below', wording: 'is below' },
    ],
    'EMA length',
    null,
    'above',
    50,
    0,
  ),
  ind(
    'bb',
    'Bollinger bands',
    'Bands',
    [
      { id: 'below_lower', wording: 'closes below the lower band' },
      { id: 'above_upper', wording: 'closes above the upper band' },
    ],
    'Length',
    'Width (σ)',
    'below_lower',
    20,
    2,
  ),
  ind(
    'candle',
    'Candle colour',
    'Candles',
    [
      { id: 'green', wording: 'is green' },
      { id: 'red', wording: 'is red' },
    ],
    null,
    null,
    'green',
    1,
    0,
  ),
  ind(
    'streak',
    'Candles in a row',
    'Candles',
    [
      { id: 'red', wording: 'red in a row' },
      { id: 'green', wording: 'green in a row' },
    ],
    'How many',
    null,
    'red',
    3,
    0,
  ),
  ind('wick', 'Rejection wick', 'Candles', [{ id: 'lower', wording: 'long lower wick' }], null, null, 'lower', 1, 0),
  ind(
    'engulfing',
    'Engulfing candle',
    'Candles',
    [{ id: 'bull', wording: 'bullish engulfing' }],
    null,
    null,
    'bull',
    1,
    0,
  ),
  ind(
    'body',
    'Candle body size',
    'Candles',
    [
      { id: 'above', wording: 'body is at least' },
      { id: 'below', wording: 'body is at most' },
    ],
    null,
    '% of range',
    'above',
    1,
    60,
    'filter',
  ),
  ind('doji', 'Doji (tiny body)', 'Candles', [{ id: 'is', wording: 'is a doji' }], null, null, 'is', 1, 0, 'filter'),
  ind(
    'atr_range',
    'Big candle vs ATR',
    'Volatility',
    [{ id: 'above', wording: 'range is at least' }],
    'ATR length',
    '× ATR',
    'above',
    14,
    1.2,
    'filter',
  ),
  ind(
    'vol_rank',
    'Movement rank',
    'Volatility',
    [
      { id: 'above', wording: 'is at least' },
      { id: 'below', wording: 'is at most' },
    ],
    'Look back',
    'Rank 0-100',
    'above',
    60,
    50,
    'filter',
  ),
];

export const indicatorById = (id: string): Indicator => INDICATORS.find((i) => i.id === id) ?? INDICATORS[0];

export function newCondition(id: string, patch: Partial<Condition> = {}): Condition {
  const row = indicatorById(id);
  return { ind: row.id, ...row.defaults, ...patch };
}

export interface ReadyRuleSet {
  id: string;
  name: string;
  blurb: string;
  rules: OwnRules;
}

const ready = (id: string, name: string, blurb: string, conditions: Condition[]): ReadyRuleSet => ({
  id,
  name,
  blurb,
  rules: { enabled: true, sides: 'both', conditions },
});

export const READY_RULE_SETS: readonly ReadyRuleSet[] = [
  ready('rsi-bounce', 'RSI bounce', 'RSI leaves oversold on a green candle.', [
    newCondition('rsi'),
    newCondition('candle'),
  ]),
  ready('band-fade', 'Band fade', 'Close outside Bollinger with a rejection wick.', [
    newCondition('bb'),
    newCondition('wick'),
  ]),
  ready('trend-pullback', 'Trend pullback', 'Above EMA 50, then a red run ends green.', [
    newCondition('price_ema'),
    newCondition('streak', { period: 2 }),
    newCondition('candle'),
  ]),
  ready('ema-cross', 'EMA cross', 'Fast EMA crosses the slow one, MACD agrees.', [
    newCondition('ema_cross'),
    newCondition('macd', { op: 'above' }),
  ]),
];

const p = (seq: string, side: 'call' | 'put'): CandlePattern => ({ seq, side });
export const READY_PATTERN_SETS = [
  {
    id: 'follow',
    name: 'Follow the candle',
    blurb: 'Green closes → CALL. Red closes → PUT.',
    patterns: [p('g', 'call'), p('r', 'put')],
  },
  {
    id: 'fade3',
    name: 'Fade 3 in a row',
    blurb: '3 reds → CALL. 3 greens → PUT.',
    patterns: [p('rrr', 'call'), p('ggg', 'put')],
  },
  {
    id: 'ride2',
    name: 'Ride 2 in a row',
    blurb: '2 greens → CALL. 2 reds → PUT.',
    patterns: [p('gg', 'call'), p('rr', 'put')],
  },
  {
    id: 'flip',
    name: 'Catch the flip',
    blurb: 'Red then green → CALL. Green then red → PUT.',
    patterns: [p('rg', 'call'), p('gr', 'put')],
  },
] as const;

export const MAX_CONDITIONS = 12;
export const MAX_PATTERNS = 12;
export const MAX_PATTERN_CANDLES = 8;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normalizeCondition(raw: unknown): Condition | null {
  if (!isObject(raw) || typeof raw.ind !== 'string') return null;
  const row = INDICATORS.find((i) => i.id === raw.ind);
  if (!row) return null;
  const op = typeof raw.op === 'string' && row.ops.some((o) => o.id === raw.op) ? raw.op : row.defaults.op;
  return {
    ind: row.id,
    op,
    period: clamp(Math.round(finite(raw.period) ? raw.period : 14), 2, 200),
    period2: clamp(Math.round(finite(raw.period2) ? raw.period2 : 21), 2, 300),
    value: finite(raw.value) ? raw.value : 0,
  };
}

export function normalizePattern(raw: unknown): CandlePattern | null {
  if (!isObject(raw)) return null;
  const seq =
    (typeof raw.seq === 'string' ? raw.seq.toLowerCase().replace(/[^grx]/g, '') : '').slice(0, MAX_PATTERN_CANDLES) ||
    'g';
  const side = raw.side === 'put' ? 'put' : 'call';
  const out: CandlePattern = { seq, side };
  if (typeof raw.size === 'string') {
    const size = raw.size
      .toLowerCase()
      .replace(/[^abs]/g, 'a')
      .padEnd(seq.length, 'a')
      .slice(0, seq.length);
    if (/[bs]/.test(size)) out.size = size;
  }
  return out;
}

const conditionList = (raw: unknown): Condition[] =>
  (Array.isArray(raw) ? raw : [])
    .map(normalizeCondition)
    .filter((c): c is Condition => c !== null)
    .slice(0, MAX_CONDITIONS);

export function normalizeOwnRules(raw: unknown): OwnRules {
  const r = isObject(raw) ? raw : {};
  const out: OwnRules = {
    enabled: r.enabled === undefined ? true : r.enabled === true,
    sides: r.sides === 'call' || r.sides === 'put' ? r.sides : 'both',
    conditions: conditionList(r.conditions),
  };
  if (r.mode === 'patterns') {
    out.mode = 'patterns';
    out.patterns = (Array.isArray(r.patterns) ? r.patterns : [])
      .map(normalizePattern)
      .filter((x): x is CandlePattern => x !== null)
      .slice(0, MAX_PATTERNS);
    out.filters = conditionList(r.filters);
    out.bigAt = clamp(finite(r.bigAt) ? r.bigAt : 1.5, 1, 5);
    out.smallAt = clamp(finite(r.smallAt) ? r.smallAt : 0.6, 0.05, 1);
  }
  return out;
}

// ── Plain words ────────────────────────────────────────────────────────────

const numText = (v: number) => (Number.isInteger(v) ? String(v) : String(Math.round(v * 100) / 100));

const MIDDLE: Record<string, number> = { rsi: 50, rsiw: 50, stoch: 50, williams: -50, cci: 0, zscore: 0, macd: 0 };
const MIRROR_OP: Record<string, string> = {
  below: 'above',
  above: 'below',
  cross_up: 'cross_down',
  cross_down: 'cross_up',
};
const swap = <T>(put: boolean, a: T, b: T) => (put ? b : a);

export function describeCondition(c: Condition, side: 'call' | 'put'): string {
  const row = indicatorById(c.ind);
  const put = side === 'put';
  const wording = (op: string) => row.ops.find((o) => o.id === op)?.wording ?? row.ops[0].wording;
  if (c.ind in MIDDLE) {
    const level = put ? 2 * MIDDLE[c.ind] - c.value : c.value;
    const op = put ? (MIRROR_OP[c.op] ?? c.op) : c.op;
    const name = c.ind === 'macd' ? row.label : `${row.label}(${c.period})`;
    return `${name} ${FOUR.find((o) => o.id === op)?.wording ?? wording(op)} ${numText(level)}`;
  }
  switch (c.ind) {
    case 'ema_cross': {
      const verb = c.op === 'cross' ? swap(put, 'crosses above', 'crosses below') : swap(put, 'is above', 'is below');
      return `EMA ${Math.min(c.period, c.period2)} ${verb} EMA ${Math.max(c.period, c.period2)}`;
    }
    case 'price_ema':
      return `price is ${(c.op === 'below') !== put ? 'below' : 'above'} EMA ${c.period}`;
    case 'bb':
      return `price closes ${(c.op === 'above_upper') !== put ? 'above the upper' : 'below the lower'} Bollinger band (${c.period}, ${numText(c.value || 2)}σ)`;
    case 'candle':
      return `the candle is ${(c.op === 'red') !== put ? 'red' : 'green'}`;
    case 'streak':
      return `${c.period} ${(c.op === 'green') !== put ? 'green' : 'red'} candles in a row`;
    case 'wick':
      return put ? 'a long upper wick (rejected highs)' : 'a long lower wick (rejected lows)';
    case 'engulfing':
      return put ? 'a bearish engulfing candle' : 'a bullish engulfing candle';
    case 'body':
      return `candle body ${wording(c.op)} ${numText(c.value)}% of its range`;
    case 'doji':
      return 'the candle is a doji';
    case 'atr_range':
      return `candle range is at least ${numText(c.value || 1)}× ATR(${c.period})`;
    default:
      return `movement rank ${wording(c.op)} ${numText(c.value)}`;
  }
}

const COLOUR: Record<string, string> = { g: 'green', r: 'red', x: 'any' };
const SIZE: Record<string, string> = { b: 'big', s: 'small' };

function candleWords(colour: string, size: string): string {
  const sizeWord = SIZE[size];
  if (!sizeWord) return COLOUR[colour];
  return colour === 'x' ? `${sizeWord} (any colour)` : `${sizeWord} ${COLOUR[colour]}`;
}

export function describePattern(pattern: CandlePattern): string {
  const size = pattern.size ?? '';
  const words = [...pattern.seq].map((c, i) => candleWords(c, size[i] ?? 'a')).join(' → ');
  return pattern.seq.length === 1
    ? `the last candle is ${words}`
    : `the last ${pattern.seq.length} candles are ${words}`;
}

export interface RuleSentences {
  call: string | null;
  put: string | null;
}

export function describeRules(rules: { custom?: OwnRules } | null | undefined): RuleSentences {
  const own = rules?.custom;
  if (!own) return { call: null, put: null };
  if (own.mode === 'patterns') {
    const patterns = (own.patterns ?? []).map(normalizePattern).filter((x): x is CandlePattern => x !== null);
    const filters = (own.filters ?? []).map(normalizeCondition).filter((x): x is Condition => x !== null);
    const side = (s: 'call' | 'put') => {
      const mine = patterns.filter((x) => x.side === s);
      if (mine.length === 0) return null;
      const text = mine.map(describePattern).join(', or ');
      return filters.length ? `${text}, only if ${filters.map((f) => describeCondition(f, s)).join(' and ')}` : text;
    };
    return { call: side('call'), put: side('put') };
  }
  const conditions = own.conditions ?? [];
  if (conditions.length === 0) return { call: null, put: null };
  const side = (s: 'call' | 'put') =>
    own.sides === 'both' || own.sides === s ? conditions.map((c) => describeCondition(c, s)).join(', and ') : null;
  return { call: side('call'), put: side('put') };
}

// ── Checks ─────────────────────────────────────────────────────────────────

/** The first reason the patterns cannot trade, or null when they can. */
export function validatePatterns(patterns: readonly CandlePattern[] | null | undefined): string | null {
  const list = (patterns ?? []).map(normalizePattern).filter((x): x is CandlePattern => x !== null);
  if (list.length === 0) return 'Add at least one candle pattern.';
  for (let i = 0; i < list.length; i++) {
    if (!/[gr]/.test(list[i].seq) && !list[i].size) {
      return `Pattern ${i + 1} is all "any": set at least one candle to green, red, big or small.`;
    }
  }
  for (let a = 0; a < list.length; a++) {
    for (let b = a + 1; b < list.length; b++) {
      const x = list[a];
      const y = list[b];
      if (x.seq === y.seq && (x.size ?? '') === (y.size ?? '') && x.side !== y.side) {
        return `Patterns ${a + 1} and ${b + 1} are the same candles with opposite directions, so neither can trade.`;
      }
    }
  }
  return null;
}

/** The first reason the own rules cannot trade, or null when they can. */
export function validateRules(rules: { custom?: OwnRules } | null | undefined): string | null {
  const own = rules?.custom;
  if (own?.mode === 'patterns') return validatePatterns(own.patterns);
  const conditions = own?.conditions ?? [];
  if (conditions.length === 0) return 'Add at least one condition.';
  if (!conditions.some((c) => INDICATORS.some((i) => i.id === c.ind && i.role === 'direction'))) {
    return 'Add a condition that picks a direction (RSI, EMA, candle colour…). Doji, body size and movement rank only filter.';
  }
  return null;
}
