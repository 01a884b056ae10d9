// How one room's state follows the hub's sync answers: messages merged by id
// (a pending message gives way to its sent copy), changes applied, profiles
// refreshed and the three cursors moved on. Plain functions, no React.
import { CHAT_LOBBY } from '../../account/hub';

export interface ChatReaction {
  emoji: string;
  count: number;
  me?: boolean;
}

export interface ChatMessage {
  id: number | string;
  uid?: string;
  name?: string;
  text?: string;
  image?: string | null;
  avatar?: string | null;
  createdAt?: number;
  editedAt?: number;
  deleted?: boolean;
  deletedAt?: number;
  reactions?: ChatReaction[];
  reactionsAt?: number;
  replyTo?: number | string | null;
  reply?: { name?: string; text?: string } | null;
  forward?: { fromName?: string; roomName?: string } | null;
  forwardOf?: number | string;
  forwardFromName?: string;
  forwardRoom?: string;
  forwardRoomName?: string;
  isHost?: boolean;
  owner?: boolean;
  pending?: boolean;
  failed?: boolean;
}

export interface ChatRoom {
  id: string;
  name?: string;
  kind?: 'dm' | 'broadcast' | 'group' | string;
  lastAt?: number;
  lastUid?: string;
  lastName?: string;
  lastText?: string;
  memberCount?: number;
  isHost?: boolean;
  invite?: string;
  createdBy?: string;
}

export interface ChatPerson {
  uid: string;
  name?: string;
  avatar?: string | null;
  online?: boolean;
  isHost?: boolean;
  owner?: boolean;
}

export interface HubUser {
  uid: string;
  name?: string;
  owner?: boolean;
  member?: boolean;
}

export interface RoomLite {
  id: string;
  lastAt?: number;
  lastUid?: string;
  lastName?: string;
}

export interface SyncReply {
  you?: HubUser;
  room?: { name?: string; invite?: string; members?: ChatPerson[]; presence?: ChatPerson[] };
  presence?: ChatPerson[];
  rooms?: ChatRoom[];
  roomsLite?: RoomLite[];
  messages?: ChatMessage[];
  mutations?: ChatMessage[];
  now?: number;
  profiles?: Record<string, { name?: string; avatar?: string | null; at?: number }>;
  minId?: number;
}

export interface RoomState {
  messages: ChatMessage[];
  people: ChatPerson[];
  after: number;
  mutAfter: number;
  profAfter: number;
  invite: string | null;
  roomName: string;
}

export interface ChatState extends RoomState {
  you: HubUser | null;
  rooms: ChatRoom[];
}

export const PENDING_MATCH_MS = 30_000;
export const MUTATION_THRESHOLD = 80;
export const PROFILE_THRESHOLD = 60;

export const emptyRoom = (roomName = 'Chat'): RoomState => ({
  messages: [],
  people: [],
  after: 0,
  mutAfter: 0,
  profAfter: 0,
  invite: null,
  roomName,
});

export const isPendingId = (id: ChatMessage['id']) => typeof id === 'string' && id.startsWith('tmp-');
const numericId = (id: ChatMessage['id']) => (typeof id === 'number' ? id : Number(id));
const realId = (id: ChatMessage['id']) => !isPendingId(id) && Number.isFinite(numericId(id));

export const fullRoomName = (room: string, name?: string) => name?.trim() || (room === CHAT_LOBBY ? 'World' : 'Chat');

/** Numeric ids in order, pending entries last in the order they were written. */
export function sortMessages(list: ChatMessage[]): ChatMessage[] {
  return [...list].sort((a, b) => {
    const pa = isPendingId(a.id);
    const pb = isPendingId(b.id);
    if (pa !== pb) return pa ? 1 : -1;
    if (pa) return (a.createdAt ?? 0) - (b.createdAt ?? 0);
    return numericId(a.id) - numericId(b.id) || (a.createdAt ?? 0) - (b.createdAt ?? 0);
  });
}

function normalise(incoming: ChatMessage, old: ChatMessage | undefined): ChatMessage {
  const m: ChatMessage = { ...incoming, pending: false, failed: false };
  if (old) {
    if (!m.image && old.image) m.image = old.image;
    if (!m.avatar && old.avatar) m.avatar = old.avatar;
  }
  return m;
}

/** Merges messages into a list: same ids replaced, a sent copy taking its pending entry's place. */
export function mergeMessages(list: ChatMessage[], incoming: readonly ChatMessage[]): ChatMessage[] {
  let out = [...list];
  for (const m of incoming) {
    if (m.id === undefined || m.id === null) continue;
    const old = out.find((o) => o.id === m.id);
    out = out.filter((o) => o.id !== m.id);
    if (realId(m.id)) {
      const at = m.createdAt ?? 0;
      out = out.filter(
        (o) =>
          !(
            isPendingId(o.id) &&
            o.uid === m.uid &&
            (o.text ?? '') === (m.text ?? '') &&
            Math.abs((o.createdAt ?? 0) - at) <= PENDING_MATCH_MS
          ),
      );
    }
    out.push(normalise(m, old));
  }
  return sortMessages(out);
}

/** Applies changed messages: a deleted one leaves, others replace or join. Answers the latest change time. */
export function applyMutations(list: ChatMessage[], mutations: readonly ChatMessage[]) {
  let out = [...list];
  let latest = 0;
  for (const m of mutations) {
    latest = Math.max(latest, m.editedAt ?? 0, m.deletedAt ?? 0, m.reactionsAt ?? 0);
    const old = out.find((o) => o.id === m.id);
    out = out.filter((o) => o.id !== m.id);
    if (!m.deleted) out.push(normalise(m, old));
  }
  return { messages: sortMessages(out), latest };
}

