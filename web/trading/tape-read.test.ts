import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { T0 } from './test-fixtures';
import { TradeTapeClient } from './tape';
import {
  cutTrades,
  directTapeRead,
  serveTapeReads,
  workerTapeRead,
  WORKER_GRACE_MS,
  type TapeRead,
  type TapeReadRequest,
  type TapeWorkerLike,
  type TapeWorkerMessage,
  type TapeWorkerScope,
} from './tape-read';

describe('cutTrades', () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i }));
  test.each<[string, unknown, number | null, unknown, number | null]>([
    ['no object', 'text', 5, 'text', null],
    ['a list', [1, 2], 1, [1, 2], null],
    ['no trades', { board: {} }, 5, { board: {} }, null],
    ['trades not a list', { trades: 'x' }, 5, { trades: 'x' }, null],
    ['fewer than the cut', { trades: rows(3), daily: { wins: 1 } }, 5, { trades: rows(3), daily: { wins: 1 } }, 3],
    ['more than the cut', { trades: rows(8), daily: { wins: 1 } }, 5, { trades: rows(5), daily: { wins: 1 } }, 8],
    ['no cut', { trades: rows(8) }, null, { trades: rows(8) }, 8],
  ])('%s', (_name, body, cut, want, received) => {
    expect(cutTrades(body, cut)).toEqual({ body: want, received });
  });
});

describe('directTapeRead', () => {
  test('asks for fresh JSON with its time-out and fails on a bad status or body', async () => {
    const signal = new AbortController().signal;
    const asked: { url: string; init: RequestInit }[] = [];
    const answers = [
      new Response(JSON.stringify({ trades: [1, 2, 3] })),
      new Response('{}', { status: 503 }),
      new Response('<html>'),
    ];
    const timeouts: number[] = [];
    const read = directTapeRead(
      async (url, init) => {
        asked.push({ url, init });
        return answers.shift()!;
      },
      (ms) => (timeouts.push(ms), signal),
    );
    expect(await read('https://api.test/tape/tape?bot=VOREL', { timeoutMs: 2800, cut: 2 })).toEqual({
      body: { trades: [1, 2] },
      received: 3,
    });
    expect(asked[0]).toEqual({
      url: 'https://api.test/tape/tape?bot=VOREL',
      init: { method: 'GET', headers: { Accept: 'application/json' }, cache: 'no-store', signal },
    });
    expect(timeouts).toEqual([2800]);
    await expect(read('u', { timeoutMs: 1, cut: null })).rejects.toThrow('503');
    await expect(read('u', { timeoutMs: 1, cut: null })).rejects.toThrow();
  });
});

/**
 * A worker in this process: requests wait until its script "loads" (soon
 * after it is made), then go to `serveTapeReads` as in the real worker; each
 * message crosses later, as between threads.
 */
const later = (fn: () => void) => Promise.resolve().then(fn);

function fakeWorker(read: TapeRead, how: { fails?: boolean; silent?: boolean } = {}) {
  const queued: TapeReadRequest[] = [];
  const toPage: TapeWorkerMessage[] = [];
  let loaded = false;
  let terminated = false;
  const scope: TapeWorkerScope = {
    onmessage: null,
    postMessage: (m) => {
      toPage.push(m);
      void later(() => {
        if (!terminated) worker.onmessage?.({ data: m } as MessageEvent<TapeWorkerMessage>);
      });
    },
  };
  const deliver = (r: TapeReadRequest) =>
    void later(() => {
      if (!terminated) scope.onmessage?.({ data: r } as MessageEvent<TapeReadRequest>);
    });
  const worker: TapeWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage: (r) => (loaded ? deliver(r) : queued.push(r)),
    terminate: () => void (terminated = true),
  };
  void later(() => {
    if (how.fails) return worker.onerror?.(new Event('error') as ErrorEvent);
    if (how.silent) return;
    serveTapeReads(scope, read);
    loaded = true;
    queued.splice(0).forEach(deliver);
  });
  return { worker, toPage, terminated: () => terminated };
}

