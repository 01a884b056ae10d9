// The base stake's − and + steps and its text.
import { roundCents } from './autotrade-settings';

export const STAKE_STEPS = [0.1, 0.25, 0.5, 1, 2, 5, 10, 25, 50, 100, 250, 500, 1000] as const;
export const MIN_STAKE = 0.1;
/** The core's safety cap: it refuses every order above this stake. */
export const STAKE_CAP = 1000;

export function stakeUp(value: number): number {
  const next = STAKE_STEPS.find((s) => s > value + 0.001);
  return next ?? roundCents(value + Math.max(1, value * 0.1));
}

export function stakeDown(value: number): number {
  const v = Math.max(MIN_STAKE, value);
  const below = [...STAKE_STEPS].reverse().find((s) => s < v - 0.001);
  return below ?? Math.max(MIN_STAKE, roundCents(v - Math.max(0.1, v * 0.1)));
}

/** A typed stake: a comma counts as the decimal point; anything that is not a number is 1. */
export function parseStake(text: string): number {
  const n = Number(text.trim().replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(n) ? Math.max(MIN_STAKE, roundCents(n)) : 1;
}

/**
 * A typed Custom ladder step: a comma counts as the decimal point; the
 * ladder's own rule then rounds it, clamps it and puts the default of its
 * place for anything that is not a number.
 */
export function parseLadderStep(text: string): number {
  const t = text.trim().replace(',', '.');
  return t === '' ? Number.NaN : Number(t);
}

export function stakeText(n: number): string {
  if (Number.isInteger(n)) return String(n);
  return n.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
}
