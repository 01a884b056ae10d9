// The key-frame script of the session-id setup video: step times and
// captions, the camera, the cursor, the typed filter and the frame log.
export const STAGE_W = 1280;
export const STAGE_H = 800;
export const LOOP_MS = 32_800;
export const MAX_FRAME_MS = 100;
/** A step button jumps this far past its step's start. */
export const JUMP_PAST_MS = 60;

export const BROKER_SITE_HOST = 'pocketoption.com';

export const SETUP_STEPS: readonly { at: number; caption: string }[] = [
  { at: 0, caption: `Log in on ${BROKER_SITE_HOST} in Chrome and open the trading page.` },
  { at: 2800, caption: 'Right-click anywhere on the page → Inspect.' },
  { at: 6200, caption: 'Click the Network tab at the top of DevTools.' },
  { at: 8800, caption: 'Click the Filter box and type socket.' },
  { at: 12000, caption: 'Refresh the page (F5). The websocket line shows up.' },
  { at: 15600, caption: 'Click the websocket line, then open Messages.' },
  { at: 19000, caption: 'Scroll all the way up to the green ↑ messages.' },
  { at: 23200, caption: 'Right-click the 42["auth" line → Copy message.' },
  { at: 27200, caption: 'Paste it here and press Save link. Done.' },
];

/** The next time on the loop: frames longer than 100 ms count as 100 ms. */
export const advance = (t: number, frameMs: number): number =>
  (t + Math.min(MAX_FRAME_MS, Math.max(0, frameMs))) % LOOP_MS;

export function stepAt(t: number): number {
  let i = 0;
  while (i + 1 < SETUP_STEPS.length && t >= SETUP_STEPS[i + 1].at) i++;
  return i;
}

/** How far a step has played: 0 before it, 1 after it. */
export function stepProgress(i: number, t: number): number {
  const start = SETUP_STEPS[i].at;
  const end = SETUP_STEPS[i + 1]?.at ?? LOOP_MS;
  return Math.min(1, Math.max(0, (t - start) / (end - start)));
}

const ease = (k: number) => (k < 0.5 ? 2 * k * k : 1 - (-2 * k + 2) ** 2 / 2);

/** Interpolates numeric key frames [t, ...values] at time t (eased between frames). */
export function keyframe(frames: readonly (readonly number[])[], t: number): number[] {
  if (t <= frames[0][0]) return frames[0].slice(1);
  for (let i = 1; i < frames.length; i++) {
    const [a, b] = [frames[i - 1], frames[i]];
    if (t <= b[0]) {
      const k = ease((t - a[0]) / Math.max(1, b[0] - a[0]));
      return a.slice(1).map((v, j) => v + (b[j + 1] - v) * k);
    }
  }
  return frames[frames.length - 1].slice(1);
}

/** Camera: [t, zoom, centre x, centre y] on the stage. */
export const CAMERA: readonly (readonly number[])[] = [
  [0, 1, 640, 400],
  [2600, 1, 640, 400],
  [3400, 1.35, 520, 360],
  [6000, 1.35, 760, 300],
  [6600, 1.6, 980, 190],
  [8800, 1.6, 1000, 220],
  [11600, 1.6, 1000, 220],
  [12400, 1.2, 820, 360],
  [15600, 1.5, 1000, 330],
  [19000, 1.7, 1010, 420],
  [23200, 1.7, 1010, 380],
  [26800, 1.4, 900, 380],
  [27600, 1.25, 640, 420],
  [32000, 1.25, 640, 420],
  [32800, 1, 640, 400],
];

/** Cursor: [t, x, y]. */
export const CURSOR: readonly (readonly number[])[] = [
  [0, 900, 620],
  [2200, 520, 380],
  [3200, 480, 360],
  [4600, 540, 446],
  [6400, 900, 156],
  [7400, 888, 156],
  [8900, 980, 196],
  [9400, 962, 196],
  [12000, 640, 460],
  [15800, 960, 262],
  [16400, 960, 262],
  [17300, 1110, 310],
  [19000, 1010, 540],
  [22600, 1010, 400],
  [23600, 1000, 374],
  [24800, 1060, 432],
  [27400, 760, 600],
  [28600, 600, 470],
  [29600, 790, 596],
  [32800, 900, 620],
];

