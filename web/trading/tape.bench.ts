// By hand: npx vitest bench --run --config web/vite.config.ts web/trading/tape.bench.ts
// The cost of cleaning and reading a tape must grow as n log n or better.
import { bench, describe } from 'vitest';
import { dedupeTrades, dropOverlaps, type TapeTrade } from './tape';
import { streaksFromTrades } from './streaks';
import { T0, trade } from './test-fixtures';

const PAIRS = ['EURUSD_OTC', 'GBPUSD_OTC', 'USDJPY_OTC', 'AUDCAD_OTC', 'BTCUSD', 'AAPL_OTC'];

// A tape as the bot server writes it: trades a minute apart per pair, every
// tenth one repeated without its closing price, and a few overlapping rows.
function tape(n: number): TapeTrade[] {
  const rows: TapeTrade[] = [];
  let seed = 7;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  for (let i = 0; rows.length < n; i++) {
    const openedAtMs = T0 + i * 10_000;
    const row = trade({
      id: `r${i}`,
      symbol: PAIRS[i % PAIRS.length],
      result: random() < 0.6 ? 'WIN' : 'LOSS',
      openedAtMs,
      closedAtMs: openedAtMs + 60_000,
    });
    rows.push(row);
    if (i % 10 === 0) rows.push({ ...row, id: `p${i}`, closingPrice: null, closedAtMs: null });
    if (i % 37 === 0) rows.push({ ...row, id: `o${i}`, openedAtMs: openedAtMs + 1_000 });
  }
  return rows.slice(0, n).sort(() => random() - 0.5);
}

// BENCH_ROWS=2000,20000,80000 adds sizes (the step from 2k to 20k also leaves the CPU caches).
const sizes = (process.env.BENCH_ROWS ?? '2000,20000').split(',').map(Number);

for (const n of sizes) {
  const rows = tape(n);
  const clean = dedupeTrades(rows);
  describe(`${n} rows`, () => {
    bench('dedupeTrades', () => void dedupeTrades(rows));
    bench('dropOverlaps', () => void dropOverlaps(rows));
    bench('streaksFromTrades', () => void streaksFromTrades(clean, () => 5, Infinity));
  });
}
