import { describe, expect, test } from 'vitest';
import {
  assignChainSteps,
  BotHistoryStore,
  chainStepForSignal,
  dayStats,
  HISTORY_OFFLINE,
  liveWinStreak,
  mergeServerDaily,
  type HistoryDeps,
} from './bot-history';
import { berlinDayKey, berlinDayStart } from './berlin-day';
import { HouseLadderStore } from './house-ladder';
import { emptyBoard, type FeedSignal } from './house-bots';
import { StreakArchive } from './streaks';
import type { TradeTapeClient, TapeTrade } from './tape';
import { T0, trade, tradesOf } from './test-fixtures';

const five = () => 5;
const three = () => 3;
const steps = (trades: TapeTrade[], limit: (at: number) => number = five) =>
  trades.map((t) => assignChainSteps(trades, limit).get(t.id)?.step);

describe('assignChainSteps', () => {
  test.each<[string, string, (at: number) => number, string[]]>([
    ['LOSS, LOSS, WIN', 'LLW', five, ['Entry', 'S1', 'S2']],
    ['a win resets', 'LWLW', five, ['Entry', 'S1', 'Entry', 'S1']],
    ['five losses wipe; the next is an Entry', 'LLLLLW', five, ['Entry', 'S1', 'S2', 'S3', 'S4', 'Entry']],
    ['three steps: three losses wipe', 'LLLLW', three, ['Entry', 'S1', 'S2', 'Entry', 'S1']],
  ])('%s', (_name, results, limit, want) => {
    expect(steps(tradesOf(results), limit)).toEqual(want);
  });

  test('a pause of three hours starts a new chain', () => {
    const trades = [...tradesOf('LL'), trade({ id: 'late', result: 'WIN', openedAtMs: T0 + 300_000 + 3 * 3_600_000 })];
    expect(steps(trades)).toEqual(['Entry', 'S1', 'Entry']);
  });

  test('a ladder of 3 steps since a time leaves earlier trades at up to 5 steps', () => {
    const ladder = new HouseLadderStore({
      fetch: async () => new Response(JSON.stringify({ steps: 3, since: T0 + 10 * 300_000 })),
      url: () => 'https://api.test/house-ladder.json',
      readItem: () => null,
      writeItem: () => {},
      removeItem: () => {},
      timeout: () => new AbortController().signal,
      setInterval: () => 0,
    });
    return ladder.refresh().then(() => {
      const limit = (at: number) => ladder.maxChainSteps(at);
      const before = tradesOf('LLLLW');
      expect(steps(before, limit)).toEqual(['Entry', 'S1', 'S2', 'S3', 'S4']);
      const after = tradesOf('LLLLW', T0 + 20 * 300_000);
      expect(steps(after, limit)).toEqual(['Entry', 'S1', 'S2', 'Entry', 'S1']);
    });
  });
});

describe('dayStats', () => {
  const day = berlinDayKey(T0);
  const dayStart = berlinDayStart(day);

  test('a three-step ladder with three losses counts one wipe', () => {
    const s = dayStats(tradesOf('WLLLW', dayStart + 3_600_000), day, three);
    expect(s).toMatchObject({ entry: 2, s1: 0, wins: 2, wipes: 1, liveWinStreak: 1 });
  });

  test('wins are counted at their step, only inside the day; the live streak spans days and ends only at a wipe', () => {
    const yesterday = tradesOf('WW', dayStart - 7_200_000, 600_000);
    const today = tradesOf('LWLLWW', dayStart + 3_600_000).map((t) => ({ ...t, id: `d${t.id}` }));
    const s = dayStats([...yesterday, ...today], day, five);
    expect(s).toMatchObject({ entry: 1, s1: 1, s2: 1, wins: 3, wipes: 0, dayKey: day, liveWinStreak: 5 });
    expect(s.avgWaitSec).toBe(300);
  });

  test.each<[string, Record<string, unknown> | null, Record<string, number>]>([
    ['no daily counters', null, { wins: 1, entry: 1, wipes: 1 }],
    ['another date', { date: '1999-01-01', wins: 9 }, { wins: 1 }],
    ['all zero', { wins: 0, entry: 0 }, { wins: 1 }],
    ['server counts', { entry: 4, s1: 2, wipes: 0 }, { wins: 6, entry: 4, s1: 2, wipes: 1 }],
    ['server wins and more wipes', { wins: 7, entry: 5, wipes: 3 }, { wins: 7, entry: 5, wipes: 3 }],
  ])('mergeServerDaily: %s', (_name, daily, want) => {
    const stats = { ...dayStats([], day, five), entry: 1, wins: 1, wipes: 1 };
    expect(mergeServerDaily(stats, daily, day)).toMatchObject(want);
  });
});

