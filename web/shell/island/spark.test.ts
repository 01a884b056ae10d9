import { describe, expect, test } from 'vitest';
import { sparkPaths } from './spark';

describe('sparkline', () => {
  test.each([
    [[], '', ''],
    [[5], '', ''],
    [[0, 10], 'M0.0 26.0 L100.0 2.0', 'M0.0 26.0 L100.0 2.0 L100 28 L0 28 Z'],
    [[-4, 4, 0], 'M0.0 26.0 L50.0 2.0 L100.0 14.0', 'M0.0 26.0 L50.0 2.0 L100.0 14.0 L100 28 L0 28 Z'],
    [[0, 0], 'M0.0 26.0 L100.0 26.0', 'M0.0 26.0 L100.0 26.0 L100 28 L0 28 Z'],
  ])('%j', (points, line, area) => {
    expect(sparkPaths(points)).toEqual({ line, area });
  });
});
