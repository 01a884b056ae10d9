import { describe, expect, test } from 'vitest';
import { compareVersions, sampleEquity, updateEntries, UPDATE_KEY_PREFIX } from './news-data';

describe('update news entries', () => {
  const seenSet =
    (...versions: string[]) =>
    (key: string) =>
      versions.some((v) => key === UPDATE_KEY_PREFIX + v);
  test.each([
    ['first start: the five newest', '4.0.65', [], ['4.0.63', '4.0.62', '4.0.61', '4.0.60', '4.0.59']],
    ['only those newer than the newest seen', '4.0.65', ['4.0.60'], ['4.0.63', '4.0.62', '4.0.61']],
    ['newest seen: nothing, whatever older is unmarked', '4.0.65', ['4.0.63'], []],
    ['a build of 4.0.58 never lists 4.0.59 or later', '4.0.58', [], ['4.0.57', '4.0.56', '4.0.54', '4.0.52', '4.0.48']],
    ['no version: nothing', null, [], []],
  ])('%s', (_name, version, marked, expected) => {
    expect(updateEntries(version, seenSet(...marked)).map((e) => e.version)).toEqual(expected);
  });

  test.each([
    ['4.0.63', '4.0.63', 0],
    ['4.0.9', '4.0.10', -1],
    ['4.1', '4.0.99', 1],
    ['4.0', '4.0.0', 0],
    ['4.x.1', '4.0.1', 0],
  ])('compare %s and %s', (a, b, c) => {
    expect(compareVersions(a, b)).toBe(c);
  });

  test('sample curves are fixed by their seed', () => {
    const a = sampleEquity(7);
    expect(a).toHaveLength(60);
    expect(sampleEquity(7)).toEqual(a);
    expect(a[0]).toBe(Math.round((((7 * 9301 + 49297) % 233280) / 233280 - 0.38) * 6 * 100) / 100);
  });
});
