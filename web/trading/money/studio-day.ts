// A Studio bot's day: its limits and today's tally (kept per bot in local
// storage), and the desk's trade history as the runner matches it.
import { readJson, writeItem } from '../../shell/storage';
import { cents } from './studio-plan';

const LIMITS_KEY = 'qev.studio.limits.';
const DAY_KEY = 'qev.studio.day.';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface DailyLimits {
  stopAfterWipes: number;
  profitTarget: number;
  lossCap: number;
}

export interface DayTally {
  day: string;
  pnl: number;
  wins: number;
  wipes: number;
}

function normalizeLimits(raw: unknown): DailyLimits {
  const r = isObject(raw) ? raw : {};
  const money = (v: unknown) => clamp(Math.round(finite(v) ? v : 0), 0, 1_000_000);
  return {
    stopAfterWipes: clamp(Math.round(finite(r.stopAfterWipes) ? r.stopAfterWipes : 0), 0, 10),
    profitTarget: money(r.profitTarget),
    lossCap: money(r.lossCap),
  };
}

export const readDailyLimits = (key: string) => normalizeLimits(readJson(LIMITS_KEY + key));
export const writeDailyLimits = (key: string, limits: DailyLimits) =>
  void writeItem(LIMITS_KEY + key, JSON.stringify(normalizeLimits(limits)));

export function localDayKey(at: Date = new Date()): string {
  return `${at.getFullYear()}-${at.getMonth() + 1}-${at.getDate()}`;
}

export function readDayTally(key: string, today: string = localDayKey()): DayTally {
  const r = readJson(DAY_KEY + key);
  if (!isObject(r) || r.day !== today) return { day: today, pnl: 0, wins: 0, wipes: 0 };
  const n = (v: unknown) => (finite(v) ? v : 0);
  return { day: today, pnl: n(r.pnl), wins: n(r.wins), wipes: n(r.wipes) };
}

export function recordDayResult(
  key: string,
  result: 'WIN' | 'LOSS' | 'WIPE',
  stake: number,
  payoutFraction: number,
  today: string = localDayKey(),
): DayTally {
  const t = readDayTally(key, today);
  if (result === 'WIN') {
    t.pnl += stake * payoutFraction;
    t.wins += 1;
  } else {
    t.pnl -= stake;
    if (result === 'WIPE') t.wipes += 1;
  }
  t.pnl = cents(t.pnl);
  writeItem(DAY_KEY + key, JSON.stringify(t));
  return t;
}

export function dailyStopText(limits: DailyLimits, tally: DayTally, today: string = localDayKey()): string | null {
  if (tally.day !== today) return null;
  if (limits.stopAfterWipes > 0 && tally.wipes >= limits.stopAfterWipes) {
    return `Daily limit: ${tally.wipes} wipe${tally.wipes === 1 ? '' : 's'} today. New chains resume tomorrow.`;
  }
  if (limits.profitTarget > 0 && tally.pnl >= limits.profitTarget) {
    return `Profit target reached (+$${tally.pnl}). New chains resume tomorrow.`;
  }
  if (limits.lossCap > 0 && tally.pnl <= -limits.lossCap) {
    return `Loss cap reached (−$${Math.abs(tally.pnl)}). New chains resume tomorrow.`;
  }
  return null;
}

// ── Desk history ───────────────────────────────────────────────────────────

export interface DeskTrade {
  id: string;
  result: 'WIN' | 'LOSS' | 'WIPE';
  symbol: string;
  direction: 'BUY' | 'SELL';
  attempt: number;
  openedAtMs: number;
  closedAtMs: number | null;
  openingPrice: number | null;
  closingPrice: number | null;
}

const firstOf = (r: Record<string, unknown>, keys: string[]) =>
  keys.map((k) => r[k]).find((v) => v !== undefined && v !== null);
const numberOf = (v: unknown): number | null => {
  const n = typeof v === 'string' && v.trim() ? Number(v) : v;
  return finite(n) ? n : null;
};

/** The desk's trade records name steps 1 to 5; a later step reads as 5. */
export const DESK_TRADE_MAX_ATTEMPT = 5;

export function normalizeDeskTrades(records: unknown): DeskTrade[] {
  const out = new Map<string, DeskTrade>();
  for (const r of Array.isArray(records) ? records : []) {
    if (!isObject(r)) continue;
    const result = typeof r.result === 'string' ? r.result.toUpperCase() : '';
    if (result !== 'WIN' && result !== 'LOSS' && result !== 'WIPE') continue;
    const opened = numberOf(firstOf(r, ['openedAtMs', 'openingTime', 'timestamp', 'opened_at']));
    if (opened === null) continue;
    const attempt = clamp(Math.floor(numberOf(r.attempt) ?? 1), 1, DESK_TRADE_MAX_ATTEMPT);
    const id = typeof r.id === 'string' && r.id ? r.id : `studio|${opened}|${result}|${attempt}`;
    if (out.has(id)) continue;
    const symbol = firstOf(r, ['selectedCurrency', 'symbol', 'currency', 'pair']);
    const dir = String(firstOf(r, ['action', 'side', 'direction']) ?? '').toUpperCase();
    out.set(id, {
      id,
      result,
      symbol: typeof symbol === 'string' && symbol ? symbol.toUpperCase() : '—',
      direction: dir === 'SELL' || dir === 'PUT' || dir === 'DOWN' ? 'SELL' : 'BUY',
      attempt,
      openedAtMs: opened,
      closedAtMs: numberOf(firstOf(r, ['closedAtMs', 'closingTime', 'closed_at'])),
      openingPrice: numberOf(firstOf(r, ['openingPrice', 'price', 'open'])),
      closingPrice: numberOf(firstOf(r, ['closingPrice', 'close'])),
    });
  }
  return [...out.values()].sort((a, b) => b.openedAtMs - a.openedAtMs);
}

/** A Studio bot's desk as the hub answers it. */
export interface BotDesk {
  bot: Record<string, unknown>;
  signal: unknown;
  history: unknown;
  stats: Record<string, unknown> | null;
  gate: unknown;
  liveMeta: unknown;
  card?: unknown;
  /** The hub's time when it answered, where it says. */
  now?: number | null;
}