export const CLICKS: readonly { at: number; right?: boolean }[] = [
  { at: 3200, right: true },
  { at: 4700 },
  { at: 7500 },
  { at: 9450 },
  { at: 16450 },
  { at: 17350 },
  { at: 23650, right: true },
  { at: 24900 },
  { at: 29700 },
];

export const KEY_CAPS: readonly { from: number; to: number; text: string }[] = [
  { from: 12300, to: 13400, text: 'F5' },
  { from: 28000, to: 29100, text: 'Ctrl + V' },
];

export const FILTER_FROM_MS = 10_100;
export const FILTER_TYPING_MS = 1_200;
export const FILTER_WORD = 'socket';

/** The filter box's text: "socket" typed letter by letter from 10.1 s over 1.2 s. */
export function typedFilter(t: number): string {
  if (t < FILTER_FROM_MS) return '';
  const n = Math.floor(((t - FILTER_FROM_MS) / FILTER_TYPING_MS) * FILTER_WORD.length) + 1;
  return FILTER_WORD.slice(0, Math.min(FILTER_WORD.length, n));
}

export interface Frame {
  up: boolean;
  text: string;
  time: string;
}

const FRAME_TEXTS: readonly [boolean, string][] = [
  [false, '0{"sid":"Xr8wQe2mT1kLp0aZAAbc","upgrades":[],"pingInterval":25000,"pingTimeout":20000}'],
  [true, '40'],
  [false, '40{"sid":"bN4s7yQw0eRt2uVxAAbd"}'],
  [true, '42["auth",{"session":"••••••••••••••••••••••••","isDemo":1,"uid":40000000,"platform":2}]'],
  [false, '451-["successauth",{"id":"demo"}]'],
  [true, '42["indicator/load"]'],
  [false, '451-["updateAssets",{"_placeholder":true,"num":0}]'],
  [false, '2'],
  [true, '3'],
  [false, '451-["updateStream",{"_placeholder":true,"num":0}]'],
  [false, '2'],
  [true, '3'],
  [false, '451-["updateStream",{"_placeholder":true,"num":0}]'],
  [false, '2'],
  [true, '3'],
  [false, '451-["updateStream",{"_placeholder":true,"num":0}]'],
  [false, '2'],
  [true, '3'],
];

/** The frame log, timed from 23:41:07.512 in steps of 137 ms. */
export function frameLog(): Frame[] {
  const start = ((23 * 60 + 41) * 60 + 7) * 1000 + 512;
  const two = (n: number, w = 2) => String(n).padStart(w, '0');
  return FRAME_TEXTS.map(([up, text], i) => {
    const ms = start + i * 137;
    const time = `${two(Math.floor(ms / 3_600_000) % 24)}:${two(Math.floor(ms / 60_000) % 60)}:${two(Math.floor(ms / 1000) % 60)}.${two(ms % 1000, 3)}`;
    return { up, text, time };
  });
}

/** 46 candles [open, high, low, close] of a calm made-up series (the same every time). */
export function demoCandles(): [number, number, number, number][] {
  let seed = 7;
  const rnd = () => {
    seed = (seed * 16807) % 2147483647;
    return seed / 2147483647;
  };
  let price = 1.0842;
  return Array.from({ length: 46 }, (_, i) => {
    const open = price;
    const close = open + (rnd() - 0.48) * 0.0009 + Math.sin(i / 7) * 0.0002;
    const high = Math.max(open, close) + rnd() * 0.0004;
    const low = Math.min(open, close) - rnd() * 0.0004;
    price = close;
    return [open, high, low, close];
  });
}
