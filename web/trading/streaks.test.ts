import { describe, expect, test } from 'vitest';
import {
  formatSpan,
  formatWait,
  mergeStreaks,
  parseServerStreaks,
  STREAK_ARCHIVE_PREFIX,
  StreakArchive,
  streakPopoverPlacement,
  streaksFromTrades,
} from './streaks';
import { HOUSE_LADDER_KEY, HouseLadderStore } from './house-ladder';
import { T0, tradesOf } from './test-fixtures';

const DAY = 86_400_000;

describe('streaks', () => {
  test('runs of wins end at the wiping loss, newest first', () => {
    const trades = tradesOf('WWLLLLLWLLLLL' + 'WWW');
    const rows = streaksFromTrades(trades, () => 5);
    expect(rows.map((r) => [r.length, r.endedAtMs, r.startedAtMs])).toEqual([
      [1, trades[12].closedAtMs, trades[7].closedAtMs],
      [2, trades[6].closedAtMs, trades[0].closedAtMs],
    ]);
  });

  test('mergeStreaks drops rows covered by a longer one', () => {
    const rows = mergeStreaks([
      { length: 3, endedAtMs: 100, startedAtMs: 50 },
      { length: 5, endedAtMs: 100 },
      { length: 2, endedAtMs: 90, startedAtMs: 60 },
      { length: 4, endedAtMs: 40 },
      { length: 60, endedAtMs: 10 },
    ]);
    expect(rows.map((r) => [r.length, r.endedAtMs, r.highlight])).toEqual([
      [5, 100, false],
      [2, 90, false],
      [4, 40, false],
      [60, 10, true],
    ]);
    const contained = mergeStreaks([
      { length: 5, endedAtMs: 100, startedAtMs: 10 },
      { length: 2, endedAtMs: 90, startedAtMs: 60 },
    ]);
    expect(contained).toHaveLength(1);
  });

  test('parseServerStreaks reads texts and seconds, drops unusable rows', () => {
    expect(
      parseServerStreaks([{ length: 3.9, endedAt: 1_700_000_000 }, { length: 0, endedAt: 5 }, { length: 2 }, 'x']),
    ).toEqual([{ length: 3, endedAtMs: 1_700_000_000_000, highlight: false }]);
  });

  test.each<[number | null, string]>([
    [45, '~45s'],
    [0, '—'],
    [0.2, '~1s'],
    [3000, '~50m'],
    [9000, '~2.5h'],
    [7200, '~2h'],
    [null, '—'],
  ])('formatWait %j → %s', (s, want) => expect(formatWait(s)).toBe(want));

  test.each<[number, number, string]>([
    [0, 125 * 60_000, '2h 5m'],
    [0, 120 * 60_000, '2h'],
    [0, 45 * 60_000, '45m'],
    [10, 10, ''],
  ])('formatSpan %i..%i → %s', (a, b, want) => expect(formatSpan(a, b)).toBe(want));
});

function memory(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { readItem: (k: string) => m.get(k) ?? null, writeItem: (k: string, v: string) => void m.set(k, v), m };
}

describe('StreakArchive', () => {
  const now = T0;

  test('keeps 60 days, stores without the highlight, and moves coverage only when the rows reach it', () => {
    const store = memory({
      [`${STREAK_ARCHIVE_PREFIX}QOR`]: JSON.stringify({
        rows: [
          { length: 4, endedAtMs: now - 61 * DAY },
          { length: 2, endedAtMs: now - 2 * DAY },
          { length: -1, endedAtMs: 5 },
        ],
        coveredTo: now - 2 * DAY,
      }),
    });
    const archive = new StreakArchive(store, () => now);
    const merged = archive.mergeIntoArchive('QOR', [{ length: 70, endedAtMs: now - DAY }]);
    expect(merged.map((r) => [r.length, r.highlight])).toEqual([
      [70, true],
      [2, false],
    ]);
    expect(archive.read('QOR').coveredTo).toBe(now - 2 * DAY);
    expect(JSON.parse(store.m.get(`${STREAK_ARCHIVE_PREFIX}QOR`)!).rows[0]).toEqual({
      length: 70,
      endedAtMs: now - DAY,
    });

    archive.mergeIntoArchive('QOR', [{ length: 3, endedAtMs: now - 3 * DAY }]);
    expect(archive.read('QOR').coveredTo).toBe(now - DAY);
  });

  test('unreadable storage is empty and needs a backfill', () => {
    const archive = new StreakArchive(memory({ [`${STREAK_ARCHIVE_PREFIX}VOREL`]: '{oops' }), () => now);
    expect(archive.read('VOREL')).toEqual({ rows: [], coveredTo: 0 });
    expect(archive.needsBackfill('VOREL', now)).toBe(true);
  });
});

describe('house ladder', () => {
  function ladder(status: number, body: unknown, stored: string | null = null) {
    const m = memory(stored ? { [HOUSE_LADDER_KEY]: stored } : {});
    const removed: string[] = [];
    const l = new HouseLadderStore({
      fetch: async () => new Response(JSON.stringify(body), { status }),
      url: () => 'https://api.test/house-ladder.json',
      readItem: m.readItem,
      writeItem: m.writeItem,
      removeItem: (k) => {
        removed.push(k);
        m.m.delete(k);
      },
      timeout: () => new AbortController().signal,
      setInterval: () => 0,
    });
    return { l, m, removed };
  }
  const stored = JSON.stringify({ steps: 4, since: 0 });

  test.each<[string, number, unknown, number, boolean]>([
    ['a usable ladder replaces it', 200, { steps: 3, since: 0 }, 3, true],
    ['a 404 removes it', 404, {}, 5, false],
    ['a 500 keeps it', 500, { steps: 3, since: 0 }, 4, true],
    ['steps out of range keep it', 200, { steps: 6, since: 0 }, 4, true],
    ['a negative since keeps it', 200, { steps: 3, since: -1 }, 4, true],
  ])('%s', async (_name, status, body, want, kept) => {
    const { l, m } = ladder(status, body, stored);
    expect(l.maxChainSteps(1)).toBe(4);
    await l.refresh();
    expect(l.maxChainSteps(1)).toBe(want);
    expect(m.m.has(HOUSE_LADDER_KEY)).toBe(kept);
  });

  test('before its since the default 5 steps hold; start runs only once', async () => {
    let asked = 0;
    const l = new HouseLadderStore({
      fetch: async () => {
        asked++;
        return new Response(JSON.stringify({ steps: 2, since: 1000 }));
      },
      url: () => '',
      readItem: () => null,
      writeItem: () => {},
      removeItem: () => {},
      timeout: () => new AbortController().signal,
      setInterval: () => 0,
    });
    l.start();
    l.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toBe(1);
    expect(l.maxChainSteps(999)).toBe(5);
    expect(l.maxChainSteps(1000)).toBe(2);
  });
});

describe('the past-streaks pop-over', () => {
  test.each([
    [500, 300, false, 360],
    [260, 600, false, 252],
    [259, 600, true, 360],
    [200, 300, true, 292],
    [200, 150, false, 192],
    [100, 100, false, 92],
  ])('%i px free below and %i above: upwards %s, at most %i px high', (below, above, up, maxHeight) => {
    expect(streakPopoverPlacement(below, above)).toEqual({ up, maxHeight });
  });
});
