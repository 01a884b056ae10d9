// Skins: complete looks (accent, background, card style, photographs) and what
// applying one sets on the page's root element. Pure apart from the picture
// imports and the object-URL cache.
import garageDay from './skins/garage-day.webp';
import garageNight from './skins/garage-night.webp';
import garageStageDay from './skins/garage-stage-day.webp?inline';
import garageStageNight from './skins/garage-stage-night.webp?inline';
import jetDay from './skins/jet-day.webp';
import jetNight from './skins/jet-night.webp';
import jetStageDay from './skins/jet-stage-day.webp?inline';
import jetStageNight from './skins/jet-stage-night.webp?inline';
import pantherDay from './skins/panther-day.webp';
import pantherNight from './skins/panther-night.webp';
import pantherStageDay from './skins/panther-stage-day.webp?inline';
import pantherStageNight from './skins/panther-stage-night.webp?inline';
import yachtDay from './skins/yacht-day.webp';
import yachtNight from './skins/yacht-night.webp';
import yachtStageDay from './skins/yacht-stage-day.webp?inline';
import yachtStageNight from './skins/yacht-stage-night.webp?inline';
import { accentVariables, normaliseColour, type ResolvedMode } from './theme';

export type CardStyle = 'glass' | 'solid' | 'outline';
export type FontId = 'inter' | 'manrope' | 'sora' | 'grotesk' | 'mono';
export type Corners = 'sharp' | 'soft' | 'round';

export interface Skin {
  id: string;
  name: string;
  tag: string;
  blurb: string;
  accent?: string;
  bg?: string;
  card?: CardStyle;
  scene?: 'photo';
  font?: FontId;
  corners?: Corners;
  heroImage?: string;
  stageImage?: string;
  heroImageDark?: string;
  stageImageDark?: string;
  heroPos?: string;
  custom?: boolean;
}

export const FONTS: Record<FontId, { name: string; stack: string }> = {
  inter: { name: 'Inter', stack: '"Inter", system-ui, sans-serif' },
  manrope: { name: 'Manrope', stack: '"Manrope", system-ui, sans-serif' },
  sora: { name: 'Sora', stack: '"Sora", system-ui, sans-serif' },
  grotesk: { name: 'Grotesk', stack: '"Space Grotesk", "Inter", system-ui, sans-serif' },
  mono: { name: 'Mono', stack: '"JetBrains Mono", ui-monospace, Consolas, monospace' },
};

/** --r-md, --r-lg, --r-xl; "soft" keeps the style sheet's own radii. */
export const CORNER_SETS: Partial<Record<Corners, [string, string, string]>> = {
  sharp: ['2px', '3px', '4px'],
  round: ['10px', '18px', '24px'],
};

export const BUILTIN_PHOTOS: Record<string, { hero: string; stage: string; name: string }> = {
  'bundled:garage': { hero: garageDay, stage: garageStageDay, name: 'Showroom' },
  'bundled:yacht': { hero: yachtDay, stage: yachtStageDay, name: 'Yacht' },
  'bundled:jet': { hero: jetDay, stage: jetStageDay, name: 'Jet' },
  'bundled:panther': { hero: pantherDay, stage: pantherStageDay, name: 'Panther' },
};

const photo = (
  id: string,
  name: string,
  blurb: string,
  accent: string,
  bg: string,
  heroPos: string,
  pictures: [string, string, string, string],
): Skin => ({
  id,
  name,
  tag: 'Photo',
  blurb,
  accent,
  bg,
  card: 'glass',
  scene: 'photo',
  heroImage: pictures[0],
  stageImage: pictures[1],
  heroImageDark: pictures[2],
  stageImageDark: pictures[3],
  heroPos,
});

export const SKINS: readonly Skin[] = [
  { id: 'default', name: 'Default', tag: "Today's look", blurb: 'The app exactly as it is.' },
  photo(
    'garage',
    'Showroom',
    'A white GT in the studio: bright by day, under one strip light at night.',
    '#e5383b',
    '#08080a',
    '50% 58%',
    [garageDay, garageStageDay, garageNight, garageStageNight],
  ),
  photo(
    'yacht',
    'Yacht',
    'A white superyacht in sea fog by day, a black one under a strip light at night.',
    '#d6b48c',
    '#050506',
    '50% 60%',
    [yachtDay, yachtStageDay, yachtNight, yachtStageNight],
  ),
  photo(
    'jet',
    'Jet',
    'A white private jet in the studio by day, under one strip light at night.',
    '#8fb3d9',
    '#050608',
    '50% 55%',
    [jetDay, jetStageDay, jetNight, jetStageNight],
  ),
  photo(
    'panther',
    'Panther',
    'A black panther in the studio by day, under one strip light at night.',
    '#d4af6a',
    '#050505',
    '50% 55%',
    [pantherDay, pantherStageDay, pantherNight, pantherStageNight],
  ),
];

