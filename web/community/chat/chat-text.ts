// Chat's text rules: emote codes, the display-only word filter, the error
// lines, and which image and avatar addresses the page may show.
import { HubError } from '../../account/hub-client';

export const EMOTES: Readonly<Record<string, string>> = {
  fire: '🔥',
  lol: '😂',
  win: '✅',
  loss: '❌',
  up: '📈',
  down: '📉',
  rocket: '🚀',
  gem: '💎',
  crown: '👑',
  heart: '❤️',
  clap: '👏',
  think: '🤔',
};

export const QUICK_REACTIONS = ['👍', '🔥', '😂'] as const;

/** Every known code between colons becomes its emoji; unknown codes stay as typed. */
export function replaceEmotes(text: string): string {
  return text.replace(/:([A-Za-z0-9_+-]+):/g, (whole, code: string) => EMOTES[code.toLowerCase()] ?? whole);
}

// Kept in lower case; matched in both passes of the filter.
const FILTERED_WORDS = [
  'nigger',
  'faggot',
  'retard',
  'kike',
  'spic',
  'chink',
  'tranny',
  'cunt',
  'whore',
  'rapist',
  'kys',
  'killyourself',
  'terrorist',
];

const stars = (n: number) => '*'.repeat(Math.max(3, n));
const spaced = FILTERED_WORDS.map(
  (w) =>
    new RegExp(
      Array.from(w)
        .map((c) => c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
        .join('[^a-z0-9]*'),
      'gi',
    ),
);
const FOLD: Record<string, string> = {
  '@': 'a',
  '4': 'a',
  '1': 'i',
  '!': 'i',
  '|': 'i',
  '3': 'e',
  '0': 'o',
  $: 's',
  '5': 's',
};

/** Masks the listed words for display; what is sent stays unfiltered. */
export function filterChatWords(text: string): string {
  let out = text;
  for (const re of spaced) out = out.replace(re, (m) => stars(m.length));
  return out
    .split(/(\s+)/)
    .map((piece) => {
      if (!piece || /^\s+$/.test(piece)) return piece;
      const folded = Array.from(piece.toLowerCase())
        .map((c) => FOLD[c] ?? c)
        .join('')
        .replace(/[^a-z0-9]/g, '');
      return FILTERED_WORDS.some((w) => folded.includes(w)) ? stars(piece.length) : piece;
    })
    .join('');
}

const ERROR_TEXTS: Record<string, string> = {
  sign_in: 'Sign in to chat.',
  auth_required: 'Sign in to chat.',
  hub_unreachable: 'Chat is not available yet. Try again in a moment.',
  not_found: 'Chat is not available yet. Try again in a moment.',
  method_not_allowed: 'Chat is not available yet. Try again in a moment.',
  slow_down: 'Wait a second, then send again.',
  name_short: 'Give the chat a longer name.',
  room_limit: 'You already created the maximum number of private chats.',
  bad_code: 'That code did not match a chat. Ask your friend for the code again.',
  private: 'This chat is private. Join it with an invite code.',
  room_gone: 'This chat was deleted by the host.',
  forbidden: 'Only the host or owner can do that.',
  owner_only: 'Only the Sarnavel owner can post in Updates.',
  banned: 'You were removed from this chat.',
  timeout: 'You are timed out in this chat.',
  empty: 'Write a message first.',
  missing: 'That chat was not found.',
  busy: 'Chat is busy. Try again.',
  image_too_large: 'Image is too large. Try a smaller photo.',
  bad_image: 'Could not attach that image.',
  bad_request: 'Could not open that chat.',
};

/** The code of a failure: the hub's code, else the error's message. */
export function chatErrorCode(e: unknown): string | null {
  if (e instanceof HubError) return e.code;
  if (e instanceof Error) return e.message;
  return null;
}

/** The one line a failure shows. */
export function chatErrorText(e: unknown): string {
  const key = e instanceof HubError ? e.message || e.code : e instanceof Error ? e.message : null;
  if (key === null) return ERROR_TEXTS.hub_unreachable;
  const code = e instanceof HubError ? e.code : key;
  if (ERROR_TEXTS[code]) return ERROR_TEXTS[code];
  if (ERROR_TEXTS[key]) return ERROR_TEXTS[key];
  if (/\s/.test(key)) return key;
  return 'Could not do that right now. Try again.';
}

/** The failures after which the shown room is left for World. */
export const leavesRoom = (e: unknown) => ['room_gone', 'private', 'banned'].includes(chatErrorCode(e) ?? '');

export interface ImageHosts {
  site: string;
  api: string;
}

const hostOf = (base: string) => {
  try {
    return new URL(base).host;
  } catch {
    return '';
  }
};

/**
 * Whether an image or avatar address may be shown: blob URLs, data URLs of
 * JPEG, PNG, WebP and GIF pictures (no SVG, which is a document of its own),
 * and https on the site or API host; nothing else.
 */
export function shownImageKind(url: string | null | undefined, hosts: ImageHosts): 'blob' | 'data' | 'https' | null {
  const u = (url ?? '').trim();
  if (!u) return null;
  if (u.startsWith('blob:')) return 'blob';
  if (/^data:/i.test(u)) return /^data:image\/(?:jpeg|png|webp|gif)[;,]/i.test(u) ? 'data' : null;
  let parsed: URL;
  try {
    parsed = new URL(u);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'https:' || parsed.username || parsed.password) return null;
  const allowed = [hostOf(hosts.site), hostOf(hosts.api)].filter(Boolean);
  return allowed.includes(parsed.host) ? 'https' : null;
}

/** An upload's answer is taken only as https on the site host under /chat-img/ in the service's file form. */
export function acceptedUploadUrl(url: unknown, siteBase: string): string | null {
  if (typeof url !== 'string') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'https:' || parsed.username || parsed.password || parsed.search || parsed.hash) return null;
  if (!hostOf(siteBase) || parsed.host !== hostOf(siteBase)) return null;
  return /^\/chat-img\/[A-Za-z0-9]{10,128}\/\d{8}-[0-9a-f]{32}\.jpg$/.test(parsed.pathname) ? parsed.href : null;
}

/** The avatar letter's hue: hash × 31 + code, unsigned 32-bit, mod 360. */
export function avatarHue(key: string): number {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) >>> 0;
  return h % 360;
}
