import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge, type RecordingBridge } from '../shell/bridge-stub';
import {
  animateShareCard,
  artTone,
  buildShareCardData,
  coverCrop,
  equityCandles,
  fnv1a,
  formatDrop,
  formatNet,
  isArtRef,
  isShareArtUrl,
  isStoredArtRef,
  isTemplateId,
  loadShareArt,
  mulberry32,
  posterTone,
  resampleEquity,
  sanitizeShareCardData,
  saveShareImage,
  shareArtBase,
  shareFileName,
  SHARE_ARTS,
  SHARE_TEMPLATES,
  STATS_TEMPLATES,
  templateById,
  wrapLines,
  type FrameClock,
} from './share';

let stub: RecordingBridge;
beforeEach(() => {
  vi.stubGlobal('window', {});
  stub = installRecordingBridge(window, { label: 'main', settings: { site: 'https://sarnavel.test' } });
});
afterEach(() => vi.unstubAllGlobals());

const recipe = (extra: Record<string, unknown> = {}) => ({
  strategies: [
    { name: 'RSI bounce', tf: '1m', detail: 'RSI 14 under 30' },
    { name: '', tf: '1m' },
  ],
  mode: 'all',
  timeframe: '1m',
  expiry: '1m',
  ladder: [1, 2.2, 4.8],
  ...extra,
});

describe('card data', () => {
  it('builds the card from a scorecard, rounding and defaulting as cards show them', () => {
    const equity = Array.from({ length: 200 }, (_, i) => [i * 1000, i / 3]);
    const card = buildShareCardData(
      '',
      '30d',
      {
        netUnits: 12.3456,
        roi: 7.77,
        maxDrawdownUnits: 'x',
        trades: 41,
        perDay: 0,
        tradeWinRate: 58.26,
        equity,
      },
      'a'.repeat(40),
    );
    expect(card).toMatchObject({
      botName: 'Untitled bot',
      owner: 'a'.repeat(32),
      window: '30 days',
      payout: 92,
      net: 12.35,
      roi: 7.8,
      drop: 0,
      signals: 41,
      perDay: null,
      winRate: 58.3,
      breakeven: 52,
      caption: '',
    });
    expect(card.equity).toHaveLength(80);
    expect(card.equity[0]).toBe(0);
    expect(card.equity[79]).toBe(66.333);
    expect(card.equity[1]).toBe(Math.round((Math.round(199 / 79) / 3) * 1000) / 1000);
    expect(buildShareCardData('B', '7d', { windowLabel: '7-day', chains: 9, perDay: 1.26 }, '')).toMatchObject({
      window: '7-day',
      signals: 9,
      perDay: 1.3,
    });
  });

  it.each<[string, unknown, unknown, number, number]>([
    ['figures that are not numbers', 'x', null, 92, 52],
    ['non-finite figures', Number.NaN, Number.POSITIVE_INFINITY, 92, 52],
    ['missing figures', undefined, undefined, 92, 52],
    ['given figures', 85, 54, 85, 54],
  ])(
    'a scorecard and a stored card with %s show the payout and break-even a card can read',
    (_name, p, b, payout, breakeven) => {
      expect(buildShareCardData('B', '7d', { payoutUsed: p, breakevenWinRate: b }, '')).toMatchObject({
        payout,
        breakeven,
      });
      expect(sanitizeShareCardData({ payout: p, breakeven: b })).toMatchObject({ payout, breakeven });
    },
  );

  it('resamples only curves longer than 80 points', () => {
    expect(resampleEquity([1, 2, 3])).toEqual([1, 2, 3]);
    expect(resampleEquity(Array.from({ length: 81 }, (_, i) => i))).toHaveLength(80);
  });

  it('sanitizes a stored card: texts cut, numbers made finite, equity capped', () => {
    const card = sanitizeShareCardData({
      botName: 'b'.repeat(50),
      window: 'w'.repeat(30),
      net: Number.NaN,
      roi: '3',
      perDay: 2,
      equity: Array.from({ length: 90 }, (_, i) => (i === 0 ? 'x' : i)),
      caption: 'c'.repeat(100),
    });
    expect(card).toMatchObject({ botName: 'b'.repeat(40), owner: '', window: 'w'.repeat(24), net: 0, roi: 0 });
    expect(card).toMatchObject({ payout: 92, breakeven: 52, perDay: 2, caption: 'c'.repeat(80) });
    expect(card?.equity).toHaveLength(80);
    expect(card?.equity[0]).toBe(0);
    expect(sanitizeShareCardData({})).toMatchObject({ botName: 'Bot', perDay: null, equity: [] });
    expect(sanitizeShareCardData(null)).toBeUndefined();
    expect(sanitizeShareCardData([1])).toBeUndefined();
  });

  it.each([
    ['a recipe within its limits, nameless strategies dropped', recipe(), true, 3],
    ['a ladder of ten steps keeps its first eight', recipe({ ladder: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] }), true, 8],
    ['a step of zero', recipe({ ladder: [1, 0] }), false, 0],
    ['an unknown mode', recipe({ mode: 'most' }), false, 0],
    ['no named strategy', recipe({ strategies: [{ name: '', tf: '1m' }] }), false, 0],
    ['nine strategies', recipe({ strategies: Array(9).fill({ name: 'S', tf: '1m' }) }), false, 0],
    [
      'a detail over 160 characters',
      recipe({ strategies: [{ name: 'S', tf: '1m', detail: 'd'.repeat(161) }] }),
      false,
      0,
    ],
  ])('keeps the recipe of a stored card only within its limits: %s', (_, raw, kept, steps) => {
    const card = sanitizeShareCardData({ botName: 'B', recipe: raw });
    expect(card?.recipe !== undefined).toBe(kept);
    if (kept) {
      expect(card?.recipe?.ladder).toHaveLength(steps);
      expect(card?.recipe?.strategies).toEqual([{ name: 'RSI bounce', tf: '1m', detail: 'RSI 14 under 30' }]);
    }
  });
});

