import { beforeEach, describe, expect, test } from 'vitest';
import {
  dailyStopText,
  DESK_TRADE_MAX_ATTEMPT,
  localDayKey,
  normalizeDeskTrades,
  readDailyLimits,
  readDayTally,
  recordDayResult,
  writeDailyLimits,
  type DailyLimits,
  type DayTally,
} from './studio-day';

// The limits and the day's tally live in local storage.
const memory = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => memory.get(k) ?? null,
  setItem: (k: string, v: string) => void memory.set(k, String(v)),
  removeItem: (k: string) => void memory.delete(k),
};
beforeEach(() => memory.clear());

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);
const TODAY = '2026-12-16';
const limits = (over: Partial<DailyLimits> = {}): DailyLimits => ({
  stopAfterWipes: 0,
  profitTarget: 0,
  lossCap: 0,
  ...over,
});
const tally = (over: Partial<DayTally> = {}): DayTally => ({ day: TODAY, pnl: 0, wins: 0, wipes: 0, ...over });

describe("a Studio bot's daily limits", () => {
  test.each<[string, unknown, DailyLimits]>([
    [
      'kept as set',
      limits({ stopAfterWipes: 2, profitTarget: 50, lossCap: 30 }),
      limits({ stopAfterWipes: 2, profitTarget: 50, lossCap: 30 }),
    ],
    [
      'whole numbers',
      limits({ stopAfterWipes: 1.6, profitTarget: 20.4, lossCap: 9.5 }),
      limits({ stopAfterWipes: 2, profitTarget: 20, lossCap: 10 }),
    ],
    [
      'within their bounds',
      limits({ stopAfterWipes: 11, profitTarget: 2_000_000, lossCap: -5 }),
      limits({ stopAfterWipes: 10, profitTarget: 1_000_000 }),
    ],
    ['nothing stored is no limit', null, limits()],
    ['what is not a number is no limit', { stopAfterWipes: '3', profitTarget: null, lossCap: Number.NaN }, limits()],
  ])('%s', (_what, stored, want) => {
    writeDailyLimits('sb1', stored as DailyLimits);
    expect(readDailyLimits('sb1')).toEqual(want);
    expect(readDailyLimits('sb2')).toEqual(limits());
  });

  test('a stored value that is not JSON is no limit', () => {
    memory.set('qev.studio.limits.sb1', '{');
    expect(readDailyLimits('sb1')).toEqual(limits());
  });
});

describe("a Studio bot's tally of the day", () => {
  test("the day is the trader's own calendar day", () => {
    expect(localDayKey(new Date(2026, 0, 5, 23, 59))).toBe('2026-1-5');
    expect(localDayKey(new Date(2026, 11, 31, 0, 0))).toBe('2026-12-31');
  });

  test('wins, losses and wipes add up by the stake and its payout, to cents, for today only', () => {
    expect(readDayTally('sb1', TODAY)).toEqual(tally());
    expect(recordDayResult('sb1', 'WIN', 2, 0.92, TODAY)).toEqual(tally({ pnl: 1.84, wins: 1 }));
    expect(recordDayResult('sb1', 'LOSS', 1, 0.92, TODAY)).toEqual(tally({ pnl: 0.84, wins: 1 }));
    expect(recordDayResult('sb1', 'WIPE', 4, 0.92, TODAY)).toEqual(tally({ pnl: -3.16, wins: 1, wipes: 1 }));
    expect(recordDayResult('sb1', 'WIN', 0.333, 0.8, TODAY).pnl).toBe(-2.89);
    expect(readDayTally('sb1', TODAY)).toEqual(tally({ pnl: -2.89, wins: 2, wipes: 1 }));
    expect(readDayTally('sb2', TODAY)).toEqual(tally());
    // A new day starts from nothing.
    expect(readDayTally('sb1', '2026-12-17')).toEqual(tally({ day: '2026-12-17' }));
  });

  test('a stored tally with fields that are not numbers counts them as 0', () => {
    memory.set('qev.studio.day.sb1', JSON.stringify({ day: TODAY, pnl: 'x', wins: 2, wipes: null }));
    expect(readDayTally('sb1', TODAY)).toEqual(tally({ wins: 2 }));
    memory.set('qev.studio.day.sb1', JSON.stringify([TODAY]));
    expect(readDayTally('sb1', TODAY)).toEqual(tally());
  });

  test.each<[string, Partial<DailyLimits>, Partial<DayTally>, string | null]>([
    ['no limits', {}, { wipes: 5, pnl: -500 }, null],
    ['one wipe of one', { stopAfterWipes: 1 }, { wipes: 1 }, 'Daily limit: 1 wipe today. New chains resume tomorrow.'],
    [
      'two wipes of two',
      { stopAfterWipes: 2 },
      { wipes: 2 },
      'Daily limit: 2 wipes today. New chains resume tomorrow.',
    ],
    ['one wipe of two', { stopAfterWipes: 2 }, { wipes: 1 }, null],
    [
      'the profit target met',
      { profitTarget: 20 },
      { pnl: 20 },
      'Profit target reached (+$20). New chains resume tomorrow.',
    ],
    ['just short of it', { profitTarget: 20 }, { pnl: 19.99 }, null],
    ['the loss cap met', { lossCap: 10 }, { pnl: -10 }, 'Loss cap reached (−$10). New chains resume tomorrow.'],
    ['just short of it', { lossCap: 10 }, { pnl: -9.99 }, null],
    ["yesterday's tally", { stopAfterWipes: 1 }, { wipes: 3, day: '2026-12-15' }, null],
  ])('%s', (_what, l, t, text) => {
    expect(dailyStopText(limits(l), tally(t), TODAY)).toBe(text);
  });
});

