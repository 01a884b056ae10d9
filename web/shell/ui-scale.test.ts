// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  UI_SCALE_EVENT,
  UI_SCALE_KEY,
  applyUiScale,
  normaliseScale,
  parseScale,
  readUiScale,
  scaleVariables,
  setUiScale,
  stepUiScale,
} from './ui-scale';

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

describe('stored scale', () => {
  it.each([
    [null, 1],
    ['', 1],
    ['abc', 1],
    ['0', 1],
    ['-2', 1],
    ['Infinity', 1],
    ['7', 3],
    ['0.444', 0.5],
    ['1.234', 1.23],
    ['1.1', 1.1],
    ['2.999', 3],
    ['0.5', 0.5],
  ])('%j reads as %d', (text, scale) => {
    expect(parseScale(text)).toBe(scale);
  });

  it('a storage that throws reads as 1', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readUiScale()).toBe(1);
  });
});

describe('applied scale', () => {
  it.each([
    [2.8, '2.6', '2.8'],
    [0.6, '0.7', '0.6'],
    [1, '1', '1'],
    [5, '2.6', '3'],
  ])('%d sets type and spacing %s and zoom %s', (value, type, zoom) => {
    const applied = applyUiScale(value);
    const s = document.documentElement.style;
    expect(String(applied)).toBe(zoom);
    expect(s.getPropertyValue('--font-scale')).toBe(type);
    expect(s.getPropertyValue('--spacing-scale')).toBe(type);
    expect(s.getPropertyValue('--ui-global-scale')).toBe(zoom);
    expect(s.getPropertyValue('--scale-factor')).toBe(zoom);
    expect(s.getPropertyValue('zoom')).toBe(zoom);
  });

  it('rounds before clamping', () => {
    expect([0.444, 0.456, 3.004, 1.005, 1.996].map(normaliseScale)).toEqual([0.5, 0.5, 3, 1, 2]);
    expect(scaleVariables(0.5)['--font-scale']).toBe('0.7');
  });
});

describe('changing the scale', () => {
  it('stores, announces and steps from the stored value', () => {
    const seen: unknown[] = [];
    window.addEventListener(UI_SCALE_EVENT, (e) => seen.push((e as CustomEvent).detail));
    expect(setUiScale(1.5)).toBe(1.5);
    localStorage.setItem(UI_SCALE_KEY, '2');
    expect(stepUiScale(0.1)).toBe(2.1);
    expect(stepUiScale(5)).toBe(3);
    localStorage.setItem(UI_SCALE_KEY, '0.5');
    expect(stepUiScale(-0.1)).toBe(0.5);
    expect(localStorage.getItem(UI_SCALE_KEY)).toBe('0.5');
    expect(seen).toEqual([1.5, 2.1, 3, 0.5]);
  });

  it('keeps the applied scale when storage refuses the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(setUiScale(1.3)).toBe(1.3);
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.3');
  });
});
