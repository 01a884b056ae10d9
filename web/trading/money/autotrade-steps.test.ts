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
  type StepResult,
} from './autotrade-steps';
import { botWonGate, freshGate, type ChainGateState } from './chain-gate';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const gate = (over: Partial<ChainGateState> = {}): ChainGateState => ({ ...freshGate(), ...over });
const placedEntry = gate({ ssidPlacedAttempt: 1 });
const lostEntry = gate({ ssidPlacedAttempt: 1, confirmedLosses: 1 });

/** What a step decided, in a form a table can read. */
const read = (r: StepResult) => ({
  stop: r.stop,
  takeUp: r.takeUp ?? false,
  ends: r.endsChain ?? false,
  notice: r.notice === 'clear' ? 'clear' : (r.notice?.text ?? null),
  gate: r.gate
    ? { wait: r.gate.waitForNewChain, placed: r.gate.ssidPlacedAttempt, lost: r.gate.confirmedLosses }
    : null,
});

describe('the place step, one decision at a time', () => {
  test.each<[string, StepResult, Partial<ReturnType<typeof read>>]>([
    ['an S1 on a chain with nothing placed joins later', joinStep(gate(), 2), { stop: true, takeUp: true, ends: true }],
    ['an Entry goes on', joinStep(gate(), 1), { stop: false }],
    [
      'an Entry the day puts at S2',
      historyJoinStep(gate(), 1, () => 3),
      { stop: true, ends: true, notice: 'Joined mid chain. Waiting for the next Entry.' },
    ],
    ['an Entry after the bot won is not second-guessed', historyJoinStep(botWonGate(), 1, () => 3), { stop: false }],
    // A new Entry on an idle gate is a new chain: what the last one sent moves nothing now.
    ['an Entry on an idle gate', entryStep(gate(), 1, 5), { stop: false, ends: true, notice: 'clear' }],
    [
      'an Entry while the placed Entry waits for its result',
      entryStep(placedEntry, 1, 5),
      { stop: false, ends: false, gate: { wait: false, placed: 1, lost: 1 } },
    ],
    [
      'an Entry while the last Saving step waits: a wipe',
      entryStep(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 1, 2),
      { stop: false, ends: true, gate: { wait: true, placed: 0, lost: 0 } },
    ],
    [
      'a signal that opened before the arming',
      lateJoinStep(gate(), 1, T0 - 1_000, T0, 5),
      { stop: true, takeUp: true, notice: 'Joined mid signal. Waiting for the next Entry.' },
    ],
    ['one that opened as it was armed', lateJoinStep(gate(), 1, T0 - 200, T0, 5), { stop: false }],
    [
      '2.4 s left',
      tooLateStep(T0 + 2_400, T0),
      { stop: true, notice: 'Signal too late to place. Waiting for the next one.' },
    ],
    ['2.6 s left', tooLateStep(T0 + 2_600, T0), { stop: false }],
    [
      'an S2 after a placed S1 that never settled',
      catchUpStep(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 3, 5),
      { stop: false, gate: { wait: false, placed: 2, lost: 2 } },
    ],
    [
      'an S1 while the Entry waits for its result',
      gateStep(placedEntry, 2, true, 5),
      { stop: true, notice: 'Waiting for Entry settle before Saving step.' },
    ],
    ['the S1 after the Entry lost', gateStep(lostEntry, 2, true, 5), { stop: false }],
    [
      'an S3 after the Entry lost',
      gateStep(lostEntry, 4, true, 5),
      { stop: true, ends: true, notice: 'Missed a Contabo step — waiting for the next Entry.' },
    ],
    ['not linked', linkStep(null), { stop: true, takeUp: false }],
  ])('%s', (_what, result, want) => {
    expect(read(result)).toMatchObject(want);
  });

  test.each([
    ['the history moved on since', T0 + 1, 1, false],
    ['an S1 signal', null, 2, false],
    ['nothing since the outage', null, 1, true],
  ])('after an outage: %s', (_what, updated, attempt, ended) => {
    const r = recheckStep(gate({ ssidPlacedAttempt: 1, recheckSince: T0 }), attempt, updated, () => 2);
    expect([r.endsChain ?? false, r.gate?.recheckSince]).toEqual([ended, undefined]);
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
});
