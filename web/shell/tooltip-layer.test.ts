import { describe, expect, it } from 'vitest';
import { placeTip } from './tooltip-layer';

describe('tip placement', () => {
  it.each([
    [
      'above a target with room',
      { left: 100, top: 200, bottom: 230, width: 40 },
      { left: 80, top: 162, side: 'above' },
    ],
    [
      'below a target 4 px from the top',
      { left: 100, top: 4, bottom: 34, width: 40 },
      { left: 80, top: 42, side: 'below' },
    ],
    [
      'kept 6 px inside on the left',
      { left: 0, top: 200, bottom: 230, width: 20 },
      { left: 6, top: 162, side: 'above' },
    ],
    [
      'kept 6 px inside on the right',
      { left: 780, top: 200, bottom: 230, width: 20 },
      { left: 714, top: 162, side: 'above' },
    ],
  ])('%s', (_name, target, expected) => {
    expect(placeTip(target, { width: 80, height: 30 }, 800)).toEqual(expected);
  });
});
