// The house bots and what their feed says: the bots' table, the parsers of
// the feed's messages (signals, results, cancellations, chain ends), each
// bot's expiry rule and the expiry left to place. Plain functions over plain
// data; every time in a message is the sending server's.
import type { SourceClock } from './source-clock';

export type HouseBotId = 'VOREL' | 'TANIS' | 'QOR';
export type SignalPhase = 'Signal' | 'Result' | 'Cancelled';
export type Direction = 'BUY' | 'SELL';
export type TradeResult = 'WIN' | 'LOSS';

export interface HouseBot {
  id: HouseBotId;
  timing: string;
  defaultExpirySec: number;
  blurb: string;
  nativeId: 'bot1' | 'bot2' | 'bot3';
}

export const houseBots: readonly HouseBot[] = [
  {
    id: 'VOREL',
    timing: '5 minute',
    defaultExpirySec: 300,
    blurb: 'Structure entries when the hammer prints.',
    nativeId: 'bot1',
  },
  {
    id: 'TANIS',
    timing: '3 minute',
    defaultExpirySec: 180,
    blurb: 'Steady 3 minute entries when the setup is ready.',
    nativeId: 'bot2',
  },
  {
    id: 'QOR',
    timing: '10 minute',
    defaultExpirySec: 600,
    blurb: '10 minute trades with the trend, high payout.',
    nativeId: 'bot3',
  },
];

export const houseBotIds: readonly HouseBotId[] = houseBots.map((b) => b.id);

export const houseBotIdOf = (id: string): 'bot1' | 'bot2' | 'bot3' =>
  id === 'VOREL' ? 'bot1' : id === 'TANIS' ? 'bot2' : 'bot3';

export const defaultExpiryOf = (id: string): number => houseBots.find((b) => b.id === id)?.defaultExpirySec ?? 60;

export const isHouseBotId = (v: unknown): v is HouseBotId => v === 'VOREL' || v === 'TANIS' || v === 'QOR';

export interface FeedSignal {
  bot: HouseBotId;
  phase: SignalPhase;
  symbol: string;
  direction: Direction;
  expirySec: number;
  payout: number | null;
  result: TradeResult | null;
  attempt: number;
  openedAtMs: number;
  sentAtMs: number | null;
  closedAtMs: number | null;
  openingPrice: number | null;
  closingPrice: number | null;
  signalId: string | null;
  endsAtMs: number;
  /** What its times say: "opened" names the signal's opening, "sent" only when it was sent, "none" neither. */
  timing?: 'opened' | 'sent' | 'none';
  /** Which signal it is about: its repeats, results and cancellations carry the same (set by the live layer). */
  identity?: string;
  /** False where the message named no side: `direction` is then only the reading's default. */
  sideNamed?: boolean;
}

export interface BotBoard {
  currentWinStreak: number;
  consecutiveLosses: number;
  lastResult: TradeResult | null;
  lastPair: string | null;
  updatedAt: number;
  notice: string | null;
}

export interface ChainEnd {
  bot: HouseBotId;
  won: boolean;
  /** When it was sent, by the feed's clock; null when it does not say. */
  sentAtMs: number | null;
}

export const emptyBoard = (): BotBoard => ({
  currentWinStreak: 0,
  consecutiveLosses: 0,
  lastResult: null,
  lastPair: null,
  updatedAt: 0,
  notice: null,
});

export const QOR_EXPIRIES = [20, 30, 60, 180, 300, 600, 900] as const;
export const REMAINING_EXPIRIES = [5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300, 600, 900] as const;

type Message = Record<string, unknown>;

const isObject = (v: unknown): v is Message => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : null);

const LOCAL_DATE_TIME = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/;

/** A time in seconds or milliseconds, as digits or a date text; null when unusable. */
export function parseTimeMs(value: unknown): number | null {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null;
    if (value > 1e9 && value < 1e12) return Math.round(value * 1000);
    return value > 0 ? Math.round(value) : null;
  }
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (t === '' || /^n\/?a$/i.test(t)) return null;
  if (/^\d{10,17}$/.test(t)) return t.length === 10 ? Number(t) * 1000 : Number(t);
  const m = LOCAL_DATE_TIME.exec(t);
  if (m) {
    const [, y, mo, d, h, mi, s] = m;
    const ms = new Date(+y, +mo - 1, +d, +h, +mi, s ? +s : 0).getTime();
    return Number.isFinite(ms) ? ms : null;
  }
  const parsed = Date.parse(t);
  return Number.isFinite(parsed) ? parsed : null;
}

