import { describe, expect, test } from 'vitest';
import { defaultAutotradeSettings } from './autotrade-settings';
import {
  catchUpStep,
  entryStep,
  gateStep,
  historyJoinStep,
  joinStep,
  lateJoinStep,
  linkStep,
  payoutStep,
  recheckStep,
  stakePlan,
  tooLateStep,
  type StakePlan,
  type StepResult,
} from './autotrade-steps';
import { botWonGate, freshGate, type ChainGateState } from './chain-gate';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const gate = (over: Partial<ChainGateState> = {}): ChainGateState => ({ ...freshGate(), ...over });
const placedEntry = gate({ ssidPlacedAttempt: 1 });
const lostEntry = gate({ ssidPlacedAttempt: 1, confirmedLosses: 1 });
/** S2 of the 2x ladder on base 1.5: $6 to win back the $1.50 and $3 lost. */
const s2Plan: StakePlan = {
  attempt: 3,
  step: 3,
  stake: 6,
  label: 'S2',
  minPayout: 80,
  payout: 92,
  losses: 4.5,
  cover: false,
  coverBase: null,
};

/** What a step decided, in a form a table can read. */
const read = (r: StepResult) => ({
  stop: r.stop,
  takeUp: r.takeUp ?? false,
  ends: r.endsChain ?? false,
  notice: r.notice === 'clear' ? 'clear' : (r.notice?.text ?? null),
  kind: r.notice === 'clear' ? null : (r.notice?.kind ?? null),
  gate: r.gate
    ? {
        wait: r.gate.waitForNewChain,
        freeze: r.gate.chainFreeze,
        placed: r.gate.ssidPlacedAttempt,
        lost: r.gate.confirmedLosses,
      }
    : null,
});
const wonByAccount = gate({
  waitForNewChain: true,
  chainFreeze: true,
  reason: 'Win. Saving holds until the next Entry.',
});

