import { describe, expect, test } from 'vitest';
import {
  botEndedGate,
  botWonGate,
  ChainGateStore,
  CHAIN_GATE_KEY,
  effectiveStep,
  endsChain,
  freshGate,
  joinMidChain,
  markMissedLoss,
  markPlaced,
  nextStep,
  normalizeOutcome,
  resetGate,
  settleGate,
  skipDecision,
  stepLabel,
  type ChainGateState,
  type Outcome,
} from './chain-gate';

const gate = (over: Partial<ChainGateState> = {}): ChainGateState => ({ ...freshGate(), ...over });

describe('outcomes and labels', () => {
  test.each([
    [' WON ', 'win'],
    ['w', 'win'],
    ['loose', 'loss'],
    ['fail', 'loss'],
    ['Refund', 'draw'],
    ['tie', 'draw'],
    ['pending', 'none'],
    [undefined, 'none'],
  ])('%s → %s', (text, outcome) => expect(normalizeOutcome(text)).toBe(outcome));

  test.each([
    [0, 'Entry'],
    [1, 'Entry'],
    [2, 'S1'],
    [4, 'S3'],
    [5, 'S4'],
    [9, 'S4'],
    [2.9, 'S1'],
    [Number.NaN, 'Entry'],
    [Number.POSITIVE_INFINITY, 'Entry'],
  ])('step %s is %s', (step, label) => expect(stepLabel(step)).toBe(label));

  // Whether a result of the step ends the chain.
  test.each<[Outcome, number, boolean]>([
    ['loss', 1, false],
    ['loss', 5, false],
    ['draw', 1, true],
    ['draw', 2, false],
    ['win', 3, true],
    ['none', 1, true],
  ])('%s on step %s ends the chain: %s', (outcome, attempt, ends) => expect(endsChain(outcome, attempt)).toBe(ends));
});

describe('settleGate', () => {
  test.each<[string, ChainGateState, string, number, number, Partial<ChainGateState>]>([
    [
      'a loss on S2 with one loss counted names S3',
      gate({ ssidPlacedAttempt: 3, confirmedLosses: 1 }),
      'loss',
      3,
      5,
      { confirmedLosses: 3, reason: 'Loss. Next Saving is S3.', waitForNewChain: false },
    ],
    [
      'a loss on the last step of a three-step ladder is a wipe',
      gate({ ssidPlacedAttempt: 3, confirmedLosses: 2 }),
      'loss',
      3,
      3,
      { waitForNewChain: true, confirmedLosses: 0, ssidPlacedAttempt: 0, reason: 'Wipe. Waiting for the next Entry.' },
    ],
    [
      'a draw on the Entry ends the chain',
      gate({ ssidPlacedAttempt: 1 }),
      'draw',
      1,
      5,
      { chainFreeze: true, waitForNewChain: true, reason: 'Settled. Saving holds until the next Entry.' },
    ],
    [
      'a win freezes Saving until the next Entry',
      gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }),
      'win',
      2,
      5,
      {
        chainFreeze: true,
        confirmedLosses: 0,
        ssidPlacedAttempt: 0,
        reason: 'Win. Saving holds until the next Entry.',
      },
    ],
  ])('%s', (_name, before, outcome, attempt, max, want) => {
    expect(settleGate(before, normalizeOutcome(outcome), attempt, max)).toMatchObject(want);
  });

  test('unchanged: the same loss twice, a draw on S1, a step the bot ended before this account placed it', () => {
    const lost = settleGate(gate({ ssidPlacedAttempt: 3, confirmedLosses: 1 }), 'loss', 3, 5);
    expect(settleGate(lost, 'loss', 3, 5)).toBe(lost);
    const s1 = gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 });
    expect(settleGate(s1, 'draw', 2, 5)).toBe(s1);
    const won = botWonGate();
    expect(settleGate(won, 'loss', 2, 5)).toBe(won);
  });

  test('a win drops the bot-ended mark', () => {
    expect(settleGate({ ...gate({ ssidPlacedAttempt: 1 }), endedChain: true }, 'win', 1, 5).endedChain).toBeUndefined();
  });
});