export const DEFAULT_SKIN = 'default';
export const SKIN_KEY = 'qev-skin-v1';
export const CUSTOM_SKINS_KEY = 'qev-custom-skins-v1';

export interface SkinChoice {
  id: string;
  accentFrom: 'skin' | 'user';
}

export const DEFAULT_SKIN_CHOICE: SkinChoice = { id: DEFAULT_SKIN, accentFrom: 'skin' };

export function parseSkinChoice(raw: unknown): SkinChoice {
  if (!raw || typeof raw !== 'object') return { ...DEFAULT_SKIN_CHOICE };
  const r = raw as Record<string, unknown>;
  return {
    id: typeof r.id === 'string' && r.id ? r.id : DEFAULT_SKIN,
    accentFrom: r.accentFrom === 'user' ? 'user' : 'skin',
  };
}

const PICTURE_DATA_URL = /^data:image\/(?:jpeg|png|webp);base64,[A-Za-z0-9+/]+=*$/;
const CUSTOM_ID = /^custom-[a-z0-9]{4,20}$/;

export const newCustomSkinId = () =>
  'custom-' + Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');

const oneOf = <T extends string>(value: unknown, allowed: readonly T[]): T | undefined =>
  allowed.includes(value as T) ? (value as T) : undefined;

/** A stored custom skin made safe to list, or null when it is not an object. */
export function normaliseCustomSkin(raw: unknown, newId: () => string = newCustomSkinId): Skin | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const name =
    String(typeof r.name === 'string' ? r.name : '')
      .replace(/[<>]/g, '')
      .trim()
      .slice(0, 32) || 'My theme';
  const hero =
    typeof r.heroImage === 'string' && (PICTURE_DATA_URL.test(r.heroImage) || r.heroImage in BUILTIN_PHOTOS)
      ? r.heroImage
      : undefined;
  const stage = typeof r.stageImage === 'string' && PICTURE_DATA_URL.test(r.stageImage) ? r.stageImage : undefined;
  const skin: Skin = {
    id: typeof r.id === 'string' && CUSTOM_ID.test(r.id) ? r.id : newId(),
    name,
    tag: 'Yours',
    blurb: 'Made by you.',
    custom: true,
    heroPos: '60% 55%',
  };
  const accent = normaliseColour(r.accent);
  const bg = normaliseColour(r.bg);
  const card = oneOf(r.card, ['glass', 'solid', 'outline'] as const);
  const font = oneOf(r.font, ['inter', 'manrope', 'sora', 'grotesk', 'mono'] as const);
  const corners = oneOf(r.corners, ['sharp', 'soft', 'round'] as const);
  if (accent) skin.accent = accent;
  if (bg) skin.bg = bg;
  if (card) skin.card = card;
  if (font) skin.font = font;
  if (corners) skin.corners = corners;
  if (hero) {
    skin.heroImage = hero;
    skin.scene = 'photo';
  }
  if (stage) skin.stageImage = stage;
  return skin;
}

export function parseCustomSkins(raw: unknown, newId?: () => string): Skin[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((entry) => normaliseCustomSkin(entry, newId)).filter((s): s is Skin => s !== null);
}

/** Only built-in skins are ever applied; a custom or unknown id gives the default. */
export function skinInEffect(id: string): Skin {
  return SKINS.find((s) => s.id === id) ?? SKINS[0];
}

export function accentInEffect(choice: SkinChoice, skin: Skin, themeAccent: string): string {
  return choice.accentFrom === 'skin' && skin.accent ? skin.accent : themeAccent;
}

const OBJECT_URL_FROM = 8000;
const objectUrls = new Map<string, string>();

