// The house ladder: a small file on the API host that limits how many chain
// steps the house bots take from a given time on.
import type { FetchLike } from './tape';

export interface HouseLadder {
  steps: number;
  since: number;
}

export const HOUSE_LADDER_KEY = 'qev-house-ladder-v1';
export const LADDER_TIMEOUT_MS = 4_000;
export const LADDER_REFRESH_MS = 600_000;
export const DEFAULT_CHAIN_STEPS = 5;

export function parseLadder(value: unknown): HouseLadder | null {
  if (typeof value !== 'object' || value === null) return null;
  const { steps, since } = value as Record<string, unknown>;
  if (!Number.isInteger(steps) || (steps as number) < 2 || (steps as number) > 5) return null;
  if (!Number.isInteger(since) || (since as number) < 0) return null;
  return { steps: steps as number, since: since as number };
}

export interface LadderDeps {
  fetch: FetchLike;
  url(): string;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  removeItem(key: string): void;
  timeout(ms: number): AbortSignal;
  setInterval(fn: () => void, ms: number): unknown;
}

export class HouseLadderStore {
  private ladder: HouseLadder | null = null;
  private started = false;

  constructor(private readonly deps: LadderDeps) {
    try {
      this.ladder = parseLadder(JSON.parse(deps.readItem(HOUSE_LADDER_KEY) ?? 'null'));
    } catch {
      this.ladder = null;
    }
  }

  get current(): HouseLadder | null {
    return this.ladder;
  }

  maxChainSteps(at: number = Date.now()): number {
    const l = this.ladder;
    return !l || at < l.since ? DEFAULT_CHAIN_STEPS : l.steps;
  }

  async refresh(): Promise<void> {
    const d = this.deps;
    try {
      const res = await d.fetch(d.url(), {
        method: 'GET',
        headers: { Accept: 'application/json' },
        cache: 'no-store',
        signal: d.timeout(LADDER_TIMEOUT_MS),
      });
      if (res.status === 404) {
        this.ladder = null;
        d.removeItem(HOUSE_LADDER_KEY);
        return;
      }
      if (!res.ok) return;
      const ladder = parseLadder(await res.json());
      if (!ladder) return;
      this.ladder = ladder;
      d.writeItem(HOUSE_LADDER_KEY, JSON.stringify(ladder));
    } catch {
      // keep the current ladder
    }
  }

  /** Refreshes now and every ten minutes; later calls do nothing. */
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.refresh();
    this.deps.setInterval(() => void this.refresh(), LADDER_REFRESH_MS);
  }
}
