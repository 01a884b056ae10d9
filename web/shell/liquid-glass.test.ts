import { describe, expect, it } from 'vitest';
import { GLASS_FILTER_LIMIT, GlassFilterCache, bezelProfile, glassMaps, glassSize } from './liquid-glass';

describe('glass sizes', () => {
  it.each([
    [20, 300, 12, null],
    [1601, 300, 12, null],
    [300, 1601, 12, null],
    [300, 15, 4, null],
    [24, 16, 4, '24x16r4'],
    [100, 60, 14, '104x64r14'],
    [104, 60, 14, '104x64r14'],
    [1600, 1600, 20, '1600x1600r20'],
    [40, 40, 999, '40x40r20'],
    [40, 40, Number.NaN, '40x40r0'],
  ])('%d x %d radius %d → %s', (w, h, r, key) => {
    expect(glassSize(w, h, r)?.key ?? null).toBe(key);
  });
});

describe('filter cache', () => {
  it('makes at most 80 filters and reuses one per size', () => {
    const cache = new GlassFilterCache();
    const made: string[] = [];
    const make = (id: string) => (made.push(id), true);
    const ids = Array.from({ length: GLASS_FILTER_LIMIT + 1 }, (_, i) =>
      cache.filterFor(glassSize(40 + i * 8, 40, 8)!, make),
    );
    expect(ids[0]).toBe('lg-0-40x40r8');
    expect(ids[79]).toBe('lg-79-672x40r8');
    expect(ids[80]).toBeNull();
    expect(cache.filterFor(glassSize(100, 40, 8)!, make)).toBe('lg-8-104x40r8');
    expect(made).toHaveLength(80);
  });

  it('remembers a size whose filter could not be made without counting it', () => {
    const cache = new GlassFilterCache();
    expect(cache.filterFor(glassSize(40, 40, 8)!, () => false)).toBeNull();
    expect(cache.filterFor(glassSize(48, 40, 8)!, () => true)).toBe('lg-0-48x40r8');
  });
});

describe('refraction maps', () => {
  it('bends only inside the bezel and lights the upper-right rim', () => {
    const size = glassSize(64, 48, 12)!;
    const { bezel, max } = bezelProfile(64, 48);
    expect(bezel).toBe(6);
    expect(max).toBeGreaterThan(0);
    const maps = glassMaps(size)!;
    const px = (x: number, y: number) => Array.from(maps.displacement.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4));
    expect(px(32, 24)).toEqual([128, 128, 128, 255]);
    const rightEdge = px(63, 24);
    expect(rightEdge[0]).toBeLessThan(128);
    expect(rightEdge[1]).toBe(128);
    const alpha = (x: number, y: number) => maps.specular[(y * 64 + x) * 4 + 3];
    expect(alpha(32, 24)).toBe(0);
    expect(alpha(32, 0)).toBeGreaterThan(0);
    expect(maps.scale).toBe(2 * Math.round(max));
  });
});
