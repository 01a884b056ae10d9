import { describe, expect, test } from 'vitest';
import { countdown, money, pairLabel, payoutText, signedMoney } from './format';

describe('island formats', () => {
  test.each([
    [1234.5, 'USD', '$1,234.50'],
    [0, null, '$0.00'],
    [1234.5, 'EUR', '€1,234.50'],
    [99.999, 'usd', '$100.00'],
    [12, 'BRL', 'R$12.00'],
    [12, 'not-a-code', '$12.00'],
  ])('money(%s, %s) = %s', (value, currency, text) => {
    expect(money(value, currency)).toBe(text);
  });

  test.each([
    [4.2, 'USD', '+$4.20'],
    [-1, 'USD', '\u2212$1.00'],
    [0, 'USD', '$0.00'],
    [-0.004, 'USD', '$0.00'],
    [-1500, 'EUR', '\u2212€1,500.00'],
  ])('signedMoney(%s, %s) = %s', (value, currency, text) => {
    expect(signedMoney(value, currency)).toBe(text);
  });

  test.each([
    [0, '0:00'],
    [-5000, '0:00'],
    [1, '0:01'],
    [59_001, '1:00'],
    [61_000, '1:01'],
    [600_000, '10:00'],
  ])('countdown(%s) = %s', (ms, text) => {
    expect(countdown(ms)).toBe(text);
  });

  test.each([
    ['EURUSD_otc', 'EUR/USD OTC'],
    ['#AAPL_OTC', 'AAPL OTC'],
    ['GBPJPY', 'GBP/JPY'],
    ['BTCUSD', 'BTC/USD'],
    ['eurusd', 'eurusd'],
    [null, ''],
  ])('pairLabel(%s) = %s', (symbol, text) => {
    expect(pairLabel(symbol)).toBe(text);
  });

  test.each([
    [91.6, '92%'],
    [null, ''],
    [Number.NaN, ''],
  ])('payoutText(%s) = %s', (p, text) => {
    expect(payoutText(p)).toBe(text);
  });
});
