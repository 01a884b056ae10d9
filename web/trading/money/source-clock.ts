// A remote server's clock as this page reads it. Every time in a feed
// message, a tape row or a Studio desk is the sending server's; the
// trader's computer clock may be seconds or minutes away from it. Nothing
// compares such a time with the page's own `now`: the money path reads the
// server's time now from here, learned from what arrives. Each message
// stamped at a time no later than it left (its send time, or the server's
// own `now`) arrived at least that far after it by the page's clock, so the
// least gap over recent messages is the offset plus the quickest delivery.

/** How many recent messages the offset is learned from. */
export const CLOCK_SAMPLES_KEPT = 32;
/** A message counts only while it arrived within this long of the newest one. */
export const CLOCK_SAMPLE_SPAN_MS = 10 * 60_000;

interface Sample {
  remoteMs: number;
  gap: number;
  arrivedAt: number;
}

export class SourceClock {
  private samples: Sample[] = [];
  private learned: number | null = null;

  /**
   * A message the server stamped at `remoteMs`, no later than it sent it,
   * arrived at `arrivedAt` by the page's clock.
   */
  observe(remoteMs: number | null | undefined, arrivedAt: number): void {
    if (typeof remoteMs !== 'number' || !Number.isFinite(remoteMs) || remoteMs <= 0) return;
    if (!Number.isFinite(arrivedAt)) return;
    // The same stamp heard again (a poll reading an unchanged row) is the same message, later: nothing new.
    if (this.samples.some((s) => s.remoteMs === remoteMs)) return;
    this.samples.push({ remoteMs, gap: arrivedAt - remoteMs, arrivedAt });
    if (this.samples.length > CLOCK_SAMPLES_KEPT) this.samples.shift();
    const newest = arrivedAt;
    let least = Infinity;
    for (const s of this.samples)
      if (Math.abs(newest - s.arrivedAt) <= CLOCK_SAMPLE_SPAN_MS && s.gap < least) least = s.gap;
    this.learned = Number.isFinite(least) ? least : null;
  }

  /** Whether anything has been learned of this server's clock yet. */
  known(): boolean {
    return this.learned !== null;
  }

  /** How far the page's clock is ahead of the server's (0 until something is learned). */
  offsetMs(): number {
    return this.learned ?? 0;
  }

  /** The server's time at the page's time `localMs`. */
  toRemote(localMs: number): number {
    return localMs - this.offsetMs();
  }

  /** The page's time at the server's time `remoteMs`. */
  toLocal(remoteMs: number): number {
    return remoteMs + this.offsetMs();
  }

  /** Forgets what was learned (a test's fresh page). */
  reset(): void {
    this.samples = [];
    this.learned = null;
  }
}