describe('drawing rules', () => {
  it('turns a curve into candles of about 28, and a short one into five points from the net', () => {
    expect(equityCandles([0, 1, 2], 10)).toEqual([
      { open: 0, close: 1, high: 3, low: 0 },
      { open: 1, close: 10, high: 10, low: 1 },
    ]);
    const long = equityCandles(
      Array.from({ length: 80 }, (_, i) => i),
      0,
    );
    expect(long).toHaveLength(27); // groups of 3 from 0, 3, ... 78
    expect(long[0]).toEqual({ open: 0, close: 3, high: 3, low: 0 });
    expect(long[26]).toEqual({ open: 78, close: 79, high: 79, low: 78 });
  });

  it('wraps words to the width in at most the given lines', () => {
    const measure = (s: string) => s.length * 10;
    expect(wrapLines('Trade the plan, not the feeling.', 120, 2, measure)).toEqual(['Trade the', 'plan, not']);
    expect(wrapLines('  short  ', 120, 2, measure)).toEqual(['short']);
  });

  it('formats the figures with sign, places and the stake mark', () => {
    expect(formatNet(12.5)).toBe('+12.50×');
    expect(formatNet(-3)).toBe('-3.00×');
    expect(formatNet(0)).toBe('0.00×');
    expect(formatDrop(-4.26)).toBe('−4.3×');
  });

  it('seeds the scribble the same way every time', () => {
    expect(fnv1a('')).toBe(0x811c9dc5);
    expect(fnv1a('a')).toBe(0xe40c292c);
    const a = mulberry32(fnv1a('Still Waterstoa'));
    const b = mulberry32(fnv1a('Still Waterstoa'));
    const first = [a(), a(), a()];
    expect([b(), b(), b()]).toEqual(first);
    expect(first.every((v) => v >= 0 && v < 1)).toBe(true);
  });

  it('falls back to the Desk card for an unknown template; knows all thirteen', () => {
    expect(templateById('nope').id).toBe('desk');
    expect(templateById('ink').poster).toBe('ink');
    expect(SHARE_TEMPLATES.map((t) => t.id)).toEqual([
      'noir',
      'ink',
      'desk',
      'gold',
      'glass',
      'paper',
      'neon',
      'aurora',
      'holo',
      'sunset',
      'candy',
      'silk',
      'galaxy',
    ]);
    expect(STATS_TEMPLATES.filter((t) => t.animated).map((t) => t.id)).toEqual(['aurora', 'holo', 'silk', 'galaxy']);
    expect(isTemplateId('galaxy')).toBe(true);
    expect(isTemplateId('Galaxy')).toBe(false);
  });

  it('redraws an animation no sooner than 33 ms after the last drawn frame, until stopped', () => {
    let draws = 0;
    const canvas = {
      width: 1080,
      height: 1350,
      getContext: () => {
        draws++;
        return null;
      },
    } as unknown as HTMLCanvasElement;
    const frames: { pending: ((t: number) => void) | null } = { pending: null };
    const clock: FrameClock = {
      now: () => 0,
      request: (f) => {
        frames.pending = f;
        return 1;
      },
      cancel: () => {
        frames.pending = null;
      },
    };
    const card = sanitizeShareCardData({ botName: 'B' })!;
    const stop = animateShareCard(canvas, card, 'aurora', clock);
    expect(draws).toBe(1);
    for (const t of [16, 32, 33, 50, 66, 100]) frames.pending?.(t);
    expect(draws).toBe(4); // 33, 66 and 100
    stop();
    expect(frames.pending).toBeNull();
  });
});

