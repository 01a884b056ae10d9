// The app tour as data and plain functions: the ten steps, where the
// spotlight and the speech bubble go, how fast the text types and how each
// letter sounds. The overlay in guide.tsx only wires these to the page.
import type { SectionId } from '../shell/nav/sections';

export { GUIDE_PENDING_PREFIX } from './device';

export const GUIDE_NAME = 'Sarnavel AI';
export const GUIDE_BABBLE_KEY = 'qev-guide-babble';
export const GUIDE_VOLUME_KEY = 'qev-guide-volume';
export const DEFAULT_VOLUME = 0.5;

/** Where the desk's parts are found; the tour only reads these. */
export const GUIDE_TARGETS = {
  nav: '.dock',
  botSwitch: '.live-desk__bar',
  signalStage: '.signal-card',
  ssidPill: '.ssid-pill',
  ssidDialog: '.ssid-modal',
  botSide: '.bot-desk__side',
  studio: '[data-guide="nav-studio"]',
  learn: '[data-guide="nav-strategies"]',
  bell: '.notify-bell',
} as const;

/** The broker's web site as the how-to names it. */
export const BROKER_SITE_NAME = 'pocketoption.com';

export interface TourStep {
  id: string;
  section?: SectionId;
  target?: string;
  title: string;
  text: string;
  /** Extra content shown once the text is typed. */
  extra?: 'ssid-howto';
  action?: { label: string; click: string };
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    id: 'hello',
    title: 'Hey, welcome!',
    text: "I'm your Sarnavel AI. Give me two minutes and I'll show you how everything works, from your first signal to letting the bots trade for you. You can skip anytime.",
  },
  {
    id: 'nav',
    target: GUIDE_TARGETS.nav,
    title: 'Your menu',
    text: 'Everything lives in this menu on the left. Live desk has the bots, Treasury manages your money, Studio builds your own bots, and Chat is where the community hangs out.',
  },
  {
    id: 'bots',
    section: 'bots',
    target: GUIDE_TARGETS.botSwitch,
    title: 'Meet the three bots',
    text: 'VOREL, TANIS and QOR watch the market all day. Each has its own timing. Click a bot, or press 1, 2 or 3, to see its signals. All three are free to watch.',
  },
  {
    id: 'signal',
    section: 'bots',
    target: GUIDE_TARGETS.signalStage,
    title: 'Reading a signal',
    text: "When a bot finds a trade, this card lights up with the pair, the direction (up or down) and how long the trade lasts. Below it, Today shows the bot's results and History shows every past trade.",
  },
  {
    id: 'ssid',
    section: 'bots',
    target: GUIDE_TARGETS.ssidPill,
    title: 'Link Pocket Option',
    text: "To place trades for you, the app needs your Pocket Option SSID. It's a login key from your browser. Here's exactly where to find it:",
    extra: 'ssid-howto',
    action: { label: 'Open Connect SSID', click: GUIDE_TARGETS.ssidPill },
  },
  {
    id: 'autotrade',
    section: 'bots',
    target: GUIDE_TARGETS.botSide,
    title: 'Autotrade',
    text: "Switch Autotrade on and this bot's signals are placed for you. Base stake is the size of the first trade. Saving makes the next trade bigger after a loss to win it back, which also risks more. Always start on Demo.",
  },
  {
    id: 'studio',
    section: 'studio',
    target: GUIDE_TARGETS.studio,
    title: 'Studio, build your own bot',
    text: 'In Studio you build a bot from simple rules, backtest it on past candles to see how it would have done, and put it live when you like it.',
  },
  {
    id: 'learn',
    target: GUIDE_TARGETS.learn,
    title: 'Learn and talk',
    text: 'Learn explains popular OTC setups step by step and how to read candles, and Chat is where you can ask other traders anything.',
  },
  {
    id: 'bell',
    target: GUIDE_TARGETS.bell,
    title: 'Notifications',
    text: 'The bell keeps a log of every signal and trade, so you never lose track of what happened.',
  },
  {
    id: 'done',
    section: 'bots',
    title: "You're ready",
    text: "That's it! Start on Demo, watch a few signals, then try Autotrade on one bot. Trading can lose money, so only use what you can afford. You can replay me anytime from Profile.",
  },
];

/** The "ssid" step's how-to: each line as plain and strong runs, in order. */
export const SSID_HOWTO: readonly (readonly [string, string][])[] = [
  [
    ['Open ', BROKER_SITE_NAME],
    [' in Chrome and log in.', ''],
  ],
  [
    ['Open the ', 'Demo'],
    [' trading page first. You can add Real later.', ''],
  ],
  [
    ['Press ', 'F12'],
    [', open the ', 'Network'],
    [' tab, then click ', 'WS'],
    ['.', ''],
  ],
  [
    ['Press ', 'F5'],
    [' to reload, then click the line that starts with ', 'websocket'],
    ['.', ''],
  ],
  [
    ['Open ', 'Messages'],
    [' and find the one starting with ', '42["auth"'],
    ['. Right-click it and choose ', 'Copy message'],
    ['.', ''],
  ],
  [
    ['Back here: ', 'Connect SSID'],
    [' → ', 'Demo'],
    [' → paste → ', 'Save link'],
    ['.', ''],
  ],
];

export const SSID_WARNING =
  'Treat the SSID like a password: never send it to anyone. If it stops working, log in to Pocket Option again and copy a fresh one.';

// ── Placement ──────────────────────────────────────────────────────────────

