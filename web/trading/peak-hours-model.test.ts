import { describe, expect, test } from 'vitest';
import { shiftDayKey } from './berlin-day';
import { hourTable, loadPeakDays, PEAK_DAY_PREFIX, topHours, type HourTable } from './peak-hours-model';
import type { TapeTrade } from './tape';

const TODAY = '2026-12-16';
const key = (day: string) => `${PEAK_DAY_PREFIX}VOREL:${day}`;

// One WIN at 10:00 London time (December: London is UTC) on every day the tape answers.
const tradeOn = (day: string): TapeTrade =>
  ({
    id: day,
    bot: 'VOREL',
    result: 'WIN',
    symbol: 'EURUSD_otc',
    direction: 'BUY',
    attempt: 1,
    stakeMultiplier: 1,
    openedAtMs: Date.parse(`${day}T10:00:00Z`),
    closedAtMs: null,
    openingPrice: null,
    closingPrice: null,
    durationSec: 60,
  }) as TapeTrade;

function peak(stored: Record<string, string>, { failing = new Set<string>() } = {}) {
  const items = new Map(Object.entries(stored));
  const fetched: string[] = [];
  const deps = {
    today: TODAY,
    shiftDay: shiftDayKey,
    readItem: (k: string) => items.get(k) ?? null,
    writeItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
    fetchTape: async (_bot: string, q: { day: string; limit: number }) => {
      fetched.push(q.day);
      if (failing.has(q.day)) throw new Error('tape down');
      return { trades: [tradeOn(q.day)] };
    },
  };
  return { deps, items, fetched };
}

const oneWinAt10 = (): HourTable => Array.from({ length: 24 }, (_, h) => (h === 10 ? [1, 1] : [0, 0]));
const yesterday = shiftDayKey(TODAY, -1);

describe('peak hours', () => {
  test('past days are read from storage, today always from the tape; fetched past days are stored', async () => {
    const p = peak({ [key(yesterday)]: JSON.stringify(oneWinAt10()) });
    const { table, days } = await loadPeakDays('VOREL', p.deps);
    expect(days).toBe(14);
    expect(table[10]).toEqual([14, 14]);
    expect(p.fetched).not.toContain(yesterday);
    expect(p.fetched).toContain(TODAY);
    expect(p.items.has(key(TODAY))).toBe(false);
    expect(JSON.parse(p.items.get(key(shiftDayKey(TODAY, -2)))!)).toEqual(oneWinAt10());
  });

  test.each([
    ['entries that are not pairs', Array.from({ length: 24 }, () => null)],
    ['pairs of text', Array.from({ length: 24 }, () => ['3', '1'])],
    ['a pair short of a number', Array.from({ length: 24 }, () => [1])],
    ['negative counts', Array.from({ length: 24 }, () => [-2, 0])],
    ['more wins than trades', Array.from({ length: 24 }, () => [1, 5])],
    ['an object', { 10: [1, 1] }],
  ])('a stored day with %s is dropped and fetched again', async (_name, bad) => {
    const p = peak({ [key(yesterday)]: JSON.stringify(bad) });
    const { table, days } = await loadPeakDays('VOREL', p.deps);
    expect(p.fetched).toContain(yesterday);
    expect(JSON.parse(p.items.get(key(yesterday))!)).toEqual(oneWinAt10());
    expect(days).toBe(14);
    expect(table[10]).toEqual([14, 14]);
  });

  test('a bad stored day whose tape cannot be read is removed and left out', async () => {
    const p = peak({ [key(yesterday)]: '[[1]]' }, { failing: new Set([yesterday]) });
    const { table, days } = await loadPeakDays('VOREL', p.deps);
    expect(p.items.has(key(yesterday))).toBe(false);
    expect(days).toBe(13);
    expect(table[10]).toEqual([13, 13]);
  });

  test('hours rank by win rate, then trades, from 20 trades on', () => {
    const trades = (n: number, wins: number, hour: number) =>
      Array.from({ length: n }, (_, i) => ({
        ...tradeOn(TODAY),
        id: `${hour}-${i}`,
        result: i < wins ? 'WIN' : 'LOSS',
        openedAtMs: Date.parse(`${TODAY}T${String(hour).padStart(2, '0')}:05:00Z`),
      })) as TapeTrade[];
    const t = hourTable([...trades(20, 12, 9), ...trades(30, 18, 14), ...trades(19, 19, 3), ...trades(25, 20, 22)]);
    expect(topHours(t).map((h) => [h.hour, h.trades])).toEqual([
      [22, 25],
      [14, 30],
      [9, 20],
    ]);
  });
});
