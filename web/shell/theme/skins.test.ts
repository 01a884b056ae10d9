import { describe, expect, it } from 'vitest';
import {
  BUILTIN_PHOTOS,
  SKINS,
  SKIN_VARIABLES,
  accentInEffect,
  lookPlan,
  normaliseCustomSkin,
  parseCustomSkins,
  parseSkinChoice,
  pictureUrl,
  skinInEffect,
} from './skins';

const panther = SKINS.find((s) => s.id === 'panther')!;
const tinyPng = 'data:image/png;base64,iVBORw0KGgo=';

describe('skin choice', () => {
  it.each([
    [undefined, { id: 'default', accentFrom: 'skin' }],
    [{ id: 'jet' }, { id: 'jet', accentFrom: 'skin' }],
    [
      { id: 'jet', accentFrom: 'user' },
      { id: 'jet', accentFrom: 'user' },
    ],
    [
      { id: 'jet', accentFrom: 'USER' },
      { id: 'jet', accentFrom: 'skin' },
    ],
    [{ id: 7 }, { id: 'default', accentFrom: 'skin' }],
  ])('%j reads as %j', (raw, choice) => {
    expect(parseSkinChoice(raw)).toEqual(choice);
  });

  it.each([
    ['panther', 'panther'],
    ['custom-abcd1234', 'default'],
    ['nope', 'default'],
  ])('skin %s in effect is %s', (id, shown) => {
    expect(skinInEffect(id).id).toBe(shown);
  });

  it('takes the skin accent unless the user picked one', () => {
    expect(accentInEffect({ id: 'panther', accentFrom: 'skin' }, panther, '#123456')).toBe('#d4af6a');
    expect(accentInEffect({ id: 'panther', accentFrom: 'user' }, panther, '#123456')).toBe('#123456');
    expect(accentInEffect({ id: 'default', accentFrom: 'skin' }, SKINS[0], '#123456')).toBe('#123456');
  });
});

describe('custom skins', () => {
  const id = () => 'custom-fresh001';
  it.each([
    ['not an object', 'x', null],
    ['an array', [1], null],
    ['a bare object', {}, { id: 'custom-fresh001', name: 'My theme' }],
    [
      'names lose angle brackets and are cut to 32',
      { id: 'custom-ab12', name: ' <b>' + 'x'.repeat(40) + '</b> ' },
      { id: 'custom-ab12', name: 'b' + 'x'.repeat(31) },
    ],
    ['a bad id is replaced', { id: 'custom-AB' }, { id: 'custom-fresh001' }],
    [
      'colours and styles only when valid',
      { accent: 'abc', bg: 'nope', card: 'solid', font: 'comic', corners: 'round' },
      { accent: '#aabbcc', bg: undefined, card: 'solid', font: undefined, corners: 'round' },
    ],
    ['a data-URL hero makes a photo scene', { heroImage: tinyPng }, { heroImage: tinyPng, scene: 'photo' }],
    ['a built-in photo key is kept', { heroImage: 'bundled:jet' }, { heroImage: 'bundled:jet', scene: 'photo' }],
    [
      'other pictures are dropped',
      { heroImage: 'https://evil.example/x.png', stageImage: 'data:image/svg+xml;base64,PHN2Zz4=' },
      { heroImage: undefined, stageImage: undefined, scene: undefined },
    ],
  ])('%s', (_name, raw, expected) => {
    const skin = normaliseCustomSkin(raw, id);
    if (expected === null) return expect(skin).toBeNull();
    const present = Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined));
    expect(skin).toMatchObject({ tag: 'Yours', blurb: 'Made by you.', custom: true, heroPos: '60% 55%', ...present });
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(skin).not.toHaveProperty(key);
    }
  });

  it('drops entries that are not objects from a stored list', () => {
    expect(parseCustomSkins([{}, null, 'x', { name: 'B' }], id).map((s) => s.name)).toEqual(['My theme', 'B']);
    expect(parseCustomSkins({}, id)).toEqual([]);
  });
});