const sig = (fields: Partial<FeedSignal>): FeedSignal => ({
  bot: 'VOREL',
  phase: 'Signal',
  symbol: 'EURUSD_OTC',
  direction: 'BUY',
  expirySec: 60,
  payout: null,
  result: null,
  attempt: 1,
  openedAtMs: T0,
  sentAtMs: null,
  closedAtMs: null,
  openingPrice: null,
  closingPrice: null,
  signalId: null,
  endsAtMs: T0 + 60_000,
  ...fields,
});

describe('chainStepForSignal and liveWinStreak', () => {
  const newestFirst = (results: string) => tradesOf(results).reverse();
  const now = T0 + 3_600_000;

  test.each<[string, TapeTrade[], FeedSignal | null, number, number]>([
    ['no signal', newestFirst('LL'), null, 0, 1],
    ['a new signal after two losses', newestFirst('WLL'), sig({ openedAtMs: now }), 0, 3],
    ['a signal that names its step', newestFirst('WLL'), sig({ openedAtMs: now, attempt: 2 }), 0, 2],
    ['a signal after a wipe', newestFirst('LLLLL'), sig({ openedAtMs: now }), 0, 1],
    ['no trades: the fallback losses', [], sig({ openedAtMs: now }), 2, 3],
    ['a result found on the tape', newestFirst('LLW'), sig({ phase: 'Result', result: 'WIN', signalId: 'r2' }), 0, 3],
    [
      'a winning result not on the tape yet',
      newestFirst('LLW'),
      sig({ phase: 'Result', result: 'WIN', openedAtMs: now }),
      0,
      3,
    ],
  ])('%s', (_name, trades, signal, fallback, want) => {
    expect(chainStepForSignal(trades, signal, fallback, five, now)).toBe(want);
  });

  test.each<[string, Partial<ReturnType<typeof emptyBoard>> | null, number, number]>([
    ['no board', null, 3.7, 3],
    ['an empty board', {}, 2, 2],
    ['the larger one', { currentWinStreak: 5, updatedAt: 1 }, 2, 5],
    ['the fallback when larger', { currentWinStreak: 1, updatedAt: 1 }, 4, 4],
    ['a wiped board stands', { currentWinStreak: 0, consecutiveLosses: 5, updatedAt: 1 }, 4, 0],
  ])('liveWinStreak: %s', (_name, board, fallback, want) => {
    expect(liveWinStreak(board && { ...emptyBoard(), ...board }, fallback, five, now)).toBe(want);
  });
});

function memoryStorage() {
  const m = new Map<string, string>();
  return { readItem: (k: string) => m.get(k) ?? null, writeItem: (k: string, v: string) => void m.set(k, v), m };
}

function store(now: number, tape: Partial<TradeTapeClient>) {
  const deps: HistoryDeps = {
    tape: {
      fetchTape: async () => null,
      fetchStreaks: async () => null,
      ...tape,
    } as TradeTapeClient,
    archive: new StreakArchive(memoryStorage(), () => now),
    limit: five,
    now: () => now,
    // the archive backfill waits 4 s first: it never starts here
    sleep: (ms) => (ms > 0 ? new Promise<void>(() => {}) : Promise.resolve()),
  };
  return new BotHistoryStore(deps);
}