describe('steps', () => {
  test.each<[string, ChainGateState, number, number]>([
    ['a Saving signal is its own step', gate(), 3, 3],
    ['a Saving signal is cut to the ladder', gate(), 5, 3],
    ['in Saving the next one counts', gate({ ssidPlacedAttempt: 2, confirmedLosses: 2 }), 1, 3],
    ['awaiting a settle the step after the placed one', gate({ ssidPlacedAttempt: 1 }), 1, 2],
    ['idle: the Entry', gate(), 1, 1],
    ['awaiting an S1 settle', gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 1, 2],
    ['a placed Entry after the account won', gate({ ssidPlacedAttempt: 1, chainFreeze: true }), 1, 1],
    ['a placed Entry of a chain that waits', gate({ ssidPlacedAttempt: 1, waitForNewChain: true }), 1, 1],
    ['all placed steps counted', gate({ ssidPlacedAttempt: 2, confirmedLosses: 2, chainFreeze: true }), 1, 1],
  ])('effectiveStep: %s', (_n, g, attempt, want) => {
    expect(effectiveStep(g, attempt, attempt === 5 ? 3 : 5)).toBe(want);
  });

  test('nextStep follows losses, never past the ladder, and is 1 with Saving off or a waiting gate', () => {
    expect(nextStep(gate({ confirmedLosses: 2, ssidPlacedAttempt: 2 }), true, 3)).toBe(3);
    expect(nextStep(gate({ confirmedLosses: 3, ssidPlacedAttempt: 3 }), true, 3)).toBe(1);
    expect(nextStep(gate({ confirmedLosses: 2 }), false, 5)).toBe(1);
    expect(nextStep(gate({ confirmedLosses: 2, waitForNewChain: true }), true, 5)).toBe(1);
    expect(nextStep(gate({ confirmedLosses: 1, chainFreeze: true }), true, 5)).toBe(1);
    expect(nextStep(gate({ ssidPlacedAttempt: 1 }), true, 5)).toBe(1);
  });

  test('markPlaced keeps the highest step and opens the chain', () => {
    expect(markPlaced(gate({ ssidPlacedAttempt: 2, waitForNewChain: true }), 1, 5)).toMatchObject({
      ssidPlacedAttempt: 2,
      waitForNewChain: false,
    });
    expect(markPlaced(gate(), 7, 3).ssidPlacedAttempt).toBe(3);
  });

  test('markMissedLoss counts a placed, uncounted step of an open chain only', () => {
    expect(markMissedLoss(gate({ ssidPlacedAttempt: 1 }), 1, 5).confirmedLosses).toBe(1);
    const notPlaced = gate();
    expect(markMissedLoss(notPlaced, 1, 5)).toBe(notPlaced);
    const waiting = gate({ ssidPlacedAttempt: 1, waitForNewChain: true });
    expect(markMissedLoss(waiting, 1, 5)).toBe(waiting);
    const won = gate({ ssidPlacedAttempt: 1, chainFreeze: true });
    expect(markMissedLoss(won, 1, 5)).toBe(won);
    // Counted already: the same loss is not counted twice.
    const counted = gate({ ssidPlacedAttempt: 2, confirmedLosses: 2 });
    expect(markMissedLoss(counted, 2, 5)).toBe(counted);
    expect(markMissedLoss(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 2, 5)).toMatchObject({
      confirmedLosses: 2,
      chainFreeze: false,
    });
  });

  test('a new chain keeps only the mark that the bot ended the last one', () => {
    expect(resetGate(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1, chainFreeze: true }))).toEqual(freshGate());
    expect(resetGate({ ...gate({ ssidPlacedAttempt: 2 }), endedChain: true })).toEqual({
      ...freshGate(),
      endedChain: true,
    });
    expect(botWonGate()).toEqual({
      waitForNewChain: true,
      chainFreeze: false,
      confirmedLosses: 0,
      ssidPlacedAttempt: 0,
      reason: 'Bot win. Waiting for the next Entry.',
      endedChain: true,
    });
    expect(botEndedGate()).toEqual({ ...botWonGate(), reason: 'Bot ended the chain. Waiting for the next Entry.' });
  });

  test('joinMidChain waits for the next Entry; on an Entry it changes nothing', () => {
    expect(joinMidChain(gate({ chainFreeze: true, confirmedLosses: 1, ssidPlacedAttempt: 1 }), 2)).toEqual({
      waitForNewChain: true,
      chainFreeze: false,
      confirmedLosses: 0,
      ssidPlacedAttempt: 0,
      reason: 'Joined mid chain. Waiting for the next Entry.',
    });
    const g = gate({ ssidPlacedAttempt: 1 });
    expect(joinMidChain(g, 1)).toBe(g);
  });
});

