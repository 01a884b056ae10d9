// The house bots' live state: the signal feed and the trade tape joined per
// bot. Every event is first matched to the signal it is about (one run keeper
// for the socket and the tape), then handed on where it belongs (Autotrade's
// place step and chain notes, the chime, the result notice, the live day's
// history) before the state decides whether it shows. What moves a chain or
// sends an order follows the runs only; what shows follows the desk's rules.
import {
  emptyBoard,
  isFreshResult,
  markHandled,
  shouldReplaceSignal,
  signalEndsAt,
  type BotBoard,
  type FeedSignal,
  type HouseBotId,
  type SignalSource,
} from './house-bots';
import { FeedRouter, type MoneySink } from './money/feed-router';
import { sameSignal } from './money/signal-identity';

export const TAPE_POLL_MS = 2_500;
export const STALE_SIGNAL_MS = 45_000;
export const RESULT_SHOWN_MS = 5_000;

export interface BotLive {
  signal: FeedSignal | null;
  board: BotBoard;
  connected: boolean;
}

export interface LiveNotice {
  kind: string;
  source: string;
  outcome: string;
  title: string;
  body: string;
  key: string;
}

export interface LiveSink extends MoneySink {
  feedOnlineChanged(online: boolean): void;
  chimeOnEntry(entry: { bot: string; signal: FeedSignal }): void;
  noteChimeResult(bot: string, result: FeedSignal): void;
  pushNotice(notice: LiveNotice): void;
  addLiveResult(signal: FeedSignal): void;
}

export interface LiveDeps {
  sink: LiveSink;
  bots: readonly HouseBotId[];
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  fetchLiveAll(bots: readonly HouseBotId[]): Promise<Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>>;
}

/** What the Live desk reads of the history warm-up. */
export interface WarmProgress {
  warming: boolean;
  loaded: number;
  total: number;
  pending: readonly string[];
}

/** The desk shows the active bot once its live day is loaded and the warm-up has drawn it. */
export const deskReady = (warm: WarmProgress, active: string): boolean =>
  !warm.warming && !warm.pending.includes(active);

/** The line under "Loading today’s tape" while the desk is not ready. */
export function deskLoadingLabel(warm: WarmProgress): string {
  const count = `(${warm.loaded}/${warm.total})`;
  if (warm.loaded >= warm.total) return 'Finishing desk…';
  if (warm.pending.length > 0) return `Loading ${warm.pending.join(' · ')}… ${count}`;
  return `Loading bots… ${count}`;
}

export const boardHasData = (b: BotBoard): boolean =>
  b.currentWinStreak > 0 || b.consecutiveLosses > 0 || !!b.lastResult || !!b.lastPair || b.updatedAt > 0;

/**
 * Whether a feed signal is the one the bot last took: by the identity the
 * feed gave both, else (a signal from the trade tape has none) by the same
 * rule the feed uses.
 */
export function sameTakenSignal(c: FeedSignal, x: FeedSignal): boolean {
  if (c.identity && x.identity) return c.identity === x.identity;
  return sameSignal({ ...c, timed: false }, { ...x, timed: false });
}

const sameResult = (a: FeedSignal, b: FeedSignal) =>
  a.signalId || b.signalId ? a.signalId === b.signalId : a.openedAtMs === b.openedAtMs;

/** The "result" notice of a feed result. */
export function resultNotice(bot: string, r: FeedSignal): LiveNotice {
  return {
    kind: 'result',
    source: bot,
    outcome: r.result === 'WIN' ? 'WIN' : 'LOSS',
    title: `${bot} ${r.result === 'WIN' ? 'won' : 'lost'} on ${r.symbol}`,
    body: r.attempt > 1 ? `Save step ${r.attempt - 1}` : 'First entry',
    key: `res|${bot}|${r.signalId ?? r.openedAtMs}|${r.attempt}`,
  };
}

export class HouseBotsLive {
  private state: Record<string, BotLive>;
  private readonly last = new Map<HouseBotId, FeedSignal>();
  /** What moves a chain: every event matched to its signal first. */
  private readonly router: FeedRouter;
  private readonly listeners = new Set<() => void>();
  private polling = false;
  hubLive = false;

  constructor(private readonly deps: LiveDeps) {
    this.router = new FeedRouter(deps.sink, () => deps.now());
    this.state = Object.fromEntries(deps.bots.map((b) => [b, { signal: null, board: emptyBoard(), connected: false }]));
  }

  snapshot(): Record<string, BotLive> {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(bot: string, patch: Partial<BotLive>): void {
    const cur = this.state[bot];
    if (!cur) return;
    this.state = { ...this.state, [bot]: { ...cur, ...patch } };
    for (const l of [...this.listeners]) l();
  }

  handle(message: FeedSignal, source: SignalSource): void {
    const { sink } = this.deps;
    const now = this.deps.now();
    const bot = message.bot;
    const c = this.last.get(bot) ?? null;
    const { message: x, stale } = this.router.route(message, source);
    if (x.phase === 'Result' && isFreshResult(x, now)) sink.addLiveResult(x);
    // A repeat of a step that has ended is never shown again in its place.
    const accepted = !stale && shouldReplaceSignal(c, x, source, now);
    if (source === 'ws' && x.phase === 'Signal' && accepted) sink.chimeOnEntry({ bot, signal: x });
    if (source === 'ws' && accepted && x.phase === 'Result' && x.result) {
      sink.noteChimeResult(bot, x);
      sink.pushNotice(resultNotice(bot, x));
    }
    if (!accepted) return;
    this.last.set(bot, x);
    const shown = this.state[bot]?.signal ?? null;
    if (shouldReplaceSignal(shown, x, source, now)) this.update(bot, { signal: x });
    if (x.phase === 'Result') {
      // Shown once: the same result again, from either source, never shows or chimes twice.
      markHandled(bot, x);
      const result = x;
      this.deps.setTimeout(() => {
        const s = this.state[bot]?.signal;
        if (s && s.phase === 'Result' && sameResult(s, result)) this.update(bot, { signal: null });
      }, RESULT_SHOWN_MS);
    }
  }

  /** The bot's "chain complete": handed on only when it is about the bot's open chain. */
  chainEnded(bot: string, won: boolean, sentAtMs: number | null = null): void {
    this.router.chainEnded(bot, won, sentAtMs);
  }

  status(online: boolean): void {
    this.deps.sink.feedOnlineChanged(online);
    this.hubLive = online;
    let next = this.state;
    for (const b of this.deps.bots) next = { ...next, [b]: { ...next[b], connected: online } };
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  /** One tape poll; skipped while the previous one still runs. */
  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const answers = await this.deps.fetchLiveAll(this.deps.bots).catch(() => null);
      if (!answers) return;
      for (const [bot, a] of answers) {
        if (a.signal) this.handle(a.signal, 'tape');
        const cur = this.state[bot];
        if (!cur) continue;
        const now = this.deps.now();
        const stale = cur.signal?.phase === 'Signal' && now - signalEndsAt(cur.signal) >= STALE_SIGNAL_MS;
        const board = boardHasData(a.board) || !boardHasData(cur.board) ? a.board : cur.board;
        if (stale || board !== cur.board) this.update(bot, { board, ...(stale ? { signal: null } : {}) });
      }
    } finally {
      this.polling = false;
    }
  }
}
