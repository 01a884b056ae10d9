// The chain gate: each armed bot's chain (an Entry, then Saving steps after
// losses) as this account lives it, and whether the next signal may be placed.
// Pure functions over `ChainGateState`; `max` is the house ladder's step limit
// at the time. The store keeps one gate per bot in local storage.

export interface ChainGateState {
  waitForNewChain: boolean;
  chainFreeze: boolean;
  confirmedLosses: number;
  ssidPlacedAttempt: number;
  reason: string | null;
  endedChain?: boolean;
  recheckSince?: number;
}

export type Outcome = 'win' | 'loss' | 'draw' | 'none';

export interface SkipDecision {
  skip: boolean;
  reason: string | null;
  desync: boolean;
}

export const CHAIN_GATE_KEY = 'qev-po-chain-gate-v1';

export const freshGate = (): ChainGateState => ({
  waitForNewChain: false,
  chainFreeze: false,
  confirmedLosses: 0,
  ssidPlacedAttempt: 0,
  reason: null,
});

/** An attempt or step as a whole number of at least 1 (missing or 0 means 1). */
export const wholeStep = (n: unknown): number => {
  const v = typeof n === 'number' && Number.isFinite(n) ? Math.floor(n) : 1;
  return Math.max(1, v);
};

export function stepLabel(step: number): string {
  const s = wholeStep(step);
  return s <= 1 ? 'Entry' : `S${Math.min(4, s - 1)}`;
}

export function normalizeOutcome(text: unknown): Outcome {
  const t = typeof text === 'string' ? text.trim().toLowerCase() : '';
  if (t === 'win' || t === 'won' || t === 'w') return 'win';
  if (['loss', 'lose', 'lost', 'loose', 'l', 'fail'].includes(t)) return 'loss';
  if (['draw', 'tie', 'equal', 'refund'].includes(t)) return 'draw';
  return 'none';
}

export function endsChain(outcome: Outcome, attempt: number): boolean {
  if (outcome === 'loss') return false;
  if (outcome === 'draw') return wholeStep(attempt) === 1;
  return true;
}

export function markPlaced(gate: ChainGateState, attempt: number, max: number): ChainGateState {
  const step = Math.min(max, wholeStep(attempt));
  return { ...gate, waitForNewChain: false, ssidPlacedAttempt: Math.max(gate.ssidPlacedAttempt, step) };
}

const wipe = (): ChainGateState => ({
  waitForNewChain: true,
  chainFreeze: false,
  confirmedLosses: 0,
  ssidPlacedAttempt: 0,
  reason: 'Wipe. Waiting for the next Entry.',
});

export function settleGate(gate: ChainGateState, outcome: Outcome, attempt: number, max: number): ChainGateState {
  const a = wholeStep(attempt);
  if (gate.endedChain && a > gate.ssidPlacedAttempt) return gate;
  if (outcome === 'loss') {
    const losses = Math.min(max, Math.max(gate.confirmedLosses, Math.min(max, a)));
    if (losses === gate.confirmedLosses) return gate;
    if (losses >= max) return wipe();
    return {
      ...gate,
      waitForNewChain: false,
      chainFreeze: false,
      confirmedLosses: losses,
      reason: `Loss. Next Saving is ${stepLabel(losses + 1)}.`,
    };
  }
  if (endsChain(outcome, a)) {
    return {
      waitForNewChain: true,
      chainFreeze: true,
      confirmedLosses: 0,
      ssidPlacedAttempt: 0,
      reason:
        outcome === 'win' ? 'Win. Saving holds until the next Entry.' : 'Settled. Saving holds until the next Entry.',
    };
  }
  return gate;
}

export function markMissedLoss(gate: ChainGateState, step: number, max: number): ChainGateState {
  const s = wholeStep(step);
  if (gate.ssidPlacedAttempt >= s && gate.confirmedLosses < s && !gate.waitForNewChain && !gate.chainFreeze) {
    return settleGate(gate, 'loss', s, max);
  }
  return gate;
}

export function resetGate(gate: ChainGateState): ChainGateState {
  return gate.endedChain ? { ...freshGate(), endedChain: true } : freshGate();
}

export const botWonGate = (): ChainGateState => ({
  waitForNewChain: true,
  chainFreeze: false,
  confirmedLosses: 0,
  ssidPlacedAttempt: 0,
  reason: 'Bot win. Waiting for the next Entry.',
  endedChain: true,
});

export const botEndedGate = (): ChainGateState => ({
  ...botWonGate(),
  reason: 'Bot ended the chain. Waiting for the next Entry.',
});