export const SPOT_PAD = 8;
export const BUBBLE_GAP = 16;
export const BUBBLE_MARGIN = 16;
export const BUBBLE_MAX_WIDTH = 400;
export const DOCKED_MAX_WIDTH = 360;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Page {
  width: number;
  height: number;
}

/** The target's screen rectangle in page units, grown by the pad; null when it is not on screen. */
export function spotlightRect(screen: Rect | null, zoom: number): Rect | null {
  if (!screen || screen.width <= 0 || screen.height <= 0) return null;
  const z = zoom > 0 ? zoom : 1;
  return {
    left: screen.left / z - SPOT_PAD,
    top: screen.top / z - SPOT_PAD,
    width: screen.width / z + 2 * SPOT_PAD,
    height: screen.height / z + 2 * SPOT_PAD,
  };
}

export type BubbleSide = 'right' | 'left' | 'below' | 'above' | 'centre' | 'docked';

export interface BubblePlace {
  side: BubbleSide;
  left: number;
  top: number;
  width: number;
}

const inside = (v: number, size: number, room: number) =>
  Math.max(BUBBLE_MARGIN, Math.min(v, room - size - BUBBLE_MARGIN));

/** Right of the spotlight when it fits, else left, else below, else above; centred without one. */
export function placeBubble(spot: Rect | null, height: number, page: Page): BubblePlace {
  const width = Math.max(0, Math.min(BUBBLE_MAX_WIDTH, page.width - 2 * BUBBLE_MARGIN));
  if (!spot) {
    return {
      side: 'centre',
      width,
      left: Math.max(BUBBLE_MARGIN, (page.width - width) / 2),
      top: Math.max(BUBBLE_MARGIN, (page.height - height) / 2),
    };
  }
  const right = spot.left + spot.width + BUBBLE_GAP;
  if (right + width <= page.width - BUBBLE_MARGIN)
    return { side: 'right', width, left: right, top: inside(spot.top, height, page.height) };
  const left = spot.left - BUBBLE_GAP - width;
  if (left >= BUBBLE_MARGIN) return { side: 'left', width, left, top: inside(spot.top, height, page.height) };
  const below = spot.top + spot.height + BUBBLE_GAP;
  if (below + height <= page.height - BUBBLE_MARGIN)
    return { side: 'below', width, left: inside(spot.left, width, page.width), top: below };
  return {
    side: 'above',
    width,
    left: inside(spot.left, width, page.width),
    top: Math.max(BUBBLE_MARGIN, spot.top - BUBBLE_GAP - height),
  };
}

/** While the session-id dialog is open the bubble sits at the bottom left, out of its way. */
export function dockedBubble(height: number, page: Page): BubblePlace {
  const width = Math.max(0, Math.min(DOCKED_MAX_WIDTH, page.width - 2 * BUBBLE_MARGIN));
  return {
    side: 'docked',
    width,
    left: BUBBLE_MARGIN,
    top: Math.max(BUBBLE_MARGIN, page.height - BUBBLE_MARGIN - height),
  };
}

/** A new measured height counts only when it moved by more than 4 px. */
export const heightChanged = (before: number, after: number) => Math.abs(after - before) > 4;

// ── Typing and voice ───────────────────────────────────────────────────────

/** How long to wait after showing this character before the next one. */
export function typingDelay(shown: string): number {
  if (shown === '.' || shown === '!' || shown === '?') return 260;
  if (shown === ',') return 130;
  if (shown === ':') return 160;
  return 24;
}

export const speaks = (ch: string) => /^[\p{L}\p{N}]$/u.test(ch);

/** The blip's pitch for a letter or digit of this text; `random` is in [0, 1). */
export function letterFrequency(ch: string, text: string, random: number): number {
  const lower = ch.toLowerCase();
  const base = 'aeiouy'.includes(lower) ? 620 : 520;
  const index = lower.charCodeAt(0) - 97;
  const offset = ((index * 7) % 12) - 6;
  const jitter = 1 + (random * 2 - 1) * 0.04;
  const question = text.trimEnd().endsWith('?') ? 1.12 : 1;
  return base * 2 ** (offset / 24) * jitter * question;
}

export const BLIP_SPACING_MS = 52;
export const CHIME = [660, 880, 1320] as const;
export const CHIME_STEP_MS = 90;
export const CHIME_NOTE_MS = 160;

export interface VoiceSettings {
  on: boolean;
  volume: number;
}

export interface SettingsStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
}

export function readVoice(store: SettingsStore): VoiceSettings {
  const on = store.read(GUIDE_BABBLE_KEY) !== '0';
  const raw = store.read(GUIDE_VOLUME_KEY);
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
  const volume = Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : DEFAULT_VOLUME;
  return { on, volume };
}

/** The slider's new volume; crossing 0 switches the voice off or back on. */
export function voiceAfterSlider(before: VoiceSettings, volume: number): VoiceSettings {
  const v = Math.min(1, Math.max(0, volume));
  if (v === 0) return { on: false, volume: 0 };
  if (before.volume === 0) return { on: true, volume: v };
  return { on: before.on, volume: v };
}

/** The mute button: a voice switched on at volume 0 comes back at the default. */
export function voiceAfterMute(before: VoiceSettings): VoiceSettings {
  if (before.on) return { ...before, on: false };
  return { on: true, volume: before.volume > 0 ? before.volume : DEFAULT_VOLUME };
}

export function writeVoice(store: SettingsStore, v: VoiceSettings): void {
  store.write(GUIDE_BABBLE_KEY, v.on ? '1' : '0');
  store.write(GUIDE_VOLUME_KEY, String(v.volume));
}
