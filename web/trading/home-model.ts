// What Home shows, as plain functions over the house bots' state, the
// candles, the calendar and the Autotrade day record.
import { moneyText, percentText } from '../shell/format';
import type { Candle } from './candles';
import type { FeedSignal, HouseBotId } from './house-bots';
import type { BotLive } from './house-bots-live';

export const HOME_PAIR_FALLBACK = 'EUR/USD OTC';
export const HOME_MAX_PAIRS = 4;
export const HERO_CANDLES = 32;
export const HERO_TIMEFRAME = '5m';
export const HERO_REFRESH_MS = 20_000;
export const LANDSCAPE_CLOSES = 48;
export const DOT_CHART_HOURS = 16;

/** Up to four distinct pairs: per bot its live signal's pair, its board's last pair, its signal's pair. */
export function homePairs(bots: readonly HouseBotId[], state: Record<string, BotLive | undefined>): string[] {
  const out: string[] = [];
  const add = (p: string | null | undefined) => {
    const pair = p?.trim();
    if (pair && !out.includes(pair) && out.length < HOME_MAX_PAIRS) out.push(pair);
  };
  for (const bot of bots) {
    const s = state[bot];
    if (s?.signal?.phase === 'Signal') add(s.signal.symbol);
    add(s?.board.lastPair);
    add(s?.signal?.symbol);
  }
  return out.length ? out : [HOME_PAIR_FALLBACK];
}

export const pairNavLabel = (pair: string): string => pair.replace(/ OTC$/, '');

/** The signal Home features: a live Signal beats one that is not, then the later opening wins. */
export function featuredSignal(
  bots: readonly HouseBotId[],
  state: Record<string, BotLive | undefined>,
  isLive: (s: FeedSignal) => boolean,
): FeedSignal | null {
  let best: FeedSignal | null = null;
  let bestLive = false;
  for (const bot of bots) {
    const s = state[bot]?.signal;
    if (!s || s.phase === 'Cancelled') continue;
    const live = isLive(s);
    if (!best || (live && !bestLive) || (live === bestLive && s.openedAtMs > best.openedAtMs)) {
      best = s;
      bestLive = live;
    }
  }
  return best;
}

/** A result as Home writes it: "+$12.50", "−$3.00", "$0.00". */
export const homeMoney = (v: number): string => moneyText(v, { sign: true });

/** The hero's change line from the first candle's open to the last close. */
export function heroChange(candles: readonly Candle[]): string {
  if (!candles.length) return 'Loading prices…';
  const open = candles[0][1];
  const close = candles[candles.length - 1][4];
  const pct = open ? ((close - open) / open) * 100 : 0;
  return pct >= 0 ? `▲ +${percentText(pct, 2)} last 2.5 h` : `▼ ${percentText(pct, 2)} last 2.5 h`;
}

/** The last close split so that its last two digits can be dimmed. */
export function splitPrice(value: number | null, precision: number): { main: string; tail: string } {
  if (value === null || !Number.isFinite(value)) return { main: '—', tail: '' };
  const text = value.toFixed(precision);
  return precision >= 2 ? { main: text.slice(0, -2), tail: text.slice(-2) } : { main: text, tail: '' };
}

/** Six price levels from the highest high down to the lowest low. */
export function priceScale(candles: readonly Candle[], precision: number): string[] {
  if (!candles.length) return [];
  const hi = Math.max(...candles.map((c) => c[2]));
  const lo = Math.min(...candles.map((c) => c[3]));
  return Array.from({ length: 6 }, (_, i) => (hi - ((hi - lo) * i) / 5).toFixed(precision));
}

/** A bot's timing shortened for a tile ("5 minute" → "5 min"). */
export const shortTiming = (timing: string): string => timing.replace(' minute', ' min');

export interface WeekBar {
  label: string;
  key: string;
  result: number | null;
  height: number;
  title: string;
}

const WEEK_LABELS = ['M', 'T', 'W', 'T', 'F', 'S', 'S'];

/** The local day keys of the week (Monday first) holding the given day. */
export function weekKeys(day: Date, keyOf: (d: Date) => string): string[] {
  const monday = new Date(day.getFullYear(), day.getMonth(), day.getDate() - ((day.getDay() + 6) % 7));
  return WEEK_LABELS.map((_, i) => keyOf(new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + i)));
}

/** The week's seven bars, or null when no day of the week is logged. */
export function weekBars(keys: readonly string[], resultOf: (key: string) => number | null): WeekBar[] | null {
  const results = keys.map(resultOf);
  if (results.every((r) => r === null)) return null;
  const largest = Math.max(...results.map((r) => Math.abs(r ?? 0)));
  return keys.map((key, i) => {
    const r = results[i];
    return {
      label: WEEK_LABELS[i],
      key,
      result: r,
      height: r === null ? 6 : 12 + (largest > 0 ? (88 * Math.abs(r)) / largest : 0),
      title: r === null ? `${key}: not logged` : `${key}: ${homeMoney(r)}`,
    };
  });
}

/** Per hour of the last 16, how often the day's result curve changed (oldest hour first). */
export function curveActivity(curve: readonly { at: number; pnl: number }[], now: number): number[] {
  const hour = 3_600_000;
  const counts = Array.from({ length: DOT_CHART_HOURS }, () => 0);
  const start = now - DOT_CHART_HOURS * hour;
  let last: number | null = null;
  for (const point of curve) {
    const changed = last === null || point.pnl !== last;
    last = point.pnl;
    if (!changed || point.at < start || point.at > now) continue;
    const i = Math.min(DOT_CHART_HOURS - 1, Math.floor((point.at - start) / hour));
    counts[i] += 1;
  }
  return counts;
}

/** The dotted landscape: a grid of characters, denser below the price line, from the last closes. */
export function dottedLandscape(closes: readonly number[], cols: number, rows: number): string[] {
  const data = closes.slice(-LANDSCAPE_CLOSES);
  if (data.length < 2 || cols < 2 || rows < 2) return [];
  const hi = Math.max(...data);
  const lo = Math.min(...data);
  const span = hi - lo || 1;
  const heightAt = (x: number) => {
    const f = (x / (cols - 1)) * (data.length - 1);
    const i = Math.floor(f);
    const v = data[i] + (data[Math.min(data.length - 1, i + 1)] - data[i]) * (f - i);
    return Math.round(((v - lo) / span) * (rows - 2)) + 1;
  };
  const heights = Array.from({ length: cols }, (_, x) => heightAt(x));
  const lines: string[] = [];
  for (let r = rows - 1; r >= 0; r--) {
    let line = '';
    for (let x = 0; x < cols; x++) {
      const h = heights[x];
      const depth = h - r;
      line += depth === 0 ? '•' : depth > 0 ? (depth < 3 ? ':' : (x + r) % 2 ? '.' : ' ') : ' ';
    }
    lines.push(line);
  }
  return lines;
}
