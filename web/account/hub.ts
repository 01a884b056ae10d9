// The pages' one road to the maker's hub, and the hub's chat operations.
import { serviceSettings } from '../shell/bridge';
import { readItem, removeItem, writeItem } from '../shell/storage';
import { currentCloudUser } from './cloud';
import { createHubClient, HubError, type HubResult } from './hub-client';

export { HubError, HUB_BASE_KEY } from './hub-client';
export type { HubRequestOptions, HubResult } from './hub-client';

const settings = serviceSettings();
const apiBase = settings?.api ?? 'https://api.sarnavel.com';
const siteBase = settings?.site ?? 'https://sarnavel.com';

/** The API host's "/hub", then the site's "/api/hub". */
export const hubBases: readonly [string, string] = [`${apiBase}/hub`, `${siteBase}/api/hub`];

const client = createHubClient({
  bases: hubBases,
  fetch: (input, init) => fetch(input, init),
  store: { read: readItem, write: (k, v) => void writeItem(k, v), remove: removeItem },
  now: () => Date.now(),
  user: currentCloudUser,
});

export const getHubToken = client.getHubToken;
export const hubRequest = client.hubRequest;

// ── Chat ───────────────────────────────────────────────────────────────────

export const CHAT_LOBBY = 'lobby';
export const CHAT_UPDATES = 'updates';
export const chatTextMax = 4_000;
export const chatPollMs = 2_000;

export const isBuiltinRoom = (room: string) => room === CHAT_LOBBY || room === CHAT_UPDATES;

export function roomDisplayName(room: string, name?: string | null): string {
  if (room === CHAT_LOBBY) return 'World';
  if (room === CHAT_UPDATES) return 'Updates';
  const trimmed = (name ?? '').trim();
  return trimmed || 'Chat';
}

/** Leaves out empty optional values. */
function compact(body: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(body).filter(([, v]) => v !== undefined && v !== null && v !== ''));
}

export interface SyncOptions {
  after?: number;
  mutAfter?: number;
  name?: string;
  profAfter?: number;
  light?: boolean;
}

export async function syncRoom(room: string, o: SyncOptions = {}) {
  const q = new URLSearchParams({
    room,
    after: String(o.after ?? 0),
    mutAfter: String(o.mutAfter ?? 0),
    name: o.name || 'Trader',
  });
  if (o.profAfter !== undefined) q.set('profAfter', String(o.profAfter));
  if (o.light) q.set('light', '1');
  return (await hubRequest('GET', `/sync?${q.toString()}`)).data;
}

const cut = (text: string) => text.trim().slice(0, chatTextMax);

export async function sendChatMessage(m: {
  room: string;
  text: string;
  name?: string;
  avatar?: string | null;
  replyTo?: string | null;
  image?: string | null;
}) {
  const text = cut(m.text ?? '');
  const image = (m.image ?? '').trim();
  if (!text && !image) throw new HubError(400, 'empty');
  const body = compact({ room: m.room, text, name: m.name, avatar: m.avatar, replyTo: m.replyTo, image });
  return (await hubRequest('POST', '/messages', body)).data.message;
}

export const editChatMessage = async (id: string, text: string) =>
  (await hubRequest('POST', '/messages/edit', compact({ id, text: cut(text) }))).data.message;
export const deleteChatMessage = async (id: string) =>
  (await hubRequest('POST', '/messages/delete', { id })).data.message;
export const reactToMessage = async (id: string, emoji: string) =>
  (await hubRequest('POST', '/messages/react', { id, emoji })).data.message;
export async function forwardChatMessage(id: string, toRoom: string, name?: string): Promise<void> {
  await hubRequest('POST', '/messages/forward', compact({ id, toRoom, name }));
}
export const createChatRoom = (name: string, nameHost?: string, avatar?: string | null): Promise<HubResult> =>
  hubRequest('POST', '/rooms', compact({ name, nameHost, avatar }));
export const joinChatRoom = (code: string, name?: string): Promise<HubResult> =>
  hubRequest('POST', '/join', compact({ code, name }));
export const leaveChatRoom = (room: string): Promise<HubResult> => hubRequest('POST', '/leave', { room });
export const openDirectChat = (targetUid: string, targetName?: string, name?: string, avatar?: string | null) =>
  hubRequest('POST', '/dm', compact({ targetUid, targetName, name, avatar }));

let lastProfileKey: string | null = null;

/** Tells the hub the chat name and avatar; sends only on a change (or when forced), swallows failures. */
export async function pushChatProfile(name: string, avatar?: string | null, force = false): Promise<void> {
  const key = `${name}|${avatar ?? ''}`;
  if (!force && key === lastProfileKey) return;
  lastProfileKey = key;
  try {
    await hubRequest('POST', '/profile', { name, avatar: avatar || null });
  } catch {
    if (lastProfileKey === key) lastProfileKey = null;
  }
}