describe('workerTapeRead', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  const rows = Array.from({ length: 2000 }, (_, i) => ({
    id: `r${i}`,
    bot: 'VOREL',
    result: 'WIN',
    symbol: 'EURUSD_otc',
    openedAtMs: T0 - i * 60_000,
  }));

  function setUp(workers: (() => ReturnType<typeof fakeWorker> | null)[]) {
    const made: ReturnType<typeof fakeWorker>[] = [];
    const onPage: string[] = [];
    const fallback: TapeRead = async (url, o) => {
      onPage.push(url);
      return cutTrades({ trades: rows }, o.cut);
    };
    const read = workerTapeRead({
      start: () => {
        const next = workers.shift();
        if (!next) throw new Error('no more workers expected');
        const w = next();
        if (w) made.push(w);
        return w?.worker ?? null;
      },
      fallback,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    return { read, made, onPage };
  }

  const settle = async <T>(p: Promise<T>, ms = 0): Promise<T> => {
    const out = p.then(
      (v) => ({ v }),
      (e: unknown) => ({ e }),
    );
    const flush = async () => {
      for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
    };
    await flush();
    await vi.advanceTimersByTimeAsync(ms);
    await flush();
    const r = await out;
    if ('e' in r) throw r.e;
    return r.v;
  };

  test('the worker reads and cuts; the page gets only the rows it asked for and the count sent', async () => {
    const served: string[] = [];
    const inWorker: TapeRead = async (url, o) => (
      served.push(url),
      cutTrades({ trades: rows, daily: { wins: 4 } }, o.cut)
    );
    const s = setUp([() => fakeWorker(inWorker)]);
    const tape = new TradeTapeClient({
      fetch: () => Promise.reject(new Error('the page does not fetch')),
      bases: () => ['https://api.test/tape'],
      writeItem: () => {},
      timeout: () => new AbortController().signal,
      read: s.read,
    });
    const got = await settle(tape.fetchTape('VOREL', { limit: 300 }));
    expect(got?.trades).toHaveLength(300);
    expect(got?.received).toBe(2000);
    expect(got?.daily).toEqual({ wins: 4 });
    expect(served).toEqual(['https://api.test/tape/tape?bot=VOREL&limit=300']);
    const reply = s.made[0].toPage.find((m) => 'ok' in m && m.ok);
    expect(reply && 'body' in reply ? (reply.body as { trades: unknown[] }).trades : null).toHaveLength(300);
    // Later reads reuse the one worker; small answers come through whole.
    expect(await settle(tape.tapeFetch('/live?bot=VOREL'))).toEqual({ trades: rows, daily: { wins: 4 } });
    expect(s.onPage).toEqual([]);
  });

  test('a failed read in the worker lets the client try its next base', async () => {
    let n = 0;
    const inWorker: TapeRead = async () => {
      if (n++ === 0) throw new Error('tape answered 500');
      return { body: { trades: [] }, received: 0 };
    };
    const s = setUp([() => fakeWorker(inWorker)]);
    const stored = new Map<string, string>();
    const tape = new TradeTapeClient({
      fetch: () => Promise.reject(new Error('unused')),
      bases: () => ['https://api.test/tape', 'https://site.test/api/bot-tape'],
      writeItem: (k, v) => void stored.set(k, v),
      timeout: () => new AbortController().signal,
      read: s.read,
    });
    expect(await settle(tape.fetchTape('VOREL'))).toEqual({ trades: [], daily: null, received: 0 });
    expect(stored.size).toBe(0);
    expect(s.onPage).toEqual([]);
  });

  test.each<[string, () => ReturnType<typeof fakeWorker> | null]>([
    ['no worker here', () => null],
    [
      'the worker cannot be made',
      () => {
        throw new Error('SecurityError');
      },
    ],
    ['the worker fails to load', () => fakeWorker(async () => ({ body: null, received: null }), { fails: true })],
  ])('%s: the page reads itself, now and later', async (_name, start) => {
    const s = setUp([start]);
    const got = await settle(s.read('https://api.test/tape/tape?bot=VOREL', { timeoutMs: 2800, cut: 10 }));
    expect(got.received).toBe(2000);
    expect((got.body as { trades: unknown[] }).trades).toHaveLength(10);
    await settle(s.read('https://api.test/tape/live?bot=VOREL', { timeoutMs: 2800, cut: null }));
    expect(s.onPage).toEqual(['https://api.test/tape/tape?bot=VOREL', 'https://api.test/tape/live?bot=VOREL']);
  });

  test('a worker that never starts is given up after the time-out and its reads are made on the page', async () => {
    const s = setUp([() => fakeWorker(async () => ({ body: {}, received: null }), { silent: true })]);
    const first = s.read('https://api.test/tape/tape?bot=VOREL', { timeoutMs: 2800, cut: 5 });
    const second = s.read('https://api.test/tape/streaks?bot=VOREL', { timeoutMs: 2800, cut: null });
    await settle(Promise.resolve(), 2800 + WORKER_GRACE_MS - 1);
    expect(s.onPage).toEqual([]);
    const [a, b] = await settle(Promise.all([first, second]), 1);
    expect(a.received).toBe(2000);
    expect(b.received).toBe(2000);
    expect(s.made[0].terminated()).toBe(true);
    expect(s.onPage).toHaveLength(2);
    await settle(s.read('https://api.test/tape/live?bot=VOREL', { timeoutMs: 2800, cut: null }));
    expect(s.onPage).toHaveLength(3);
  });

  test('a running worker that stops answering fails that read in time and is replaced on the next', async () => {
    const stuck: TapeRead = () => new Promise(() => {});
    const fine: TapeRead = async () => ({ body: { board: {} }, received: null });
    const s = setUp([() => fakeWorker(stuck), () => fakeWorker(fine)]);
    const held = s.read('https://api.test/tape/tape?bot=VOREL', { timeoutMs: 2800, cut: 5 });
    await expect(settle(held, 2800 + WORKER_GRACE_MS)).rejects.toThrow('tape read failed');
    expect(s.made[0].terminated()).toBe(true);
    expect(await settle(s.read('https://api.test/tape/live?bot=VOREL', { timeoutMs: 2800, cut: null }))).toEqual({
      body: { board: {} },
      received: null,
    });
    expect(s.made).toHaveLength(2);
    expect(s.onPage).toEqual([]);
  });
});
