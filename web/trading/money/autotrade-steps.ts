// The place step of Autotrade as a row of small decisions, each a pure
// function of the bot's gate and the signal: it goes on (perhaps with a new
// gate), or it stops, saying whether the signal is taken up (never looked at
// again), which gate to store, whether that ends the chain so far, and the
// bot's notice. The engine runs them in order and carries out what they say.
import type { NoticeKind } from './arm-registry';
import { formatStake, ladderOf, stakeOfStep, type AutotradeSettings } from './autotrade-settings';
import {
  effectiveStep,
  freshGate,
  isIdleGate,
  joinMidChain,
  markMissedLoss,
  nextStep,
  resetGate,
  skipDecision,
  type ChainGateState,
} from './chain-gate';

export const TOO_LATE_MS = 2_500;
export const JOINED_LATE_MS = 250;

export interface StepNotice {
  kind: NoticeKind;
  text: string;
}

export interface StepResult {
  /** Stop here: nothing is sent for this signal now. */
  stop: boolean;
  /** The signal is taken up: this bot does not look at it again. */
  takeUp?: boolean;
  /** The gate to store. */
  gate?: ChainGateState;
  /** Storing it ends the chain so far: nothing about its orders moves the next one. */
  endsChain?: boolean;
  /** The bot's notice; "clear" clears it. */
  notice?: StepNotice | 'clear';
}

const goOn: StepResult = { stop: false };
const skip = (text: string, extra: Partial<StepResult> = {}): StepResult => ({
  stop: true,
  takeUp: true,
  notice: { kind: 'skip', text },
  ...extra,
});

export const IN_FLIGHT = 'Previous place still in flight. Waiting…';
export const JOINED_MID_CHAIN = 'Joined mid chain. Waiting for the next Entry.';
export const NOT_LINKED = "Pocket Option isn't linked. Autotrade resumes when it is.";
export const OFFLINE_ENDED = 'The last chain ended while you were offline. This is a new Entry.';

/**
 * After an outage of the feed the chain is checked once: it goes on when the
 * signal (or the day's history, updated since) shows the bot in a later step,
 * else the chain ended while the page was away and this is a new Entry.
 */
export function recheckStep(
  gate: ChainGateState,
  attempt: number,
  historyUpdatedAt: number | null,
  historyStep: () => number,
): StepResult {
  if (gate.recheckSince === undefined) return goOn;
  if (attempt > 1 || (historyUpdatedAt !== null && historyUpdatedAt > gate.recheckSince && historyStep() > 1)) {
    const next = { ...gate };
    delete next.recheckSince;
    return { stop: false, gate: next };
  }
  return { stop: false, gate: freshGate(), endsChain: true, notice: { kind: 'info', text: OFFLINE_ENDED } };
}

/** A Saving step of a chain this account has placed nothing in: it joins when the next Entry comes. */
export function joinStep(gate: ChainGateState, attempt: number): StepResult {
  if (attempt <= 1 || gate.ssidPlacedAttempt !== 0) return goOn;
  return skip('Waiting for the next Entry.', { gate: joinMidChain(gate, attempt), endsChain: true });
}

/** An Entry that the day's trades show is really a later step of the bot's chain. */
export function historyJoinStep(gate: ChainGateState, attempt: number, historyStep: () => number): StepResult {
  if (attempt !== 1 || gate.ssidPlacedAttempt !== 0 || gate.confirmedLosses !== 0) return goOn;
  if (gate.waitForNewChain && gate.endedChain) return goOn;
  const step = historyStep();
  if (step <= 1) return goOn;
  return skip(JOINED_MID_CHAIN, { gate: joinMidChain(gate, step), endsChain: true });
}

/**
 * The bot's Entry: on an idle gate a new chain begins; otherwise the account's
 * step still waiting for its result is counted as lost (the bot moved past it).
 */
export function entryStep(gate: ChainGateState, attempt: number, max: number): StepResult {
  if (attempt !== 1) return goOn;
  if (isIdleGate(gate)) return { stop: false, gate: resetGate(gate), endsChain: true, notice: 'clear' };
  const next = markMissedLoss(gate, gate.ssidPlacedAttempt || 1, max);
  return { stop: false, gate: next, endsChain: next.waitForNewChain };
}

/** A signal that opened before the bot was armed is not this arming's to place. */
export function lateJoinStep(
  gate: ChainGateState,
  attempt: number,
  openedAtMs: number,
  armedAtMs: number,
  max: number,
): StepResult {
  if (openedAtMs >= armedAtMs - JOINED_LATE_MS) return goOn;
  const s = effectiveStep(gate, attempt, max);
  if (s <= 1) return skip('Joined mid signal. Waiting for the next Entry.');
  return skip(JOINED_MID_CHAIN, { gate: joinMidChain(gate, s), endsChain: true });
}

