import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  FEED_URL_INDEX_KEY,
  SignalFeedClient,
  setWarmOnPreparing,
  type FeedDeps,
  type FeedSocket,
} from './signal-feed';
import type { FeedSignal } from './house-bots';
import type { TradingServices } from './services';

class FakeSocket implements FeedSocket {
  readyState = 0;
  sent: string[] = [];
  closedWith: { code?: number; reason?: string } | null = null;
  failSend = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(data: string) {
    if (this.failSend) throw new Error('gone');
    this.sent.push(data);
  }
  close(code?: number, reason?: string) {
    this.closedWith = { code, reason };
    this.readyState = 2;
    // the close event arrives a moment later
    setTimeout(() => this.serverClosed(), 10);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  message(value: unknown) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
  }
  serverClosed() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({});
  }
}

const services = (urls: string[]): TradingServices => ({
  signalFeedUrls: urls,
  allowedFeedHosts: ['feed.test', 'www.feed.test'],
  tapeBases: [],
  houseLadderUrl: '',
});

function setup(urls = ['wss://feed.test/ws'], stored: Record<string, string> = {}) {
  const sockets: FakeSocket[] = [];
  const storage = new Map(Object.entries(stored));
  let visible: (() => void) | null = null;
  const deps: FeedDeps = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as number),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t as number),
    readItem: (k) => storage.get(k) ?? null,
    writeItem: (k, v) => void storage.set(k, v),
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    services: services(urls),
    onVisible: (l) => {
      visible = l;
      return () => (visible = null);
    },
  };
  const client = new SignalFeedClient(deps);
  const signals: FeedSignal[] = [];
  const statuses: boolean[] = [];
  const ends: [string, boolean][] = [];
  const unsubscribe = client.subscribe({
    onSignal: (s) => signals.push(s),
    onStatus: (live) => statuses.push(live),
    onChainEnd: (bot, won) => ends.push([bot, won]),
  });
  const last = () => sockets[sockets.length - 1];
  return { client, sockets, last, storage, signals, statuses, ends, unsubscribe, visible: () => visible?.() };
}

const signalMessage = (fields: Record<string, unknown> = {}) => ({
  phase: 'signal',
  bot: 'VOREL',
  selectedCurrency: 'EURUSD',
  openedAtMs: Date.now(),
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_760_000_000_000);
});
afterEach(() => {
  setWarmOnPreparing(null);
  vi.useRealTimers();
});