/** A duration in seconds from a number or a text such as "3m" or "45 sec". */
export function parseDurationSec(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) && value > 0 ? Math.round(value) : null;
  if (typeof value !== 'string') return null;
  const t = value.trim().toLowerCase();
  const m = /^(\d+(?:\.\d+)?|\.\d+)\s*(s|sec|secs|m|min|mins)?$/.exec(t);
  if (m) {
    const n = Number(m[1]) * (m[2]?.startsWith('m') ? 60 : 1);
    const r = Math.round(n);
    return r > 0 ? r : null;
  }
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? Math.round(n) : null;
}

/** The nearest QOR expiry, starting from 60 and moving only for a strictly nearer entry. */
export function snapQorExpiry(sec: number): number {
  if (!(sec >= 20 && sec <= 900)) return 600;
  let best = 60;
  for (const e of QOR_EXPIRIES) if (Math.abs(e - sec) < Math.abs(best - sec)) best = e;
  return best;
}

const inRange = (v: number | null, lo: number, hi: number): v is number => v !== null && v >= lo && v <= hi;

/** The expiry in seconds the message asks of its bot, within the bot's rules. */
export function signalExpirySec(bot: string, message: unknown): number {
  const m = isObject(message) ? message : {};
  let r: number | null = null;
  for (const key of ['duration', 'durationSec', 'expirySec']) {
    r = parseDurationSec(m[key]);
    if (r !== null) break;
  }
  const e = parseDurationSec(m.expiry);
  if (bot === 'TANIS') {
    const ok = (v: number | null) => inRange(v, 15, 45) || inRange(v, 150, 210);
    return ok(r) ? r! : ok(e) ? e! : 180;
  }
  if (bot === 'QOR') {
    return inRange(r, 20, 900) ? snapQorExpiry(r) : inRange(e, 20, 900) ? snapQorExpiry(e) : 600;
  }
  return inRange(r, 60, 330) ? r : inRange(e, 60, 330) ? e : 300;
}

/** The largest remaining-time entry not above x, within 5 s..1 day. */
export function snapRemaining(x: number): number {
  const r = Math.round(x);
  if (!Number.isFinite(r) || r < 5) return 5;
  if (r > 86_400) return 86_400;
  let best = 5;
  for (const e of REMAINING_EXPIRIES) if (e <= r) best = e;
  return best;
}

/** The expiry to place now for a signal that may have opened a while ago. */
export function remainingExpirySec(bot: string, message: unknown, now: number): number {
  const n = signalExpirySec(bot, message);
  const m = isObject(message) ? message : {};
  const t = finite(m.openedAtMs) ?? finite(m.sentAtMs);
  if (t === null || t <= 0) return snapRemaining(n);
  const left = Math.floor((t + n * 1000 - now) / 1000);
  if (left >= n || left >= Math.floor(0.9 * n)) return snapRemaining(n);
  if (left < 5) return 5;
  return snapRemaining(left);
}

const PHASES: Record<string, SignalPhase> = {
  signal: 'Signal',
  'trading result': 'Result',
  result: 'Result',
  cancelled: 'Cancelled',
  canceled: 'Cancelled',
};

export const botOf = (v: unknown): HouseBotId | null => {
  const b = typeof v === 'string' ? v.trim().toUpperCase() : '';
  return isHouseBotId(b) ? b : null;
};

export const resultOf = (v: unknown): TradeResult | null => {
  const r = typeof v === 'string' ? v.trim().toUpperCase() : '';
  return r === 'WIN' || r === 'LOSS' ? r : null;
};

export const symbolOf = (m: Message): string => {
  for (const key of ['selectedCurrency', 'symbol', 'currency']) {
    const v = m[key];
    if (v !== undefined && v !== null) {
      const s = String(v).trim().toUpperCase();
      if (s) return s;
    }
  }
  return '—';
};

