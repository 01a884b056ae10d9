// One back-test run for the bot a view shows: the bot is marked "checking"
// on the hub while it runs (a live bot stays live), progress is shown, the
// slimmed scorecard is saved on the bot and its trade log kept locally.
import { HubError } from '../../account/hub-client';
import { readItem, removeItem, writeItem } from '../../shell/storage';
import {
  describeStudioError,
  normalizeStudioBot,
  slimScorecard,
  type BotStatus,
  type Scorecard,
  type StudioBot,
} from './bot';
import type { BacktestTrade } from './money';
import type { BacktestAnswer, BacktestProgress } from './studio-hub';

export const TRADES_KEY_PREFIX = 'qev-bt-trades|';
export const TRADE_LOG_BOTS = 8;
export const PROGRESS_TICK_MS = 200;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const ERROR_TEXTS: Record<string, string> = {
  too_large: 'The result was too big to save. Try a shorter test window.',
  need_backtest: 'Run a backtest before going live.',
  auth_required: 'Sign in again, then run the backtest.',
  hub_unreachable: 'Could not connect. Check your internet and try again.',
};

export function backtestErrorText(error: unknown): string {
  const key = error instanceof HubError ? error.code : error instanceof Error ? error.message : String(error ?? '');
  return ERROR_TEXTS[key] ?? describeStudioError(error, 'The backtest did not finish. Try again in a moment.');
}

export function backtestStamp(card: Scorecard | null | undefined): string {
  if (!isObject(card)) return '';
  return ['windowLabel', 'payoutUsed', 'chains', 'tradeCount', 'netUnits', 'wipes']
    .map((k) => (card[k] === undefined || card[k] === null ? '' : String(card[k])))
    .join('|');
}

// ── Trade-log cache ────────────────────────────────────────────────────────

export interface CacheStore {
  keys(): string[];
  read(key: string): string | null;
  write(key: string, value: string): boolean;
  remove(key: string): void;
}

export const pageCacheStore: CacheStore = {
  keys() {
    try {
      return typeof localStorage === 'undefined' ? [] : Object.keys(localStorage);
    } catch {
      return [];
    }
  },
  read: readItem,
  write: writeItem,
  remove: removeItem,
};

function storedAt(store: CacheStore, key: string): number {
  try {
    const v: unknown = JSON.parse(store.read(key) ?? '');
    return isObject(v) && typeof v.at === 'number' && Number.isFinite(v.at) ? v.at : 0;
  } catch {
    return 0;
  }
}

function pruneOthers(store: CacheStore, keep: string, max: number) {
  const others = store
    .keys()
    .filter((k) => k.startsWith(TRADES_KEY_PREFIX) && k !== keep)
    .map((k) => ({ k, at: storedAt(store, k) }))
    .sort((a, b) => a.at - b.at);
  while (others.length > max) store.remove(others.shift()!.k);
}

export function saveBacktestTrades(
  botId: string,
  stamp: string,
  trades: readonly BacktestTrade[] | null | undefined,
  store: CacheStore = pageCacheStore,
  now: number = Date.now(),
): void {
  if (!botId || !stamp || !trades || trades.length === 0) return;
  const key = TRADES_KEY_PREFIX + botId;
  const value = JSON.stringify({ stamp, at: now, trades });
  pruneOthers(store, key, TRADE_LOG_BOTS - 1);
  if (store.write(key, value)) return;
  pruneOthers(store, key, 0);
  store.write(key, value);
}

export function loadBacktestTrades(
  botId: string,
  stamp: string,
  store: CacheStore = pageCacheStore,
): BacktestTrade[] | null {
  try {
    const v: unknown = JSON.parse(store.read(TRADES_KEY_PREFIX + botId) ?? '');
    if (isObject(v) && v.stamp === stamp && Array.isArray(v.trades) && v.trades.length > 0) {
      return v.trades as BacktestTrade[];
    }
  } catch {
    // An unreadable entry is no entry.
  }
  return null;
}

// ── The run ────────────────────────────────────────────────────────────────

export interface BacktestRunState {
  running: boolean;
  progress: number;
  stage: string;
  error: string | null;
  card: Scorecard | null;
  trades: BacktestTrade[] | null;
  completed: boolean;
}

