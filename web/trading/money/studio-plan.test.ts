import { describe, expect, test } from 'vitest';
import {
  advancePlanState,
  DEFAULT_STAKING_PLAN,
  normalizeStakingPlan,
  planMultiplier,
  type PlanMode,
  type PlanState,
  type StakingPlan,
} from './studio-plan';

const plan = (over: Partial<StakingPlan> = {}): StakingPlan => ({ ...DEFAULT_STAKING_PLAN, ...over });
const state = (streak: number, profitUnits = 0): PlanState => ({ streak, profitUnits });

describe('a Studio money plan as stored', () => {
  test.each<[string, unknown, Partial<StakingPlan>]>([
    ['nothing stored: the defaults', null, DEFAULT_STAKING_PLAN],
    ['a list is no plan', [1, 2], DEFAULT_STAKING_PLAN],
    ['an unknown mode is flat', { mode: 'martingale' }, { mode: 'flat' }],
    ...(['double', 'climb', 'compound'] as PlanMode[]).map((mode): [string, unknown, Partial<StakingPlan>] => [
      `mode ${mode}`,
      { mode },
      { mode },
    ]),
    [
      'below the floors',
      { winMult: 1, winAdd: 0.1, maxWins: 0, reinvestPct: 1, maxMult: 1 },
      { winMult: 1.1, winAdd: 0.5, maxWins: 1, reinvestPct: 5, maxMult: 2 },
    ],
    [
      'above the ceilings',
      { winMult: 9, winAdd: 9, maxWins: 99, reinvestPct: 500, maxMult: 99 },
      { winMult: 3, winAdd: 5, maxWins: 10, reinvestPct: 100, maxMult: 50 },
    ],
    [
      'rounded: multipliers to cents, counts and percents to whole numbers',
      { winMult: 1.556, winAdd: 2.344, maxWins: 4.6, reinvestPct: 33.4, maxMult: 7.5 },
      { winMult: 1.56, winAdd: 2.34, maxWins: 5, reinvestPct: 33, maxMult: 8 },
    ],
    [
      'what is not a number takes the default',
      { winMult: '3', winAdd: null, maxWins: Number.NaN, reinvestPct: Infinity, maxMult: {} },
      { winMult: 2, winAdd: 1, maxWins: 3, reinvestPct: 50, maxMult: 8 },
    ],
  ])('%s', (_what, raw, want) => {
    expect(normalizeStakingPlan(raw)).toMatchObject(want);
  });
});

describe("a Studio money plan's multiplier and its streak", () => {
  test.each<[string, StakingPlan, PlanState, number]>([
    ['flat, whatever the streak', plan(), state(3, 10), 1],
    ['double after two wins', plan({ mode: 'double', winMult: 1.5 }), state(2), 2.25],
    ['double up to its cap', plan({ mode: 'double', winMult: 3, maxMult: 8 }), state(2), 8],
    ['climb after three wins', plan({ mode: 'climb', winAdd: 0.5 }), state(3), 2.5],
    ['compound on profit', plan({ mode: 'compound', reinvestPct: 30 }), state(0, 5), 2.5],
    ['compound never below 1 on a loss', plan({ mode: 'compound', reinvestPct: 30 }), state(0, -5), 1],
    ['to cents', plan({ mode: 'double', winMult: 1.11 }), state(2), 1.23],
  ])('%s: ×%s', (_what, p, s, mult) => {
    expect(planMultiplier(p, s)).toBe(mult);
  });

  test.each<[string, PlanState, boolean, number, PlanState]>([
    ['a win adds to the streak', state(1, 2), true, 0.9, state(2, 2.9)],
    ['the streak restarts at its limit', state(2, 2), true, 0.9, state(0, 2.9)],
    ['a loss restarts it', state(2, 2), false, -1, state(0, 1)],
  ])('%s', (_what, before, won, units, after) => {
    expect(advancePlanState(plan({ maxWins: 3 }), before, won, units)).toEqual(after);
  });
});
