import { describe, expect, test } from 'vitest';
import { deskLoadingLabel, deskReady, HouseBotsLive } from './house-bots-live';
import { emptyBoard, parseSignal, type BotBoard, type FeedSignal, type HouseBotId } from './house-bots';
import { pairForms, candleReader, NoCandlesError } from './candles';
import { HubError } from '../account/hub-client';
import { parseStake, stakeDown, stakeUp } from './money/stake-steps';

const NOW = 1_800_000_000_000;

function live(tape: Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }> = new Map()) {
  const calls: string[] = [];
  const timers: (() => void)[] = [];
  let now = NOW;
  const l = new HouseBotsLive({
    bots: ['VOREL', 'TANIS', 'QOR'],
    now: () => now,
    setTimeout: (fn) => timers.push(fn),
    fetchLiveAll: async () => tape,
    sink: {
      placeSignal: (s) => calls.push(`place ${s.signalId}`),
      noteBotSignal: (s) => calls.push(`note ${s.signalId} ${s.phase}`),
      botChainEnded: (bot, won) => calls.push(`end ${bot} ${won}`),
      feedOnlineChanged: (online) => calls.push(`online ${online}`),
      chimeOnEntry: ({ signal }) => calls.push(`chime ${signal.signalId}`),
      noteChimeResult: (bot, r) => calls.push(`chime-result ${bot} ${r.result}`),
      pushNotice: (n) => calls.push(`notice ${n.key} ${n.title} / ${n.body}`),
      addLiveResult: (s) => calls.push(`history ${s.signalId}`),
    },
  });
  return { l, calls, timers, advance: (ms: number) => (now += ms) };
}

const msg = (fields: Record<string, unknown>): FeedSignal =>
  parseSignal(
    { phase: 'signal', bot: 'VOREL', selectedCurrency: 'EURUSD', duration: 300, openedAtMs: NOW - 1000, ...fields },
    NOW,
  )!;

describe('house bots live state', () => {
  test('feed events reach Autotrade, the chime and the notice list; the result shows until its 5 s are up', () => {
    const { l, calls, timers } = live();
    const a = msg({ signalId: 'a' });
    l.handle(a, 'ws');
    l.handle(a, 'ws');
    l.handle(msg({ signalId: 'b', openedAtMs: NOW - 500, attempt: 2 }), 'ws');
    // The next step goes to Autotrade while the desk still shows the Entry, and says the Entry lost.
    expect(calls).toEqual(['place a', 'chime a', 'place a', 'note a Result', 'place b']);
    expect(l.snapshot().VOREL.signal?.signalId).toBe('a');
    calls.length = 0;
    l.handle(msg({ signalId: 'b', phase: 'trading result', result: 'LOSS', attempt: 2 }), 'ws');
    expect(calls).toEqual([
      'note b Result',
      'history b',
      'chime-result VOREL LOSS',
      'notice res|VOREL|b|2 VOREL lost on EURUSD / Save step 1',
    ]);
    expect(l.snapshot().VOREL.signal?.phase).toBe('Result');
    timers.splice(0).forEach((t) => t());
    expect(l.snapshot().VOREL.signal).toBeNull();
    calls.length = 0;
    // A cancellation of no signal this page knows moves nothing.
    l.handle(msg({ signalId: 'c', phase: 'cancelled', openedAtMs: NOW - 200 }), 'ws');
    expect(calls).toEqual([]);
    l.chainEnded('QOR', true);
    l.status(true);
    expect(calls.slice(-2)).toEqual(['end QOR true', 'online true']);
    expect(Object.values(l.snapshot()).every((b) => b.connected)).toBe(true);
  });

  test('a tape signal is not placed; one listed 45 s after its end is cleared; an empty board keeps the last one', async () => {
    const board: BotBoard = { ...emptyBoard(), currentWinStreak: 3, lastPair: 'EURUSD' };
    const tape = new Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>([
      ['TANIS', { signal: msg({ bot: 'TANIS', signalId: 't', duration: 180 }), board }],
    ]);
    const { l, calls, advance } = live(tape);
    await l.poll();
    expect(calls).toEqual([]);
    expect(l.snapshot().TANIS.signal?.signalId).toBe('t');
    expect(l.snapshot().TANIS.board.currentWinStreak).toBe(3);
    tape.set('TANIS', { signal: null, board: emptyBoard() });
    advance(179_000 + 44_000);
    await l.poll();
    expect(l.snapshot().TANIS.signal?.signalId).toBe('t');
    expect(l.snapshot().TANIS.board.currentWinStreak).toBe(3);
    advance(2_000);
    await l.poll();
    expect(l.snapshot().TANIS.signal).toBeNull();
  });
});

