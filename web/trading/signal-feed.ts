// The page's one WebSocket to the maker's signal feed: kept alive with pings,
// closed when silent, reconnected with a bounded back-off through the URL
// list, and reported down only after a grace period. Clock, timers, storage,
// the socket factory and page visibility are passed in.
import {
  FEED_OFFLINE_GRACE_MS,
  FEED_PING_MS,
  FEED_PONG_CHECK_MS,
  FEED_PONG_TIMEOUT_MS,
  houseBotIds,
  readArrival,
  type FeedSignal,
  type HouseBotId,
} from './house-bots';
import { feedUrlOrDefault, tradingServices, type TradingServices } from './services';
import { readItem, writeItem } from '../shell/storage';
import { SourceClock } from './money/source-clock';
import { botServerClock } from './clocks';

export const FEED_URL_INDEX_KEY = 'qev-signal-ws-url-idx';
const UNSUBSCRIBE_DELAY_MS = 1_500;

/** The part of a browser WebSocket the client uses. */
export interface FeedSocket {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

const OPEN = 1;
const CLOSING = 2;

type Timer = unknown;

export interface FeedDeps {
  now(): number;
  setTimeout(fn: () => void, ms: number): Timer;
  clearTimeout(t: Timer): void;
  setInterval(fn: () => void, ms: number): Timer;
  clearInterval(t: Timer): void;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  createSocket(url: string): FeedSocket;
  services: TradingServices;
  /** The bot server's clock: every message teaches it, and is read by it (the client's own by default). */
  clock?: SourceClock;
  /** Calls the listener whenever the page becomes visible; answers the function that stops it. */
  onVisible(listener: () => void): () => void;
}

export interface FeedSubscription {
  bots?: readonly HouseBotId[];
  onSignal(signal: FeedSignal): void;
  onChainEnd?(bot: HouseBotId, won: boolean, sentAtMs: number | null): void;
  onStatus?(live: boolean): void;
}

type WarmHook = (message: unknown) => void;
let warmHook: WarmHook | null = null;

/** The Autotrade engine's look at every feed message, before anything else sees it. */
export function setWarmOnPreparing(hook: WarmHook | null): void {
  warmHook = hook;
}

export class SignalFeedClient {
  private socket: FeedSocket | null = null;
  private index: number;
  private attempt = 0;
  private closed = false;
  private pingTimer: Timer | null = null;
  private pongTimer: Timer | null = null;
  private retryTimer: Timer | null = null;
  private graceTimer: Timer | null = null;
  private lastLife = 0;
  private live = false;
  private readonly signalListeners = new Set<FeedSubscription>();
  private readonly statusListeners = new Set<FeedSubscription>();
  private readonly chainListeners = new Set<FeedSubscription>();
  private readonly allowed = new Set<HouseBotId>();
  private readonly stopVisible: () => void;
  private idleTimer: Timer | null = null;
  /** Called once the client has shut itself down after its last listener left. */
  onDiscard: (() => void) | null = null;

  private readonly clock: SourceClock;

  constructor(private readonly deps: FeedDeps) {
    this.clock = deps.clock ?? new SourceClock();
    const stored = Number.parseInt(deps.readItem(FEED_URL_INDEX_KEY) ?? '', 10);
    const n = Math.max(1, deps.services.signalFeedUrls.length);
    this.index = Number.isFinite(stored) && stored >= 0 ? stored % n : 0;
    this.stopVisible = deps.onVisible(() => this.onVisible());
  }

  get isLive(): boolean {
    return this.live;
  }

  get urlIndex(): number {
    return this.index;
  }

