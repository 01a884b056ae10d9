import { describe, expect, it } from 'vitest';
import {
  DEFAULT_THEME,
  THEME_KEY,
  THEME_MONO_MARKER_KEY,
  accentVariables,
  brandScale,
  colourOf,
  hsvOf,
  loadThemeState,
  normaliseColour,
  resolveMode,
  sanitiseTheme,
  themeAccent,
  type KeyValueStore,
} from './theme';

function memory(initial: Record<string, string>, failWrites: string[] = []) {
  const data = new Map(Object.entries(initial));
  const writes: string[] = [];
  const store: KeyValueStore = {
    read: (k) => data.get(k) ?? null,
    write: (k, v) => {
      if (failWrites.includes(k)) return false;
      writes.push(k);
      data.set(k, v);
      return true;
    },
  };
  return { store, data, writes };
}

describe('colours', () => {
  it.each([
    ['#abc', '#aabbcc'],
    ['abc', '#aabbcc'],
    ['  #C9A45C ', '#c9a45c'],
    ['3FA47B', '#3fa47b'],
    ['#abcd', null],
    ['#ggg', null],
    ['', null],
    [12, null],
  ])('%j → %j', (input, output) => {
    expect(normaliseColour(input)).toBe(output);
  });

  it.each([
    ['#ececef', '#0b0d10'],
    ['#c9a45c', '#0b0d10'],
    ['#3fa47b', '#ffffff'],
    ['#18191c', '#ffffff'],
  ])('accent %s gets ink %s', (accent, ink) => {
    expect(accentVariables(accent)?.['--accent-ink']).toBe(ink);
  });

  it('derives the accent variables', () => {
    expect(accentVariables('#C9A45C')).toEqual({
      '--accent': '#c9a45c',
      '--accent-rgb': '201, 164, 92',
      '--accent-soft': 'rgba(201, 164, 92, 0.12)',
      '--accent-ink': '#0b0d10',
    });
    expect(accentVariables('gold')).toBeNull();
  });

  it('builds ten brand shades around the accent at index 6', () => {
    const scale = brandScale('#c9a45c');
    expect(scale).toHaveLength(10);
    expect(scale[6]).toBe('#c9a45c');
    expect(scale[0]).toBe('#faf6ef');
    expect(scale[9]).toBe('#81693b');
  });

  it('round-trips through the colour studio', () => {
    for (const c of ['#c9a45c', '#3fa47b', '#5b84d6', '#000000', '#ffffff']) expect(colourOf(hsvOf(c)!)).toBe(c);
  });
});

describe('loading the theme', () => {
  const crown = JSON.stringify({ presetId: 'crown', customAccent: null, mode: 'dark' });
  it.each([
    ['nothing stored', {}, DEFAULT_THEME, [THEME_MONO_MARKER_KEY]],
    ['old default crown moves to mono once', { [THEME_KEY]: crown }, DEFAULT_THEME, [THEME_KEY, THEME_MONO_MARKER_KEY]],
    [
      'crown stays once marked',
      { [THEME_KEY]: crown, [THEME_MONO_MARKER_KEY]: '1' },
      { ...DEFAULT_THEME, presetId: 'crown' },
      [],
    ],
    [
      'crown with a custom accent stays',
      { [THEME_KEY]: JSON.stringify({ presetId: 'crown', customAccent: 'ABC', mode: 'light' }) },
      { presetId: 'crown', customAccent: '#aabbcc', mode: 'light' },
      [THEME_MONO_MARKER_KEY],
    ],
    ['unreadable text', { [THEME_KEY]: '{nope' }, DEFAULT_THEME, []],
    [
      'unknown values fall back',
      {
        [THEME_KEY]: JSON.stringify({ presetId: 'neon', customAccent: '#12', mode: 'dim' }),
        [THEME_MONO_MARKER_KEY]: '1',
      },
      DEFAULT_THEME,
      [],
    ],
  ])('%s', (_name, stored, state, writes) => {
    const m = memory(stored);
    expect(loadThemeState(m.store)).toEqual(state);
    expect(m.writes).toEqual(writes);
  });

  it('writes the moved state before the marker, so the accent cannot flip back', () => {
    const m = memory({ [THEME_KEY]: crown });
    loadThemeState(m.store);
    expect(JSON.parse(m.data.get(THEME_KEY)!).presetId).toBe('mono');
    expect(loadThemeState(m.store).presetId).toBe('mono');
  });

  it('leaves the marker unwritten when the moved state cannot be stored', () => {
    const m = memory({ [THEME_KEY]: crown }, [THEME_KEY]);
    expect(loadThemeState(m.store).presetId).toBe('mono');
    expect(m.data.has(THEME_MONO_MARKER_KEY)).toBe(false);
  });

  it('sanitises anything that is not an object', () => {
    expect([null, 3, 'x', []].map(sanitiseTheme)).toEqual([DEFAULT_THEME, DEFAULT_THEME, DEFAULT_THEME, DEFAULT_THEME]);
  });
});

describe('resolving', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('mode %s with a dark preference %s is %s', (mode, prefersDark, resolved) => {
    expect(resolveMode(mode, prefersDark)).toBe(resolved);
  });

  it.each([
    [{ presetId: 'mono', customAccent: null }, 'dark', '#ececef'],
    [{ presetId: 'mono', customAccent: null }, 'light', '#18191c'],
    [{ presetId: 'crown', customAccent: null }, 'light', '#c9a45c'],
    [{ presetId: 'emerald', customAccent: '#123456' }, 'light', '#123456'],
  ] as const)('theme accent of %j in %s is %s', (partial, resolved, accent) => {
    expect(themeAccent({ ...partial, mode: 'dark' }, resolved)).toBe(accent);
  });
});
