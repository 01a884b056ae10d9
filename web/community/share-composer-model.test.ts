import { describe, expect, it } from 'vitest';
import { SHARE_QUOTES } from './share-card';
import {
  effectiveTemplate,
  failureText,
  initialComposerState,
  nextQuote,
  offersClip,
  postedCard,
  recipeLine,
  type ComposerState,
} from './share-composer-model';
import { buildShareCardData, type ShareRecipe } from './share-data';

const base = buildShareCardData('Still Water', '7d', { netUnits: 3 }, '');
const PHOTO = 'data:image/jpeg;base64,AAAA';
const recipe: ShareRecipe = {
  strategies: [
    { name: 'Pin bar', tf: '1m' },
    { name: 'Your own rules', tf: '1m', detail: 'CALL when the candle is green' },
  ],
  mode: 'any',
  timeframe: '1m',
  expiry: '1m',
  ladder: [1, 2],
};
const state = (p: Partial<ComposerState>): ComposerState => ({ ...initialComposerState(base), ...p });

describe('the share dialog state', () => {
  it('starts as a Stoic poster with the first quote', () => {
    expect(initialComposerState(base)).toMatchObject({
      kind: 'poster',
      statsTemplate: 'desk',
      art: 'stoic',
      photo: null,
      photoTone: 'noir',
      caption: SHARE_QUOTES[0],
      showRecipe: false,
    });
  });

  it.each<[string, Partial<ComposerState>, string]>([
    ['a noir piece', { art: 'stoic' }, 'noir'],
    ['the ink piece', { art: 'ronin' }, 'ink'],
    ['a light photo', { art: PHOTO, photo: PHOTO, photoTone: 'ink' }, 'ink'],
    ['a dark photo', { art: PHOTO, photo: PHOTO, photoTone: 'noir' }, 'noir'],
    ['a stats card', { kind: 'stats', statsTemplate: 'galaxy', art: 'ronin' }, 'galaxy'],
  ])('draws %s as %s', (_, p, template) => {
    expect(effectiveTemplate(state(p))).toBe(template);
  });

  it('posts the recipe only when ticked, and art only for a poster', () => {
    const poster = state({ art: PHOTO, photo: PHOTO, caption: 'Mine', owner: 'stoa' });
    expect(postedCard(base, poster, recipe)).toEqual({
      template: 'noir',
      data: { ...base, caption: 'Mine', owner: 'stoa' },
      art: PHOTO,
    });
    const stats = { ...poster, kind: 'stats' as const, statsTemplate: 'gold', showRecipe: true };
    expect(postedCard(base, stats, recipe)).toEqual({
      template: 'gold',
      data: { ...base, caption: 'Mine', owner: 'stoa', recipe },
      art: null,
    });
    expect(postedCard(base, stats, undefined).data.recipe).toBeUndefined();
  });

  it('cycles the quotes round', () => {
    let s = state({});
    const seen = [];
    for (let i = 0; i < SHARE_QUOTES.length; i++) {
      s = { ...s, ...nextQuote(s) };
      seen.push(s.caption);
    }
    expect(seen).toEqual([...SHARE_QUOTES.slice(1), SHARE_QUOTES[0]]);
  });

  it('offers clips only for the animated stats styles', () => {
    expect(
      ['aurora', 'holo', 'silk', 'galaxy', 'desk', 'gold'].map((t) =>
        offersClip(state({ kind: 'stats', statsTemplate: t })),
      ),
    ).toEqual([true, true, true, true, false, false]);
    expect(offersClip(state({ kind: 'poster', statsTemplate: 'aurora' }))).toBe(false);
  });

  it('lists strategies by their detail, else their name', () => {
    expect(recipeLine(recipe)).toBe('Pin bar · CALL when the candle is green');
  });

  it.each<[unknown, string]>([
    [new Error('No free file name for the card'), 'No free file name for the card'],
    ['Not a valid card image', 'Not a valid card image'],
    [new Error(''), 'Something went wrong. Try again.'],
    [{ code: 42 }, 'Something went wrong. Try again.'],
  ])('shows a failure as its own line: %s', (e, text) => {
    expect(failureText(e)).toBe(text);
  });
});
