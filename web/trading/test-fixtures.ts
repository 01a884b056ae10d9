// Rows for the trading tests and benchmarks.
import type { TapeTrade } from './tape';

export const T0 = 1_760_000_000_000;

export const trade = (fields: Partial<TapeTrade> = {}): TapeTrade => ({
  id: fields.id ?? `t${fields.openedAtMs ?? T0}`,
  bot: 'VOREL',
  result: 'WIN',
  symbol: 'EURUSD_OTC',
  direction: 'BUY',
  attempt: 1,
  stakeMultiplier: 1,
  openedAtMs: T0,
  closedAtMs: (fields.openedAtMs ?? T0) + 60_000,
  openingPrice: 1.1,
  closingPrice: 1.2,
  durationSec: 60,
  ...fields,
});

/** A day of trades as results in order, one every five minutes from start. */
export const tradesOf = (results: string, start: number = T0, stepMs = 300_000): TapeTrade[] =>
  [...results].map((r, i) =>
    trade({ id: `r${i}`, result: r === 'W' ? 'WIN' : 'LOSS', openedAtMs: start + i * stepMs }),
  );
