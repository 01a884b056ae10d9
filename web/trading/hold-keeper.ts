// Keeps the broker connection of the vault's account held (the core's warm
// loop) and warm from the page while any bot is armed, and lets go when none
// is. Warm-ups stand aside while a place is in flight.

export const HOLD_WARM_EVERY_MS = 12_000;

export const warmBackoffMs = (failures: number): number => Math.min(3_000, 600 * 2 ** Math.min(failures, 3));

export interface HoldKeeperDeps {
  anyArmed(): boolean;
  anyPlacing(): boolean;
  onArmChange(listener: () => void): () => void;
  warmBroker(account: string): Promise<boolean>;
  holdBroker(account: string): Promise<boolean>;
  releaseBroker(): Promise<boolean>;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(t: unknown): void;
  /** Calls back when the page becomes visible and when the browser comes online; answers the stop. */
  onWake(listener: () => void): () => void;
}

export type AccountSource = () => string | null | undefined;

export class BrokerHoldKeeper {
  private source: AccountSource | null = null;
  private interval: unknown = null;
  private warming = false;
  private failures = 0;
  private holding = false;
  private stops: (() => void)[] = [];

  constructor(private readonly deps: HoldKeeperDeps) {}

  private account(): 'demo' | 'real' | null {
    const a = this.source?.();
    return a === 'demo' || a === 'real' ? a : null;
  }

  get failureCount(): number {
    return this.failures;
  }

  syncHold(): void {
    const account = this.account();
    if (!this.deps.anyArmed() || !account) {
      if (this.holding) {
        this.holding = false;
        this.deps.releaseBroker().catch(() => false);
      }
      return;
    }
    this.holding = true;
    this.deps.holdBroker(account).catch(() => false);
  }

  warmNow(): void {
    if (!this.deps.anyArmed()) {
      this.failures = 0;
      return;
    }
    if (this.deps.anyPlacing() || this.warming) return;
    const account = this.account();
    if (!account) return;
    this.warming = true;
    this.deps
      .warmBroker(account)
      .catch(() => false)
      .then((ok) => {
        this.warming = false;
        if (ok) {
          this.failures = 0;
          return;
        }
        this.failures += 1;
        if (this.deps.anyArmed()) this.deps.setTimeout(() => this.warmNow(), warmBackoffMs(this.failures));
      });
  }

  evaluate(): void {
    this.syncHold();
    if (this.deps.anyArmed()) {
      this.warmNow();
      if (this.interval === null) this.interval = this.deps.setInterval(() => this.warmNow(), HOLD_WARM_EVERY_MS);
    } else {
      this.stopInterval();
      this.failures = 0;
    }
  }

  register(source: AccountSource): () => void {
    const first = this.source === null;
    this.source = source;
    if (first) {
      this.stops.push(this.deps.onArmChange(() => this.evaluate()));
      this.stops.push(
        this.deps.onWake(() => {
          this.syncHold();
          this.warmNow();
        }),
      );
    }
    this.evaluate();
    return () => {
      if (this.source !== source) return;
      this.stopInterval();
      for (const stop of this.stops.splice(0)) stop();
      this.source = null;
      this.holding = false;
      this.deps.releaseBroker().catch(() => false);
    };
  }

  poke(): void {
    this.syncHold();
    this.warmNow();
  }

  private stopInterval(): void {
    if (this.interval !== null) this.deps.clearInterval(this.interval);
    this.interval = null;
  }
}
