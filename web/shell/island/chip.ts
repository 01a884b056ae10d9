// Which bot the signal chip shows. Pure over a small memory so the rotation
// rules are tested as a table.
import type { IslandSignal } from './types';

export const CHIP_SOON_MS = 30_000;
export const CHIP_ROTATE_MS = 30_000;
const SEEN_LIMIT = 200;

export interface ChipCandidate {
  id: string;
  signal: IslandSignal;
}

export interface ChipMemory {
  bot: string | null;
  chosenAt: number;
  seen: Set<string>;
}

export const newChipMemory = (): ChipMemory => ({ bot: null, chosenAt: 0, seen: new Set() });

export const signalKey = (id: string, endsAtMs: number | null | undefined) => `${id}:${endsAtMs || 0}`;

export interface ChipChoice {
  bot: string | null;
  /** A different bot than before (the chip fades and the eyes glance). */
  changed: boolean;
  /** No bot was shown before, so the new one shows at once. */
  fromEmpty: boolean;
}

export function chooseChip(mem: ChipMemory, candidates: ChipCandidate[], now: number): ChipChoice {
  const sorted = [...candidates].sort((a, b) => a.signal.endsAtMs - b.signal.endsAtMs);
  const key = (c: ChipCandidate) => signalKey(c.id, c.signal.endsAtMs);
  let pick: ChipCandidate | undefined =
    sorted.find((c) => c.signal.endsAtMs - now <= CHIP_SOON_MS) ?? sorted.find((c) => !mem.seen.has(key(c)));
  if (!pick && sorted.length) {
    const at = sorted.findIndex((c) => c.id === mem.bot);
    if (at < 0) pick = sorted[0];
    else if (sorted.length > 1 && now - mem.chosenAt >= CHIP_ROTATE_MS) pick = sorted[(at + 1) % sorted.length];
    else pick = sorted[at];
  }
  const bot = pick ? pick.id : null;
  const previous = mem.bot;
  const changed = bot !== previous;
  if (changed) {
    mem.bot = bot;
    if (pick) {
      mem.chosenAt = now;
      mem.seen.add(key(pick));
    }
  }
  for (const c of sorted) mem.seen.add(key(c));
  if (mem.seen.size > SEEN_LIMIT) mem.seen.clear();
  return { bot, changed: changed && bot !== null, fromEmpty: previous === null };
}

/** Up to 5 dots with the shown bot's lit (the last dot for a bot beyond the fifth) and the "+n" of the others. */
export function chipDots(ids: string[], shown: string): { dots: number; lit: number; more: string } {
  if (ids.length < 2) return { dots: 0, lit: -1, more: '' };
  const dots = Math.min(5, ids.length);
  const at = ids.indexOf(shown);
  return { dots, lit: Math.min(at, dots - 1), more: `+${ids.length - 1}` };
}
