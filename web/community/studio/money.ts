// Money plans: how a bot sizes its Entry stake from its recent results, and
// what a plan would have done over a back-test's trade log.

import {
  cents,
  DEFAULT_STAKING_PLAN,
  FRESH_PLAN_STATE,
  normalizeStakingPlan,
  planMultiplier,
  advancePlanState,
  type PlanMode,
  type PlanState,
  type StakingPlan,
} from '../../trading/money/studio-plan';

export {
  advancePlanState,
  cents,
  DEFAULT_STAKING_PLAN,
  FRESH_PLAN_STATE,
  normalizeStakingPlan,
  planMultiplier,
  type PlanMode,
  type PlanState,
  type StakingPlan,
};

export const PLAN_MODES: readonly { mode: PlanMode; label: string; short: string; hint: string }[] = [
  {
    mode: 'flat',
    label: 'Flat stake',
    short: 'Same stake every signal',
    hint: 'Every signal uses your base stake, win or lose. Simple and steady.',
  },
  {
    mode: 'double',
    label: 'Anti-martingale',
    short: 'Double the stake after a win',
    hint: 'The stake grows while the bot is winning and goes back to base after a loss, so a hot streak pays more.',
  },
  {
    mode: 'climb',
    label: 'Positive progression',
    short: 'Step the stake up after a win',
    hint: 'Adds one base stake after each win and goes back to base after a loss. Grows slower than anti-martingale and risks less.',
  },
  {
    mode: 'compound',
    label: 'Compounding',
    short: 'Grow the stake with your profit',
    hint: 'Part of your profit goes back into the stake, so it grows as you earn and shrinks back when losses eat into it.',
  },
];

export function stakingSummary(plan: StakingPlan): string {
  const wins = `up to ${plan.maxWins} win${plan.maxWins === 1 ? '' : 's'}`;
  switch (plan.mode) {
    case 'double':
      return `Anti-martingale · ×${plan.winMult} · ${wins}`;
    case 'climb':
      return `Positive progression · +${plan.winAdd}× · ${wins}`;
    case 'compound':
      return `Compounding · ${plan.reinvestPct}% reinvested`;
    default:
      return 'Flat stake';
  }
}

/** The stake of each signal for outcomes like "WWLW" ("W" is a win). */
export function simulateStakes(plan: StakingPlan, base: number, outcomes: string | readonly string[], payout = 90) {
  let state: PlanState = { ...FRESH_PLAN_STATE };
  const stakes: number[] = [];
  for (const outcome of outcomes) {
    const m = planMultiplier(plan, state);
    stakes.push(cents(base * m));
    const won = outcome === 'W';
    state = advancePlanState(plan, state, won, won ? (payout / 100) * m : -m);
  }
  return stakes;
}

// ── Back-test trades and chains ────────────────────────────────────────────

export interface BacktestTrade {
  pair: string;
  side: 'CALL' | 'PUT';
  attempt: number;
  multiplier: number;
  entryPrice: number;
  exitPrice: number;
  result: 'WIN' | 'LOSS' | 'TIE';
  netUnits: number;
  openedAtMs: number;
  settledAtMs?: number;
}

export interface Chain {
  trades: BacktestTrade[];
  won: boolean;
  net: number;
  at: number;
}

/**
 * Trades in open order, joined into chains: a trade continues a chain on the
 * same pair after a loss at the next step, or after a tie at the same step.
 * Only chains that end (a win, or a loss at the last step) count.
 */
export function groupChains(trades: readonly BacktestTrade[], maxAttempts: number): Chain[] {
  const sorted = [...trades].sort((a, b) => a.openedAtMs - b.openedAtMs);
  const chains: Chain[] = [];
  let current: BacktestTrade[] = [];
  const close = () => {
    const last = current[current.length - 1];
    if (last && (last.result === 'WIN' || (last.result === 'LOSS' && last.attempt >= maxAttempts))) {
      let net = 0;
      for (const t of current) net += t.netUnits;
      chains.push({ trades: current, won: last.result === 'WIN', net, at: last.settledAtMs ?? last.openedAtMs });
    }
    current = [];
  };
  for (const t of sorted) {
    const prev = current[current.length - 1];
    const continues =
      prev !== undefined &&
      prev.pair === t.pair &&
      ((prev.result === 'LOSS' && t.attempt === prev.attempt + 1) ||
        (prev.result === 'TIE' && t.attempt === prev.attempt));
    if (!continues) close();
    current.push(t);
  }
  close();
  return chains;
}

export interface PlanBacktest {
  chains: number;
  wins: number;
  wipes: number;
  net: number;
  flatNet: number;
  maxDrawdown: number;
  flatMaxDrawdown: number;
  peakMult: number;
  worstChain: number;
  flatWorstChain: number;
  equity: [number, number][];
}

/** The trade log replayed chain by chain with the plan's multiplier, beside a flat stake. */
export function backtestPlan(trades: readonly BacktestTrade[], maxAttempts: number, plan: StakingPlan): PlanBacktest {
  const chains = groupChains(trades, maxAttempts);
  let state: PlanState = { ...FRESH_PLAN_STATE };
  let total = 0;
  let peak = 0;
  let drop = 0;
  let flat = 0;
  let flatPeak = 0;
  let flatDrop = 0;
  let worst = Infinity;
  let flatWorst = Infinity;
  let peakMult = 1;
  let wins = 0;
  const equity: [number, number][] = [];
  for (const chain of chains) {
    const m = planMultiplier(plan, state);
    const result = chain.net * m;
    total += result;
    flat += chain.net;
    peak = Math.max(peak, total);
    drop = Math.max(drop, peak - total);
    flatPeak = Math.max(flatPeak, flat);
    flatDrop = Math.max(flatDrop, flatPeak - flat);
    worst = Math.min(worst, result);
    flatWorst = Math.min(flatWorst, chain.net);
    peakMult = Math.max(peakMult, m);
    if (chain.won) wins++;
    equity.push([chain.at, cents(total)]);
    state = advancePlanState(plan, state, chain.won, result);
  }
  return {
    chains: chains.length,
    wins,
    wipes: chains.length - wins,
    net: cents(total),
    flatNet: cents(flat),
    maxDrawdown: cents(drop),
    flatMaxDrawdown: cents(flatDrop),
    peakMult,
    worstChain: chains.length ? cents(worst) : 0,
    flatWorstChain: chains.length ? cents(flatWorst) : 0,
    equity,
  };
}
