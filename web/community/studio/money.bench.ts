// Run by hand: npx vitest bench --run --config web/vite.config.ts --project unit web/community/studio
import { bench, describe } from 'vitest';
import { backtestPlan, normalizeStakingPlan, type BacktestTrade } from './money';

const PAIRS = ['EURUSD', 'GBPUSD', 'USDJPY', 'AUDCAD', 'XAUUSD'];

// 10,000 trades: chains of up to three steps on rotating pairs, a few ties.
function tradeLog(n: number): BacktestTrade[] {
  const out: BacktestTrade[] = [];
  let seed = 7;
  const rnd = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31) / 2 ** 31;
  let t = 0;
  for (let chain = 0; out.length < n; chain++) {
    const pair = PAIRS[chain % PAIRS.length];
    for (let attempt = 1; attempt <= 3 && out.length < n; attempt++) {
      const r = rnd();
      const result = r < 0.05 ? 'TIE' : r < 0.55 ? 'WIN' : 'LOSS';
      const mult = [1, 2, 4][attempt - 1];
      t += 60_000;
      out.push({
        pair,
        side: 'CALL',
        attempt,
        multiplier: mult,
        entryPrice: 1,
        exitPrice: 1,
        result,
        netUnits: result === 'WIN' ? 0.92 * mult : result === 'LOSS' ? -mult : 0,
        openedAtMs: t,
      });
      if (result === 'WIN') break;
      if (result === 'TIE') attempt--;
    }
  }
  // The hub's log is not promised in open order.
  return out.reverse();
}

const log = tradeLog(10_000);
const plans = ['double', 'climb', 'compound'].map((mode) => normalizeStakingPlan({ mode }));

describe('backtestPlan over 10,000 trades', () => {
  for (const plan of plans) bench(plan.mode, () => void backtestPlan(log, 3, plan));
});