export function joinMidChain(gate: ChainGateState, attempt: number): ChainGateState {
  if (wholeStep(attempt) === 1) return gate;
  return {
    waitForNewChain: true,
    chainFreeze: false,
    confirmedLosses: 0,
    ssidPlacedAttempt: 0,
    reason: 'Joined mid chain. Waiting for the next Entry.',
  };
}

const open = (g: ChainGateState) => !g.waitForNewChain && !g.chainFreeze;
export const inSaving = (g: ChainGateState): boolean => open(g) && g.confirmedLosses > 0;
export const awaitingSettle = (g: ChainGateState): boolean =>
  open(g) && g.ssidPlacedAttempt >= 1 && g.confirmedLosses < g.ssidPlacedAttempt;
export const isIdleGate = (g: ChainGateState): boolean => !inSaving(g) && !awaitingSettle(g);

export function effectiveStep(gate: ChainGateState, attempt: number, max: number): number {
  const a = wholeStep(attempt);
  if (a > 1) return Math.min(max, a);
  if (inSaving(gate)) return Math.min(max, gate.confirmedLosses + 1);
  if (awaitingSettle(gate)) return Math.min(max, gate.ssidPlacedAttempt + 1);
  return 1;
}

export function nextStep(gate: ChainGateState, savingEnabled: boolean, max: number): number {
  if (!savingEnabled || !open(gate) || gate.confirmedLosses >= max) return 1;
  if (gate.confirmedLosses > 0) return Math.min(max, gate.confirmedLosses + 1);
  return 1;
}

const place = (): SkipDecision => ({ skip: false, reason: null, desync: false });
const skip = (reason: string, desync = false): SkipDecision => ({ skip: true, reason, desync });
const NO_ENTRY = 'Skipped. No Entry placed this chain yet.';
const MISSED = 'Missed a Contabo step. Waiting for Entry.';

export function skipDecision(gate: ChainGateState, step: number, savingEnabled: boolean, max: number): SkipDecision {
  const s = effectiveStep(gate, step, max);
  const p = gate.ssidPlacedAttempt;
  if (s <= 1) return place();
  if (gate.chainFreeze) return skip('Account won. Waiting for the next Entry.');
  if (gate.waitForNewChain) return skip(gate.reason || 'Waiting for the next Entry.');
  if (p === 0 && gate.confirmedLosses === 0) return skip(NO_ENTRY);
  if (!savingEnabled) {
    if (p >= 1 && s <= p + 1) return place();
    if (s > p + 1) return skip(MISSED, true);
  }
  if (gate.confirmedLosses === 0) {
    return p >= 1 && s === p + 1 ? skip('Waiting for Entry settle before Saving step.') : skip(NO_ENTRY);
  }
  const o = Math.min(max, gate.confirmedLosses + 1);
  if (s > o) return skip(MISSED, true);
  if (s < o) return skip(`Waiting for ${stepLabel(o)}.`);
  return place();
}

// ── The store ──────────────────────────────────────────────────────────────

export interface GateStorage {
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function readGate(value: unknown): ChainGateState {
  if (!value || typeof value !== 'object') return freshGate();
  const g = value as Record<string, unknown>;
  const out: ChainGateState = {
    waitForNewChain: g.waitForNewChain === true,
    chainFreeze: g.chainFreeze === true,
    confirmedLosses: Math.max(0, Math.floor(num(g.confirmedLosses, 0))),
    ssidPlacedAttempt: Math.max(0, Math.floor(num(g.ssidPlacedAttempt, 0))),
    reason: typeof g.reason === 'string' ? g.reason : null,
  };
  if (g.endedChain === true) out.endedChain = true;
  if (typeof g.recheckSince === 'number' && Number.isFinite(g.recheckSince)) out.recheckSince = g.recheckSince;
  return out;
}

export class ChainGateStore {
  constructor(
    private readonly storage: GateStorage,
    private readonly now: () => number = () => Date.now(),
  ) {}

  private readAll(): Record<string, unknown> {
    try {
      const text = this.storage.readItem(CHAIN_GATE_KEY);
      if (!text) return {};
      const all = JSON.parse(text) as unknown;
      return all && typeof all === 'object' && !Array.isArray(all) ? (all as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  }

  loadGate(bot: string): ChainGateState {
    return readGate(this.readAll()[bot]);
  }

  saveGate(bot: string, gate: ChainGateState): void {
    const all = this.readAll();
    all[bot] = { ...gate, at: this.now() };
    try {
      this.storage.writeItem(CHAIN_GATE_KEY, JSON.stringify(all));
    } catch {
      // a failed write is ignored
    }
  }

  resetStoredGate(bot: string): void {
    this.saveGate(bot, freshGate());
  }

  clearAllGates(): void {
    try {
      this.storage.removeItem(CHAIN_GATE_KEY);
    } catch {
      // ignored
    }
  }
}
