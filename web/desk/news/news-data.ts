// The news cards' contents and the rules for which update entries to show.
import { readItem, writeItem } from '../../shell/storage';

export const CASHBACK_KEY = 'qev-news-cashback-1';
export const UPDATE_KEY_PREFIX = 'qev-news-update-';
export const MAX_ENTRIES = 5;

export type NewsArt = 'chain' | 'crown' | 'chat' | 'share-posters';

export interface UpdateNewsEntry {
  version: string;
  dim: string;
  bright: string;
  lede: string;
  points: string[];
  art: NewsArt;
  cta?: { label: string; section?: string; action?: 'feedback' };
  afterClose?: 'feedback';
}

export const UPDATE_NEWS: readonly UpdateNewsEntry[] = [
  {
    version: '4.0.63',
    dim: 'Your chain,',
    bright: 'held tight.',
    art: 'chain',
    cta: { label: 'Open house bots', section: 'bots' },
    lede: 'Autotrade finishes every chain it starts, right to a win or the last step. A shaky connection no longer throws it off.',
    points: [
      'Saving steps go in on time, even when Pocket Option settles late',
      'A short SSID or internet drop pauses Autotrade, it no longer switches off',
      'Back after a long drop? The next new Entry starts fresh, never at a Saving stake',
      'Missed several updates? They now show together in one card',
    ],
  },
  {
    version: '4.0.62',
    dim: 'Your candles,',
    bright: 'your call.',
    art: 'crown',
    cta: { label: 'Open Studio', section: 'studio' },
    lede: 'Build a Studio bot that watches the last candles and trades the way you pick.',
    points: [
      'Candle colours: green, red or any, up to 8 candles',
      'Big or small candles, and CALL or PUT for each pattern',
      'Add RSI or other filters if you want',
      'Bot messages now show up top, next to your account',
    ],
  },
  {
    version: '4.0.61',
    dim: 'Faster tests,',
    bright: 'clearer chat.',
    art: 'crown',
    lede: 'Backtests finish on every chart, and chat messages keep their lines and paragraphs.',
    points: [
      'Backtests are ready fast on every timeframe',
      'A failed backtest tells you why',
      'Chat keeps line breaks, paragraphs and tables',
      'Longer chat messages, up to 4000 characters',
    ],
  },
  {
    version: '4.0.60',
    dim: 'Bet your way,',
    bright: 'win your way.',
    art: 'crown',
    lede: 'Studio bots now have money strategies. Pick how much the bot bets on each trade, and see it in the backtest.',
    points: [
      'Anti-martingale, positive progression and compounding',
      'Backtest shows your plan next to a flat stake',
      'Cleaner bot desk with your Pocket Option account on top',
      'Update notices show up reliably',
    ],
  },
  {
    version: '4.0.59',
    dim: 'Sharper bots,',
    bright: 'faster QOR.',
    art: 'crown',
    lede: 'QOR now trades 10 minute setups, so entries come more often. History and prices got cleaner too.',
    points: [
      'QOR: 10 minute trades with the trend',
      'All house bots skip sharp falls and late entries',
      'Prices show every decimal',
      'History shows the whole day, not just the last trades',
    ],
  },
  {
    version: '4.0.57',
    dim: 'Your voice,',
    bright: 'heard.',
    art: 'chat',
    cta: { label: 'Give feedback', action: 'feedback' },
    afterClose: 'feedback',
    lede: 'Tell us how Sarnavel works for you. It takes 30 seconds, and we read every word.',
    points: [
      'A few quick questions, plus room for anything else',
      'Add screenshots of wins, losses or anything interesting',
      'Feedback lives in Profile: write again any time',
      'Cashback UIDs now confirm in seconds',
    ],
  },
  {
    version: '4.0.56',
    dim: 'Light mode,',
    bright: 'fixed.',
    art: 'share-posters',
    cta: { label: 'Pick a theme', section: 'profile' },
    lede: 'White themes look clean again, and Autotrade follows the bot\u2019s chain more safely.',
    points: [
      'Light mode glass is clear: no more grey cards',
      'A bot win always ends your Saving chain, so the next Entry is never placed as S1',
      'Studio: a backtest result stays on the bot you ran it for',
    ],
  },
  {
    version: '4.0.54',
    dim: 'New themes,',
    bright: 'real glass.',
    art: 'share-posters',
    cta: { label: 'Pick a theme', section: 'profile' },
    lede: 'Two new photo themes, glass that bends what is behind it, and more cards to share your wins.',
    points: [
      'Jet and Panther themes, sharp in 4K by day and night',
      'Panels are now real liquid glass with a clean, bent edge',
      '6 new share cards, some animated: save them as a video clip',
      'Hover hints match the app now, no more plain Windows boxes',
    ],
  },
  {
    version: '4.0.52',
    dim: 'House bots are',
    bright: 'back online.',
    art: 'crown',
    cta: { label: 'Open house bots', section: 'bots' },
    lede: 'VOREL, TANIS and QOR are live again. Backtests run fast, chat feels smooth, and a lot of small things got better.',
    points: [
      'Backtests no longer get stuck. Cancel any time',
      'Chat opens at the newest message and updates live',
      'Studio: duplicate a bot, 10m and 15m expiry, a cleaner live desk',
      'Plus: sign out your other device with an email code, daily P/L on Home',
    ],
  },
  {
    version: '4.0.48',
    dim: 'Chat got',
    bright: 'a glow-up.',
    art: 'chat',
    cta: { label: 'Open Chat', section: 'chat' },
    lede: 'See new messages from anywhere in the app, open photos full screen and send pictures that stay sharp.',
    points: [
      'A red bubble on the Chat icon counts your new messages',
      'Click any photo to open it full screen',
      'Photos you send now keep their full quality',
      'The right-click menu always fits on screen',
    ],
  },
  {
    version: '4.0.47',
    dim: 'Turn your bot',
    bright: 'into a poster.',
    art: 'share-posters',
    cta: { label: 'Make my card', section: 'studio' },
    lede: 'Share cards are here. Make a black-and-white poster from any backtest, post it to the community gallery or share it anywhere.',
    points: [
      'In Studio, run a backtest on your bot and tap Share',
      'Pick a picture or drop your own photo, then write your line',
      'Post it to the gallery, or save it for Instagram and TikTok',
      'See everyone\u2019s cards in Studio \u2192 Cards',
    ],
  },
];