export function tooLateStep(endsAtMs: number, now: number): StepResult {
  return endsAtMs - now < TOO_LATE_MS ? skip('Signal too late to place. Waiting for the next one.') : goOn;
}

/** The step before this one was placed and never settled: the bot moved past it, so it is counted as lost. */
export function catchUpStep(gate: ChainGateState, attempt: number, max: number): StepResult {
  const c = effectiveStep(gate, attempt, max);
  if (c - 1 < 1 || gate.ssidPlacedAttempt < c - 1 || gate.confirmedLosses >= c - 1) return goOn;
  const next = markMissedLoss(gate, c - 1, max);
  return { stop: false, gate: next, endsChain: next.waitForNewChain };
}

/** Whether the gate lets this account place the signal's step. */
export function gateStep(gate: ChainGateState, attempt: number, saving: boolean, max: number): StepResult {
  const c = effectiveStep(gate, attempt, max);
  const d = skipDecision(gate, c, saving, max);
  if (!d.skip) return goOn;
  if (d.desync && attempt === 1) {
    return skip(d.reason && d.reason.includes('settle') ? d.reason : 'Waiting for this step to settle before Saving.');
  }
  if (d.desync) {
    return {
      stop: true,
      takeUp: true,
      gate: { waitForNewChain: true, chainFreeze: false, confirmedLosses: 0, ssidPlacedAttempt: 0, reason: d.reason },
      endsChain: true,
      notice: { kind: 'freeze', text: 'Missed a Contabo step — waiting for the next Entry.' },
    };
  }
  return {
    stop: true,
    takeUp: true,
    notice: { kind: gate.chainFreeze ? 'freeze' : 'skip', text: d.reason || 'Waiting for the next Entry.' },
  };
}

export function linkStep(account: string | null): StepResult {
  return account === 'demo' || account === 'real'
    ? goOn
    : { stop: true, takeUp: false, notice: { kind: 'error', text: NOT_LINKED } };
}

/** What this account sends for the signal: its step, stake and floors. */
export interface StakePlan {
  /** The step sent to the core. */
  attempt: number;
  /** The chain step the order counts for (the bot's step when Saving is off). */
  step: number;
  stake: number;
  label: string;
  minPayout: number;
  payout: number | null;
  /** The stakes of the chain's earlier steps, to be won back. */
  losses: number;
  cover: boolean;
  coverBase: number | null;
}

export function stakePlan(
  gate: ChainGateState,
  attempt: number,
  settings: AutotradeSettings,
  signalPayout: number | null,
  smartMinPayout: number | null,
  max: number,
): StakePlan {
  const saving = settings.savingEnabled;
  const p = nextStep(gate, saving, max);
  const c = effectiveStep(gate, attempt, max);
  const ladder = ladderOf(settings, max);
  const stake = saving ? stakeOfStep(settings.baseStake, ladder, p) : settings.baseStake;
  let losses = 0;
  for (let i = 1; i < p; i++) losses += stakeOfStep(settings.baseStake, ladder, i);
  losses = Math.round(losses * 100) / 100;
  const cover = settings.smartStake && saving && p > 1 && losses > 0;
  return {
    attempt: p,
    step: Math.max(p, c),
    stake,
    label: p === 1 ? 'Entry' : `S${p - 1}`,
    minPayout: Math.max(p === 1 ? 90 : 80, smartMinPayout ?? 0),
    payout: signalPayout !== null && Number.isFinite(signalPayout) ? Math.round(signalPayout) : null,
    losses,
    cover,
    coverBase: cover ? stakeOfStep(settings.baseStake, ladder, 1) : null,
  };
}

/** A Saving step whose payout cannot win back the chain's losses is not placed. */
export function payoutStep(plan: StakePlan, saving: boolean): StepResult {
  const { attempt, payout, stake, losses, cover } = plan;
  if (cover || attempt <= 1 || payout === null || payout <= 0 || !saving) return goOn;
  if ((payout / 100) * stake + 0.000000001 >= losses) return goOn;
  const need = Math.ceil((losses / stake) * 100);
  return {
    stop: true,
    takeUp: true,
    notice: { kind: 'error', text: `Payout ${payout}% won't cover losses (need ≥${need}%). Skipped.` },
  };
}

export const placedText = (direction: string, symbol: string, stake: number, label: string, seconds: number) =>
  `Placed ${direction} ${symbol}  $${formatStake(stake)}  ${label}  ${seconds}s`;
