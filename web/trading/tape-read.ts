// Reading one answer of the trade tape: a GET for JSON whose `trades` list is
// cut to the rows asked for. A busy bot server can answer a whole day at once
// (megabytes of JSON), and parsing that on the page freezes it for a moment on
// every reload, so the page reads through a worker; where a worker cannot
// start, the same read runs on the page.

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export interface TapeBody {
  body: unknown;
  /** Rows in the answer's `trades` list as the server sent them; null without a list. */
  received: number | null;
}

export interface TapeReadOptions {
  timeoutMs: number;
  /** Keep at most this many `trades` rows; null keeps them all. */
  cut: number | null;
}

/** One GET of a tape URL; throws when the answer cannot be used (network, status, not JSON). */
export type TapeRead = (url: string, opts: TapeReadOptions) => Promise<TapeBody>;

export function cutTrades(body: unknown, cut: number | null): TapeBody {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return { body, received: null };
  const trades = (body as Record<string, unknown>).trades;
  if (!Array.isArray(trades)) return { body, received: null };
  if (cut === null || trades.length <= cut) return { body, received: trades.length };
  return { body: { ...body, trades: trades.slice(0, Math.max(0, cut)) }, received: trades.length };
}

/** The read itself, wherever it runs: `timeout` gives a fresh signal that aborts after the given time. */
export function directTapeRead(fetch: FetchLike, timeout: (ms: number) => AbortSignal): TapeRead {
  return async (url, { timeoutMs, cut }) => {
    const res = await fetch(url, {
      method: 'GET',
      headers: { Accept: 'application/json' },
      cache: 'no-store',
      signal: timeout(timeoutMs),
    });
    if (!res.ok) throw new Error(`tape answered ${res.status}`);
    return cutTrades(await res.json(), cut);
  };
}

export interface TapeReadRequest extends TapeReadOptions {
  id: number;
  url: string;
}

export type TapeWorkerMessage = { ready: true } | ({ id: number; ok: true } & TapeBody) | { id: number; ok: false };

export interface TapeWorkerScope {
  onmessage: ((e: MessageEvent<TapeReadRequest>) => void) | null;
  postMessage(message: TapeWorkerMessage): void;
}

/** The worker's side: answers each request with its read, and says once that it runs. */
export function serveTapeReads(scope: TapeWorkerScope, read: TapeRead): void {
  scope.onmessage = (e) => {
    const { id, url, timeoutMs, cut } = e.data;
    read(url, { timeoutMs, cut }).then(
      (r) => scope.postMessage({ id, ok: true, body: r.body, received: r.received }),
      () => scope.postMessage({ id, ok: false }),
    );
  };
  scope.postMessage({ ready: true });
}

export interface TapeWorkerLike {
  onmessage: ((e: MessageEvent<TapeWorkerMessage>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(request: TapeReadRequest): void;
  terminate(): void;
}

export interface WorkerReadDeps {
  /** A fresh worker; null (or a throw) where none can start. */
  start(): TapeWorkerLike | null;
  /** The read on the page, for when no worker serves. */
  fallback: TapeRead;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** How long past a read's own time-out a worker may take before it counts as stuck. */
export const WORKER_GRACE_MS = 2_000;

/**
 * Reads through one worker. A worker that fails to load, or never says it
 * runs, is given up for good and its reads are made on the page; one that
 * runs but stops answering is replaced on the next read, and the read it held
 * fails as a time-out would.
 */
export function workerTapeRead(deps: WorkerReadDeps): TapeRead {
  let worker: TapeWorkerLike | null | undefined;
  let running = false;
  let nextId = 1;
  // null settles a read that no worker made: it is made on the page instead.
  const pending = new Map<number, (reply: TapeWorkerMessage | null) => void>();

  const drop = (reply: (id: number) => TapeWorkerMessage | null, forGood: boolean) => {
    worker?.terminate();
    worker = forGood ? null : undefined;
    running = false;
    const held = [...pending];
    pending.clear();
    for (const [id, settle] of held) settle(reply(id));
  };

  const current = (): TapeWorkerLike | null => {
    if (worker !== undefined) return worker;
    let w: TapeWorkerLike | null = null;
    try {
      w = deps.start();
    } catch {
      w = null;
    }
    worker = w;
    if (!w) return null;
    w.onmessage = (e) => {
      if (w !== worker) return;
      const m = e.data;
      if ('ready' in m) {
        running = true;
        return;
      }
      const settle = pending.get(m.id);
      pending.delete(m.id);
      settle?.(m);
    };
    w.onerror = () => {
      if (w === worker) drop(() => null, true);
    };
    return w;
  };

  return async (url, opts) => {
    const w = current();
    if (!w) return deps.fallback(url, opts);
    const id = nextId++;
    const reply = await new Promise<TapeWorkerMessage | null>((resolve) => {
      const timer = deps.setTimeout(() => {
        if (!pending.has(id)) return;
        if (running) drop((other) => ({ id: other, ok: false }), false);
        else drop(() => null, true);
      }, opts.timeoutMs + WORKER_GRACE_MS);
      pending.set(id, (r) => {
        deps.clearTimeout(timer);
        resolve(r);
      });
      w.postMessage({ id, url, ...opts });
    });
    if (reply === null) return deps.fallback(url, opts);
    if ('ready' in reply || !reply.ok) throw new Error('tape read failed');
    return { body: reply.body, received: reply.received };
  };
}
