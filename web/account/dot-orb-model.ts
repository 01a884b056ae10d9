// The sign-in orb: 1,600 dots on a golden-angle sphere, turned by the spin
// and tilt of the moment, with the ring and the burst, and laid into the
// canvas's pixels by hand. A frame here is plain math over typed arrays: it
// allocates nothing, turns each dot with a few multiplications, and writes
// only the pixels the dots cover (each dot a square of anti-aliased edges,
// blended over what is below as the canvas would). Most of what a frame
// costs is the page painting the orb's box again, in the web process and in
// the app, however the dots were drawn; so the bare spin, which the screen
// shows for minutes, is drawn at a slower pace than the rest.

export const DOTS = 1600;
export const RING_MS = 2400;
export const BURST_MS = 1100;
/**
 * The bare spin waits this long, then for the next animation frame: about
 * twelve frames a second, where every animation frame would cost the idle
 * screen well over half a core. The spin turns 1/9 radian a second and the
 * radius is at most 173 px (0.36 of the 480 px side column), so the fastest
 * dots move about 19 px a second, 1.6 px from one of these frames to the next.
 */
export const IDLE_WAIT_MS = 70;
/** Every frame is drawn for this long after the pointer moved. */
export const POINTER_DRIFT_MS = 300;

export interface OrbDots {
  count: number;
  x: Float32Array;
  y: Float32Array;
  z: Float32Array;
  /** Each dot's start offset from the scatter sequence, 0..1. */
  o: Float32Array;
  /** cos and sin of each dot's own extra turn (offset × 0.02). */
  cosO: Float32Array;
  sinO: Float32Array;
}

/** What changes from frame to frame. `ring` is the ring's progress (outside 0..1: no ring), `burst` 0..1. */
export interface OrbView {
  spin: number;
  tilt: number;
  ring: number;
  burst: number;
}

export interface OrbFrame {
  /** Offsets from the centre in radii (spread included). */
  sx: Float32Array;
  sy: Float32Array;
  /** Opacity, 0..1. */
  alpha: Float32Array;
}

/** Start offsets from a fixed linear congruential sequence (seed 7), so the orb looks the same every time. */
export function scatter(count: number): number[] {
  const out: number[] = [];
  let x = 7;
  for (let i = 0; i < count; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out.push(x / 2 ** 32);
  }
  return out;
}

export function orbDots(count = DOTS): OrbDots {
  const offsets = scatter(count);
  const golden = Math.PI * (3 - Math.sqrt(5));
  const dots: OrbDots = {
    count,
    x: new Float32Array(count),
    y: new Float32Array(count),
    z: new Float32Array(count),
    o: new Float32Array(count),
    cosO: new Float32Array(count),
    sinO: new Float32Array(count),
  };
  for (let i = 0; i < count; i++) {
    const y = 1 - (i / (count - 1)) * 2;
    const r = Math.sqrt(1 - y * y);
    const a = golden * i;
    dots.x[i] = Math.cos(a) * r;
    dots.y[i] = y;
    dots.z[i] = Math.sin(a) * r;
    dots.o[i] = offsets[i];
    dots.cosO[i] = Math.cos(offsets[i] * 0.02);
    dots.sinO[i] = Math.sin(offsets[i] * 0.02);
  }
  return dots;
}

export function orbFrame(count = DOTS): OrbFrame {
  return { sx: new Float32Array(count), sy: new Float32Array(count), alpha: new Float32Array(count) };
}

/** Turns every dot for this frame: where it shows and how opaque, into `out`. */
export function projectOrb(dots: OrbDots, view: OrbView, out: OrbFrame): void {
  const cs0 = Math.cos(view.spin);
  const sn0 = Math.sin(view.spin);
  const ct = Math.cos(view.tilt);
  const st = Math.sin(view.tilt);
  const ringOn = view.ring >= 0 && view.ring <= 1;
  const fade = 1 - view.burst;
  for (let i = 0; i < dots.count; i++) {
    // cos and sin of (spin + own turn) by the angle sum.
    const cs = cs0 * dots.cosO[i] - sn0 * dots.sinO[i];
    const sn = sn0 * dots.cosO[i] + cs0 * dots.sinO[i];
    const x = dots.x[i] * cs - dots.z[i] * sn;
    const z0 = dots.x[i] * sn + dots.z[i] * cs;
    const y = dots.y[i] * ct - z0 * st;
    const z = dots.y[i] * st + z0 * ct;
    const spread = 1 + view.burst * (1.5 + dots.o[i]);
    const lit = ringOn && Math.abs((y + 1) / 2 - view.ring) < 0.05 ? 0.6 : 0;
    out.sx[i] = x * spread;
    out.sy[i] = y * spread;
    out.alpha[i] = Math.min(1, (0.12 + ((z + 1) / 2) * 0.6) * fade + lit);
  }
}

