// Studio money plans: how a bot sizes its Entry stake from its recent
// results. The live runner stakes by them; the Studio's views and back-tests
// show and simulate them.

export type PlanMode = 'flat' | 'double' | 'climb' | 'compound';

export interface StakingPlan {
  mode: PlanMode;
  winMult: number;
  winAdd: number;
  maxWins: number;
  reinvestPct: number;
  maxMult: number;
}

export interface PlanState {
  streak: number;
  profitUnits: number;
}

export const DEFAULT_STAKING_PLAN: Readonly<StakingPlan> = Object.freeze({
  mode: 'flat',
  winMult: 2,
  winAdd: 1,
  maxWins: 3,
  reinvestPct: 50,
  maxMult: 8,
});

export const FRESH_PLAN_STATE: Readonly<PlanState> = Object.freeze({ streak: 0, profitUnits: 0 });

export const cents = (v: number) => Math.round(v * 100) / 100;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function normalizeStakingPlan(raw: unknown): StakingPlan {
  const r = isObject(raw) ? raw : {};
  const d = DEFAULT_STAKING_PLAN;
  const pick = (v: unknown, fallback: number, lo: number, hi: number, round: (x: number) => number) =>
    clamp(round(finite(v) ? v : fallback), lo, hi);
  return {
    mode: r.mode === 'double' || r.mode === 'climb' || r.mode === 'compound' ? r.mode : 'flat',
    winMult: pick(r.winMult, d.winMult, 1.1, 3, cents),
    winAdd: pick(r.winAdd, d.winAdd, 0.5, 5, cents),
    maxWins: pick(r.maxWins, d.maxWins, 1, 10, Math.round),
    reinvestPct: pick(r.reinvestPct, d.reinvestPct, 5, 100, Math.round),
    maxMult: pick(r.maxMult, d.maxMult, 2, 50, Math.round),
  };
}

export function planMultiplier(plan: StakingPlan, state: PlanState): number {
  let m: number;
  switch (plan.mode) {
    case 'double':
      m = plan.winMult ** state.streak;
      break;
    case 'climb':
      m = 1 + plan.winAdd * state.streak;
      break;
    case 'compound':
      m = 1 + (Math.max(0, state.profitUnits) * plan.reinvestPct) / 100;
      break;
    default:
      m = 1;
  }
  return cents(clamp(m, 1, plan.maxMult));
}

export function advancePlanState(plan: StakingPlan, state: PlanState, won: boolean, profitUnits: number): PlanState {
  let streak = 0;
  if (won) {
    streak = state.streak + 1;
    if (streak >= plan.maxWins) streak = 0;
  }
  return { streak, profitUnits: state.profitUnits + profitUnits };
}