  subscribe(sub: FeedSubscription): () => void {
    for (const b of sub.bots ?? houseBotIds) this.allowed.add(b);
    this.signalListeners.add(sub);
    if (sub.onStatus) this.statusListeners.add(sub);
    if (sub.onChainEnd) this.chainListeners.add(sub);
    if (this.idleTimer !== null) {
      this.deps.clearTimeout(this.idleTimer);
      this.idleTimer = null;
    }
    guard(() => sub.onStatus?.(this.live));
    if (!this.closed && (!this.socket || this.socket.readyState >= CLOSING) && this.retryTimer === null) {
      this.connect();
    }
    return () => this.unsubscribe(sub);
  }

  private unsubscribe(sub: FeedSubscription): void {
    this.signalListeners.delete(sub);
    this.statusListeners.delete(sub);
    this.chainListeners.delete(sub);
    if (this.signalListeners.size || this.statusListeners.size || this.idleTimer !== null) return;
    this.idleTimer = this.deps.setTimeout(() => {
      this.idleTimer = null;
      if (this.signalListeners.size || this.statusListeners.size) return;
      this.shutDown();
    }, UNSUBSCRIBE_DELAY_MS);
  }

  private shutDown(): void {
    this.storeIndex();
    this.closed = true;
    this.stopTimers();
    if (this.graceTimer !== null) this.deps.clearTimeout(this.graceTimer);
    this.graceTimer = null;
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.onopen = s.onmessage = s.onclose = s.onerror = null;
      try {
        s.close();
      } catch {
        // already closing
      }
    }
    this.stopVisible();
    this.onDiscard?.();
  }

  private storeIndex(): void {
    this.deps.writeItem(FEED_URL_INDEX_KEY, String(this.index));
  }

  private stopTimers(): void {
    const d = this.deps;
    if (this.pingTimer !== null) d.clearInterval(this.pingTimer);
    if (this.pongTimer !== null) d.clearInterval(this.pongTimer);
    if (this.retryTimer !== null) d.clearTimeout(this.retryTimer);
    this.pingTimer = this.pongTimer = this.retryTimer = null;
  }

  private currentUrl(): string {
    const urls = this.deps.services.signalFeedUrls;
    return feedUrlOrDefault(urls[this.index % Math.max(1, urls.length)], this.deps.services);
  }

  private connect(): void {
    if (this.closed) return;
    this.stopTimers();
    let socket: FeedSocket;
    try {
      socket = this.deps.createSocket(this.currentUrl());
    } catch {
      this.socket = null;
      this.scheduleRetry();
      return;
    }
    this.socket = socket;
    socket.onopen = () => this.onOpen(socket);
    socket.onmessage = (ev) => this.onMessage(socket, ev.data);
    socket.onclose = () => this.onClose(socket);
    socket.onerror = () => {};
  }

  private onOpen(socket: FeedSocket): void {
    if (socket !== this.socket) return;
    const d = this.deps;
    this.attempt = 0;
    this.lastLife = d.now();
    this.storeIndex();
    this.setLive(true);
    this.pingTimer = d.setInterval(() => {
      if (socket.readyState === OPEN) trySend(socket, '{"type":"ping"}');
    }, FEED_PING_MS);
    this.pongTimer = d.setInterval(() => {
      if (d.now() - this.lastLife > FEED_PONG_TIMEOUT_MS) closeSocket(socket, 4000, 'pong-timeout');
    }, FEED_PONG_CHECK_MS);
  }

