// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CUSTOM_SKINS_KEY, SKIN_KEY } from './skins';
import { THEME_KEY } from './theme';
import { ThemeProvider, readStyleNonce, useTheme, type ThemeContextValue } from './theme-provider';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let prefersDark = true;
const mediaListeners = new Set<() => void>();
let host: HTMLDivElement;
let root: Root;
let theme: ThemeContextValue;

function Probe() {
  theme = useTheme();
  return null;
}

const rootStyle = () => {
  const el = document.documentElement;
  return {
    accent: el.style.getPropertyValue('--accent'),
    bg: el.style.getPropertyValue('--c-bg'),
    theme: el.dataset.theme,
    skin: el.dataset.skin,
    scene: el.dataset.scene ?? null,
    night: el.hasAttribute('data-scene-night'),
  };
};

function mount() {
  host = document.createElement('div');
  root = createRoot(host);
  act(() =>
    root.render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    ),
  );
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  prefersDark = true;
  mediaListeners.clear();
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return query.includes('dark') ? prefersDark : false;
    },
    addEventListener: (_: string, fn: () => void) => mediaListeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => mediaListeners.delete(fn),
  }));
});

afterEach(() => {
  act(() => root.unmount());
  vi.unstubAllGlobals();
});

describe('theme provider', () => {
  it('starts with mono on a dark page and the default skin', () => {
    mount();
    expect(rootStyle()).toEqual({
      accent: '#ececef',
      bg: '',
      theme: 'dark',
      skin: 'default',
      scene: null,
      night: false,
    });
    act(() => theme.setMode('light'));
    expect(rootStyle().accent).toBe('#18191c');
    expect(JSON.parse(localStorage.getItem(THEME_KEY)!)).toEqual({
      presetId: 'mono',
      customAccent: null,
      mode: 'light',
    });
  });

  it('a skin accent wins over a custom one until a preset is picked; the photographs stay', () => {
    mount();
    act(() => theme.setCustomAccent('#123456'));
    act(() => theme.setSkin('panther'));
    expect(rootStyle()).toEqual({
      accent: '#d4af6a',
      bg: '#050505',
      theme: 'dark',
      skin: 'panther',
      scene: 'photo',
      night: true,
    });
    act(() => theme.setPreset('emerald'));
    expect(rootStyle()).toMatchObject({ accent: '#3fa47b', skin: 'panther', scene: 'photo' });
    expect(theme.isCustom).toBe(false);
    expect(JSON.parse(localStorage.getItem(SKIN_KEY)!)).toEqual({ id: 'panther', accentFrom: 'user' });
  });

  it('Panther by day has no background override and no night pictures', () => {
    localStorage.setItem(SKIN_KEY, JSON.stringify({ id: 'panther' }));
    localStorage.setItem(THEME_KEY, JSON.stringify({ presetId: 'mono', customAccent: null, mode: 'light' }));
    mount();
    expect(rootStyle()).toMatchObject({ bg: '', theme: 'light', scene: 'photo', night: false });
  });

  it('ignores invalid custom colours', () => {
    mount();
    act(() => theme.setCustomAccent('#abcd'));
    expect(theme.isCustom).toBe(false);
    act(() => theme.setCustomAccent('abc'));
    expect(theme.accent).toBe('#aabbcc');
    act(() => theme.clearCustom());
    expect(theme.accent).toBe('#ececef');
  });

  it('follows the system preference while the mode is system', () => {
    mount();
    act(() => theme.setMode('system'));
    expect(rootStyle().theme).toBe('dark');
    prefersDark = false;
    act(() => mediaListeners.forEach((fn) => fn()));
    expect(rootStyle()).toMatchObject({ theme: 'light', accent: '#18191c' });
  });

  it('saves, lists and deletes custom skins; a deleted chosen skin falls back to the default', () => {
    mount();
    const skin = { id: 'custom-abcd', name: 'Mine', tag: 'Yours', blurb: 'Made by you.', custom: true };
    act(() => {
      expect(theme.saveCustomSkin(skin)).toBe(true);
    });
    expect(theme.skins.map((s) => s.id).slice(-1)).toEqual(['custom-abcd']);
    act(() => theme.setSkin('custom-abcd'));
    expect(theme.skinId).toBe('default');
    act(() => theme.deleteCustomSkin('custom-abcd'));
    expect(JSON.parse(localStorage.getItem(CUSTOM_SKINS_KEY)!)).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SKIN_KEY)!)).toEqual({ id: 'default', accentFrom: 'skin' });
  });

  it('answers false and keeps the list when the save cannot be written', () => {
    mount();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    act(() => {
      expect(theme.saveCustomSkin({ id: 'custom-abcd', name: 'Mine', tag: 'Yours', blurb: '' })).toBe(false);
    });
    expect(theme.skins.some((s) => s.id === 'custom-abcd')).toBe(false);
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host = document.createElement('div');
    root = createRoot(host);
    expect(() => act(() => root.render(<Probe />))).toThrow('useTheme must be used within ThemeProvider');
  });
});

describe('style nonce', () => {
  it('is read from the boot style property', () => {
    const style = document.createElement('style');
    style.id = 'boot-style';
    style.nonce = '12345';
    document.head.appendChild(style);
    expect(readStyleNonce()).toBe('12345');
    style.remove();
    expect(readStyleNonce()).toBeUndefined();
  });
});
