import { MantineProvider, createTheme, type MantineColorsTuple, type MantineColorSchemeManager } from '@mantine/core';
import { MotionConfig } from 'framer-motion';
import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { readItem, readJson, writeItem } from '../storage';
import {
  CUSTOM_SKINS_KEY,
  DEFAULT_SKIN_CHOICE,
  SKINS,
  SKIN_KEY,
  accentInEffect,
  applyLook,
  lookPlan,
  parseCustomSkins,
  parseSkinChoice,
  skinInEffect,
  type Skin,
  type SkinChoice,
} from './skins';
import {
  DEFAULT_PRESET,
  THEME_KEY,
  THEME_PRESETS,
  brandScale,
  loadThemeState,
  normaliseColour,
  presetById,
  resolveMode,
  themeAccent,
  type ResolvedMode,
  type ThemeMode,
  type ThemePreset,
  type ThemeState,
} from './theme';

const storage = { read: readItem, write: writeItem };
const DARK_QUERY = '(prefers-color-scheme: dark)';

function prefersDarkNow(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return true;
  }
}

function subscribePrefersDark(onChange: () => void): () => void {
  try {
    const query = window.matchMedia(DARK_QUERY);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  } catch {
    return () => {};
  }
}

/** The look as stored, applied to the root before the first render so the page never flashes the default accent. */
export function applyStoredLook(root: HTMLElement = document.documentElement): void {
  const theme = loadThemeState(storage);
  const resolved = resolveMode(theme.mode, prefersDarkNow());
  const choice = parseSkinChoice(readJson(SKIN_KEY));
  const skin = skinInEffect(choice.id);
  applyLook(root, lookPlan(accentInEffect(choice, skin, themeAccent(theme, resolved)), resolved, skin));
}

export interface ThemeContextValue {
  presets: readonly ThemePreset[];
  presetId: string;
  accent: string;
  isCustom: boolean;
  mode: ThemeMode;
  resolvedMode: ResolvedMode;
  setPreset(id: string): void;
  setCustomAccent(colour: string): void;
  clearCustom(): void;
  setMode(mode: ThemeMode): void;
  skins: readonly Skin[];
  skinId: string;
  setSkin(id: string): void;
  saveCustomSkin(skin: Skin): boolean;
  deleteCustomSkin(id: string): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeState>(() => loadThemeState(storage));
  const [choice, setChoiceState] = useState<SkinChoice>(() => parseSkinChoice(readJson(SKIN_KEY)));
  const [customSkins, setCustomSkins] = useState<Skin[]>(() => parseCustomSkins(readJson(CUSTOM_SKINS_KEY)));
  const prefersDark = useSyncExternalStore(subscribePrefersDark, prefersDarkNow, () => true);

  const resolvedMode = resolveMode(theme.mode, prefersDark);
  const skin = skinInEffect(choice.id);
  const accent = accentInEffect(choice, skin, themeAccent(theme, resolvedMode));

  useLayoutEffect(() => {
    applyLook(document.documentElement, lookPlan(accent, resolvedMode, skin));
  }, [accent, resolvedMode, skin]);

  const setTheme = useCallback((next: ThemeState) => {
    setThemeState(next);
    writeItem(THEME_KEY, JSON.stringify(next));
  }, []);
  const setChoice = useCallback((next: SkinChoice) => {
    setChoiceState(next);
    writeItem(SKIN_KEY, JSON.stringify(next));
  }, []);

