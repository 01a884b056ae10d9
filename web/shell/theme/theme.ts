// Theme state: an accent (a preset, or a colour picked freely) and a mode.
// Pure functions over plain data; the provider wires them to storage and the
// page's root element.

export type ThemeMode = 'dark' | 'light' | 'system';
export type ResolvedMode = 'dark' | 'light';

export interface ThemePreset {
  id: string;
  name: string;
  blurb: string;
  accent: string;
  lightAccent?: string;
}

export const THEME_PRESETS: readonly ThemePreset[] = [
  { id: 'mono', name: 'Mono', blurb: 'Clean white on glass.', accent: '#ececef', lightAccent: '#18191c' },
  { id: 'crown', name: 'Crown gold', blurb: 'The classic Sarnavel gold.', accent: '#c9a45c' },
  { id: 'rose', name: 'Rose gold', blurb: 'Softer, warmer metal.', accent: '#c98a6b' },
  { id: 'emerald', name: 'Emerald', blurb: 'Royal green.', accent: '#3fa47b' },
  { id: 'sapphire', name: 'Sapphire', blurb: 'Deep royal blue.', accent: '#5b84d6' },
  { id: 'silver', name: 'Silver', blurb: 'Quiet platinum.', accent: '#a9adb5' },
];

export const DEFAULT_PRESET = 'mono';
export const THEME_KEY = 'qev-theme-v1';
export const THEME_MONO_MARKER_KEY = 'qev-theme-mono-v1';

export interface ThemeState {
  presetId: string;
  customAccent: string | null;
  mode: ThemeMode;
}

export const DEFAULT_THEME: ThemeState = { presetId: DEFAULT_PRESET, customAccent: null, mode: 'dark' };

/** "#" and six lower-case digits, or null. Three digits are doubled; the "#" is optional. */
export function normaliseColour(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
  if (!m) return null;
  const digits = m[1].length === 3 ? [...m[1]].map((d) => d + d).join('') : m[1];
  return `#${digits.toLowerCase()}`;
}

export function rgbOf(colour: string): [number, number, number] {
  const hex = normaliseColour(colour) ?? '#000000';
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

const hex2 = (n: number) =>
  Math.round(Math.min(255, Math.max(0, n)))
    .toString(16)
    .padStart(2, '0');
export const hexOf = (r: number, g: number, b: number) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export function accentVariables(colour: string): Record<string, string> | null {
  const accent = normaliseColour(colour);
  if (!accent) return null;
  const [r, g, b] = rgbOf(accent);
  return {
    '--accent': accent,
    '--accent-rgb': `${r}, ${g}, ${b}`,
    '--accent-soft': `rgba(${r}, ${g}, ${b}, 0.12)`,
    '--accent-ink': 0.299 * r + 0.587 * g + 0.114 * b > 165 ? '#0b0d10' : '#ffffff',
  };
}

export function presetById(id: string): ThemePreset | undefined {
  return THEME_PRESETS.find((p) => p.id === id);
}

/** Keeps only what is valid; anything else takes its default. */
export function sanitiseTheme(raw: unknown): ThemeState {
  if (!raw || typeof raw !== 'object') return { ...DEFAULT_THEME };
  const r = raw as Record<string, unknown>;
  const presetId = typeof r.presetId === 'string' && presetById(r.presetId) ? r.presetId : DEFAULT_PRESET;
  const mode: ThemeMode = r.mode === 'light' || r.mode === 'system' ? r.mode : 'dark';
  return { presetId, customAccent: normaliseColour(r.customAccent), mode };
}

export interface KeyValueStore {
  read(key: string): string | null;
  write(key: string, value: string): boolean;
}

/**
 * Reads the stored theme. Once per profile the old default (crown gold with no
 * custom accent) moves to the new default, mono. The moved state is written
 * before the marker: were only the marker written, the next start would find
 * crown again and the accent would flip back.
 */
export function loadThemeState(store: KeyValueStore): ThemeState {
  const text = store.read(THEME_KEY);
  let parsed: unknown = undefined;
  if (text != null) {
    try {
      parsed = JSON.parse(text);
    } catch {
      return { ...DEFAULT_THEME };
    }
  }
  const state = sanitiseTheme(parsed);
  if (store.read(THEME_MONO_MARKER_KEY) == null) {
    const moves = state.presetId === 'crown' && !state.customAccent;
    const moved = moves ? { ...state, presetId: DEFAULT_PRESET } : state;
    if (!moves || store.write(THEME_KEY, JSON.stringify(moved))) store.write(THEME_MONO_MARKER_KEY, '1');
    return moved;
  }
  return state;
}

export function resolveMode(mode: ThemeMode, prefersDark: boolean): ResolvedMode {
  if (mode === 'system') return prefersDark ? 'dark' : 'light';
  return mode;
}

/** The custom accent, else the preset's accent for the mode. */
export function themeAccent(state: ThemeState, resolved: ResolvedMode): string {
  if (state.customAccent) return state.customAccent;
  const preset = presetById(state.presetId) ?? presetById(DEFAULT_PRESET)!;
  return resolved === 'light' && preset.lightAccent ? preset.lightAccent : preset.accent;
}

/** Ten shades for the component library: towards white, the accent at index 6, towards black. */
export function brandScale(accent: string): string[] {
  const rgb = rgbOf(accent);
  const mix = (target: number, f: number) =>
    hexOf(...(rgb.map((c) => c + (target - c) * f) as [number, number, number]));
  return [
    ...[0.9, 0.78, 0.6, 0.42, 0.26, 0.12].map((f) => mix(255, f)),
    hexOf(...rgb),
    ...[0.12, 0.24, 0.36].map((f) => mix(0, f)),
  ];
}

// Colour studio maths: hue 0..360, saturation and value 0..1.
export interface Hsv {
  h: number;
  s: number;
  v: number;
}

export const STUDIO_FALLBACK: Hsv = { h: 38, s: 0.42, v: 0.77 };

export function hsvOf(colour: string): Hsv | null {
  const hex = normaliseColour(colour);
  if (!hex) return null;
  const [r, g, b] = rgbOf(hex).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h = (h * 60 + 360) % 360;
  }
  return { h, s: max ? d / max : 0, v: max };
}

export function colourOf({ h, s, v }: Hsv): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))) * 255;
  };
  return hexOf(f(5), f(3), f(1));
}
