// Win streaks of the house bots: built from tape trades, read from the bot
// server, merged, and kept per bot for 60 days in local storage.
import { dateText, dateTimeText } from '../shell/format';
import { parseTimeMs } from './house-bots';
import type { TapeTrade } from './tape';

export type ChainLimit = (at: number) => number;

export interface StreakRow {
  length: number;
  endedAtMs: number;
  startedAtMs?: number;
  highlight?: boolean;
}

export const CHAIN_GAP_MS = 7_200_000;
export const STREAK_HIGHLIGHT = 50;

export const tradeTime = (t: TapeTrade): number => t.closedAtMs ?? t.openedAtMs;

/** WIN and LOSS trades by close time (else opening) ascending, ties by id. */
export function chainOrder(trades: readonly TapeTrade[]): TapeTrade[] {
  return trades
    .filter((t) => t.result === 'WIN' || t.result === 'LOSS')
    .sort((a, b) => tradeTime(a) - tradeTime(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** More than two hours between the previous trade and this one start a new chain. */
export function chainGap(previous: number, trade: TapeTrade): boolean {
  const at = trade.openedAtMs || trade.closedAtMs || 0;
  return previous > 0 && at > 0 && Math.abs(at - previous) > CHAIN_GAP_MS;
}

const highlighted = (rows: StreakRow[]): StreakRow[] =>
  rows.map((r) => ({ ...r, highlight: r.length >= STREAK_HIGHLIGHT }));

export function streaksFromTrades(trades: readonly TapeTrade[], limit: ChainLimit, max: number = 40): StreakRow[] {
  const rows: StreakRow[] = [];
  let wins = 0;
  let losses = 0;
  let start = 0;
  let previous = 0;
  for (const t of chainOrder(trades)) {
    if (chainGap(previous, t)) losses = 0;
    previous = tradeTime(t);
    if (t.result === 'WIN') {
      if (wins === 0) start = tradeTime(t);
      wins += 1;
      losses = 0;
      continue;
    }
    losses += 1;
    if (losses >= limit(tradeTime(t))) {
      if (wins > 0) rows.push({ length: wins, endedAtMs: tradeTime(t), startedAtMs: start });
      wins = 0;
      losses = 0;
    }
  }
  rows.reverse();
  return highlighted(Number.isFinite(max) ? rows.slice(0, max) : rows);
}

/** Newest end first; a row covered by a kept one at least as long is dropped. */
export function mergeStreaks(rows: readonly StreakRow[]): StreakRow[] {
  const sorted = [...rows].sort((a, b) => b.endedAtMs - a.endedAtMs || b.length - a.length);
  const kept: StreakRow[] = [];
  for (const r of sorted) {
    const covered = kept.some(
      (k) =>
        k.length >= r.length &&
        (k.endedAtMs === r.endedAtMs ||
          (k.startedAtMs !== undefined &&
            r.startedAtMs !== undefined &&
            k.startedAtMs <= r.startedAtMs &&
            k.endedAtMs >= r.endedAtMs)),
    );
    if (!covered) kept.push(r);
  }
  return highlighted(kept);
}

export function parseServerStreaks(list: readonly unknown[], max: number = 80): StreakRow[] {
  const rows: StreakRow[] = [];
  for (const item of list) {
    if (typeof item !== 'object' || item === null) continue;
    const o = item as Record<string, unknown>;
    const length = typeof o.length === 'number' ? Math.floor(o.length) : Math.floor(Number(o.length));
    const endedAtMs = parseTimeMs(o.endedAt);
    if (!(length >= 1) || endedAtMs === null) continue;
    const startedAtMs = parseTimeMs(o.startedAt);
    rows.push(startedAtMs === null ? { length, endedAtMs } : { length, endedAtMs, startedAtMs });
  }
  return mergeStreaks(rows).slice(0, max);
}

// ── Formatters ─────────────────────────────────────────────────────────────

export const STREAK_POP_MAX_PX = 360;
export const STREAK_POP_MIN_BELOW_PX = 260;
const STREAK_POP_GAP_PX = 8;

/**
 * Where the past-streaks pop-over opens, from the room below and above its
 * button: upwards when less than 260 px are free below and more above; never
 * taller than 360 px or than the room on its side.
 */
export function streakPopoverPlacement(below: number, above: number): { up: boolean; maxHeight: number } {
  const up = below < STREAK_POP_MIN_BELOW_PX && above > below;
  const room = (up ? above : below) - STREAK_POP_GAP_PX;
  return { up, maxHeight: Math.max(0, Math.min(STREAK_POP_MAX_PX, Math.floor(room))) };
}

export function formatSpan(start: number | undefined, end: number): string {
  if (start === undefined || !(end > start)) return '';
  const minutes = Math.round((end - start) / 60_000);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return [h ? `${h}h` : '', m ? `${m}m` : ''].filter(Boolean).join(' ');
}

export const formatShortDate = (ms: number): string => dateText(ms);

export const formatShortDateTime = (ms: number): string => dateTimeText(ms);

export function formatWait(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !(seconds > 0)) return '—';
  if (seconds < 90) return `~${Math.max(1, Math.round(seconds))}s`;
  if (seconds < 90 * 60) return `~${Math.max(1, Math.round(seconds / 60))}m`;
  return `~${(Math.round((seconds / 3600) * 10) / 10).toFixed(1).replace(/\.0$/, '')}h`;
}

// ── The 60-day archive ─────────────────────────────────────────────────────

export const STREAK_ARCHIVE_PREFIX = 'qev-streak-archive-v1:';
export const ARCHIVE_DAYS = 60;
const DAY_MS = 86_400_000;

export interface ArchiveStorage {
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
}

export interface ArchiveRecord {
  rows: StreakRow[];
  coveredTo: number;
}

export class StreakArchive {
  constructor(
    private readonly storage: ArchiveStorage,
    private readonly now: () => number,
  ) {}

  read(bot: string): ArchiveRecord {
    let stored: unknown;
    try {
      stored = JSON.parse(this.storage.readItem(STREAK_ARCHIVE_PREFIX + bot) ?? 'null');
    } catch {
      stored = null;
    }
    if (typeof stored !== 'object' || stored === null) return { rows: [], coveredTo: 0 };
    const o = stored as { rows?: unknown; coveredTo?: unknown };
    const rows: StreakRow[] = [];
    if (Array.isArray(o.rows)) {
      for (const r of o.rows as Record<string, unknown>[]) {
        if (typeof r !== 'object' || r === null) continue;
        const { length, endedAtMs, startedAtMs } = r;
        if (typeof length !== 'number' || !(length > 0) || typeof endedAtMs !== 'number' || !(endedAtMs > 0)) continue;
        rows.push(typeof startedAtMs === 'number' ? { length, endedAtMs, startedAtMs } : { length, endedAtMs });
      }
    }
    const coveredTo = typeof o.coveredTo === 'number' && Number.isFinite(o.coveredTo) ? o.coveredTo : 0;
    return { rows, coveredTo };
  }

  /** Rows of the last 60 days, merged, stored without the highlight. */
  private prune(bot: string, rows: readonly StreakRow[], coveredTo: number): StreakRow[] {
    const since = this.now() - ARCHIVE_DAYS * DAY_MS;
    const merged = mergeStreaks(rows.filter((r) => r.endedAtMs >= since));
    const plain = merged.map(({ highlight: _h, ...r }) => r);
    this.storage.writeItem(STREAK_ARCHIVE_PREFIX + bot, JSON.stringify({ rows: plain, coveredTo }));
    return merged;
  }

  mergeIntoArchive(bot: string, rows: readonly StreakRow[]): StreakRow[] {
    const stored = this.read(bot);
    let coveredTo = stored.coveredTo;
    const oldest = rows.length ? Math.min(...rows.map((r) => r.endedAtMs)) : Infinity;
    const merged = mergeStreaks([...stored.rows, ...rows]);
    if (coveredTo > 0 && oldest <= coveredTo && merged.length) coveredTo = Math.max(coveredTo, merged[0].endedAtMs);
    return this.prune(bot, merged, coveredTo);
  }

  needsBackfill(bot: string, t: number): boolean {
    const { coveredTo } = this.read(bot);
    return coveredTo === 0 || t > coveredTo;
  }

  /** The window a backfill up to t must cover, or null when there is nothing to do. */
  backfillWindow(bot: string, t: number): { start: number; covered: boolean } | null {
    const { coveredTo } = this.read(bot);
    const now = this.now();
    const covered = coveredTo > 0 && coveredTo >= now - 61 * DAY_MS;
    const start = covered ? coveredTo + 1 : now - 61 * DAY_MS;
    return t > start ? { start, covered } : null;
  }

  /** Adds the back-filled rows and moves the coverage to t or the newest end. */
  completeBackfill(bot: string, rows: readonly StreakRow[], t: number): StreakRow[] {
    const stored = this.read(bot);
    const newest = rows.reduce((m, r) => Math.max(m, r.endedAtMs), 0);
    return this.prune(bot, [...stored.rows, ...rows], Math.max(newest, t));
  }
}