describe('the place step, one decision at a time', () => {
  test.each<[string, () => StepResult, Partial<ReturnType<typeof read>>]>([
    [
      'an S1 on a chain with nothing placed joins later',
      () => joinStep(gate(), 2),
      { stop: true, takeUp: true, ends: true, kind: 'skip', notice: 'Waiting for the next Entry.' },
    ],
    ['an Entry goes on', () => joinStep(gate(), 1), { stop: false }],
    ['an S1 after a placed Entry goes on', () => joinStep(placedEntry, 2), { stop: false, gate: null }],
    [
      'an Entry the day puts at S2',
      () => historyJoinStep(gate(), 1, () => 3),
      { stop: true, ends: true, notice: 'Joined mid chain. Waiting for the next Entry.' },
    ],
    [
      'an Entry after the bot won is not second-guessed',
      () => historyJoinStep(botWonGate(), 1, () => 3),
      { stop: false },
    ],
    // After the account's own win the day's trades still tell where the bot is.
    [
      'an Entry after the account won that the day puts at S2',
      () => historyJoinStep(wonByAccount, 1, () => 3),
      { stop: true, takeUp: true, ends: true, gate: { wait: true, freeze: false, placed: 0, lost: 0 } },
    ],
    ['an S1 is not the day’s to judge', () => historyJoinStep(gate(), 2, () => 3), { stop: false }],
    ['an Entry after a placed Entry', () => historyJoinStep(placedEntry, 1, () => 3), { stop: false }],
    ['an Entry in Saving', () => historyJoinStep(gate({ confirmedLosses: 1 }), 1, () => 3), { stop: false }],
    ['an Entry the day puts at the Entry', () => historyJoinStep(gate(), 1, () => 1), { stop: false }],
    // A new Entry on an idle gate is a new chain: what the last one sent moves nothing now.
    ['an Entry on an idle gate', () => entryStep(gate(), 1, 5), { stop: false, ends: true, notice: 'clear' }],
    ['an S1 is no Entry', () => entryStep(gate(), 2, 5), { stop: false, ends: false, notice: null, gate: null }],
    [
      'an Entry while the placed Entry waits for its result',
      () => entryStep(placedEntry, 1, 5),
      { stop: false, ends: false, gate: { wait: false, freeze: false, placed: 1, lost: 1 } },
    ],
    [
      'an Entry while the last Saving step waits: a wipe',
      () => entryStep(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 1, 2),
      { stop: false, ends: true, gate: { wait: true, freeze: false, placed: 0, lost: 0 } },
    ],
    [
      'a signal that opened before the arming',
      () => lateJoinStep(gate(), 1, T0 - 1_000, T0, 5),
      { stop: true, takeUp: true, ends: false, gate: null, notice: 'Joined mid signal. Waiting for the next Entry.' },
    ],
    [
      'an S1 that opened before the arming',
      () => lateJoinStep(gate(), 2, T0 - 1_000, T0, 5),
      { stop: true, takeUp: true, ends: true, notice: 'Joined mid chain. Waiting for the next Entry.' },
    ],
    ['one that opened as it was armed', () => lateJoinStep(gate(), 1, T0 - 200, T0, 5), { stop: false }],
    ['one that opened 250 ms before', () => lateJoinStep(gate(), 2, T0 - 250, T0, 5), { stop: false }],
    [
      '2.4 s left',
      () => tooLateStep(T0 + 2_400, T0),
      { stop: true, takeUp: true, notice: 'Signal too late to place. Waiting for the next one.' },
    ],
    ['2.5 s left', () => tooLateStep(T0 + 2_500, T0), { stop: false }],
    [
      'an S2 after a placed S1 that never settled',
      () => catchUpStep(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 3, 5),
      { stop: false, ends: false, gate: { wait: false, freeze: false, placed: 2, lost: 2 } },
    ],
    [
      'an S1 after a placed Entry that never settled',
      () => catchUpStep(placedEntry, 2, 5),
      { stop: false, ends: false, gate: { wait: false, freeze: false, placed: 1, lost: 1 } },
    ],
    // Nothing to catch up: an Entry, a step before which nothing was placed, a loss already counted.
    ['catching up on an Entry', () => catchUpStep(gate(), 1, 5), { stop: false, gate: null }],
    ['catching up on an S1 with nothing placed', () => catchUpStep(gate(), 2, 5), { stop: false, gate: null }],
    ['catching up on an S2 with nothing placed', () => catchUpStep(gate(), 3, 5), { stop: false, gate: null }],
    [
      'catching up on an S1 after the Entry lost',
      () => catchUpStep(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 2, 5),
      { stop: false, gate: null },
    ],
    [
      'an S1 while the Entry waits for its result',
      () => gateStep(placedEntry, 2, true, 5),
      { stop: true, takeUp: true, kind: 'skip', gate: null, notice: 'Waiting for Entry settle before Saving step.' },
    ],
    [
      'an S1 after the account won',
      () => gateStep(wonByAccount, 2, true, 5),
      { stop: true, takeUp: true, kind: 'freeze', notice: 'Account won. Waiting for the next Entry.' },
    ],
    ['the S1 after the Entry lost', () => gateStep(lostEntry, 2, true, 5), { stop: false }],
    [
      'an S3 after the Entry lost',
      () => gateStep(lostEntry, 4, true, 5),
      {
        stop: true,
        takeUp: true,
        ends: true,
        kind: 'freeze',
        notice: 'Missed a Contabo step — waiting for the next Entry.',
        gate: { wait: true, freeze: false, placed: 0, lost: 0 },
      },
    ],
    // Saving off, two losses counted on one Entry placed: the bot is past the account's step.
    [
      'an Entry while the gate is out of step waits, the chain goes on',
      () => gateStep(gate({ ssidPlacedAttempt: 1, confirmedLosses: 2 }), 1, false, 5),
      { stop: true, takeUp: true, ends: false, gate: null, notice: 'Waiting for this step to settle before Saving.' },
    ],
    [
      'not linked',
      () => linkStep(null),
      { stop: true, takeUp: false, kind: 'error', notice: "Pocket Option isn't linked. Autotrade resumes when it is." },
    ],
    ['linked to the demo account', () => linkStep('demo'), { stop: false }],
    ['linked to the real account', () => linkStep('real'), { stop: false }],
  ])('%s', (_what, decide, want) => {
    expect(read(decide())).toMatchObject(want);
  });

  test.each<[string, number | null, number, number, boolean]>([
    ['the history moved on since', T0 + 1, 2, 1, false],
    ['an S1 signal', null, 2, 2, false],
    ['nothing since the outage', null, 2, 1, true],
    ['the history last moved as the outage began', T0, 2, 1, true],
    ['the history last moved before the outage', T0 - 1, 2, 1, true],
    ['the history since shows an Entry', T0 + 1, 1, 1, true],
  ])('after an outage: %s', (_what, updated, historyStep, attempt, ended) => {
    const r = recheckStep(gate({ ssidPlacedAttempt: 1, recheckSince: T0 }), attempt, updated, () => historyStep);
    expect(r.stop).toBe(false);
    if (ended) {
      expect(r).toMatchObject({ endsChain: true, gate: freshGate() });
      expect(r.notice).toEqual({
        kind: 'info',
        text: 'The last chain ended while you were offline. This is a new Entry.',
      });
    } else {
      // The chain goes on as it was, checked.
      expect(r).toEqual({ stop: false, gate: gate({ ssidPlacedAttempt: 1 }) });
    }
  });

  test('no outage: nothing to check', () => {
    expect(recheckStep(placedEntry, 1, null, () => 1)).toEqual({ stop: false });
  });

  test('the stake plan: S2 of the 2x ladder on base 1.5, and the payout that cannot win it back', () => {
    const settings = { ...defaultAutotradeSettings(), baseStake: 1.5 };
    const plan = stakePlan(gate({ ssidPlacedAttempt: 2, confirmedLosses: 2 }), 3, settings, 60, null, 5);
    expect(plan).toMatchObject({ attempt: 3, step: 3, stake: 6, label: 'S2', minPayout: 80, losses: 4.5 });
    expect(read(payoutStep(plan, true)).notice).toBe("Payout 60% won't cover losses (need ≥75%). Skipped.");
    // With Saving off the account sends the Entry's stake, counted at the bot's step.
    const off = stakePlan(placedEntry, 2, { ...settings, savingEnabled: false }, 92, null, 5);
    expect(off).toMatchObject({ attempt: 1, step: 2, stake: 1.5 });
  });

  test.each<[string, Partial<StakePlan>, boolean, string | null]>([
    ['an Entry at any payout', { attempt: 1, payout: 10 }, true, null],
    ['no payout known', { payout: null }, true, null],
    ['a payout of 0 is none known', { payout: 0 }, true, null],
    ['Saving off', { payout: 10 }, false, null],
    ['covered by the smart stake', { payout: 10, cover: true }, true, null],
    ['exactly won back', { payout: 75 }, true, null],
    ['a point short', { payout: 74 }, true, "Payout 74% won't cover losses (need ≥75%). Skipped."],
  ])('the payout floor of S2 (6 after 4.50 lost): %s', (_what, over, saving, text) => {
    const plan: StakePlan = { ...s2Plan, ...over };
    const r = payoutStep(plan, saving);
    if (text === null) expect(r).toEqual({ stop: false });
    else expect(read(r)).toMatchObject({ stop: true, takeUp: true, kind: 'error', notice: text });
  });

  test.each<[string, number | null, number | null, number | null, number]>([
    ['the signal payout, rounded', 91.6, null, 92, 80],
    ['no payout', null, null, null, 80],
    ['a payout that is not a number', Number.NaN, null, null, 80],
    ['a smart floor above the step floor', 92, 85, 92, 85],
    ['a smart floor below it', 92, 70, 92, 80],
  ])('S1 payout and floor: %s', (_what, signalPayout, smartMin, payout, minPayout) => {
    const plan = stakePlan(lostEntry, 2, defaultAutotradeSettings(), signalPayout, smartMin, 5);
    expect(plan).toMatchObject({ label: 'S1', payout, minPayout });
  });

  test('the smart stake covers a Saving step from the Entry stake, never the Entry itself', () => {
    const settings = { ...defaultAutotradeSettings(), baseStake: 2, smartStake: true };
    expect(stakePlan(lostEntry, 2, settings, 92, null, 5)).toMatchObject({ cover: true, coverBase: 2, losses: 2 });
    expect(stakePlan(gate(), 1, settings, 92, null, 5)).toMatchObject({ cover: false, coverBase: null, losses: 0 });
    expect(stakePlan(lostEntry, 2, { ...settings, savingEnabled: false }, 92, null, 5)).toMatchObject({
      cover: false,
      coverBase: null,
    });
  });
});