/** Compares versions part by part as numbers; a part that is not a number, or is missing, counts 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number(pa[i] ?? 0) || 0;
    const y = Number(pb[i] ?? 0) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** A read that fails counts as seen. */
export function seen(key: string): boolean {
  try {
    if (typeof localStorage === 'undefined') return true;
    localStorage.getItem(key);
  } catch {
    return true;
  }
  return readItem(key) === '1';
}

export const markSeen = (key: string) => void writeItem(key, '1');

/** The entries for this version: not newer than it, newer than the newest seen, newest first, at most 5. */
export function updateEntries(
  version: string | null,
  isSeen: (key: string) => boolean = seen,
  table: readonly UpdateNewsEntry[] = UPDATE_NEWS,
): UpdateNewsEntry[] {
  if (!version) return [];
  const eligible = table
    .filter((e) => compareVersions(e.version, version) <= 0)
    .sort((a, b) => compareVersions(b.version, a.version));
  const newestSeen = eligible.find((e) => isSeen(UPDATE_KEY_PREFIX + e.version));
  const fresh = newestSeen ? eligible.filter((e) => compareVersions(e.version, newestSeen.version) > 0) : eligible;
  return fresh.slice(0, MAX_ENTRIES);
}

/** The sample equity curve of a poster: 60 points from a linear congruential sequence. */
export function sampleEquity(seed: number): number[] {
  let r = seed;
  let acc = 0;
  const out: number[] = [];
  for (let i = 0; i < 60; i++) {
    r = (r * 9301 + 49297) % 233280;
    acc += (r / 233280 - 0.38) * 6;
    out.push(Math.round(acc * 100) / 100);
  }
  return out;
}
