// The island's two settings in local storage, with in-page listeners and the
// storage event so a change made in another page is seen too.
import { readItem, writeItem } from '../storage';
import type { IslandMode } from './types';

export const ENABLED_KEY = 'qev-mini-enabled';
export const MODE_KEY = 'qev-island-mode';
const MODES: readonly IslandMode[] = ['auto', 'all', 'eyes'];

export const isIslandMode = (v: unknown): v is IslandMode => MODES.includes(v as IslandMode);

/** Off only when the stored text is exactly "0". */
export function islandEnabled(): boolean {
  return readItem(ENABLED_KEY) !== '0';
}

export function islandMode(): IslandMode {
  const v = readItem(MODE_KEY);
  return isIslandMode(v) ? v : 'auto';
}

const enabledListeners = new Set<() => void>();
const modeListeners = new Set<() => void>();
const notify = (set: Set<() => void>) => {
  for (const l of [...set]) l();
};

export function setIslandEnabled(on: boolean): void {
  writeItem(ENABLED_KEY, on ? '1' : '0');
  notify(enabledListeners);
}

export function setIslandMode(mode: unknown): void {
  if (!isIslandMode(mode)) return;
  writeItem(MODE_KEY, mode);
  notify(modeListeners);
}

function subscribe(set: Set<() => void>, key: string, listener: () => void): () => void {
  set.add(listener);
  const onStorage = (e: StorageEvent) => {
    if (e.key === key || e.key === null) listener();
  };
  if (typeof window !== 'undefined') window.addEventListener('storage', onStorage);
  return () => {
    set.delete(listener);
    if (typeof window !== 'undefined') window.removeEventListener('storage', onStorage);
  };
}

export const onIslandEnabledChange = (listener: () => void) => subscribe(enabledListeners, ENABLED_KEY, listener);
export const onIslandModeChange = (listener: () => void) => subscribe(modeListeners, MODE_KEY, listener);
