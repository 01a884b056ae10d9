// The dock's unread count while the Chat section is closed: seen marks per
// user in local storage, one World check at a time, and the rooms with news.
import { CHAT_LOBBY } from '../../account/hub';
import type { ChatMessage, ChatRoom, RoomLite, SyncReply } from './chat-sync';

export const BADGE_POLL_MS = 15_000;
export const seenKey = (uid: string) => `qev-chat-seen-${uid}`;

export interface SeenMarks {
  worldId: number;
  since: number;
  rooms: Record<string, number>;
}

export interface UnreadStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
}

type Activity = Pick<ChatRoom, 'id' | 'lastAt' | 'lastUid' | 'lastName'>;

export function createUnreadTracker(store: UnreadStore, now: () => number) {
  let uid: string | null = null;
  let name = '';
  let marks: SeenMarks | null = null;
  let worldUnread = 0;
  let activity = new Map<string, Activity>();
  let count = 0;
  let news = new Set<string>();
  const listeners = new Set<() => void>();

  function load(forUid: string): SeenMarks | null {
    try {
      const raw = store.read(seenKey(forUid));
      const v = raw ? (JSON.parse(raw) as Partial<SeenMarks>) : null;
      if (!v || typeof v !== 'object') return null;
      return {
        worldId: Number(v.worldId) || 0,
        since: Number(v.since) || 0,
        rooms: v.rooms && typeof v.rooms === 'object' ? { ...v.rooms } : {},
      };
    } catch {
      return null;
    }
  }
  function save() {
    if (!uid || !marks) return;
    try {
      store.write(seenKey(uid), JSON.stringify(marks));
    } catch {
      /* a failed write is ignored */
    }
  }

  function recount() {
    const set = new Set<string>();
    if (uid && marks) {
      for (const r of activity.values()) {
        const seen = marks.rooms[r.id] ?? marks.since;
        const other = r.lastUid ? r.lastUid !== uid : !!r.lastName && r.lastName !== name;
        if ((r.lastAt ?? 0) > seen && other) set.add(r.id);
      }
      if (worldUnread > 0) set.add(CHAT_LOBBY);
    }
    const nextCount = uid && marks ? worldUnread + [...set].filter((id) => id !== CHAT_LOBBY).length : 0;
    const changed = nextCount !== count || set.size !== news.size || [...set].some((id) => !news.has(id));
    count = nextCount;
    if (changed) {
      news = set;
      for (const l of listeners) l();
    }
  }

  return {
    setUser(nextUid: string | null, nextName = '') {
      name = nextName;
      if (nextUid === uid) return;
      uid = nextUid;
      marks = uid ? load(uid) : null;
      worldUnread = 0;
      activity = new Map();
      recount();
    },
    /** Where the next World check starts. */
    worldAfter: () => marks?.worldId ?? 0,
    /** Takes one badge check's answer of World. */
    takeCheck(reply: SyncReply) {
      if (!uid) return;
      const list = reply.roomsLite?.length ? reply.roomsLite : (reply.rooms ?? []);
      activity = new Map(list.map((r) => [r.id, r]));
      const world = (reply.messages ?? []).filter((m): m is ChatMessage & { id: number } => typeof m.id === 'number');
      if (!marks) {
        const rooms: Record<string, number> = {};
        for (const r of list) rooms[r.id] = r.lastAt ?? 0;
        marks = { worldId: Math.max(0, ...world.map((m) => m.id)), since: now(), rooms };
        worldUnread = 0;
        save();
      } else {
        const worldId = marks.worldId;
        worldUnread = world.filter((m) => m.id > worldId && m.uid !== uid).length;
      }
      recount();
    },
    noteRoomActivity(forUid: string, rooms: readonly RoomLite[]) {
      if (forUid !== uid) return;
      for (const r of rooms) activity.set(r.id, r);
      recount();
    },
    markRoomSeen(forUid: string, room: string, seen: { lastAt?: number; worldId?: number }) {
      if (forUid !== uid) return;
      if (!marks) marks = { worldId: 0, since: now(), rooms: {} };
      let changed = false;
      const lastAt = Math.max(seen.lastAt ?? 0, marks.rooms[room] ?? 0);
      if (lastAt !== (marks.rooms[room] ?? 0) || !(room in marks.rooms)) {
        marks.rooms[room] = lastAt;
        changed = true;
      }
      if (room === CHAT_LOBBY) {
        if ((seen.worldId ?? 0) > marks.worldId) {
          marks.worldId = seen.worldId ?? 0;
          changed = true;
        }
        worldUnread = 0;
      }
      if (changed) save();
      recount();
    },
    count: () => count,
    news: () => news,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

export type UnreadTracker = ReturnType<typeof createUnreadTracker>;
