// The three house bots, the feed's message parsers, their expiry rules, the
// memory of handled signals and the rules that decide which signal a bot
// shows. Plain functions over plain data; time comes in as `now`.

export * from './money/feed-messages';
import {
  emptyBoard,
  parseTimeMs,
  resultOf,
  symbolsCompatible,
  type BotBoard,
  type FeedSignal,
  type SignalSource,
} from './money/feed-messages';

type Message = Record<string, unknown>;

const isObject = (v: unknown): v is Message => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const FEED_PING_MS = 8_000;
export const FEED_PONG_TIMEOUT_MS = 28_000;
export const FEED_PONG_CHECK_MS = 5_000;
export const FEED_OFFLINE_GRACE_MS = 12_000;
export const TAPE_LIVE_POLL_MS = 2_500;
export const HISTORY_REFRESH_SHOWN_MS = 4_000;
export const HISTORY_REFRESH_OTHER_MS = 10_000;

const count = (v: unknown): number | null => {
  const n = finite(v);
  return n === null ? null : Math.max(0, Math.floor(n));
};

/** A bot's score board; the empty board when nothing is set. */
export function parseBoard(value: unknown, now: number = Date.now()): BotBoard {
  if (!isObject(value)) return emptyBoard();
  const win = count(value.currentWinStreak);
  const losses = count(value.consecutiveLosses);
  const lastResult = resultOf(value.lastResult);
  const pair = typeof value.lastPair === 'string' && value.lastPair.trim() ? value.lastPair.trim() : null;
  const notice = typeof value.notice === 'string' && value.notice.trim() ? value.notice.trim().slice(0, 280) : null;
  const updated = parseTimeMs(value.updatedAt);
  if (win === null && losses === null && !lastResult && !pair && !notice && updated === null) return emptyBoard();
  return {
    currentWinStreak: win ?? 0,
    consecutiveLosses: losses ?? 0,
    lastResult,
    lastPair: pair,
    updatedAt: updated ?? now,
    notice,
  };
}

// ── Display formatters ─────────────────────────────────────────────────────

export function formatPrice(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  const abs = Math.abs(value);
  const min = abs >= 100 ? 2 : abs >= 1 ? 4 : 0;
  let s = abs >= 1 || abs === 0 ? value.toFixed(6) : value.toPrecision(6);
  if (s.includes('e')) s = value.toFixed(12);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  const dot = s.indexOf('.');
  const decimals = dot < 0 ? 0 : s.length - dot - 1;
  if (decimals < min) s = (dot < 0 ? `${s}.` : s) + '0'.repeat(min - decimals);
  return s;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatClock(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export const secondsLeft = (end: number, now: number): number => Math.max(0, Math.ceil((end - now) / 1000));
export const secondsSince = (start: number, now: number): number => Math.ceil((now - start) / 1000);

export function formatMmSs(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

// ── Handled-signal memory ──────────────────────────────────────────────────

const HANDLED_PER_BOT = 40;
const handled = new Map<string, Set<string>>();

export const signalKey = (s: FeedSignal): string =>
  s.signalId ? `id:${s.signalId}` : `k:${[s.bot, s.openedAtMs, s.symbol, s.result ?? '', s.attempt].join('|')}`;

export function markHandled(bot: string, signal: FeedSignal): void {
  let keys = handled.get(bot);
  if (!keys) handled.set(bot, (keys = new Set()));
  const key = signalKey(signal);
  keys.delete(key);
  keys.add(key);
  while (keys.size > HANDLED_PER_BOT) keys.delete(keys.values().next().value as string);
}

export const wasHandled = (bot: string, signal: FeedSignal): boolean =>
  handled.get(bot)?.has(signalKey(signal)) ?? false;

export const clearHandled = (bot: string): void => void handled.delete(bot);

// ── Signal rules ───────────────────────────────────────────────────────────

type SignalLike = Pick<FeedSignal, 'bot' | 'phase' | 'symbol' | 'openedAtMs' | 'signalId'> &
  Partial<Pick<FeedSignal, 'attempt' | 'endsAtMs' | 'expirySec' | 'result'>>;

export function signalEndsAt(s: SignalLike): number {
  if (typeof s.endsAtMs === 'number' && Number.isFinite(s.endsAtMs)) return s.endsAtMs;
  return s.openedAtMs + Math.max(1, s.expirySec || 60) * 1000;
}

const SAME_WINDOW_MS = 1_500;

function same(c: SignalLike, x: SignalLike): boolean {
  if (c.signalId && x.signalId) return c.signalId === x.signalId;
  return (
    Math.abs(c.openedAtMs - x.openedAtMs) < SAME_WINDOW_MS &&
    c.symbol === x.symbol &&
    (c.attempt ?? 1) === (x.attempt ?? 1)
  );
}

const isResult = (s: SignalLike) => s.phase === 'Result';

/** Whether X follows C closely enough to be C's result. */
function resultFollows(c: SignalLike, x: SignalLike, now: number): boolean {
  if (!symbolsCompatible(c.symbol, x.symbol)) return false;
  const apart = Math.abs(x.openedAtMs - c.openedAtMs);
  if (apart < 120_000) return true;
  const ended = signalEndsAt(c);
  return (ended > now || now - ended < 60_000) && apart < 180_000;
}

/** Whether an incoming message X takes the place of the signal C shown for a bot. */
export function shouldReplaceSignal(
  c: FeedSignal | null | undefined,
  x: FeedSignal,
  source: SignalSource,
  now: number = Date.now(),
): boolean {
  if (x.phase !== 'Signal' && x.phase !== 'Result' && x.phase !== 'Cancelled') return false;
  const xHandledResult = isResult(x) && wasHandled(x.bot, x);
  const xEnded = signalEndsAt(x) <= now;
  if (!c) return !(xHandledResult || (x.phase === 'Signal' && xEnded));
  if (c.bot !== x.bot) return true;
  if (xHandledResult) return false;
  const isSame = same(c, x);
  if (c.phase === 'Signal' && isResult(x)) return isSame || resultFollows(c, x, now);
  if (isSame && (isResult(c) || c.phase === x.phase)) return false;
  if (source === 'tape' && c.phase === 'Signal' && !isResult(x)) return false;
  // A cancellation takes the place only of the signal it may be about.
  if (x.phase === 'Cancelled') return symbolsCompatible(c.symbol, x.symbol);
  if (c.phase === 'Signal' && x.phase === 'Signal' && !isSame && signalEndsAt(c) - now > SAME_WINDOW_MS) return false;
  if (x.phase === 'Signal' && isResult(c)) return xEnded ? false : x.openedAtMs >= c.openedAtMs;
  if (x.phase === 'Signal' && xEnded && !(c.phase === 'Signal' && isSame)) return false;
  if (isResult(x) && isResult(c) && (isSame || !symbolsCompatible(c.symbol, x.symbol))) return false;
  return x.openedAtMs >= c.openedAtMs;
}

const FRESH_RESULT_MS = 600_000;

export const isFreshResult = (x: FeedSignal, now: number = Date.now()): boolean =>
  isResult(x) && (x.result === 'WIN' || x.result === 'LOSS') && now - x.openedAtMs < FRESH_RESULT_MS;