const sameRooms = (a: ChatRoom[], b: ChatRoom[]) =>
  a.length === b.length &&
  a.every(
    (r, i) =>
      r.id === b[i].id &&
      r.name === b[i].name &&
      r.lastAt === b[i].lastAt &&
      r.lastText === b[i].lastText &&
      r.memberCount === b[i].memberCount,
  );

/** A listed room with the latest activity of its roomsLite entry (the room itself when nothing changes). */
function withActivity(room: ChatRoom, lite: RoomLite | undefined): ChatRoom {
  if (!lite) return room;
  const lastAt = lite.lastAt ?? room.lastAt;
  const lastUid = lite.lastUid ?? room.lastUid;
  const lastName = lite.lastName ?? room.lastName;
  if (lastAt === room.lastAt && lastUid === room.lastUid && lastName === room.lastName) return room;
  return { ...room, lastAt, lastUid, lastName };
}

const sameYou = (a: HubUser | null, b: HubUser) =>
  !!a && a.uid === b.uid && a.name === b.name && !!a.owner === !!b.owner && !!a.member === !!b.member;

/** The state after one sync answer of the shown room. */
export function applySync(state: ChatState, room: string, reply: SyncReply, full: boolean): ChatState {
  const next: ChatState = { ...state };
  if (reply.you && !sameYou(state.you, reply.you)) next.you = reply.you;

  const lite = new Map((reply.roomsLite ?? []).map((r) => [r.id, r]));
  if (Array.isArray(reply.rooms)) {
    const rooms = reply.rooms.map((r) => withActivity(r, lite.get(r.id)));
    if (full || !sameRooms(state.rooms, rooms)) next.rooms = rooms;
  }
  // The rooms' activity follows roomsLite also when no room list came with it.
  if (lite.size && next.rooms.some((r) => withActivity(r, lite.get(r.id)) !== r)) {
    next.rooms = next.rooms.map((r) => withActivity(r, lite.get(r.id)));
  }
  if (full) {
    next.roomName = fullRoomName(room, reply.room?.name);
    next.invite = reply.room?.invite || null;
    const members = reply.room?.members ?? [];
    const presence = reply.presence ?? [];
    next.people = members.length ? members : presence.length ? presence : (reply.room?.presence ?? []);
  }

  const incoming = Array.isArray(reply.messages) ? reply.messages : [];
  if (state.after === 0) {
    next.messages = mergeMessages(
      state.messages.filter((m) => isPendingId(m.id)),
      incoming.filter((m) => !m.deleted),
    );
  } else if (incoming.length) {
    next.messages = mergeMessages(state.messages, incoming);
  }
  for (const m of incoming) if (realId(m.id)) next.after = Math.max(next.after, numericId(m.id));

  const mutations = Array.isArray(reply.mutations) ? reply.mutations : [];
  if (mutations.length) {
    const applied = applyMutations(next.messages, mutations);
    next.messages = applied.messages;
    next.mutAfter = Math.max(next.mutAfter, applied.latest);
  }
  const now = typeof reply.now === 'number' && reply.now > 0 ? reply.now : null;
  if (now !== null && mutations.length < MUTATION_THRESHOLD) next.mutAfter = Math.max(next.mutAfter, now);
  else if (next.mutAfter === 0) {
    next.mutAfter = Math.max(1, ...next.messages.map((m) => m.createdAt ?? 0));
  }

  const profiles = reply.profiles && typeof reply.profiles === 'object' ? Object.entries(reply.profiles) : [];
  if (profiles.length) {
    const map = new Map(profiles);
    const refresh = <T extends { uid?: string; name?: string; avatar?: string | null }>(x: T): T => {
      const p = x.uid ? map.get(x.uid) : undefined;
      return p ? { ...x, name: p.name ?? x.name, avatar: p.avatar || null } : x;
    };
    next.messages = next.messages.map(refresh);
    next.people = next.people.map(refresh);
    for (const [, p] of profiles) next.profAfter = Math.max(next.profAfter, p.at ?? 0);
  }
  if (now !== null && profiles.length < PROFILE_THRESHOLD) next.profAfter = Math.max(next.profAfter, now);

  if (typeof reply.minId === 'number') {
    const min = reply.minId;
    next.messages = next.messages.filter(
      (m) => !realId(m.id) || (min > 0 && !(numericId(m.id) > 0 && numericId(m.id) < min)),
    );
  }
  return next;
}

/** A pending copy of what the user sends, shown until the hub answers. */
export function pendingMessage(o: {
  now: number;
  uid: string;
  name: string;
  avatar: string | null;
  text: string;
  image: string | null;
  replyTo?: ChatMessage | null;
}): ChatMessage {
  return {
    id: `tmp-${o.now}`,
    uid: o.uid,
    name: o.name,
    avatar: o.avatar,
    text: o.text,
    image: o.image,
    createdAt: o.now,
    pending: true,
    ...(o.replyTo
      ? { replyTo: o.replyTo.id, reply: { name: o.replyTo.name, text: (o.replyTo.text ?? '').slice(0, 120) } }
      : {}),
  };
}

/** The user's own messages and presence with a new name and avatar (the state itself when nothing changes). */
export function withOwnProfile<S extends RoomState>(state: S, uid: string, name: string, avatar: string | null): S {
  let changed = false;
  const fix = <T extends { uid?: string; name?: string; avatar?: string | null }>(item: T): T => {
    if (item.uid !== uid || (item.name === name && (item.avatar ?? null) === avatar)) return item;
    changed = true;
    return { ...item, name, avatar };
  };
  const messages = state.messages.map(fix);
  const people = state.people.map(fix);
  return changed ? { ...state, messages, people } : state;
}