describe('BotHistoryStore', () => {
  test('a failed tape with nothing cached shows the offline text; with cached trades it shows them', async () => {
    let answer: { trades: TapeTrade[]; daily: null; received: number } | null = null;
    const s = store(T0 + 600_000, { fetchTape: async () => answer });
    expect((await s.refreshHistory('VOREL')).error).toBe(HISTORY_OFFLINE);
    expect(s.historyView('VOREL', 'auto')?.error).toBe(HISTORY_OFFLINE);
    answer = { trades: tradesOf('LW').reverse(), daily: null, received: 2 };
    expect((await s.refreshHistory('VOREL')).error).toBeNull();
    answer = null;
    const kept = await s.refreshHistory('VOREL');
    expect(kept.error).toBeNull();
    expect(kept.trades).toHaveLength(2);
    expect(s.historyView('VOREL', 'auto')?.trades.map((t) => t.step)).toEqual(['S1', 'Entry']);
  });

  test('one refresh per bot and day is in flight; listeners hear once per bot', async () => {
    let calls = 0;
    const s = store(T0 + 600_000, {
      fetchTape: async () => {
        calls++;
        return { trades: tradesOf('W').reverse(), daily: null, received: 1 };
      },
    });
    const heard: string[] = [];
    s.onHistoryChange((bot) => heard.push(bot));
    const [a, b] = [s.refreshHistory('QOR'), s.refreshHistory('QOR')];
    expect(a).toBe(b);
    await a;
    await Promise.resolve();
    expect(calls).toBe(1);
    expect(heard).toEqual(['QOR']);
  });

  test('at 00:30 Berlin time with no trade today the view falls back to yesterday; the first trade switches to today', async () => {
    const today = berlinDayKey(T0);
    const midnight = berlinDayStart(today);
    const now = midnight + 30 * 60_000;
    const yesterday = tradesOf('WLW', midnight - 5 * 3_600_000).reverse();
    const s = store(now, { fetchTape: async () => ({ trades: yesterday, daily: null, received: 3 }) });
    await s.refreshHistory('TANIS');
    const view = s.historyView('TANIS', 'auto');
    expect(view?.onToday).toBe(false);
    expect(view?.trades).toHaveLength(3);
    expect(view?.canNext).toBe(true);

    s.addLiveResult(sig({ bot: 'TANIS', phase: 'Result', result: 'WIN', openedAtMs: now - 60_000, closedAtMs: now }));
    const after = s.historyView('TANIS', 'auto');
    expect(after?.dayKey).toBe(today);
    expect(after?.trades).toHaveLength(1);
    expect(after?.stats.wins).toBe(1);
  });

  test('server streaks go into the archive; an empty answer with a tape empties the list', async () => {
    let streaks: Record<string, unknown>[] = [{ length: 60, endedAt: T0, startedAt: T0 - 3_600_000 }];
    const s = store(T0 + 600_000, {
      fetchTape: async () => ({ trades: [], daily: null, received: 0 }),
      fetchStreaks: async () => streaks,
    });
    const first = await s.refreshHistory('QOR');
    expect(first.contaboStreaks).toEqual([{ length: 60, endedAtMs: T0, startedAtMs: T0 - 3_600_000, highlight: true }]);
    streaks = [];
    expect((await s.refreshHistory('QOR')).contaboStreaks).toEqual([]);
  });
});

describe('streak archive backfill', () => {
  test('walks 12-hour slices, halves crowded spans, and stores the streaks it found', async () => {
    const now = T0;
    const asked: [number, number][] = [];
    const storage = memoryStorage();
    const wins = tradesOf('WWWLLLLLWWLLLLL', now - 30 * 86_400_000);
    const s = new BotHistoryStore({
      tape: {
        fetchTape: async (_bot: string, o: { from?: number; to?: number }) => {
          asked.push([o.from!, o.to!]);
          const inside = wins.filter((t) => t.openedAtMs >= o.from! && t.openedAtMs < o.to!);
          // a crowded first slice: 500 rows make it split
          const crowded = asked.length === 1 ? Array.from({ length: 500 }, (_, i) => trade({ id: `c${i}` })) : [];
          return { trades: [...inside, ...crowded], daily: null, received: inside.length + crowded.length };
        },
        fetchStreaks: async () => null,
      } as unknown as TradeTapeClient,
      archive: new StreakArchive(storage, () => now),
      limit: five,
      now: () => now,
      sleep: async () => {},
    });
    expect(await s.backfillArchive('VOREL', now - 86_400_000)).toBe(true);
    expect(asked[1][1] - asked[1][0]).toBe(21_600_000);
    expect(asked.length).toBe(1 + 2 + 119);
    const archive = new StreakArchive(storage, () => now).read('VOREL');
    expect(archive.coveredTo).toBe(now - 86_400_000);
    // the oldest streak may have begun before the window: only the later one is kept
    expect(archive.rows).toEqual([{ length: 2, endedAtMs: wins[14].closedAtMs, startedAtMs: wins[8].closedAtMs }]);
  });
});