  private onMessage(socket: FeedSocket, data: unknown): void {
    if (socket !== this.socket || typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const type = (message as { type?: unknown }).type;
    if (type === 'pong' || type === 'ping' || type === 'hello') {
      this.signOfLife();
      return;
    }
    if (warmHook) guard(() => warmHook?.(message));
    const { signal, chainEnd: end } = readArrival(message, this.clock, this.deps.now());
    if (end) {
      if (this.allowed.has(end.bot))
        for (const l of [...this.chainListeners]) guard(() => l.onChainEnd?.(end.bot, end.won, end.sentAtMs));
      return;
    }
    if (!signal || !this.allowed.has(signal.bot)) return;
    this.signOfLife();
    for (const l of [...this.signalListeners]) guard(() => l.onSignal(signal));
  }

  private signOfLife(): void {
    this.lastLife = this.deps.now();
    this.setLive(true);
  }

  private onClose(socket: FeedSocket): void {
    if (socket !== this.socket) return;
    this.socket = null;
    this.stopTimers();
    this.setLive(false);
    if (this.attempt >= 1) {
      this.index = (this.index + 1) % Math.max(1, this.deps.services.signalFeedUrls.length);
      this.storeIndex();
    }
    this.scheduleRetry();
  }

  private scheduleRetry(): void {
    if (this.closed) return;
    this.attempt += 1;
    const delay = Math.min(3_000, 250 * 2 ** Math.min(this.attempt, 4));
    if (this.retryTimer !== null) this.deps.clearTimeout(this.retryTimer);
    this.retryTimer = this.deps.setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, delay);
  }

  private setLive(up: boolean): void {
    const d = this.deps;
    if (up) {
      if (this.graceTimer !== null) d.clearTimeout(this.graceTimer);
      this.graceTimer = null;
      if (!this.live) {
        this.live = true;
        this.tellStatus(true);
      }
      return;
    }
    if (this.graceTimer !== null || !this.live) return;
    this.graceTimer = d.setTimeout(() => {
      this.graceTimer = null;
      if (this.socket?.readyState === OPEN) return;
      this.live = false;
      this.tellStatus(false);
    }, FEED_OFFLINE_GRACE_MS);
  }

  private tellStatus(live: boolean): void {
    for (const l of [...this.statusListeners]) guard(() => l.onStatus?.(live));
  }

  private onVisible(): void {
    if (this.closed) return;
    const s = this.socket;
    if (!s || s.readyState >= CLOSING) {
      if (this.retryTimer !== null) this.deps.clearTimeout(this.retryTimer);
      this.retryTimer = null;
      this.connect();
    } else if (s.readyState === OPEN && !trySend(s, '{"type":"ping"}')) {
      closeSocket(s, 4000, 'visibility-ping-fail');
    }
  }
}

function guard(fn: () => void): void {
  try {
    fn();
  } catch {
    // one listener's failure never reaches the others
  }
}

function trySend(socket: FeedSocket, data: string): boolean {
  try {
    socket.send(data);
    return true;
  } catch {
    return false;
  }
}

function closeSocket(socket: FeedSocket, code: number, reason: string): void {
  try {
    socket.close(code, reason);
  } catch {
    // closing already
  }
}

/** The page's own clock, timers, storage, WebSocket and visibility. */
export function pageFeedDeps(): FeedDeps {
  return {
    now: () => Date.now(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (t) => globalThis.clearTimeout(t as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (t) => globalThis.clearInterval(t as ReturnType<typeof setInterval>),
    readItem,
    writeItem: (key, value) => void writeItem(key, value),
    createSocket: (url) => new WebSocket(url) as unknown as FeedSocket,
    services: tradingServices(),
    clock: botServerClock,
    onVisible(listener) {
      if (typeof document === 'undefined') return () => {};
      const handler = () => {
        if (document.visibilityState === 'visible') listener();
      };
      document.addEventListener('visibilitychange', handler);
      return () => document.removeEventListener('visibilitychange', handler);
    },
  };
}

let client: SignalFeedClient | null = null;
let depsFactory: () => FeedDeps = pageFeedDeps;

/** Replaces what the next client is built from (tests). */
export function setFeedDeps(factory: (() => FeedDeps) | null): void {
  depsFactory = factory ?? pageFeedDeps;
}

/** Subscribes to the page's one feed connection; answers the unsubscribe function. */
export function subscribeSignalFeed(sub: FeedSubscription): () => void {
  if (!client) {
    const c = new SignalFeedClient(depsFactory());
    c.onDiscard = () => {
      if (client === c) client = null;
    };
    client = c;
  }
  return client.subscribe(sub);
}