describe("the desk's trade history", () => {
  test('records under any of the names the desk uses: newest first, each once', () => {
    const trades = normalizeDeskTrades([
      {
        id: 'a',
        result: 'win',
        openingTime: String(T0),
        closingTime: T0 + 60_000,
        currency: 'eurusd_otc',
        side: 'put',
        attempt: '2',
        price: '1.1',
        close: 1.2,
      },
      { id: 'a', result: 'LOSS', openedAtMs: T0 + 1 },
      { result: 'WIPE', timestamp: T0 + 120_000, pair: 'x', direction: 'down', attempt: 9 },
      { result: 'LOSS', opened_at: T0 + 60_000, selectedCurrency: '', action: 'call', attempt: 0, openingPrice: ' ' },
      { result: 'PENDING', openedAtMs: T0 },
      { result: 'WIN' },
      { result: 7, openedAtMs: T0 },
      null,
      'x',
    ]);
    expect(trades).toEqual([
      {
        id: `studio|${T0 + 120_000}|WIPE|${DESK_TRADE_MAX_ATTEMPT}`,
        result: 'WIPE',
        symbol: 'X',
        direction: 'SELL',
        attempt: DESK_TRADE_MAX_ATTEMPT,
        openedAtMs: T0 + 120_000,
        closedAtMs: null,
        openingPrice: null,
        closingPrice: null,
      },
      {
        id: `studio|${T0 + 60_000}|LOSS|1`,
        result: 'LOSS',
        symbol: '—',
        direction: 'BUY',
        attempt: 1,
        openedAtMs: T0 + 60_000,
        closedAtMs: null,
        openingPrice: null,
        closingPrice: null,
      },
      {
        id: 'a',
        result: 'WIN',
        symbol: 'EURUSD_OTC',
        direction: 'SELL',
        attempt: 2,
        openedAtMs: T0,
        closedAtMs: T0 + 60_000,
        openingPrice: 1.1,
        closingPrice: 1.2,
      },
    ]);
  });

  test.each([
    ['SELL', 'SELL'],
    ['PUT', 'SELL'],
    ['down', 'SELL'],
    ['UP', 'BUY'],
    ['', 'BUY'],
  ])('the side %j is %s', (side, direction) => {
    expect(normalizeDeskTrades([{ result: 'WIN', openedAtMs: T0, side }])[0].direction).toBe(direction);
  });

  test("the pair, the side, the close and the prices under each of the desk's other names", () => {
    const trades = normalizeDeskTrades([
      {
        id: 'b',
        result: 'WIN',
        openedAtMs: T0,
        selectedCurrency: 'gbpjpy_otc',
        symbol: 'x',
        action: 'sell',
        side: 'buy',
        closedAtMs: T0 + 30_000,
        closed_at: 1,
        openingPrice: 1.5,
        open: 9,
        closingPrice: 1.6,
        close: 9,
      },
      {
        id: 'c',
        result: 'LOSS',
        openedAtMs: T0 + 1,
        selectedCurrency: null,
        symbol: 'audcad',
        closed_at: T0 + 31_000,
        open: '1.4',
      },
      { id: 7, result: 'WIN', openedAtMs: T0 + 2, pair: 5 },
    ]);
    expect(trades).toEqual([
      {
        id: `studio|${T0 + 2}|WIN|1`,
        result: 'WIN',
        symbol: '—',
        direction: 'BUY',
        attempt: 1,
        openedAtMs: T0 + 2,
        closedAtMs: null,
        openingPrice: null,
        closingPrice: null,
      },
      {
        id: 'c',
        result: 'LOSS',
        symbol: 'AUDCAD',
        direction: 'BUY',
        attempt: 1,
        openedAtMs: T0 + 1,
        closedAtMs: T0 + 31_000,
        openingPrice: 1.4,
        closingPrice: null,
      },
      {
        id: 'b',
        result: 'WIN',
        symbol: 'GBPJPY_OTC',
        direction: 'SELL',
        attempt: 1,
        openedAtMs: T0,
        closedAtMs: T0 + 30_000,
        openingPrice: 1.5,
        closingPrice: 1.6,
      },
    ]);
  });

  test('what is not a list is no history', () => {
    expect(normalizeDeskTrades({ result: 'WIN', openedAtMs: T0 })).toEqual([]);
  });
});
