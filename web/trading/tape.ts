// The bot server's read-only trade tape: the live signal and board of a bot,
// its closed trades and its past win streaks, tried on the API host first and
// the site second. Rows are cleaned into `TapeTrade`s and de-duplicated.
import {
  botOf,
  directionOf,
  parseBoard,
  parseTimeMs,
  readArrival,
  resultOf,
  symbolOf,
  type BotBoard,
  type Direction,
  type FeedSignal,
  type HouseBotId,
  type TradeResult,
} from './house-bots';
import { SourceClock } from './money/source-clock';
import { directTapeRead, type FetchLike, type TapeBody, type TapeRead } from './tape-read';

export type { FetchLike } from './tape-read';

export interface TapeTrade {
  id: string;
  bot: HouseBotId;
  result: TradeResult;
  symbol: string;
  direction: Direction;
  attempt: number;
  stakeMultiplier: number;
  openedAtMs: number;
  closedAtMs: number | null;
  openingPrice: number | null;
  closingPrice: number | null;
  durationSec: number | null;
}

export interface TapeAnswer {
  trades: TapeTrade[];
  daily: Record<string, unknown> | null;
  /** Rows the server sent, before cleaning: a full page means there may be more. */
  received: number;
}

export const TAPE_TIMEOUT_MS = 2_800;
export const TAPE_BASE_KEY = 'qev-tape-base-v1';
export const DEFAULT_TAPE_LIMIT = 400;
export const MAX_TAPE_LIMIT = 500;
const DUPLICATE_WINDOW_MS = 2_500;

export interface TapeDeps {
  fetch: FetchLike;
  bases(): readonly string[];
  writeItem(key: string, value: string): void;
  /** Fresh each call: aborts after the given time. */
  timeout(ms: number): AbortSignal;
  /** How an answer is read (the page's worker); by default with `fetch` right here. */
  read?: TapeRead;
  /** The bot server's clock, taught by the live poll's signals (the tape's own by default). */
  clock?: SourceClock;
  /** The page's clock (`Date.now` by default). */
  now?(): number;
}

const num = (v: unknown): number | null => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};

// A tape holds a handful of symbols over thousands of rows.
const pairKeys = new Map<string, string>();

export function pairKey(symbol: string): string {
  let key = pairKeys.get(symbol);
  if (key === undefined) {
    key = symbol
      .toUpperCase()
      .replace(/OTC/g, '')
      .replace(/[^A-Z0-9]/g, '');
    if (pairKeys.size >= 1024) pairKeys.clear();
    pairKeys.set(symbol, key);
  }
  return key;
}

function attemptFromId(id: string): number | null {
  for (const piece of id.split('__')) {
    const m = /^a(\d+)$/i.exec(piece);
    if (m) return Number(m[1]);
  }
  return null;
}

/** One tape row as a trade; null without a house bot, a result or an opening time. */
export function parseTapeTrade(row: unknown): TapeTrade | null {
  if (typeof row !== 'object' || row === null || Array.isArray(row)) return null;
  const r = row as Record<string, unknown>;
  const bot = botOf(r.bot);
  const result = resultOf(r.result);
  const openedAtMs = parseTimeMs(r.openedAtMs) ?? parseTimeMs(r.openingTime) ?? parseTimeMs(r.timestamp);
  if (!bot || !result || !openedAtMs) return null;
  const rawId = r.id === undefined || r.id === null ? '' : String(r.id);
  const rawAttempt = num(r.attempt);
  let attempt = rawAttempt === null ? (attemptFromId(rawId) ?? 1) : Math.floor(rawAttempt);
  attempt = Math.min(5, Math.max(1, attempt));
  const multiplier = num(r.stakeMultiplier);
  const duration = num(r.durationSec) ?? num(r.duration) ?? num(r.expiry);
  return {
    id: rawId || [bot, openedAtMs, result, rawAttempt === null ? 1 : attempt].join('|'),
    bot,
    result,
    symbol: symbolOf(r),
    direction: directionOf(r),
    attempt,
    stakeMultiplier: multiplier !== null && multiplier >= 1 ? multiplier : 1,
    openedAtMs,
    closedAtMs: parseTimeMs(r.closedAtMs) ?? parseTimeMs(r.closingTime),
    openingPrice: num(r.openingPrice) ?? num(r.price),
    closingPrice: num(r.closingPrice),
    durationSec: duration,
  };
}