const sideNamed = (m: Message): boolean => {
  const raw = m.action ?? m.side;
  return typeof raw === 'string' && raw.trim() !== '';
};

export const directionOf = (m: Message): Direction => {
  const raw = m.action ?? m.side;
  const d = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
  return d === 'SELL' || d === 'PUT' || d === 'DOWN' ? 'SELL' : 'BUY';
};

const firstTime = (m: Message, keys: string[]): number | null => {
  for (const key of keys) {
    const t = parseTimeMs(m[key]);
    if (t !== null) return t;
  }
  return null;
};

const price = (v: unknown): number | null => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return finite(n);
};

/**
 * A feed message as a signal, result or cancellation; null for anything else.
 * `now` is the sending server's time now: a message that names no time of its
 * own is taken as opened then.
 */
export function parseSignal(message: unknown, now: number = Date.now()): FeedSignal | null {
  if (!isObject(message)) return null;
  if (message.type === 'pong' || message.clear === true) return null;
  const bot = botOf(message.bot);
  const phase = typeof message.phase === 'string' ? PHASES[message.phase.trim().toLowerCase()] : undefined;
  if (!bot || !phase) return null;
  const expirySec = signalExpirySec(bot, message);
  const attemptRaw = finite(message.attempt);
  const opening = firstTime(message, ['openedAtMs', 'openingTime']);
  const sent = firstTime(message, ['sentAtMs', 'timestamp']);
  const openedAtMs = opening ?? sent ?? now;
  const signalId = text(message.signalId);
  return {
    bot,
    phase,
    symbol: symbolOf(message),
    direction: directionOf(message),
    expirySec,
    payout: finite(message.payout),
    result: phase === 'Result' ? resultOf(message.result) : null,
    attempt: attemptRaw === null ? 1 : Math.max(1, Math.floor(attemptRaw)),
    openedAtMs,
    sentAtMs: sent,
    closedAtMs: firstTime(message, ['closedAtMs', 'closingTime']),
    openingPrice: price(message.openingPrice) ?? price(message.price),
    closingPrice: price(message.closingPrice),
    signalId: signalId === null || signalId === '' ? null : signalId,
    endsAtMs: openedAtMs + expirySec * 1000,
    timing: opening !== null ? 'opened' : sent !== null ? 'sent' : 'none',
    sideNamed: sideNamed(message),
  };
}

/** A "chain complete" message; null for anything else. */
export function parseChainEnd(message: unknown): ChainEnd | null {
  if (!isObject(message) || typeof message.phase !== 'string') return null;
  if (message.phase.trim().toLowerCase() !== 'chain complete') return null;
  const bot = botOf(message.bot);
  if (!bot) return null;
  return {
    bot,
    won: message.chainWon === true || resultOf(message.result) === 'WIN',
    sentAtMs: firstTime(message, ['sentAtMs', 'timestamp']),
  };
}

export const stepLabel = (attempt: number): string =>
  !(attempt > 1) ? 'Entry' : attempt <= 4 ? `S${Math.floor(attempt) - 1}` : 'S4';

export type SignalSource = 'ws' | 'tape';

export const symbolsCompatible = (a: string, b: string): boolean => !a || !b || a === '—' || b === '—' || a === b;

/** When the message says it was sent, by the sending server's clock; null when it does not say. */
export const sendTimeOf = (message: unknown): number | null =>
  isObject(message) ? firstTime(message, ['sentAtMs', 'timestamp']) : null;

/** What one message of the feed (or one row of the tape's live poll) says, read in the server's time. */
export interface Arrival {
  signal: FeedSignal | null;
  chainEnd: ChainEnd | null;
}

/**
 * The door for the bot server's messages: its send time teaches the page the
 * server's clock, then it is read with the server's time now. Nothing else
 * in a message says when it left: a signal may be sent long after it opened.
 */
export function readArrival(message: unknown, clock: SourceClock, arrivedAt: number): Arrival {
  clock.observe(sendTimeOf(message), arrivedAt);
  const chainEnd = parseChainEnd(message);
  if (chainEnd) return { signal: null, chainEnd };
  return { signal: parseSignal(message, clock.toRemote(arrivedAt)), chainEnd: null };
}
