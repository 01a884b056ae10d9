// The page-wide zoom. The whole root is zoomed, so code that turns element
// rectangles into page coordinates must divide by the root's computed zoom.
import { readItem, writeItem } from './storage';

export const UI_SCALE_KEY = 'ui:globalScale';
export const UI_SCALE_EVENT = 'qev:ui-scale';
export const UI_SCALE_MIN = 0.5;
export const UI_SCALE_MAX = 3;
export const UI_SCALE_STEP = 0.1;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Rounded to two decimals, then clamped to the range. */
export function normaliseScale(value: number): number {
  return clamp(Math.round(value * 100) / 100, UI_SCALE_MIN, UI_SCALE_MAX);
}

/** The stored text as a scale: anything but a finite number above 0 gives 1. */
export function parseScale(text: string | null): number {
  const value = Number(text ?? '1');
  return Number.isFinite(value) && value > 0 ? normaliseScale(value) : 1;
}

export function scaleVariables(scale: number): Record<string, string> {
  const type = String(clamp(scale, 0.7, 2.6));
  return {
    '--ui-global-scale': String(scale),
    '--font-scale': type,
    '--scale-factor': String(scale),
    '--spacing-scale': type,
  };
}

export function readUiScale(): number {
  return parseScale(readItem(UI_SCALE_KEY));
}

export function applyUiScale(value: number, root: HTMLElement | null = rootElement()): number {
  const scale = normaliseScale(value);
  try {
    if (root) {
      for (const [name, v] of Object.entries(scaleVariables(scale))) root.style.setProperty(name, v);
      root.style.setProperty('zoom', String(scale));
    }
  } catch {
    // A page without a styleable root keeps its size.
  }
  return scale;
}

export function setUiScale(value: number): number {
  const scale = applyUiScale(value);
  writeItem(UI_SCALE_KEY, String(scale));
  try {
    window.dispatchEvent(new CustomEvent(UI_SCALE_EVENT, { detail: scale }));
  } catch {
    // ignored
  }
  return scale;
}

/** Steps from the stored value, not from any component's state. */
export function stepUiScale(delta: number): number {
  return setUiScale(readUiScale() + delta);
}

function rootElement(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}
