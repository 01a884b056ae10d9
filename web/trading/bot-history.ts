// What the desk shows of a house bot's past: chain steps of its tape trades,
// the day's statistics in Berlin days, its win streaks, cached per bot and
// day, with the 60-day streak archive filled in the background.
import { berlinDayKey, dayRange, pickViewDay, shiftDayKey } from './berlin-day';
import { stepLabel, type BotBoard, type FeedSignal, type HouseBotId } from './house-bots';
import {
  chainGap,
  chainOrder,
  parseServerStreaks,
  streaksFromTrades,
  tradeTime,
  type ChainLimit,
  type StreakArchive,
  type StreakRow,
} from './streaks';
import { dedupeTrades, pairKey, type TapeTrade, type TradeTapeClient } from './tape';

export const HISTORY_OFFLINE = 'History is offline right now. Live signals still work.';
export const HISTORY_LOOKBACK_MS = 21_600_000;
export const TRADES_PER_VIEW = 40;
export const STREAKS_PER_LIST = 80;
const ENTRY_GAP_MIN_MS = 8_000;
const MATCH_WINDOW_MS = 2_500;

export interface ChainStep {
  attempt: number;
  step: string;
}

export function assignChainSteps(trades: readonly TapeTrade[], limit: ChainLimit): Map<string, ChainStep> {
  const out = new Map<string, ChainStep>();
  let losses = 0;
  let previous = 0;
  for (const t of chainOrder(trades)) {
    if (chainGap(previous, t)) losses = 0;
    previous = tradeTime(t);
    const s = limit(tradeTime(t));
    let attempt: number;
    if (t.result === 'LOSS') {
      losses += 1;
      attempt = Math.min(s, losses);
      if (losses >= s) losses = 0;
    } else {
      attempt = Math.min(s, losses + 1);
      losses = 0;
    }
    out.set(t.id, { attempt, step: stepLabel(attempt) });
  }
  return out;
}

const isWinningResult = (s: FeedSignal) => s.result === 'WIN';

/** Losses in a row at the newest end of the tape, as the next step's count. */
export function lossesBeforeSignal(
  newestFirst: readonly TapeTrade[],
  signal: FeedSignal | null,
  limit: ChainLimit,
  now: number,
): number {
  const s = limit(now);
  let i = signal && isWinningResult(signal) && newestFirst[0]?.result === 'WIN' ? 1 : 0;
  let count = 0;
  for (; i < newestFirst.length; i++) {
    const t = newestFirst[i];
    if (t.result !== 'LOSS') break;
    if (i > 0 && count > 0 && chainGap(tradeTime(t), newestFirst[i - 1])) break;
    count += 1;
  }
  return count >= s ? 0 : Math.min(s - 1, count);
}

export function findTradeForSignal(trades: readonly TapeTrade[], signal: FeedSignal): TapeTrade | null {
  if (signal.signalId) {
    const byId = trades.find((t) => t.id === signal.signalId);
    if (byId) return byId;
  }
  const pair = pairKey(signal.symbol);
  return (
    trades.find((t) => pairKey(t.symbol) === pair && Math.abs(t.openedAtMs - signal.openedAtMs) < MATCH_WINDOW_MS) ??
    null
  );
}

/** The chain step (attempt) a signal or result stands at. */
export function chainStepForSignal(
  newestFirst: readonly TapeTrade[],
  signal: FeedSignal | null,
  fallbackLosses: number,
  limit: ChainLimit,
  now: number,
): number {
  const s = limit(now);
  const a = Math.min(s, Math.max(1, signal?.attempt ?? 1));
  if (!signal) return a;
  const result = signal.phase === 'Result' || signal.result === 'WIN' || signal.result === 'LOSS';
  if (result) {
    const trade = findTradeForSignal(newestFirst, signal);
    if (trade) {
      const step = assignChainSteps(newestFirst, limit).get(trade.id);
      if (step) return step.attempt;
    }
  }
  let computed: number;
  if (newestFirst.length) computed = Math.min(s, lossesBeforeSignal(newestFirst, signal, limit, now) + 1);
  else computed = fallbackLosses > 0 ? Math.min(s, fallbackLosses + 1) : a;
  if (result) return computed;
  return signal.attempt > 1 ? a : computed;
}

