// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { coveredAfter } from './driver';

describe('cover verdict', () => {
  test.each([
    [1, false, true],
    [0, true, false],
    [2, true, true],
    [2, false, false],
    [undefined, true, false],
  ])('answer %j after covered=%s gives %s', (answer, before, after) => {
    expect(coveredAfter(answer, before)).toBe(after);
  });
});