function objectUrlOf(dataUrl: string): string | null {
  const known = objectUrls.get(dataUrl);
  if (known) return known;
  try {
    const [head, body] = dataUrl.split(',');
    const type = /^data:([^;]+)/.exec(head)?.[1] ?? 'application/octet-stream';
    const bytes = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    objectUrls.set(dataUrl, url);
    return url;
  } catch {
    return null;
  }
}

const DEV_ORIGIN = 'http://localhost:1420/';

/** A picture reference as a CSS url() value, or null when it may not be used. */
export function pictureUrl(ref: string | undefined, pageOrigin: string = currentOrigin()): string | null {
  if (!ref) return null;
  if (ref in BUILTIN_PHOTOS) return pictureUrl(BUILTIN_PHOTOS[ref].hero, pageOrigin);
  if (PICTURE_DATA_URL.test(ref)) {
    const usable = ref.length > OBJECT_URL_FROM ? objectUrlOf(ref) : ref;
    return usable ? `url("${usable}")` : null;
  }
  if (/["'()\s]/.test(ref)) return null;
  const allowed =
    ref.startsWith('/') ||
    ref.startsWith('./') ||
    ref.startsWith(DEV_ORIGIN) ||
    ref.startsWith('asset:') ||
    (!!pageOrigin && pageOrigin !== 'null' && ref.startsWith(`${pageOrigin}/`));
  return allowed ? `url("${ref}")` : null;
}

function currentOrigin(): string {
  return typeof location === 'undefined' ? '' : location.origin;
}

export const SKIN_VARIABLES = [
  '--c-bg',
  '--font-ui',
  '--font-display',
  '--r-md',
  '--r-lg',
  '--r-xl',
  '--scene-hero',
  '--scene-stage',
  '--scene-pos',
] as const;

/** What one application of the look does to the root: variables to set, and attributes to set (text) or remove (null). */
export interface LookPlan {
  variables: Record<string, string>;
  removeVariables: string[];
  attributes: Record<string, string | null>;
}

export function lookPlan(accent: string, mode: ResolvedMode, skin: Skin, url = pictureUrl): LookPlan {
  const plan: LookPlan = {
    variables: { ...(accentVariables(accent) ?? {}) },
    removeVariables: [...SKIN_VARIABLES],
    attributes: { 'data-theme': mode, 'data-skin': skin.custom ? 'custom' : skin.id },
  };
  const set = (name: string, value: string) => (plan.variables[name] = value);
  if (skin.id === DEFAULT_SKIN && !skin.custom) {
    Object.assign(plan.attributes, { 'data-scene': null, 'data-scene-night': null, 'data-card': null });
    return plan;
  }
  if (mode === 'dark' && skin.bg) set('--c-bg', skin.bg);
  if (skin.font && skin.font !== 'inter') {
    set('--font-ui', FONTS[skin.font].stack);
    set('--font-display', FONTS[skin.font].stack);
  }
  const corners = skin.corners && CORNER_SETS[skin.corners];
  if (corners) {
    set('--r-md', corners[0]);
    set('--r-lg', corners[1]);
    set('--r-xl', corners[2]);
  }
  plan.attributes['data-card'] = skin.card ?? null;

  let hero: string | undefined;
  let stage: string | undefined;
  plan.attributes['data-scene-night'] = null;
  if (skin.scene === 'photo') {
    if (mode === 'dark' && skin.heroImageDark) {
      plan.attributes['data-scene-night'] = '';
      hero = skin.heroImageDark;
      stage = skin.stageImageDark ?? hero;
    } else {
      hero = skin.heroImage;
      stage = (hero && BUILTIN_PHOTOS[hero]?.stage) ?? skin.stageImage ?? hero;
    }
  }
  const heroUrl = url(hero);
  if (heroUrl) {
    plan.attributes['data-scene'] = 'photo';
    set('--scene-hero', heroUrl);
    set('--scene-stage', url(stage) ?? heroUrl);
    if (skin.heroPos) set('--scene-pos', skin.heroPos);
  } else {
    plan.attributes['data-scene'] = null;
  }
  return plan;
}

export function applyLook(root: HTMLElement, plan: LookPlan): void {
  for (const name of plan.removeVariables) root.style.removeProperty(name);
  for (const [name, value] of Object.entries(plan.variables)) root.style.setProperty(name, value);
  for (const [name, value] of Object.entries(plan.attributes)) {
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
  }
}