export function liveWinStreak(board: BotBoard | null, fallback: number, limit: ChainLimit, now: number): number {
  const f = Math.max(0, Math.floor(fallback || 0));
  if (!board || board.updatedAt === 0) return f;
  if (board.consecutiveLosses >= limit(now)) return board.currentWinStreak;
  return Math.max(board.currentWinStreak, f);
}

// ── The day view ───────────────────────────────────────────────────────────

export interface DayStats {
  entry: number;
  s1: number;
  s2: number;
  s3: number;
  s4: number;
  wins: number;
  wipes: number;
  dayKey: string;
  liveWinStreak: number;
  avgWaitSec: number | null;
}

export const emptyDayStats = (dayKey: string): DayStats => ({
  entry: 0,
  s1: 0,
  s2: 0,
  s3: 0,
  s4: 0,
  wins: 0,
  wipes: 0,
  dayKey,
  liveWinStreak: 0,
  avgWaitSec: null,
});

const STEP_FIELDS = ['entry', 's1', 's2', 's3', 's4'] as const;

export function averageEntryWait(trades: readonly TapeTrade[], dayKey: string): number | null {
  const { start, end } = dayRange(dayKey);
  const openings = trades
    .filter((t) => t.attempt === 1 && t.openedAtMs >= start && t.openedAtMs < end)
    .map((t) => t.openedAtMs)
    .sort((a, b) => a - b);
  let sum = 0;
  let n = 0;
  for (let i = 1; i < openings.length; i++) {
    const gap = openings[i] - openings[i - 1];
    if (gap >= ENTRY_GAP_MIN_MS) {
      sum += gap;
      n += 1;
    }
  }
  return n ? sum / n / 1000 : null;
}

export function dayStats(trades: readonly TapeTrade[], dayKey: string, limit: ChainLimit): DayStats {
  const stats = emptyDayStats(dayKey);
  const { start, end } = dayRange(dayKey);
  let losses = 0;
  let previous = 0;
  let streak = 0;
  for (const t of chainOrder(trades)) {
    if (chainGap(previous, t)) losses = 0;
    previous = tradeTime(t);
    const at = tradeTime(t);
    const inDay = at >= start && at < end;
    const s = limit(at);
    if (t.result === 'LOSS') {
      losses += 1;
      if (losses >= s) {
        if (inDay) stats.wipes += 1;
        losses = 0;
        streak = 0;
      }
      continue;
    }
    const step = Math.min(s, Math.max(t.attempt, losses + 1));
    if (inDay) stats[STEP_FIELDS[Math.min(5, Math.max(1, step)) - 1]] += 1;
    streak += 1;
    losses = 0;
  }
  stats.wins = stats.entry + stats.s1 + stats.s2 + stats.s3 + stats.s4;
  stats.liveWinStreak = streak;
  stats.avgWaitSec = averageEntryWait(trades, dayKey);
  return stats;
}

const counter = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0);

/** The server's counters for the day, where it has any, over the ones counted here. */
export function mergeServerDaily(stats: DayStats, daily: Record<string, unknown> | null, dayKey: string): DayStats {
  if (!daily) return stats;
  if (typeof daily.date === 'string' && daily.date !== '' && daily.date !== dayKey) return stats;
  const steps = STEP_FIELDS.map((k) => counter(daily[k]));
  const stepSum = steps.reduce((a, b) => a + b, 0);
  const wins = counter(daily.wins) || stepSum;
  const wipes = counter(daily.wipes);
  if (wins === 0 && stepSum === 0 && wipes === 0) return stats;
  const out = { ...stats, wins, wipes: Math.max(stats.wipes, wipes) };
  STEP_FIELDS.forEach((k, i) => (out[k] = steps[i]));
  return out;
}

// ── The store ──────────────────────────────────────────────────────────────