describe('art', () => {
  const file = `ab12cd34ef/${'0123456789abcdef'.repeat(2)}.jpg`;

  it('lists the nine pieces in order with their tones', () => {
    expect(SHARE_ARTS.map((a) => `${a.id}:${a.tone}`)).toEqual([
      'stoic:noir',
      'thinker:noir',
      'atlas:noir',
      'statue:noir',
      'creation:noir',
      'ronin:ink',
      'marshal:noir',
      'king:noir',
      'eye:noir',
    ]);
    expect(artTone('ronin')).toBe('ink');
    expect(artTone('scribble')).toBeUndefined();
  });

  it.each([
    ['an art piece', 'stoic', true, true],
    ['the scribble', 'scribble', true, true],
    ['an uploaded photo', `https://sarnavel.test/share-art/${file}`, true, true],
    ['31 hex digits', `https://sarnavel.test/share-art/${file.replace('f.jpg', '.jpg')}`, false, false],
    ['a short folder', `https://sarnavel.test/share-art/short/${'0'.repeat(32)}.jpg`, false, false],
    ['another site', `https://evil.test/share-art/${file}`, false, false],
    ['a JPEG data URL', 'data:image/jpeg;base64,/9j/4AAQ', false, true],
    ['a PNG data URL', 'data:image/png;base64,iVBOR', false, false],
    ['a data URL with markup', 'data:image/jpeg;base64,<script>', false, false],
    ['a data URL of 1,400,000 characters', `data:image/jpeg;base64,${'A'.repeat(1_400_000)}`, false, false],
    ['an unknown id', 'emperor', false, false],
  ])('art reference: %s (stored %s, before upload %s)', (_, ref, stored, any) => {
    expect(isStoredArtRef(ref)).toBe(stored);
    expect(isArtRef(ref)).toBe(any);
  });

  it('gives nothing for the scribble, an invalid reference or a short hash', async () => {
    expect(shareArtBase()).toBe('https://sarnavel.test/share-art/');
    expect(isShareArtUrl(`https://sarnavel.test/share-art/${file}`)).toBe(true);
    await expect(loadShareArt('scribble')).resolves.toBeNull();
    await expect(loadShareArt('emperor')).resolves.toBeNull();
    await expect(loadShareArt(`https://sarnavel.test/share-art/ab12cd34ef/${'a'.repeat(31)}.jpg`)).resolves.toBeNull();
  });

  it('crops a photo to the card: centred across, 40 % down the spare height', () => {
    const square = coverCrop(2000, 2000);
    expect(square.sx).toBeCloseTo(200);
    expect(square.sw).toBeCloseTo(1600);
    expect(square.sy).toBeCloseTo(0);
    expect(square.sh).toBeCloseTo(2000);
    const tall = coverCrop(1080, 2350);
    expect(tall.sx).toBe(0);
    expect(tall.sh).toBe(1350);
    expect(tall.sy).toBeCloseTo(400);
  });

  it('tones a photo to grey, stretched between its 1 % tails', () => {
    const n = 200;
    const pixels = new Uint8ClampedArray(n * 4);
    for (let i = 0; i < n; i++) pixels.set([100 + (i % 50), 100 + (i % 50), 100 + (i % 50), 128], i * 4);
    const blurred = new Uint8ClampedArray(pixels);
    posterTone(pixels, blurred);
    const greys = Array.from({ length: n }, (_, i) => pixels[i * 4]);
    expect(Math.min(...greys)).toBe(0);
    expect(Math.max(...greys)).toBe(255);
    for (let i = 0; i < n; i++) {
      expect(pixels[i * 4 + 1]).toBe(pixels[i * 4]);
      expect(pixels[i * 4 + 3]).toBe(255);
    }
  });
});

describe('saving', () => {
  it.each([
    ['Still Water', 'qev-still-water'],
    ['  ¡!?  ', 'qev-bot'],
    ['Über Bot 2.0', 'qev-ber-bot-2-0'],
    ['x'.repeat(80), `qev-${'x'.repeat(56)}`],
  ])('names the file of %j %j', (name, file) => expect(shareFileName(name)).toBe(file));

  it('sends the bytes as the raw body with the wanted name, and answers the path', async () => {
    stub.answer('save_share_png', { ok: '/home/u/Pictures/Sarnavel/qev-still-water.png' });
    const path = await saveShareImage(new Blob([new Uint8Array([0x89, 0x50])]), 'Still Water');
    expect(path).toBe('/home/u/Pictures/Sarnavel/qev-still-water.png');
    const [call] = stub.callsOf('save_share_png');
    expect(Array.from(call.args as Uint8Array)).toEqual([0x89, 0x50]);
    expect(call.headers).toEqual({ 'x-file-name': 'qev-still-water' });
  });

  it("fails with the saver's line", async () => {
    stub.answer('save_share_png', { error: 'Not a valid card image' });
    await expect(saveShareImage(new Blob(['x']), 'B')).rejects.toThrow('Not a valid card image');
  });
});