describe('skipDecision', () => {
  const MISSED = 'Missed a Contabo step. Waiting for Entry.';
  test.each<[string, ChainGateState, number, boolean, boolean, string | null, boolean]>([
    ['an Entry is placed', gate(), 1, true, false, null, false],
    [
      'frozen',
      gate({ chainFreeze: true, waitForNewChain: true }),
      2,
      true,
      true,
      'Account won. Waiting for the next Entry.',
      false,
    ],
    [
      'waiting with its reason',
      gate({ waitForNewChain: true, reason: 'Wipe. Waiting for the next Entry.' }),
      2,
      true,
      true,
      'Wipe. Waiting for the next Entry.',
      false,
    ],
    ['waiting without a reason', gate({ waitForNewChain: true }), 2, true, true, 'Waiting for the next Entry.', false],
    ['no Entry placed yet', gate(), 2, true, true, 'Skipped. No Entry placed this chain yet.', false],
    ['Saving off, no Entry placed yet', gate(), 2, false, true, 'Skipped. No Entry placed this chain yet.', false],
    ['Saving off, the next step', gate({ ssidPlacedAttempt: 1 }), 2, false, false, null, false],
    ['Saving off, a step missed', gate({ ssidPlacedAttempt: 1 }), 3, false, true, MISSED, true],
    [
      'the Entry not settled yet',
      gate({ ssidPlacedAttempt: 1 }),
      2,
      true,
      true,
      'Waiting for Entry settle before Saving step.',
      false,
    ],
    ['a step beyond the next Saving', gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }), 3, true, true, MISSED, true],
    [
      'a step behind the next Saving',
      gate({ ssidPlacedAttempt: 3, confirmedLosses: 2 }),
      2,
      true,
      true,
      'Waiting for S2.',
      false,
    ],
    ['the next Saving', gate({ ssidPlacedAttempt: 2, confirmedLosses: 2 }), 3, true, false, null, false],
    // A loss counted from the bot's feed with nothing placed still lets the next Saving step go.
    ['a loss counted, nothing placed', gate({ confirmedLosses: 1 }), 2, true, false, null, false],
    ['Saving off, nothing placed, a loss counted', gate({ confirmedLosses: 1 }), 2, false, true, MISSED, true],
    [
      'Saving off, S2 after a placed S1',
      gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }),
      3,
      false,
      false,
      null,
      false,
    ],
    [
      'Saving off, S3 after a placed S1',
      gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }),
      4,
      false,
      true,
      MISSED,
      true,
    ],
    [
      'S2 with only the Entry placed, unsettled',
      gate({ ssidPlacedAttempt: 1 }),
      3,
      true,
      true,
      'Skipped. No Entry placed this chain yet.',
      false,
    ],
  ])('%s', (_name, g, step, saving, skip, reason, desync) => {
    expect(skipDecision(g, step, saving, 5)).toEqual({ skip, reason, desync });
  });
});

