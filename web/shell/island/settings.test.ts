// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  islandEnabled,
  islandMode,
  onIslandEnabledChange,
  onIslandModeChange,
  setIslandEnabled,
  setIslandMode,
} from './settings';

afterEach(() => localStorage.clear());

describe('island settings', () => {
  test.each([
    [null, true],
    ['1', true],
    ['0', false],
    ['off', true],
    ['', true],
  ])('stored enabled %j reads %s', (stored, on) => {
    if (stored !== null) localStorage.setItem('qev-mini-enabled', stored);
    expect(islandEnabled()).toBe(on);
  });

  test.each([
    [null, 'auto'],
    ['all', 'all'],
    ['eyes', 'eyes'],
    ['EYES', 'auto'],
    ['x', 'auto'],
  ])('stored mode %j reads %s', (stored, mode) => {
    if (stored !== null) localStorage.setItem('qev-island-mode', stored);
    expect(islandMode()).toBe(mode);
  });

  test('writes notify every listener, even when nothing changed; bad modes are not stored', () => {
    const enabled = vi.fn();
    const mode = vi.fn();
    const stopEnabled = onIslandEnabledChange(enabled);
    const stopMode = onIslandModeChange(mode);
    setIslandEnabled(false);
    setIslandEnabled(false);
    expect(localStorage.getItem('qev-mini-enabled')).toBe('0');
    expect(enabled).toHaveBeenCalledTimes(2);
    setIslandMode('nonsense');
    expect(mode).not.toHaveBeenCalled();
    setIslandMode('eyes');
    expect(localStorage.getItem('qev-island-mode')).toBe('eyes');
    expect(mode).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new StorageEvent('storage', { key: 'qev-island-mode' }));
    expect(mode).toHaveBeenCalledTimes(2);
    stopEnabled();
    stopMode();
    setIslandEnabled(true);
    expect(enabled).toHaveBeenCalledTimes(2);
  });
});
