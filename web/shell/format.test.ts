import { describe, expect, test } from 'vitest';
import {
  clockText,
  countText,
  currencyCode,
  dateText,
  dateTimeText,
  moneyText,
  numberText,
  percentText,
} from './format';

const at = (h: number, m: number, s = 0) => new Date(2026, 11, 17, h, m, s).getTime();

describe('the one way to write figures', () => {
  test.each([
    [1000, {}, '$1,000.00'],
    [1234.567, { currency: 'eur' }, '€1,234.57'],
    [12, { currency: 'not-a-code' }, '$12.00'],
    [25, { sign: true }, '+$25.00'],
    [-3, {}, '−$3.00'],
    [-0.004, { sign: true }, '$0.00'],
    [Number.NaN, {}, '$0.00'],
    [1249.6, { places: 0 }, '$1,250'],
  ])('moneyText(%s, %j) = %s', (value, options, text) => {
    expect(moneyText(value, options)).toBe(text);
  });

  test.each([
    [() => numberText(-1234.5), '−1,234.50'],
    [() => numberText(-0.001, 1), '0.0'],
    [() => countText(1234567.4), '1,234,567'],
    [() => percentText(61.53, 1), '61.5%'],
    [() => percentText(0, 2, true), '0.00%'],
    [() => percentText(1.5, 2, true), '+1.50%'],
    [() => currencyCode(' usdt '), 'USD'],
    [() => currencyCode('brl'), 'BRL'],
  ])('%s → %s', (run, text) => {
    expect(run()).toBe(text);
  });

  test.each([
    [() => clockText(at(0, 1, 5)), '00:01'],
    [() => clockText(at(23, 59, 9), true), '23:59:09'],
    [() => dateText(at(13, 5)), 'Dec 17'],
    [() => dateText(at(13, 5), { weekday: 'short', month: 'short', day: 'numeric' }), 'Thu, Dec 17'],
    [() => dateText(at(13, 5), { month: 'short', year: 'numeric' }), 'Dec 2026'],
    [() => dateTimeText(at(13, 5)), 'Dec 17, 13:05'],
    [() => dateTimeText(at(13, 5, 7), { year: true, seconds: true }), 'Dec 17, 2026, 13:05:07'],
  ])('%s → %s', (run, text) => {
    expect(run()).toBe(text);
  });
});