/**
 * When the next frame is due after one drawn with this view: at the next
 * animation frame (0) while the pointer drifts the orb, the ring runs or the
 * burst plays; after IDLE_WAIT_MS (and then the next animation frame) while
 * only the slow spin moves the dots; never again (null) once the burst is over.
 */
export function nextFrameIn(view: OrbView, sincePointerMs: number): number | null {
  if (view.burst >= 1) return null;
  if (view.burst > 0 || (view.ring >= 0 && view.ring <= 1) || sincePointerMs < POINTER_DRIFT_MS) return 0;
  return IDLE_WAIT_MS;
}

/** A rectangle of pixels: left, top, right and bottom (exclusive). */
export type PixelBox = [number, number, number, number];

/** The canvas's pixels (RGBA, not premultiplied) and the ones the last frame wrote. */
export interface OrbRaster {
  width: number;
  height: number;
  data: Uint8ClampedArray;
  touched: Int32Array;
  count: number;
  box: PixelBox | null;
}

export function orbRaster(data: Uint8ClampedArray, width: number, height: number): OrbRaster {
  return { width, height, data, touched: new Int32Array(0), count: 0, box: null };
}

/**
 * Lays this frame's dots into the pixels: the last frame's pixels are
 * cleared, each dot is a `size` square at its place, its edge pixels covered
 * in part, blended "source over" in one colour. Answers the box of pixels
 * that changed (the last frame's and this one's), or null when none did.
 */
export function rasterOrb(
  r: OrbRaster,
  frame: OrbFrame,
  view: { cx: number; cy: number; radius: number; size: number; rgb: readonly [number, number, number] },
): PixelBox | null {
  const { data, width, height } = r;
  for (let k = 0; k < r.count; k++) data.fill(0, r.touched[k], r.touched[k] + 4);
  const span = Math.ceil(view.size) + 1;
  const room = frame.sx.length * span * span;
  if (r.touched.length < room) r.touched = new Int32Array(room);
  const before = r.box;
  let count = 0;
  let x0 = width;
  let y0 = height;
  let x1 = 0;
  let y1 = 0;
  const [red, green, blue] = view.rgb;
  for (let i = 0; i < frame.sx.length; i++) {
    const a = frame.alpha[i];
    if (a <= 0) continue;
    const left = view.cx + frame.sx[i] * view.radius;
    const top = view.cy + frame.sy[i] * view.radius;
    const right = left + view.size;
    const bottom = top + view.size;
    const c0 = Math.max(0, Math.floor(left));
    const c1 = Math.min(width, Math.ceil(right));
    const r0 = Math.max(0, Math.floor(top));
    const r1 = Math.min(height, Math.ceil(bottom));
    if (c0 >= c1 || r0 >= r1) continue;
    for (let row = r0; row < r1; row++) {
      const cover = Math.min(row + 1, bottom) - Math.max(row, top);
      for (let col = c0; col < c1; col++) {
        const src = a * cover * (Math.min(col + 1, right) - Math.max(col, left));
        if (src <= 0) continue;
        const p = (row * width + col) * 4;
        const below = data[p + 3];
        if (below === 0) {
          data[p] = red;
          data[p + 1] = green;
          data[p + 2] = blue;
          r.touched[count++] = p;
        }
        data[p + 3] = src * 255 + below * (1 - src);
      }
    }
    if (c0 < x0) x0 = c0;
    if (r0 < y0) y0 = r0;
    if (c1 > x1) x1 = c1;
    if (r1 > y1) y1 = r1;
  }
  r.count = count;
  r.box = count ? [x0, y0, x1, y1] : null;
  if (!before) return r.box;
  if (!r.box) return before;
  return [
    Math.min(before[0], r.box[0]),
    Math.min(before[1], r.box[1]),
    Math.max(before[2], r.box[2]),
    Math.max(before[3], r.box[3]),
  ];
}
