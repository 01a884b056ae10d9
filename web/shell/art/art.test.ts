import { describe, expect, it } from 'vitest';
import { ART_RAMP, ART_SHAPES, artField, dotShape, glyphFor, seeded } from './art';

describe('character art', () => {
  it.each(ART_SHAPES)('%s fills part of the grid with intensities in 0..1, the same for one seed', (shape) => {
    const a = artField(shape, 40, 12, 1.5, 3);
    expect([...a].every((v) => v >= 0 && v <= 1)).toBe(true);
    expect([...a].some((v) => v > 0)).toBe(true);
    expect([...a].some((v) => v === 0)).toBe(true);
    expect(artField(shape, 40, 12, 1.5, 3)).toEqual(a);
  });

  it('maps intensity to glyphs of rising density', () => {
    expect([0, 0.5, 1, 2].map(glyphFor)).toEqual([' ', ART_RAMP[5], '@', '@']);
  });

  it('seeds differ and repeat', () => {
    const a = seeded(1);
    const b = seeded(1);
    expect([a(), a()]).toEqual([b(), b()]);
    expect(seeded(2)()).not.toBe(seeded(1)());
  });

  it('knows the crown and nothing made up', () => {
    expect(dotShape('crown')?.length).toBeGreaterThan(0);
    expect(dotShape('dragon')).toBeNull();
  });
});