export interface HistoryEntry {
  trades: TapeTrade[];
  contaboStreaks: StreakRow[];
  contaboDaily: Record<string, unknown> | null;
  error: string | null;
  updatedAt: number;
}

export interface HistoryView {
  trades: (TapeTrade & { step: string })[];
  stats: DayStats;
  pastStreaks: StreakRow[];
  dayKey: string;
  todayKey: string;
  onToday: boolean;
  canPrev: boolean;
  canNext: boolean;
  error: string | null;
}

export function emptyHistoryView(now: number = Date.now()): HistoryView {
  const today = berlinDayKey(now);
  return {
    trades: [],
    stats: emptyDayStats(today),
    pastStreaks: [],
    dayKey: today,
    todayKey: today,
    onToday: true,
    canPrev: true,
    canNext: false,
    error: null,
  };
}

export interface HistoryDeps {
  tape: TradeTapeClient;
  archive: StreakArchive;
  limit: ChainLimit;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const BACKFILL_DELAY_MS = 4_000;
const SLICE_MS = 43_200_000;
const SLICE_PAUSE_MS = 120;
const SPLIT_MIN_SPAN_MS = 1_800_000;

type DayChoice = 'auto' | string;

const sameTrades = (a: TapeTrade[], b: TapeTrade[]) =>
  a.length === b.length &&
  (a.length === 0 ||
    (a[0].id === b[0].id &&
      a[0].result === b[0].result &&
      a[a.length - 1].id === b[b.length - 1].id &&
      a[a.length - 1].result === b[b.length - 1].result));

const sameStreaks = (a: StreakRow[], b: StreakRow[]) =>
  a.length === b.length &&
  (a.length === 0 ||
    (a[0].length === b[0].length &&
      a[0].endedAtMs === b[0].endedAtMs &&
      a[a.length - 1].endedAtMs === b[b.length - 1].endedAtMs));

const dailyCount = (d: Record<string, unknown> | null, k: string) => (d ? counter(d[k]) : 0);

export class BotHistoryStore {
  private readonly entries = new Map<string, HistoryEntry>();
  private readonly views = new Map<string, HistoryView>();
  private readonly inFlight = new Map<string, Promise<HistoryEntry>>();
  private readonly listeners = new Set<(bot: HouseBotId) => void>();
  private readonly fallbackDay = new Map<HouseBotId, string>();
  private readonly lastStreaks = new Map<HouseBotId, StreakRow[]>();
  private readonly pendingNotice = new Set<HouseBotId>();
  private readonly backfilling = new Set<HouseBotId>();
  private readonly backfilled = new Set<HouseBotId>();
  private backfillQueue: Promise<void> = Promise.resolve();

  constructor(private readonly deps: HistoryDeps) {}

  historyEntry(bot: HouseBotId, day: DayChoice): HistoryEntry | null {
    return this.entries.get(`${bot}|${day}`) ?? null;
  }

  historyView(bot: HouseBotId, day: DayChoice): HistoryView | null {
    return this.views.get(`${bot}|${day}`) ?? null;
  }