describe('the store', () => {
  const memory = () => {
    const items = new Map<string, string>();
    return {
      items,
      readItem: (k: string) => items.get(k) ?? null,
      writeItem: (k: string, v: string) => void items.set(k, v),
      removeItem: (k: string) => void items.delete(k),
    };
  };

  test('gates are kept per bot with their time; an unreadable store reads as fresh gates', () => {
    const storage = memory();
    const store = new ChainGateStore(storage, () => 1234);
    store.saveGate('VOREL', gate({ ssidPlacedAttempt: 2, confirmedLosses: 1, recheckSince: 9 }));
    expect(store.loadGate('VOREL')).toEqual(gate({ ssidPlacedAttempt: 2, confirmedLosses: 1, recheckSince: 9 }));
    expect(JSON.parse(storage.items.get(CHAIN_GATE_KEY)!).VOREL.at).toBe(1234);
    expect(store.loadGate('TANIS')).toEqual(freshGate());
    storage.items.set(CHAIN_GATE_KEY, '{not json');
    expect(store.loadGate('VOREL')).toEqual(freshGate());
    store.clearAllGates();
    expect(storage.items.has(CHAIN_GATE_KEY)).toBe(false);
  });

  test.each<[string, unknown, ChainGateState]>([
    ['nothing', null, freshGate()],
    ['not an object', 'VOREL', freshGate()],
    [
      'its fields in range',
      {
        waitForNewChain: true,
        chainFreeze: true,
        confirmedLosses: 2.7,
        ssidPlacedAttempt: 3,
        reason: 'Win.',
        endedChain: true,
        recheckSince: 5,
      },
      {
        waitForNewChain: true,
        chainFreeze: true,
        confirmedLosses: 2,
        ssidPlacedAttempt: 3,
        reason: 'Win.',
        endedChain: true,
        recheckSince: 5,
      },
    ],
    [
      'fields of the wrong kind',
      {
        waitForNewChain: 'yes',
        chainFreeze: 1,
        confirmedLosses: '2',
        ssidPlacedAttempt: Number.NaN,
        reason: 7,
        endedChain: 'true',
        recheckSince: '5',
      },
      freshGate(),
    ],
    ['counts below 0', { confirmedLosses: -2, ssidPlacedAttempt: -1 }, freshGate()],
    ['a recheck time that is not finite', { recheckSince: Number.POSITIVE_INFINITY }, freshGate()],
  ])('a stored gate read back: %s', (_what, stored, want) => {
    const storage = memory();
    storage.items.set(CHAIN_GATE_KEY, JSON.stringify({ VOREL: stored }));
    expect(new ChainGateStore(storage).loadGate('VOREL')).toEqual(want);
  });

  test.each([['[]'], ['7'], ['null'], ['']])('a store that reads %j holds no gate', (text) => {
    const storage = memory();
    storage.items.set(CHAIN_GATE_KEY, text);
    const store = new ChainGateStore(storage, () => 5);
    expect(store.loadGate('VOREL')).toEqual(freshGate());
    store.saveGate('TANIS', gate({ ssidPlacedAttempt: 1 }));
    expect(JSON.parse(storage.items.get(CHAIN_GATE_KEY)!)).toEqual({
      TANIS: { ...gate({ ssidPlacedAttempt: 1 }), at: 5 },
    });
  });

  test('a reset gate is stored fresh, at the time it was stored', () => {
    const storage = memory();
    const store = new ChainGateStore(storage);
    store.saveGate('QOR', gate({ ssidPlacedAttempt: 2, confirmedLosses: 1 }));
    store.resetStoredGate('QOR');
    expect(store.loadGate('QOR')).toEqual(freshGate());
    expect(JSON.parse(storage.items.get(CHAIN_GATE_KEY)!).QOR.at).toBeGreaterThan(0);
  });

  test('a failing storage is ignored', () => {
    const store = new ChainGateStore({
      readItem: () => {
        throw new Error('denied');
      },
      writeItem: () => {
        throw new Error('full');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    });
    expect(() => store.saveGate('QOR', gate())).not.toThrow();
    expect(store.loadGate('QOR')).toEqual(freshGate());
    expect(() => store.clearAllGates()).not.toThrow();
  });
});
