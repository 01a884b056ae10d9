// The eyes' timing rules: blinks, boredom and doze, and the idle gaze steps.
// Pure over the random numbers they are given.

export const BLINK_MS = 130;

export function nextBlinkDelay(r1: number, r2: number, bored: boolean): number {
  if (r1 < 0.15) return 260;
  return bored ? 1800 + r2 * 2000 : 2800 + r2 * 3600;
}

/** Inactivity before the eyes turn bored and doze; shorter between midnight and 06:00. */
export function idleLimits(localHour: number): { boredMs: number; dozeMs: number } {
  return localHour < 6 ? { boredMs: 25_000, dozeMs: 70_000 } : { boredMs: 45_000, dozeMs: 150_000 };
}

export type IdleStep =
  | { kind: 'glance'; x: number; y: number; next: number }
  | { kind: 'drift'; dx: number; y: number; next: number }
  | { kind: 'tilt'; ms: 900; next: 1200 }
  | { kind: 'yawn'; ms: 1300; next: 2200 }
  | { kind: 'chip'; ms: 1200; next: 1400 }
  | { kind: 'none'; next: 900 };

/** One idle gaze step from r (the choice) and three more uniform numbers. */
export function idleStep(r: number, a: number, b: number, c: number, bored: boolean): IdleStep {
  if (r < 0.55) {
    const y = bored ? 0.3 + b * 0.5 : -0.15 + b * 1.0;
    return { kind: 'glance', x: -0.9 + a * 1.8, y, next: 500 + c * (bored ? 3500 : 2200) };
  }
  if (r < 0.7) return { kind: 'drift', dx: (a * 2 - 1) * 0.15, y: 0.2 + b * 0.2, next: 300 + c * 600 };
  if (r < 0.78 && !bored) return { kind: 'tilt', ms: 900, next: 1200 };
  if (r < 0.83 && bored) return { kind: 'yawn', ms: 1300, next: 2200 };
  if (r < 0.9) return { kind: 'chip', ms: 1200, next: 1400 };
  return { kind: 'none', next: 900 };
}

export const clampGaze = (v: number) => Math.round(Math.min(1, Math.max(-1, v)) * 1000) / 1000;

/** Where the pointer steers the gaze (page coordinates). */
export const gazeTowards = (x: number, y: number, pageWidth: number) => ({
  x: clampGaze((x - pageWidth / 2) / 260),
  y: clampGaze((y - 17) / 160),
});