  onHistoryChange(listener: (bot: HouseBotId) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(bot: HouseBotId): void {
    if (this.pendingNotice.has(bot)) return;
    this.pendingNotice.add(bot);
    queueMicrotask(() => {
      this.pendingNotice.delete(bot);
      for (const l of [...this.listeners]) {
        try {
          l(bot);
        } catch {
          // one listener's failure never reaches the others
        }
      }
    });
  }

  buildHistoryView(bot: HouseBotId, entry: HistoryEntry, day: DayChoice): HistoryView {
    const { limit } = this.deps;
    const now = this.deps.now();
    const todayKey = berlinDayKey(now);
    const steps = assignChainSteps(entry.trades, limit);
    const trades = entry.trades.map((t) => {
      const s = steps.get(t.id);
      return s ? { ...t, attempt: s.attempt, step: s.step } : { ...t, step: stepLabel(t.attempt) };
    });
    let dayKey: string;
    if (day === 'auto') {
      const pick = pickViewDay(trades, this.fallbackDay.get(bot) ?? null, now);
      if (pick.fallback) this.fallbackDay.set(bot, pick.key);
      else this.fallbackDay.delete(bot);
      dayKey = pick.key;
    } else dayKey = day;
    const { start, end } = dayRange(dayKey);
    const shown = trades
      .filter((t) => {
        const at = tradeTime(t);
        return at >= start && at < end;
      })
      .slice(0, TRADES_PER_VIEW);
    const stats = mergeServerDaily(dayStats(trades, dayKey, limit), entry.contaboDaily, dayKey);
    let pastStreaks = entry.contaboStreaks.length
      ? entry.contaboStreaks
      : streaksFromTrades(entry.trades, limit, STREAKS_PER_LIST);
    if (pastStreaks.length) this.lastStreaks.set(bot, pastStreaks);
    else pastStreaks = this.lastStreaks.get(bot) ?? [];
    const view: HistoryView = {
      trades: shown,
      stats,
      pastStreaks,
      dayKey,
      todayKey,
      onToday: dayKey === todayKey,
      canPrev: dayKey > shiftDayKey(todayKey, -30),
      canNext: dayKey < todayKey,
      error: entry.error,
    };
    this.views.set(`${bot}|${day}`, view);
    return view;
  }

  refreshHistory(bot: HouseBotId, day: DayChoice = 'auto'): Promise<HistoryEntry> {
    const key = `${bot}|${day}`;
    const running = this.inFlight.get(key);
    if (running) return running;
    const p = this.load(bot, day).finally(() => this.inFlight.delete(key));
    this.inFlight.set(key, p);
    return p;
  }

  private async load(bot: HouseBotId, day: DayChoice): Promise<HistoryEntry> {
    const { tape, archive } = this.deps;
    const now = this.deps.now();
    const dayKey = day === 'auto' ? berlinDayKey(now) : day;
    const { start } = dayRange(dayKey);
    const [answer, streaks] = await Promise.all([
      tape.fetchTape(bot, { day: dayKey, from: start - HISTORY_LOOKBACK_MS, limit: 500 }),
      tape.fetchStreaks(bot),
    ]);
    await this.deps.sleep(0);
    const cached = this.historyEntry(bot, day);

    let trades: TapeTrade[];
    let error: string | null = null;
    if (!answer) {
      trades = cached?.trades ?? [];
      error = trades.length ? null : HISTORY_OFFLINE;
    } else if (!answer.trades.length && cached?.trades.length) trades = cached.trades;
    else trades = answer.trades;

    let contaboStreaks = cached?.contaboStreaks ?? [];
    if (streaks && streaks.length) {
      const rows = parseServerStreaks(streaks, STREAKS_PER_LIST);
      contaboStreaks = archive.mergeIntoArchive(bot, rows);
      const oldest = rows.reduce((m, r) => Math.min(m, r.endedAtMs), Infinity);
      if (Number.isFinite(oldest)) this.scheduleBackfill(bot, oldest);
    } else if (streaks && answer) contaboStreaks = [];

    const d = answer?.daily ?? null;
    const dailyFits = d && (typeof d.date !== 'string' || d.date === '' || d.date === dayKey);
    const contaboDaily = dailyFits ? d : (cached?.contaboDaily ?? null);

    if (
      cached &&
      sameTrades(cached.trades, trades) &&
      sameStreaks(cached.contaboStreaks, contaboStreaks) &&
      cached.error === error &&
      dailyCount(cached.contaboDaily, 'wins') === dailyCount(contaboDaily, 'wins') &&
      dailyCount(cached.contaboDaily, 'wipes') === dailyCount(contaboDaily, 'wipes')
    ) {
      this.buildHistoryView(bot, cached, day);
      return cached;
    }
    const entry: HistoryEntry = { trades, contaboStreaks, contaboDaily, error, updatedAt: now };
    this.entries.set(`${bot}|${day}`, entry);
    this.buildHistoryView(bot, entry, day);
    this.notify(bot);
    return entry;
  }

  /** Puts a live result in front of the bot's live day. */
  addLiveResult(signal: FeedSignal): void {
    if (signal.phase !== 'Result' || (signal.result !== 'WIN' && signal.result !== 'LOSS') || !signal.openedAtMs)
      return;
    const bot = signal.bot;
    const attempt = Math.min(5, Math.max(1, signal.attempt));
    const trade: TapeTrade = {
      id: signal.signalId ?? [bot, signal.openedAtMs, signal.result, attempt].join('|'),
      bot,
      result: signal.result,
      symbol: signal.symbol,
      direction: signal.direction,
      attempt,
      stakeMultiplier: 1,
      openedAtMs: signal.openedAtMs,
      closedAtMs: signal.closedAtMs ?? this.deps.now(),
      openingPrice: signal.openingPrice,
      closingPrice: signal.closingPrice,
      durationSec: signal.expirySec,
    };
    const cached = this.historyEntry(bot, 'auto');
    const trades = dedupeTrades([trade, ...(cached?.trades ?? [])]);
    if (cached && sameTrades(cached.trades, trades)) {
      this.buildHistoryView(bot, cached, 'auto');
      return;
    }
    const entry: HistoryEntry = {
      trades,
      contaboStreaks: cached?.contaboStreaks ?? [],
      contaboDaily: cached?.contaboDaily ?? null,
      error: null,
      updatedAt: this.deps.now(),
    };
    this.entries.set(`${bot}|auto`, entry);
    this.buildHistoryView(bot, entry, 'auto');
    this.notify(bot);
  }

  // ── Archive backfill ─────────────────────────────────────────────────────

  scheduleBackfill(bot: HouseBotId, t: number): void {
    if (this.backfilling.has(bot) || this.backfilled.has(bot)) return;
    if (!this.deps.archive.needsBackfill(bot, t)) return;
    this.backfilling.add(bot);
    this.backfillQueue = this.backfillQueue.then(async () => {
      await this.deps.sleep(BACKFILL_DELAY_MS);
      const ok = await this.backfillArchive(bot, t).catch(() => false);
      this.backfilling.delete(bot);
      if (!ok) return;
      this.backfilled.add(bot);
      for (const [key, entry] of this.entries) {
        if (!key.startsWith(`${bot}|`)) continue;
        entry.contaboStreaks = this.deps.archive.mergeIntoArchive(bot, entry.contaboStreaks);
        this.buildHistoryView(bot, entry, key.slice(bot.length + 1));
      }
      this.notify(bot);
    });
  }

  /** Fills the archive of a bot from its tape, in 12-hour slices up to t. */
  async backfillArchive(bot: HouseBotId, t: number): Promise<boolean> {
    const { archive, limit } = this.deps;
    const window = archive.backfillWindow(bot, t);
    if (!window) return true;
    const collected: TapeTrade[] = [];
    for (let from = window.start; from < t; from += SLICE_MS) {
      const part = await this.fetchTradesSplit(bot, from, Math.min(t + 1, from + SLICE_MS));
      if (!part) return false;
      collected.push(...part);
      await this.deps.sleep(SLICE_PAUSE_MS);
    }
    let rows = streaksFromTrades(dedupeTrades(collected), limit, Infinity)
      .filter((r) => r.endedAtMs > window.start && r.endedAtMs < t)
      .reverse();
    if (!window.covered) rows = rows.slice(1);
    archive.completeBackfill(
      bot,
      rows.map(({ highlight: _h, ...r }) => r),
      t,
    );
    return true;
  }

  async fetchTradesSplit(bot: HouseBotId, from: number, to: number): Promise<TapeTrade[] | null> {
    const answer = await this.deps.tape.fetchTape(bot, { from, to, limit: 500 });
    if (!answer) return null;
    if (answer.received < 500 || to - from <= SPLIT_MIN_SPAN_MS) return answer.trades;
    const mid = Math.floor((from + to) / 2);
    const first = await this.fetchTradesSplit(bot, from, mid);
    if (!first) return null;
    const second = await this.fetchTradesSplit(bot, mid, to);
    return second ? [...first, ...second] : null;
  }
}