  const value = useMemo<ThemeContextValue>(
    () => ({
      presets: THEME_PRESETS,
      presetId: theme.presetId,
      accent,
      isCustom: theme.customAccent !== null,
      mode: theme.mode,
      resolvedMode,
      setPreset(id) {
        setChoice({ ...choice, accentFrom: 'user' });
        setTheme({ ...theme, presetId: presetById(id) ? id : DEFAULT_PRESET, customAccent: null });
      },
      setCustomAccent(colour) {
        const custom = normaliseColour(colour);
        if (!custom) return;
        setChoice({ ...choice, accentFrom: 'user' });
        setTheme({ ...theme, customAccent: custom });
      },
      clearCustom() {
        setTheme({ ...theme, customAccent: null });
      },
      setMode(mode) {
        setTheme({ ...theme, mode });
      },
      skins: [...SKINS, ...customSkins],
      skinId: skin.id,
      setSkin(id) {
        setChoice({ id, accentFrom: 'skin' });
      },
      saveCustomSkin(entry) {
        const next = customSkins.some((s) => s.id === entry.id)
          ? customSkins.map((s) => (s.id === entry.id ? entry : s))
          : [...customSkins, entry];
        if (!writeItem(CUSTOM_SKINS_KEY, JSON.stringify(next))) return false;
        setCustomSkins(next);
        return true;
      },
      deleteCustomSkin(id) {
        const next = customSkins.filter((s) => s.id !== id);
        writeItem(CUSTOM_SKINS_KEY, JSON.stringify(next));
        setCustomSkins(next);
        if (choice.id === id) setChoice({ ...DEFAULT_SKIN_CHOICE });
      },
    }),
    [theme, choice, customSkins, accent, resolvedMode, skin, setTheme, setChoice],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}

/** The colour mode and skins, for sections that draw their own scenery. */
export function useSkins() {
  const { resolvedMode, skins, skinId } = useTheme();
  return { resolvedMode, skins, skinId };
}

/** The nonce the asset server wrote into the boot style; the property keeps it after the policy hides the attribute. */
export function readStyleNonce(doc: Document = document): string | undefined {
  const boot = doc.getElementById('boot-style') as HTMLStyleElement | null;
  return boot?.nonce || undefined;
}

// The mode is forced from the theme; the library must not keep its own copy in storage.
const fixedSchemeManager = (mode: ResolvedMode): MantineColorSchemeManager => ({
  get: () => mode,
  set: () => {},
  subscribe: () => {},
  unsubscribe: () => {},
  clear: () => {},
});

/** The component library's theme, derived from the accent in effect. */
export function LibraryThemeProvider({ children }: { children: ReactNode }) {
  const { accent, resolvedMode } = useTheme();
  const [nonce] = useState(readStyleNonce);
  const libraryTheme = useMemo(
    () =>
      createTheme({
        colors: { brand: brandScale(accent) as unknown as MantineColorsTuple },
        primaryColor: 'brand',
        primaryShade: 6,
        fontFamily: 'Inter, system-ui, sans-serif',
        fontFamilyMonospace: "'JetBrains Mono', ui-monospace, monospace",
        headings: { fontFamily: 'Inter, system-ui, sans-serif', fontWeight: '600' },
        defaultRadius: 'md',
        radius: { xs: '4px', sm: '6px', md: '8px', lg: '10px', xl: '14px' },
        fontSizes: { xs: '11px', sm: '12px', md: '13px', lg: '14px', xl: '16px' },
        spacing: { xs: '6px', sm: '10px', md: '14px', lg: '18px', xl: '24px' },
        cursorType: 'pointer',
        focusRing: 'auto',
        components: {
          Button: { defaultProps: { size: 'sm' } },
          SegmentedControl: { defaultProps: { size: 'xs' } },
          Switch: { defaultProps: { size: 'sm' } },
          Tabs: { defaultProps: { variant: 'pills' } },
        },
      }),
    [accent],
  );
  const manager = useMemo(() => fixedSchemeManager(resolvedMode), [resolvedMode]);
  return (
    <MantineProvider
      theme={libraryTheme}
      forceColorScheme={resolvedMode}
      colorSchemeManager={manager}
      getStyleNonce={nonce ? () => nonce : undefined}
    >
      <MotionConfig nonce={nonce} reducedMotion="user">
        {children}
      </MotionConfig>
    </MantineProvider>
  );
}
