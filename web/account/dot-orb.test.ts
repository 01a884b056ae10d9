import { describe, expect, it } from 'vitest';
import {
  DOTS,
  IDLE_WAIT_MS,
  nextFrameIn,
  orbDots,
  orbFrame,
  orbRaster,
  projectOrb,
  rasterOrb,
  scatter,
  type OrbView,
} from './dot-orb-model';

// The orb as first drawn: each dot turned on its own with four trigonometric
// calls. The frame model must put every dot in the same place and opacity.
function plainDot(i: number, view: OrbView) {
  const o = scatter(DOTS)[i];
  const golden = Math.PI * (3 - Math.sqrt(5));
  const py = 1 - (i / (DOTS - 1)) * 2;
  const r = Math.sqrt(1 - py * py);
  const px = Math.cos(golden * i) * r;
  const pz = Math.sin(golden * i) * r;
  const cs = Math.cos(view.spin + o * 0.02);
  const sn = Math.sin(view.spin + o * 0.02);
  const x = px * cs - pz * sn;
  const z0 = px * sn + pz * cs;
  const y = py * Math.cos(view.tilt) - z0 * Math.sin(view.tilt);
  const z = py * Math.sin(view.tilt) + z0 * Math.cos(view.tilt);
  const spread = 1 + view.burst * (1.5 + o);
  const lit = view.ring >= 0 && view.ring <= 1 && Math.abs((y + 1) / 2 - view.ring) < 0.05 ? 0.6 : 0;
  return { sx: x * spread, sy: y * spread, alpha: (0.12 + ((z + 1) / 2) * 0.6) * (1 - view.burst) + lit };
}

describe('sign-in orb frame', () => {
  const dots = orbDots();
  it.each<[string, OrbView]>([
    ['still', { spin: 0, tilt: 0.3, ring: -1, burst: 0 }],
    ['turned, pointer low right', { spin: 123.456, tilt: 0.55, ring: -1, burst: 0 }],
    ['ring half way', { spin: 7.1, tilt: 0.1, ring: 0.5, burst: 0 }],
    ['ring past its end', { spin: 7.1, tilt: 0.1, ring: 1.2, burst: 0 }],
    ['bursting', { spin: -3, tilt: 0.8, ring: -1, burst: 0.4 }],
    ['burst over', { spin: 2, tilt: 0.3, ring: 0.3, burst: 1 }],
  ])('%s: every dot where the plain formula puts it', (_name, view) => {
    const frame = orbFrame();
    projectOrb(dots, view, frame);
    for (let i = 0; i < DOTS; i += 37) {
      const want = plainDot(i, view);
      expect(frame.sx[i]).toBeCloseTo(want.sx, 4);
      expect(frame.sy[i]).toBeCloseTo(want.sy, 4);
      expect(frame.alpha[i]).toBeCloseTo(Math.min(1, want.alpha), 5);
    }
  });
});

describe('sign-in orb cadence', () => {
  const idle: OrbView = { spin: 1, tilt: 0.3, ring: Infinity, burst: 0 };
  it.each<[string, Partial<OrbView>, number, number | null]>([
    ['the bare spin waits', {}, Infinity, IDLE_WAIT_MS],
    ['the pointer just moved', {}, 100, 0],
    ['the pointer stopped a while ago', {}, 400, IDLE_WAIT_MS],
    ['the ring runs', { ring: 0.5 }, Infinity, 0],
    ['the burst plays', { burst: 0.3 }, Infinity, 0],
    ['the burst is over', { burst: 1 }, 0, null],
  ])('%s', (_name, change, sincePointer, wait) => {
    expect(nextFrameIn({ ...idle, ...change }, sincePointer)).toBe(wait);
  });
});

describe('sign-in orb pixels', () => {
  const W = 8;
  const H = 6;
  const WHITE = [255, 255, 255] as const;
  /** One frame of dots given in pixels (the centre at 0,0 and a radius of 1). */
  const frameOf = (list: [number, number, number][]) => {
    const f = orbFrame(list.length);
    list.forEach(([x, y, a], i) => {
      f.sx[i] = x;
      f.sy[i] = y;
      f.alpha[i] = a;
    });
    return f;
  };
  const draw = (r: ReturnType<typeof orbRaster>, list: [number, number, number][], size = 2) =>
    rasterOrb(r, frameOf(list), { cx: 0, cy: 0, radius: 1, size, rgb: WHITE });
  /** The alpha bytes of the rows, as the canvas would hold them. */
  const alphas = (r: ReturnType<typeof orbRaster>) =>
    Array.from({ length: H }, (_, y) => Array.from({ length: W }, (_, x) => r.data[(y * W + x) * 4 + 3]));

  it.each<[string, [number, number, number][], number[][], [number, number, number, number] | null]>([
    [
      'a whole-pixel dot covers its four pixels',
      [[1, 1, 0.5]],
      [
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 128, 128, 0, 0, 0, 0, 0],
        [0, 128, 128, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
      ],
      [1, 1, 3, 3],
    ],
    [
      'half a pixel over, its edge pixels are half covered',
      [[1.5, 1, 1]],
      [
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 128, 255, 128, 0, 0, 0, 0],
        [0, 128, 255, 128, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
      ],
      [1, 1, 4, 3],
    ],
    [
      'two dots on one pixel blend source over',
      [
        [4, 3, 0.5],
        [5, 3, 0.5],
      ],
      [
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 128, 192, 128, 0],
        [0, 0, 0, 0, 128, 192, 128, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
      ],
      [4, 3, 7, 5],
    ],
    [
      'a dot over the edge is cut; one outside or clear draws nothing',
      [
        [7, 5, 1],
        [20, 2, 1],
        [2, 2, 0],
      ],
      [
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 0],
        [0, 0, 0, 0, 0, 0, 0, 255],
      ],
      [7, 5, 8, 6],
    ],
  ])('%s', (_name, list, want, box) => {
    const r = orbRaster(new Uint8ClampedArray(W * H * 4), W, H);
    expect(draw(r, list)).toEqual(box);
    expect(alphas(r)).toEqual(want);
    const lit = [...r.data].filter((_, i) => i % 4 !== 3 && r.data[i - (i % 4) + 3] > 0);
    expect(lit.every((v) => v === 255)).toBe(true);
  });

  it('the next frame clears the last one, and the changed box spans both', () => {
    const r = orbRaster(new Uint8ClampedArray(W * H * 4), W, H);
    draw(r, [[0, 0, 1]]);
    expect(draw(r, [[5, 3, 1]])).toEqual([0, 0, 7, 5]);
    expect(alphas(r).flat().filter(Boolean)).toHaveLength(4);
    expect(r.data[3]).toBe(0);
    expect(draw(r, [])).toEqual([5, 3, 7, 5]);
    expect(alphas(r).flat().some(Boolean)).toBe(false);
    expect(draw(r, [])).toBeNull();
  });
});