const completeness = (t: TapeTrade) => (t.closingPrice !== null ? 2 : 0) + (t.closedAtMs !== null ? 1 : 0);
const lateness = (t: TapeTrade) => t.closedAtMs ?? t.openedAtMs;

/** The better of two rows of one trade; `b` is the newer row. */
function better(a: TapeTrade, b: TapeTrade): TapeTrade {
  const ca = completeness(a);
  const cb = completeness(b);
  if (ca !== cb) return ca > cb ? a : b;
  return lateness(a) > lateness(b) ? a : b;
}

function mergeBy(rows: readonly TapeTrade[], key: (t: TapeTrade) => string): TapeTrade[] {
  const kept = new Map<string, TapeTrade>();
  for (const t of rows) {
    const k = key(t);
    const prev = kept.get(k);
    kept.set(k, prev ? better(prev, t) : t);
  }
  return [...kept.values()];
}

const rowKey = (withAttempt: boolean) => (t: TapeTrade) =>
  t.openedAtMs ? `${t.bot}|${pairKey(t.symbol)}|${t.openedAtMs}${withAttempt ? `|${t.attempt}` : ''}` : `id|${t.id}`;

export function tradeEnd(t: TapeTrade): number {
  if (t.closedAtMs !== null && t.closedAtMs > t.openedAtMs) return t.closedAtMs;
  if (t.durationSec !== null && t.durationSec > 0) return t.openedAtMs + Math.min(630_000, t.durationSec * 1000);
  return t.openedAtMs + 30_000;
}

/**
 * Drops a row that repeats a kept trade of its pair: opened within the
 * duplicate window of one, or while one was still running.
 */
export function dropOverlaps(rows: readonly TapeTrade[]): TapeTrade[] {
  const order = rows
    .map((t, i) => ({ t, i, pair: pairKey(t.symbol) }))
    .filter((x) => x.t.openedAtMs > 0 && x.pair !== '')
    .sort((a, b) => a.t.openedAtMs - b.t.openedAtMs || a.i - b.i);
  const dropped = new Set<number>();
  // Walking in opening order, the last kept row of a pair opened the latest;
  // it alone decides both tests: an earlier kept row opened before it, and a
  // later opening would have overlapped it already if it overlapped the earlier.
  const lastKept = new Map<string, { opened: number; end: number; maxEnd: number }>();
  for (const { t, i, pair } of order) {
    const last = lastKept.get(pair);
    if (last && (t.openedAtMs - last.opened < DUPLICATE_WINDOW_MS || t.openedAtMs < last.maxEnd)) {
      dropped.add(i);
      continue;
    }
    const end = tradeEnd(t);
    lastKept.set(pair, { opened: t.openedAtMs, end, maxEnd: Math.max(end, last?.maxEnd ?? 0) });
  }
  return rows.filter((_, i) => !dropped.has(i));
}

/** Merges rows of one trade into the most complete one, drops overlaps, newest first. */
export function dedupeTrades(rows: readonly TapeTrade[]): TapeTrade[] {
  const merged = mergeBy(mergeBy(rows, rowKey(true)), rowKey(false));
  return dropOverlaps(merged).sort((a, b) => b.openedAtMs - a.openedAtMs);
}

const DATA_KEYS = ['trades', 'board', 'signal', 'streaks'];

function isEmptyService(body: unknown): boolean {
  if (typeof body !== 'object' || body === null) return false;
  const o = body as Record<string, unknown>;
  return o.service === 'bot-tape' && !DATA_KEYS.some((k) => k in o);
}

export class TradeTapeClient {
  private readonly read: TapeRead;
  private readonly clock: SourceClock;

  constructor(private readonly deps: TapeDeps) {
    this.read = deps.read ?? directTapeRead(deps.fetch, deps.timeout);
    this.clock = deps.clock ?? new SourceClock();
  }

