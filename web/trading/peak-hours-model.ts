// Peak hours: a house bot's trades and wins per London hour over the last 14
// days, from the tape, with past days kept in local storage.
import type { HouseBotId } from './house-bots';
import type { TapeTrade } from './tape';

export const PEAK_REFRESH_MS = 1_800_000;
export const PEAK_DAYS = 14;
export const PEAK_MIN_TRADES = 20;
export const BREAK_EVEN = 52.1;
export const PEAK_DAY_PREFIX = 'qev-peak-day-v1:';

/** 24 pairs [trades, wins], one per London hour. */
export type HourTable = [number, number][];

const londonHourFmt = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Europe/London',
  hour: '2-digit',
  hourCycle: 'h23',
});
export const londonHour = (ms: number): number => Number(londonHourFmt.format(new Date(ms))) % 24;

export function hourTable(trades: readonly TapeTrade[]): HourTable {
  const t: HourTable = Array.from({ length: 24 }, () => [0, 0]);
  for (const x of trades) {
    if (x.result !== 'WIN' && x.result !== 'LOSS') continue;
    const at = x.openedAtMs || x.closedAtMs;
    if (!at) continue;
    const h = londonHour(at);
    t[h][0] += 1;
    if (x.result === 'WIN') t[h][1] += 1;
  }
  return t;
}

export function sumTables(tables: readonly HourTable[]): HourTable {
  const t: HourTable = Array.from({ length: 24 }, () => [0, 0]);
  for (const day of tables) day.forEach(([n, w], h) => ((t[h][0] += n), (t[h][1] += w)));
  return t;
}

export function topHours(t: HourTable): { hour: number; trades: number; wins: number; rate: number }[] {
  return t
    .map(([trades, wins], hour) => ({ hour, trades, wins, rate: trades ? (wins / trades) * 100 : 0 }))
    .filter((h) => h.trades >= PEAK_MIN_TRADES)
    .sort((a, b) => b.rate - a.rate || b.trades - a.trades)
    .slice(0, 3);
}

const count = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;
const isHourPair = (v: unknown): v is [number, number] =>
  Array.isArray(v) && v.length === 2 && count(v[0]) && count(v[1]) && v[1] <= v[0];

/** A stored day's table, or null when there is none or it is not one. */
export function readHourTable(raw: string | null): HourTable | null {
  try {
    const v = JSON.parse(raw ?? 'null') as unknown;
    return Array.isArray(v) && v.length === 24 && v.every(isHourPair) ? v : null;
  } catch {
    return null;
  }
}

export interface PeakDeps {
  /** Today's day key (Europe/Berlin). */
  today: string;
  shiftDay(day: string, days: number): string;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  removeItem(key: string): void;
  fetchTape(bot: HouseBotId, q: { day: string; limit: number }): Promise<{ trades: readonly TapeTrade[] } | null>;
}

/** The last 14 days summed, three days fetched at a time; days without data are left out. */
export async function loadPeakDays(bot: HouseBotId, deps: PeakDeps): Promise<{ table: HourTable; days: number }> {
  const keys = Array.from({ length: PEAK_DAYS }, (_, i) => deps.shiftDay(deps.today, -i));
  const tables: HourTable[] = [];
  for (let i = 0; i < keys.length; i += 3) {
    const got = await Promise.all(
      keys.slice(i, i + 3).map(async (day) => {
        const key = `${PEAK_DAY_PREFIX}${bot}:${day}`;
        if (day !== deps.today) {
          const raw = deps.readItem(key);
          const stored = readHourTable(raw);
          if (stored) return stored;
          // A day stored in another shape is dropped and read from the tape again.
          if (raw !== null) deps.removeItem(key);
        }
        const answer = await deps.fetchTape(bot, { day, limit: 500 }).catch(() => null);
        if (!answer) return null;
        const t = hourTable(answer.trades);
        if (day !== deps.today) deps.writeItem(key, JSON.stringify(t));
        return t;
      }),
    );
    for (const t of got) if (t) tables.push(t);
  }
  return { table: sumTables(tables), days: tables.length };
}