export interface BacktestRunDeps {
  runBacktest: (bot: StudioBot, progress: BacktestProgress, signal: AbortSignal) => Promise<BacktestAnswer>;
  save: (bot: StudioBot) => Promise<StudioBot | Record<string, unknown>>;
  store?: CacheStore;
  now?: () => number;
}

/** The state machine behind the back-test hook; React only subscribes to it. */
export class BacktestRun {
  private state: BacktestRunState = {
    running: false,
    progress: 0,
    stage: '',
    error: null,
    card: null,
    trades: null,
    completed: false,
  };
  private listeners = new Set<() => void>();
  private controller: AbortController | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private started = false;
  private queued = false;
  private botId: string | null = null;

  constructor(private deps: BacktestRunDeps) {}

  get snapshot(): BacktestRunState {
    return this.state;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<BacktestRunState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  /** The view now shows this bot (or the bot's saved scorecard changed). */
  show(bot: StudioBot | null) {
    const id = bot?.id ?? null;
    const card = bot?.lastCheck ?? null;
    const patch: Partial<BacktestRunState> = { card, error: null };
    if (id !== this.botId) Object.assign(patch, { trades: null, completed: false, progress: 0 });
    this.botId = id;
    const next = { ...this.state, ...patch };
    if (!next.running) {
      if (!card) Object.assign(patch, { trades: null, completed: false });
      else if (!next.trades && id) patch.trades = loadBacktestTrades(id, backtestStamp(card), this.deps.store);
    }
    this.set(patch);
  }

  setCard(card: Scorecard | null) {
    this.set({ card });
  }

  cancel() {
    this.controller?.abort();
  }

  private startTicker() {
    this.stopTicker();
    this.timer = setInterval(() => {
      if (this.queued) this.set({ progress: 6 });
      else if (!this.started) {
        const p = this.state.progress;
        this.set({ progress: Math.min(30, p + (30 - p) * 0.05) });
      }
    }, PROGRESS_TICK_MS);
  }

  private stopTicker() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  async run(bot: StudioBot | null): Promise<StudioBot | null> {
    if (!bot) return null;
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const restore: BotStatus = bot.status === 'checking' ? 'idle' : bot.status;
    const id = bot.id;
    this.started = false;
    this.queued = false;
    this.set({ running: true, error: null, trades: null, completed: false, progress: 4, stage: '' });
    this.startTicker();
    const onProgress: BacktestProgress = (percent, label, queued) => {
      if (controller.signal.aborted) return;
      if (label) this.set({ stage: label });
      if (queued) {
        this.queued = true;
        return;
      }
      this.queued = false;
      if (percent > 0) {
        this.started = true;
        this.set({ progress: Math.min(99, percent) });
      }
    };
    try {
      const checking = normalizeStudioBot(
        await this.deps.save({ ...bot, status: restore === 'live' ? 'live' : 'checking' }),
      );
      const answer = await this.deps.runBacktest(checking, onProgress, controller.signal);
      const lastCheck = slimScorecard(answer.scorecard);
      const saved = normalizeStudioBot(await this.deps.save({ ...checking, status: restore, lastCheck }));
      saveBacktestTrades(saved.id, backtestStamp(saved.lastCheck), answer.tradeLog, this.deps.store, this.deps.now?.());
      this.set({ stage: '' });
      if (this.botId === id) {
        this.set({
          progress: 100,
          card: saved.lastCheck,
          trades: answer.tradeLog.length ? answer.tradeLog : null,
          completed: true,
        });
      } else this.set({ progress: 0 });
      return saved;
    } catch (e) {
      const cancelled = e instanceof HubError && e.code === 'studio_check_cancelled';
      // A run replaced by a newer one leaves the bot's status to that run.
      if (this.controller !== controller) return null;
      if (this.botId === id) this.set({ error: cancelled ? null : backtestErrorText(e), progress: 0, stage: '' });
      try {
        await this.deps.save({ ...bot, status: restore });
      } catch {
        // The status comes right on the next save; the run's own error is what the user needs.
      }
      return null;
    } finally {
      if (this.controller === controller) {
        this.controller = null;
        this.stopTicker();
        this.set({ running: false });
      }
    }
  }

  dispose() {
    this.controller?.abort();
    this.stopTicker();
    this.listeners.clear();
  }
}