  /** GET of path on each base in turn; the first usable JSON answer, or null. */
  async tapeFetch(pathAndQuery: string): Promise<unknown> {
    return (await this.tapeRead(pathAndQuery, null))?.body ?? null;
  }

  /** As `tapeFetch`, with the answer's `trades` cut to `cut` rows. */
  private async tapeRead(pathAndQuery: string, cut: number | null): Promise<TapeBody | null> {
    const bases = this.deps.bases();
    for (let i = 0; i < bases.length; i++) {
      try {
        const answer = await this.read(bases[i] + pathAndQuery, { timeoutMs: TAPE_TIMEOUT_MS, cut });
        if (isEmptyService(answer.body)) continue;
        if (i === 0) this.deps.writeItem(TAPE_BASE_KEY, bases[0]);
        return answer;
      } catch {
        // next base
      }
    }
    return null;
  }

  async fetchLive(bot: HouseBotId): Promise<{ signal: FeedSignal | null; board: BotBoard } | null> {
    const body = await this.tapeFetch(`/live?bot=${encodeURIComponent(bot)}`);
    if (typeof body !== 'object' || body === null) return null;
    const o = body as Record<string, unknown>;
    const arrivedAt = this.deps.now?.() ?? Date.now();
    const { signal } = readArrival(o.signal, this.clock, arrivedAt);
    return { signal: signal?.bot === bot ? signal : null, board: parseBoard(o.board, arrivedAt) };
  }

  async fetchLiveAll(
    bots: readonly HouseBotId[],
  ): Promise<Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>> {
    const answers = await Promise.all(bots.map((b) => this.fetchLive(b)));
    const out = new Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>();
    bots.forEach((b, i) => {
      const a = answers[i];
      if (a) out.set(b, a);
    });
    return out;
  }

  async fetchTape(
    bot: HouseBotId,
    opts: { limit?: number; from?: number; to?: number; day?: string } = {},
  ): Promise<TapeAnswer | null> {
    const q = new URLSearchParams({ bot });
    const limit = Math.min(MAX_TAPE_LIMIT, Math.max(1, Math.floor(opts.limit ?? DEFAULT_TAPE_LIMIT)));
    q.set('limit', String(Number.isFinite(limit) ? limit : DEFAULT_TAPE_LIMIT));
    if (opts.from !== undefined && Number.isFinite(opts.from)) q.set('from', String(Math.floor(opts.from)));
    if (opts.to !== undefined && Number.isFinite(opts.to)) q.set('to', String(Math.floor(opts.to)));
    if (opts.day) q.set('day', opts.day);
    // Rows past the asked limit are not even handed over: a server answering a
    // whole busy day at once would otherwise cost the page seconds on every reload.
    const answer = await this.tapeRead(`/tape?${q.toString()}`, limit);
    const body = answer?.body;
    if (typeof body !== 'object' || body === null) return null;
    const o = body as Record<string, unknown>;
    if (!Array.isArray(o.trades)) return null;
    const trades: TapeTrade[] = [];
    for (const row of o.trades.slice(0, limit)) {
      const t = parseTapeTrade(row);
      if (t && t.bot === bot) trades.push(t);
    }
    const daily = typeof o.daily === 'object' && o.daily !== null && !Array.isArray(o.daily) ? o.daily : null;
    return {
      trades: dedupeTrades(trades),
      daily: daily as Record<string, unknown> | null,
      received: answer?.received ?? o.trades.length,
    };
  }

  async fetchStreaks(bot: HouseBotId): Promise<Record<string, unknown>[] | null> {
    const body = await this.tapeFetch(`/streaks?bot=${encodeURIComponent(bot)}`);
    if (typeof body !== 'object' || body === null) return null;
    const list = (body as Record<string, unknown>).streaks;
    if (!Array.isArray(list)) return [];
    return list.filter(
      (s): s is Record<string, unknown> =>
        typeof s === 'object' && s !== null && (num(s.length) ?? 0) > 0 && parseTimeMs(s.endedAt) !== null,
    );
  }
}
