import { describe, expect, it } from 'vitest';
import {
  dockedBubble,
  letterFrequency,
  placeBubble,
  readVoice,
  speaks,
  spotlightRect,
  typingDelay,
  voiceAfterMute,
  voiceAfterSlider,
  type Rect,
} from './guide-steps';

const H = 200; // the bubble's measured height in every placement case

// Screen rectangles of the desk's parts as they sit in windows of these sizes.
const nav = (h: number): Rect => ({ left: 8, top: 56, width: 56, height: h - 100 });
const pill: Rect = { left: 1100, top: 70, width: 150, height: 30 };
const botBar: Rect = { left: 80, top: 60, width: 1180, height: 40 };
const card: Rect = { left: 80, top: 110, width: 900, height: 500 };
const lowNav: Rect = { left: 8, top: 700, width: 56, height: 90 };
const hiddenBell: Rect = { left: 0, top: 0, width: 0, height: 0 };

describe('the tour bubble beside its spotlight', () => {
  it.each([
    // viewport, zoom, target, side, left, top, width
    ['1280×800 side menu', 1280, 800, 1, nav(800), 'right', 88, 48, 400],
    ['480×700 side menu', 480, 700, 1, nav(700), 'above', 16, 16, 400],
    ['1280×800 session-id pill', 1280, 800, 1, pill, 'left', 676, 62, 400],
    ['1280×800 bot switch', 1280, 800, 1, botBar, 'below', 72, 124, 400],
    ['1024×640 signal stage', 1024, 640, 1, card, 'above', 72, 16, 400],
    [
      '1280×800 at 150 % side menu',
      1280,
      800,
      1.5,
      { left: 12, top: 84, width: 84, height: 600 },
      'right',
      88,
      48,
      400,
    ],
    ['1280×800 low target keeps inside', 1280, 800, 1, lowNav, 'right', 88, 584, 400],
    ['1280×800 no target', 1280, 800, 1, null, 'centre', 440, 300, 400],
    ['1280×800 hidden bell', 1280, 800, 1, hiddenBell, 'centre', 440, 300, 400],
    ['360×500 no target', 360, 500, 1, null, 'centre', 16, 150, 328],
  ] as const)('%s', (_name, w, h, zoom, target, side, left, top, width) => {
    const spot = spotlightRect(target, zoom);
    const place = placeBubble(spot, H, { width: w / zoom, height: h / zoom });
    expect(place).toEqual({ side, left, top, width });
    // Never closer than 16 px to the page's top and left.
    expect(place.left).toBeGreaterThanOrEqual(16);
    expect(place.top).toBeGreaterThanOrEqual(16);
  });

  it('grows the target by 8 px in page units and shows none for a target of zero size', () => {
    expect(spotlightRect({ left: 300, top: 150, width: 150, height: 60 }, 1.5)).toEqual({
      left: 192,
      top: 92,
      width: 116,
      height: 56,
    });
    expect(spotlightRect({ left: 5, top: 5, width: 40, height: 0 }, 1)).toBeNull();
    expect(spotlightRect(null, 1)).toBeNull();
  });

  it('docks at the bottom left, at most 360 px wide, while the session-id dialog is open', () => {
    expect(dockedBubble(300, { width: 1280, height: 800 })).toEqual({ side: 'docked', left: 16, top: 484, width: 360 });
    expect(dockedBubble(300, { width: 300, height: 800 }).width).toBe(268);
  });
});

describe('typing and voice', () => {
  it('pauses longer after sentence marks', () => {
    expect(['.', '!', '?', ',', ':', 'a', ' ', '7'].map(typingDelay)).toEqual([260, 260, 260, 130, 160, 24, 24, 24]);
  });

  it('speaks letters and digits only', () => {
    expect(['a', 'Z', '7', 'é', ' ', '.', '?', "'"].map(speaks)).toEqual([
      true,
      true,
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
  });

  it.each([
    ['a', 'hello.', 0.5, 620 * 2 ** (-6 / 24)],
    ['b', 'hello.', 0.5, 520 * 2 ** (1 / 24)],
    ['B', 'hello.', 0.5, 520 * 2 ** (1 / 24)],
    // A digit's index is negative and the remainder keeps its sign: (-44 × 7) rem 12 = -8.
    ['5', 'hello.', 0.5, 520 * 2 ** (-14 / 24)],
    ['a', 'hello.', 0, 620 * 2 ** (-6 / 24) * 0.96],
    ['a', 'hello.', 1, 620 * 2 ** (-6 / 24) * 1.04],
    ['a', 'ready?', 0.5, 620 * 2 ** (-6 / 24) * 1.12],
  ])('%s in %j with random %d', (ch, text, random, hz) => {
    expect(letterFrequency(ch, text, random)).toBeCloseTo(hz, 6);
  });

  it('reads the stored voice, clamping the volume and falling back to the defaults', () => {
    const store = (babble: string | null, volume: string | null) => ({
      read: (k: string) => (k === 'qev-guide-babble' ? babble : k === 'qev-guide-volume' ? volume : null),
      write: () => {},
    });
    expect(readVoice(store(null, null))).toEqual({ on: true, volume: 0.5 });
    expect(readVoice(store('0', '0.3'))).toEqual({ on: false, volume: 0.3 });
    expect(readVoice(store('1', '1.7'))).toEqual({ on: true, volume: 1 });
    expect(readVoice(store('1', '-2'))).toEqual({ on: true, volume: 0 });
    expect(readVoice(store('1', 'loud'))).toEqual({ on: true, volume: 0.5 });
  });

  it('switches the voice off at volume 0 and on again when the slider moves up', () => {
    const off = voiceAfterSlider({ on: true, volume: 0.4 }, 0);
    expect(off).toEqual({ on: false, volume: 0 });
    expect(voiceAfterSlider(off, 0.2)).toEqual({ on: true, volume: 0.2 });
    // Muted by the button, moving the slider keeps it muted.
    expect(voiceAfterSlider({ on: false, volume: 0.4 }, 0.6)).toEqual({ on: false, volume: 0.6 });
    expect(voiceAfterMute({ on: true, volume: 0.4 })).toEqual({ on: false, volume: 0.4 });
    expect(voiceAfterMute({ on: false, volume: 0 })).toEqual({ on: true, volume: 0.5 });
  });
});
