// Day boundaries in Berlin time must not depend on the machine's zone: the
// unit run repeats this file under other TZ values (see the Vitest config).
import { describe, expect, test } from 'vitest';
import {
  berlinDayKey,
  berlinDayStart,
  clampDayKey,
  dayRange,
  pickViewDay,
  shiftDayKey,
  shortDayLabel,
  todayRange,
} from './berlin-day';

const utc = (s: string) => Date.parse(`${s}Z`);

describe(`Berlin days (TZ=${process.env.TZ ?? 'unset'})`, () => {
  test.each([
    ['2025-01-15T22:59:59', '2025-01-15'],
    ['2025-01-15T23:00:00', '2025-01-16'],
    ['2025-07-15T21:59:59', '2025-07-15'],
    ['2025-07-15T22:00:00', '2025-07-16'],
    ['2025-12-31T23:30:00', '2026-01-01'],
  ])('berlinDayKey %s UTC → %s', (at, key) => {
    expect(berlinDayKey(utc(at))).toBe(key);
  });

  test.each([
    ['2025-01-16', '2025-01-15T23:00:00'],
    ['2025-07-16', '2025-07-15T22:00:00'],
    ['2025-03-30', '2025-03-29T23:00:00'],
    ['2025-10-26', '2025-10-25T22:00:00'],
  ])('berlinDayStart %s → %s UTC', (key, at) => {
    expect(berlinDayStart(key)).toBe(utc(at));
  });

  test('days around the clock changes are 23 and 25 hours long', () => {
    const len = (k: string) => berlinDayStart(shiftDayKey(k, 1)) - berlinDayStart(k);
    expect(len('2025-03-30')).toBe(23 * 3_600_000);
    expect(len('2025-10-26')).toBe(25 * 3_600_000);
    expect(len('2025-06-01')).toBe(24 * 3_600_000);
  });

  test.each<[string, number, string]>([
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-10-26', -1, '2025-10-25'],
    ['2025-03-01', -1, '2025-02-28'],
    ['2024-12-31', 1, '2025-01-01'],
    ['bad', 1, 'bad'],
  ])('shiftDayKey %s %i → %s', (key, days, want) => {
    expect(shiftDayKey(key, days)).toBe(want);
  });

  test('malformed keys', () => {
    expect(berlinDayStart('2025-1-5')).toBe(0);
    expect(dayRange('x').start).toBe(0);
    expect(shortDayLabel('2025-03-09')).toBe('03/09');
  });

  test.each([
    ['2025-07-20', '2025-07-15'],
    ['2025-07-10', '2025-07-10'],
    ['2025-05-01', '2025-06-15'],
    ['junk', '2025-07-15'],
  ])('clampDayKey %s → %s', (key, want) => {
    expect(clampDayKey(key, 30, utc('2025-07-15T12:00:00'))).toBe(want);
  });

  test('todayRange at 00:30 Berlin is that Berlin day', () => {
    const now = utc('2025-07-15T22:30:00');
    expect(todayRange(now)).toEqual({
      key: '2025-07-16',
      start: utc('2025-07-15T22:00:00'),
      end: utc('2025-07-16T22:00:00'),
    });
  });

  test.each<[string, string[], string | null, { key: string; fallback: boolean }]>([
    ['a trade today', ['2025-07-15T22:10:00'], null, { key: '2025-07-16', fallback: false }],
    ['yesterday only', ['2025-07-15T21:50:00'], null, { key: '2025-07-15', fallback: true }],
    ['remembered day', ['2025-07-15T21:50:00'], '2025-07-14', { key: '2025-07-14', fallback: true }],
    ['remembered today', [], '2025-07-16', { key: '2025-07-16', fallback: false }],
    ['nothing', [], null, { key: '2025-07-16', fallback: false }],
  ])('pickViewDay at 00:30 Berlin: %s', (_name, times, remembered, want) => {
    const trades = times.map((t) => ({ openedAtMs: utc(t) - 60_000, closedAtMs: utc(t) }));
    expect(pickViewDay(trades, remembered, utc('2025-07-15T22:30:00'))).toEqual(want);
  });
});

test('the zone under test is in force', () => {
  const offset = new Date(Date.UTC(2025, 0, 15, 12)).getTimezoneOffset();
  const want: Record<string, number> = { 'America/Los_Angeles': 480, 'Pacific/Auckland': -780, UTC: 0 };
  if (process.env.TZ && process.env.TZ in want) expect(offset).toBe(want[process.env.TZ]);
});