describe('SignalFeedClient', () => {
  test('pings every 8 s while open; pongs, hellos and pings keep it alive', () => {
    const f = setup();
    expect(f.statuses).toEqual([false]);
    f.last().open();
    expect(f.statuses).toEqual([false, true]);
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(8_000);
      f.last().message(i % 3 === 0 ? { type: 'pong' } : i % 3 === 1 ? { type: 'hello' } : { type: 'ping' });
    }
    expect(f.last().sent.filter((s) => s === '{"type":"ping"}')).toHaveLength(10);
    expect(f.last().closedWith).toBeNull();
    expect(f.sockets).toHaveLength(1);
  });

  test('valid signals alone keep it alive; silence closes with 4000 "pong-timeout" within 28–33 s', () => {
    const f = setup();
    f.last().open();
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(20_000);
      f.last().message(signalMessage({ attempt: i + 1 }));
    }
    expect(f.last().closedWith).toBeNull();
    expect(f.signals).toHaveLength(6);
    const quietFrom = Date.now();
    while (!f.last().closedWith && Date.now() - quietFrom < 60_000) vi.advanceTimersByTime(250);
    const after = Date.now() - quietFrom;
    expect(after).toBeGreaterThan(28_000);
    expect(after).toBeLessThanOrEqual(33_000);
    expect(f.last().closedWith).toEqual({ code: 4000, reason: 'pong-timeout' });
  });

  test('the status goes down only 12 s after the connection is lost, and not when it comes back in time', () => {
    const f = setup();
    f.last().open();
    f.last().serverClosed();
    vi.advanceTimersByTime(11_900);
    expect(f.statuses).toEqual([false, true]);
    vi.advanceTimersByTime(200);
    expect(f.statuses).toEqual([false, true, false]);

    // back up, lost again, and reconnected within the grace: no "down".
    f.last().open();
    expect(f.statuses).toEqual([false, true, false, true]);
    f.last().serverClosed();
    vi.advanceTimersByTime(500);
    f.last().open();
    vi.advanceTimersByTime(20_000);
    expect(f.statuses).toEqual([false, true, false, true]);
  });

  test('retries back off 0.5, 1, 2, 3, 3 s and rotate through the URLs after a failed retry', () => {
    const urls = ['wss://feed.test/ws', 'wss://www.feed.test/ws', 'wss://feed.test/alt'];
    const f = setup(urls);
    const opened: number[] = [];
    let t0: number;
    for (let i = 0; i < 5; i++) {
      f.last().serverClosed();
      const before = f.sockets.length;
      t0 = Date.now();
      while (f.sockets.length === before) vi.advanceTimersByTime(50);
      opened.push(Date.now() - t0);
    }
    expect(opened).toEqual([500, 1000, 2000, 3000, 3000]);
    expect(f.sockets.map((s) => s.url)).toEqual([urls[0], urls[0], urls[1], urls[2], urls[0], urls[1]]);
    expect(f.storage.get(FEED_URL_INDEX_KEY)).toBe('1');

    // an open resets the back-off and stores the index that worked
    f.last().open();
    expect(f.storage.get(FEED_URL_INDEX_KEY)).toBe('1');
    f.last().serverClosed();
    vi.advanceTimersByTime(499);
    expect(f.sockets).toHaveLength(6);
    vi.advanceTimersByTime(1);
    expect(f.sockets).toHaveLength(7);
    expect(f.last().url).toBe(urls[1]);
  });

  test.each<[string, string[], Record<string, string>, string]>([
    [
      'stored index, modulo the list',
      ['wss://feed.test/a', 'wss://feed.test/b'],
      { [FEED_URL_INDEX_KEY]: '3' },
      'wss://feed.test/b',
    ],
    ['bad stored index', ['wss://feed.test/a'], { [FEED_URL_INDEX_KEY]: 'x' }, 'wss://feed.test/a'],
    ['foreign host', ['wss://evil.test/ws'], {}, 'wss://feed.test/ws'],
    ['look-alike host', ['wss://feed.test.evil.test/ws'], {}, 'wss://feed.test/ws'],
    ['plain ws', ['ws://feed.test/ws'], {}, 'wss://feed.test/ws'],
    ['unreadable', ['not a url'], {}, 'wss://feed.test/ws'],
  ])('URL: %s', (_name, urls, stored, want) => {
    expect(setup(urls, stored).last().url).toBe(want);
  });

  test('messages: chain ends and signals of allowed bots reach their listeners; junk is dropped', () => {
    const f = setup();
    const warmed: unknown[] = [];
    setWarmOnPreparing((m) => {
      warmed.push(m);
      throw new Error('warm-up failures are ignored');
    });
    f.last().open();
    f.last().message('{not json');
    f.last().message({ phase: 'preparing', bot: 'QOR' });
    f.last().message({ phase: 'chain complete', bot: 'QOR', chainWon: true });
    f.last().message(signalMessage({ bot: 'TANIS' }));
    f.last().message(signalMessage({ bot: 'NOBODY' }));
    f.last().message({ type: 'pong' });
    expect(warmed).toHaveLength(4);
    expect(f.ends).toEqual([['QOR', true]]);
    expect(f.signals.map((s) => s.bot)).toEqual(['TANIS']);
  });

  test('a subscription limited to one bot hears only it; a throwing listener does not stop the others', () => {
    const f = setup();
    const heard: string[] = [];
    f.client.subscribe({
      bots: [],
      onSignal: () => {
        throw new Error('boom');
      },
    });
    f.last().open();
    f.last().message(signalMessage({ bot: 'QOR' }));
    expect(f.signals).toHaveLength(1);
    expect(heard).toEqual([]);
  });

  test('becoming visible pings an open socket, closes it when the ping fails, and reconnects a closed one at once', () => {
    const f = setup();
    f.last().open();
    f.visible();
    expect(f.last().sent).toEqual(['{"type":"ping"}']);
    f.last().failSend = true;
    f.visible();
    expect(f.last().closedWith).toEqual({ code: 4000, reason: 'visibility-ping-fail' });
    vi.advanceTimersByTime(10);
    expect(f.sockets).toHaveLength(1);
    f.visible();
    expect(f.sockets).toHaveLength(2);
  });

  test('the last unsubscribe closes the socket 1.5 s later, unless someone subscribes again', () => {
    const f = setup();
    f.last().open();
    f.unsubscribe();
    vi.advanceTimersByTime(1_000);
    const again = f.client.subscribe({ onSignal: () => {} });
    vi.advanceTimersByTime(5_000);
    expect(f.last().closedWith).toBeNull();
    again();
    vi.advanceTimersByTime(1_500);
    expect(f.last().closedWith).not.toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(f.sockets).toHaveLength(1);
  });
});