describe('candles', () => {
  test.each([
    ['EUR/USD OTC', ['EURUSD', 'EUR-USD']],
    ['#eurusd_otc', ['EURUSD', 'EUR-USD']],
    ['BTCUSD-OTC', ['BTCUSD', 'BTC-USD']],
    ['AAPL', ['AAPL']],
  ])('%s is asked as %j', (pair, forms) => expect(pairForms(pair)).toEqual(forms));

  test('a 404 tries the next form, the one that worked is kept; the query is URL-encoded; none gives the no-candles error', async () => {
    const asked: string[] = [];
    const read = candleReader(async (path) => {
      asked.push(path);
      if (path.includes('pair=EURUSD&')) throw new HubError(404, 'not_found');
      if (path.includes('GBP')) throw new HubError(400, 'bad_request');
      return { candles: [[1, 1, 2, 0.5, 1.5], ['x']] };
    });
    expect(await read('EUR/USD OTC', '5s', 60)).toEqual([[1, 1, 2, 0.5, 1.5]]);
    await read('EUR/USD OTC', '5s', 60);
    expect(asked).toEqual([
      '/candles?pair=EURUSD&tf=5s&limit=60',
      '/candles?pair=EUR-USD&tf=5s&limit=60',
      '/candles?pair=EUR-USD&tf=5s&limit=60',
    ]);
    await expect(read('GBP/USD', '5s', 60)).rejects.toBeInstanceOf(NoCandlesError);
    asked.length = 0;
    await read('A&B=C', '5m', 32).catch(() => {});
    expect(asked[0]).toBe('/candles?pair=A%26B%3DC&tf=5m&limit=32');
  });
});

test.each([
  [1, 2, 0.5],
  [0.3, 0.5, 0.25],
  [1000, 1100, 500],
  [2000, 2200, 1000],
  [0.1, 0.25, 0.1],
  [0.05, 0.1, 0.1],
])('stake %d goes up to %d and down to %d', (v, up, down) => {
  expect(stakeUp(v)).toBe(up);
  expect(stakeDown(v)).toBe(down);
});

test('a typed stake: comma decimals, cents, at least 0.1, else 1', () => {
  expect([parseStake('2,5'), parseStake('0.01'), parseStake('abc'), parseStake(''), parseStake('3.456')]).toEqual([
    2.5, 0.1, 1, 1, 3.46,
  ]);
});

describe('the Live desk while its tape loads', () => {
  test.each([
    [{ warming: true, loaded: 3, total: 3, pending: [] }, 'VOREL', false, 'Finishing desk…'],
    [{ warming: true, loaded: 1, total: 3, pending: ['TANIS', 'QOR'] }, 'VOREL', false, 'Loading TANIS · QOR… (1/3)'],
    [{ warming: false, loaded: 2, total: 3, pending: ['QOR'] }, 'QOR', false, 'Loading QOR… (2/3)'],
    [{ warming: false, loaded: 2, total: 3, pending: [] }, 'VOREL', true, 'Loading bots… (2/3)'],
    [{ warming: false, loaded: 1, total: 3, pending: ['TANIS', 'QOR'] }, 'VOREL', true, 'Loading TANIS · QOR… (1/3)'],
  ])('%j with %s active: ready %s, label "%s"', (warm, active, ready, label) => {
    expect(deskReady(warm, active)).toBe(ready);
    expect(deskLoadingLabel(warm)).toBe(label);
  });
});
