// The figures a share card shows, built from a back-test scorecard or read
// back from a stored card. Plain data; no drawing here.

export interface ShareStrategy {
  name: string;
  tf: string;
  detail?: string;
}

export interface ShareRecipe {
  strategies: ShareStrategy[];
  mode: 'all' | 'any';
  timeframe: string;
  expiry: string;
  ladder: number[];
}

export interface ShareCardData {
  botName: string;
  owner: string;
  window: string;
  payout: number;
  net: number;
  roi: number;
  drop: number;
  signals: number;
  perDay: number | null;
  winRate: number;
  breakeven: number;
  equity: number[];
  caption: string;
  recipe?: ShareRecipe;
}

/** The back-test scorecard fields a card reads. */
export interface ShareScorecard {
  windowLabel?: unknown;
  payoutUsed?: unknown;
  netUnits?: unknown;
  roi?: unknown;
  maxDrawdownUnits?: unknown;
  chains?: unknown;
  trades?: unknown;
  perDay?: unknown;
  tradeWinRate?: unknown;
  breakevenWinRate?: unknown;
  equity?: unknown;
}

export const MAX_EQUITY_POINTS = 80;
export const MAX_RECIPE_STRATEGIES = 8;
export const MAX_RECIPE_LADDER = 8;

const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const round = (v: number, places: number): number => {
  const f = 10 ** places;
  return Math.round(v * f) / f;
};
const text = (v: unknown, max: number, fallback = ''): string => (typeof v === 'string' ? v : fallback).slice(0, max);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** At most 80 points: point k of 80 is taken at index round(k × (n − 1) ÷ 79). */
export function resampleEquity(values: readonly number[]): number[] {
  if (values.length <= MAX_EQUITY_POINTS) return [...values];
  const last = values.length - 1;
  return Array.from({ length: MAX_EQUITY_POINTS }, (_, k) => values[Math.round((k * last) / (MAX_EQUITY_POINTS - 1))]);
}

export function buildShareCardData(
  botName: string,
  windowKey: string,
  scorecard: ShareScorecard,
  owner: string,
): ShareCardData {
  const perDay = num(scorecard.perDay);
  const points = Array.isArray(scorecard.equity) ? scorecard.equity : [];
  const equity = resampleEquity(points.map((p) => num(Array.isArray(p) ? p[1] : undefined))).map((v) => round(v, 3));
  const windowLabel = typeof scorecard.windowLabel === 'string' && scorecard.windowLabel ? scorecard.windowLabel : '';
  // A figure that is missing or not a number reads as its default, so no card shows "0% payout".
  const breakeven = num(scorecard.breakevenWinRate, 52);
  const chains = num(scorecard.chains);
  return {
    botName: (botName || 'Untitled bot').slice(0, 40),
    owner: (owner || '').slice(0, 32),
    window: windowLabel || windowKey.replace('d', ' days'),
    payout: num(scorecard.payoutUsed, 92),
    net: round(num(scorecard.netUnits), 2),
    roi: round(num(scorecard.roi), 1),
    drop: round(num(scorecard.maxDrawdownUnits), 2),
    signals: chains || num(scorecard.trades),
    perDay: perDay ? round(perDay, 1) : null,
    winRate: round(num(scorecard.tradeWinRate), 1),
    breakeven: round(breakeven, 1),
    equity,
    caption: '',
  };
}

/**
 * A recipe within the card's limits, or none. Ladders longer than a card
 * shows keep their first steps: the builder allows more than a card holds.
 */
export function sanitizeShareRecipe(raw: unknown): ShareRecipe | undefined {
  if (!isObject(raw) || !Array.isArray(raw.strategies)) return undefined;
  const strategies: ShareStrategy[] = [];
  for (const s of raw.strategies) {
    if (!isObject(s) || typeof s.name !== 'string' || !s.name) continue;
    if (s.name.length > 40 || typeof s.tf !== 'string' || s.tf.length > 6) return undefined;
    if (s.detail !== undefined && (typeof s.detail !== 'string' || s.detail.length > 160)) return undefined;
    strategies.push(s.detail === undefined ? { name: s.name, tf: s.tf } : { name: s.name, tf: s.tf, detail: s.detail });
  }
  if (strategies.length < 1 || strategies.length > MAX_RECIPE_STRATEGIES) return undefined;
  if (raw.mode !== 'all' && raw.mode !== 'any') return undefined;
  if (typeof raw.timeframe !== 'string' || raw.timeframe.length > 6) return undefined;
  if (typeof raw.expiry !== 'string' || raw.expiry.length > 6) return undefined;
  if (!Array.isArray(raw.ladder)) return undefined;
  const ladder = raw.ladder.slice(0, MAX_RECIPE_LADDER);
  if (!ladder.every((v): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0)) return undefined;
  return { strategies, mode: raw.mode, timeframe: raw.timeframe, expiry: raw.expiry, ladder };
}

/** A stored card's data made safe to draw; none when it is not an object. */
export function sanitizeShareCardData(raw: unknown): ShareCardData | undefined {
  if (!isObject(raw)) return undefined;
  const data: ShareCardData = {
    botName: text(raw.botName, 40, 'Bot'),
    owner: text(raw.owner, 32),
    window: text(raw.window, 24),
    payout: num(raw.payout, 92),
    net: num(raw.net),
    roi: num(raw.roi),
    drop: num(raw.drop),
    signals: num(raw.signals),
    perDay: raw.perDay === undefined || raw.perDay === null ? null : num(raw.perDay),
    winRate: num(raw.winRate),
    breakeven: num(raw.breakeven, 52),
    equity: Array.isArray(raw.equity) ? raw.equity.slice(0, MAX_EQUITY_POINTS).map(num) : [],
    caption: text(raw.caption, 80),
  };
  const recipe = sanitizeShareRecipe(raw.recipe);
  if (recipe) data.recipe = recipe;
  return data;
}