describe('picture references', () => {
  it.each([
    ['/assets/a.webp', 'url("/assets/a.webp")'],
    ['./a.webp', 'url("./a.webp")'],
    ['http://127.0.0.1:9/assets/a.webp', 'url("http://127.0.0.1:9/assets/a.webp")'],
    ['http://localhost:1420/a.webp', 'url("http://localhost:1420/a.webp")'],
    ['asset://localhost/a.webp', 'url("asset://localhost/a.webp")'],
    [tinyPng, `url("${tinyPng}")`],
    ['/a b.webp', null],
    ['/a").webp', null],
    ["/a'.webp", null],
    ['https://cdn.example/a.webp', null],
    ['javascript:alert(1)', null],
    ['', null],
  ])('%s → %s', (ref, css) => {
    expect(pictureUrl(ref, 'http://127.0.0.1:9')).toBe(css);
  });

  it('resolves built-in photo keys to their hero', () => {
    expect(pictureUrl('bundled:garage', '')).toBe(`url("${BUILTIN_PHOTOS['bundled:garage'].hero}")`);
  });
});

describe('applying a look', () => {
  const url = (ref?: string) => (ref ? `url(${ref})` : null);

  it('the default skin sets the accent and mode only', () => {
    const plan = lookPlan('#ececef', 'dark', SKINS[0], url);
    expect(plan.variables).toEqual({
      '--accent': '#ececef',
      '--accent-rgb': '236, 236, 239',
      '--accent-soft': 'rgba(236, 236, 239, 0.12)',
      '--accent-ink': '#0b0d10',
    });
    expect(plan.removeVariables).toEqual([...SKIN_VARIABLES]);
    expect(plan.attributes).toEqual({
      'data-theme': 'dark',
      'data-skin': 'default',
      'data-scene': null,
      'data-scene-night': null,
      'data-card': null,
    });
  });

  it('Panther at night uses the night pictures and its background', () => {
    const plan = lookPlan('#d4af6a', 'dark', panther, url);
    expect(plan.attributes).toMatchObject({
      'data-skin': 'panther',
      'data-scene': 'photo',
      'data-scene-night': '',
      'data-card': 'glass',
    });
    expect(plan.variables).toMatchObject({
      '--c-bg': '#050505',
      '--scene-hero': `url(${panther.heroImageDark})`,
      '--scene-stage': `url(${panther.stageImageDark})`,
      '--scene-pos': '50% 55%',
    });
  });

  it('Panther by day uses the day pictures and no background', () => {
    const plan = lookPlan('#d4af6a', 'light', panther, url);
    expect(plan.attributes['data-scene-night']).toBeNull();
    expect(plan.variables['--c-bg']).toBeUndefined();
    expect(plan.variables['--scene-hero']).toBe(`url(${panther.heroImage})`);
    expect(plan.variables['--scene-stage']).toBe(`url(${panther.stageImage})`);
  });

  it('fonts and corners apply unless they are the style sheet defaults', () => {
    const skin = { ...panther, font: 'sora' as const, corners: 'sharp' as const };
    expect(lookPlan('#d4af6a', 'dark', skin, url).variables).toMatchObject({
      '--font-ui': '"Sora", system-ui, sans-serif',
      '--r-md': '2px',
      '--r-lg': '3px',
      '--r-xl': '4px',
    });
    const plain = lookPlan('#d4af6a', 'dark', { ...panther, font: 'inter', corners: 'soft' }, url).variables;
    expect(plain['--font-ui']).toBeUndefined();
    expect(plain['--r-md']).toBeUndefined();
  });

  it('a built-in photo key brings its own stage picture', () => {
    const skin = { ...panther, heroImageDark: undefined, heroImage: 'bundled:yacht', stageImage: tinyPng };
    expect(lookPlan('#d4af6a', 'dark', skin, url).variables['--scene-stage']).toBe(
      `url(${BUILTIN_PHOTOS['bundled:yacht'].stage})`,
    );
  });
});
