// Plain helpers behind the back-test dialog and report: number texts, the
// equity curve's scale, and the recipe a share card shows.
import { MAX_RECIPE_LADDER, MAX_RECIPE_STRATEGIES, type ShareRecipe } from '../share-data';
import type { StudioBot } from './bot';
import { presetById } from './catalogue';
import { describeRules } from './rules';

export const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
export const signed = (v: number, places: number) => `${v > 0 ? '+' : v < 0 ? '−' : ''}${Math.abs(v).toFixed(places)}`;
export const windowText = (w: string) => w.replace('d', ' days');

/** The grid step for a value range: about four lines, on 1, 2, 5 or 10 times a power of ten. */
export function tickStep(range: number): number {
  const t = range / 4;
  const n = t === 0 ? 1 : 10 ** Math.floor(Math.log10(t));
  const r = t / n;
  return n * (r >= 5 ? 10 : r >= 2 ? 5 : r >= 1 ? 2 : 1);
}

export interface CurveScale {
  points: [number, number][];
  byTime: boolean;
  min: number;
  max: number;
  step: number;
  drop: { from: number; to: number; size: number } | null;
  peak: number;
}

/** A start point at 0, the range snapped to the grid, and the worst fall. */
export function curveScale(given: readonly (readonly [number, number])[]): CurveScale | null {
  if (given.length < 2) return null;
  const points: [number, number][] = [[given[0][0], 0], ...given.map(([t, v]) => [t, v] as [number, number])];
  const values = points.map((p) => p[1]);
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  const step = tickStep(hi - lo);
  let runMax = 0;
  let runMaxAt = 0;
  let drop: CurveScale['drop'] = null;
  points.forEach(([, v], i) => {
    if (v > runMax) {
      runMax = v;
      runMaxAt = i;
    }
    if (runMax - v > (drop?.size ?? 0)) drop = { from: runMaxAt, to: i, size: runMax - v };
  });
  return {
    points,
    byTime: points[points.length - 1][0] - points[0][0] > 60_000,
    min: Math.floor(lo / step) * step,
    max: Math.ceil(hi / step) * step || step,
    step,
    drop,
    peak: hi,
  };
}

export function shareRecipeOf(bot: StudioBot): ShareRecipe {
  const list = bot.strategies?.length ? bot.strategies : [{ id: bot.style || 'mean-revert', rules: bot.rules }];
  const strategies = list.slice(0, MAX_RECIPE_STRATEGIES).map((s) => {
    const entry: ShareRecipe['strategies'][number] = { name: presetById(s.id).name, tf: s.tf || bot.timeframe || '' };
    if (s.id === 'custom') {
      const words = describeRules(s.rules);
      const detail = words.call ? `CALL when ${words.call}` : words.put ? `PUT when ${words.put}` : '';
      if (detail) entry.detail = detail.slice(0, 160);
    }
    return entry;
  });
  // A bot may have more steps than a card shows: the card keeps the first ones.
  const ladder = (bot.martingale?.length ? bot.martingale : [1, 2, 4, 10, 20])
    .slice(0, bot.maxAttempts || 5)
    .slice(0, MAX_RECIPE_LADDER);
  return {
    strategies,
    mode: bot.strategyMode === 'all' ? 'all' : 'any',
    timeframe: bot.timeframe,
    expiry: bot.expiry,
    ladder,
  };
}

export interface PairRow {
  pair: string;
  chains: number;
  net: number;
}

/** The first four rows as best pairs; with more than four, the last three (worst first) as worst pairs. */
export function pairLists(rows: readonly PairRow[]): { best: PairRow[]; worst: PairRow[] } {
  return { best: rows.slice(0, 4), worst: rows.length > 4 ? rows.slice(-3).reverse() : [] };
}
