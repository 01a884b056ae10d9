import { beforeEach, describe, expect, it } from 'vitest';
import {
  calendarMonthStats,
  formatCalendarMoney,
  monthGrid,
  monthLargest,
  parseCover,
  parseDayAmount,
  readCalendarStore,
  setCalendarDay,
  signDayAmount,
  weekSum,
} from './calendar-store';

describe('typed day amounts', () => {
  it.each([
    ['42.50', 42.5],
    ['-18', -18],
    ['1.234,56', 1234.56],
    ['1,234.56', 1234.56],
    ['€ 12', 12],
    ['−7,5', -7.5],
    ['5.', 5],
    ['+3', 3],
    ['12.3456', 12.3456],
    ['1,2,3', null],
    ['abc', null],
    ['', null],
    ['1.2.3', null],
  ])('%s reads as %s', (typed, value) => {
    expect(parseDayAmount(typed)).toBe(value);
  });

  it('the Profit and Loss buttons read the field the same way', () => {
    expect(signDayAmount('1.234,56', 1)).toBe(1234.56);
    expect(signDayAmount('1.234,56', -1)).toBe(-1234.56);
    expect(signDayAmount('−7,5', 1)).toBe(7.5);
    expect(signDayAmount('abc', -1)).toBe(-0);
  });
});

describe('month grid', () => {
  it('February 2027 (1 Feb a Monday, no leap year) shows five rows, the last all in March', () => {
    const rows = monthGrid(2027, 1);
    expect(rows).toHaveLength(5);
    expect(rows[0][0].key).toBe('2027-02-01');
    expect(rows[4].every((c) => !c.inMonth && c.date.getMonth() === 2)).toBe(true);
  });

  it('a month starting on Sunday needs six rows', () => {
    const rows = monthGrid(2026, 10); // 1 Nov 2026 is a Sunday
    expect(rows).toHaveLength(6);
    expect(rows[0][0].key).toBe('2026-10-26');
  });
});

describe('the diary store', () => {
  beforeEach(() => {
    for (const key of Object.keys(readCalendarStore().books.real))
      setCalendarDay('real', key, { manual: null, note: '' });
  });

  it('keeps days, drops empty ones and sums a month', () => {
    setCalendarDay('real', '2027-03-01', { manual: 10 });
    setCalendarDay('real', '2027-03-02', { manual: -4.5, note: 'tilted' });
    setCalendarDay('real', '2027-03-03', { manual: 0 });
    setCalendarDay('real', '2027-03-04', { manual: 10 });
    setCalendarDay('real', '2027-04-01', { manual: 99 });
    expect(calendarMonthStats('real', 2027, 2)).toEqual({
      pnl: 15.5,
      winDays: 2,
      lossDays: 1,
      flatDays: 1,
      trades: 0,
      best: { key: '2027-03-01', pnl: 10 },
      worst: { key: '2027-03-02', pnl: -4.5 },
    });
    const week = monthGrid(2027, 2)[0];
    expect(weekSum(week, readCalendarStore().books.real)).toBe(15.5);
    // April's 99 sits in March's grid but does not scale March's colours.
    expect(
      monthGrid(2027, 2)
        .flat()
        .some((c) => c.key === '2027-04-01'),
    ).toBe(true);
    expect(monthLargest(monthGrid(2027, 2), readCalendarStore().books.real)).toBe(10);

    setCalendarDay('real', '2027-03-02', { manual: null, note: '  ' });
    expect(readCalendarStore().books.real['2027-03-02']).toBeUndefined();
    expect(readCalendarStore().books.demo).toEqual({});
  });
});

describe('display', () => {
  it('shows cents under 1,000 and none from 1,000; a bad code falls back to $', () => {
    expect(formatCalendarMoney(12.3, 'USD')).toBe('+$12.30');
    expect(formatCalendarMoney(1500, 'USD')).toBe('+$1,500');
    expect(formatCalendarMoney(-2, 'USD')).toBe('−$2.00');
    expect(formatCalendarMoney(-2, 'USDT')).toBe('−$2.00');
  });

  it('a damaged cover falls back field by field', () => {
    expect(parseCover({ img: 'https://x.example/a.png', quote: 5, by: 'Me', y: 140 })).toEqual({
      img: 'default',
      quote: 'Plan the trade. Trade the plan.',
      by: 'Me',
      y: 55,
    });
  });
});
