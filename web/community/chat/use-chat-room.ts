// The Chat section's state: the shown room polled every 2 s (a full sync
// every 12th poll), a cache per left room, and the user's actions.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  CHAT_LOBBY,
  CHAT_UPDATES,
  chatPollMs,
  chatTextMax,
  createChatRoom,
  deleteChatMessage,
  editChatMessage,
  forwardChatMessage,
  joinChatRoom,
  leaveChatRoom,
  openDirectChat,
  reactToMessage,
  roomDisplayName,
  sendChatMessage,
  syncRoom,
} from '../../account/hub';
import {
  applyMutations,
  applySync,
  emptyRoom,
  fullRoomName,
  isPendingId,
  mergeMessages,
  pendingMessage,
  type ChatMessage,
  type ChatRoom,
  type ChatState,
  type RoomState,
  type SyncReply,
  withOwnProfile,
} from './chat-sync';
import { chatErrorText, leavesRoom, replaceEmotes } from './chat-text';
import { markRoomSeen, noteRoomActivity } from './unread-poller';

export const FULL_SYNC_EVERY = 12;
export const HIDDEN_POLL_EVERY = 5;
export const WAKE_GAP_MS = 1_500;
export const SCROLL_PAUSE_MS = 2_000;
export const STATUS_HOLD_MS = 4_000;

/** Until 2026-10-21 00:00 UTC, World and Updates are read-only; judged once at load. */
export const MAINTENANCE_UNTIL = Date.UTC(2026, 9, 21);
export const inMaintenance = Date.now() < MAINTENANCE_UNTIL;

export interface ComposeTarget {
  mode: 'reply' | 'edit';
  message: ChatMessage;
}

export interface ChatIdentity {
  uid: string | null;
  displayName: string;
  avatarUrl: string | null;
}

const initialState = (): ChatState => ({ ...emptyRoom('World'), you: null, rooms: [] });

export function useChatRoom(active: boolean, me: ChatIdentity) {
  const [state, setState] = useState<ChatState>(initialState);
  const [roomId, setRoomId] = useState(CHAT_LOBBY);
  const [live, setLive] = useState(false);
  const [answered, setAnswered] = useState(false);
  const [status, setStatusText] = useState('');
  const [statusTone, setStatusTone] = useState<'err' | 'ok' | ''>('');
  const [sending, setSending] = useState(false);
  const [composeTarget, setComposeTarget] = useState<ComposeTarget | null>(null);
  const [generation, setGeneration] = useState(0);

  // What the callbacks read: kept in step by update(), reset() and the effect below.
  const stateRef = useRef(state);
  const roomRef = useRef(roomId);
  const meRef = useRef(me);
  useEffect(() => {
    meRef.current = me;
  }, [me]);
  // A new name or avatar shows on the user's own messages and people rows at once.
  useEffect(() => {
    const uid = me.uid;
    if (!uid) return;
    const next = withOwnProfile(stateRef.current, uid, me.displayName, me.avatarUrl);
    if (next === stateRef.current) return;
    stateRef.current = next;
    setState(next);
  }, [me.uid, me.displayName, me.avatarUrl]);
  const gen = useRef(0);
  const cache = useRef(new Map<string, RoomState>());
  const syncing = useRef(false);
  const fullQueued = useRef(false);
  const polls = useRef(0);
  const pausedUntil = useRef(0);
  const sendingRef = useRef(false);

  // A sync clears the status line, except an action's line younger than STATUS_HOLD_MS.
  const statusSerial = useRef(0);
  const statusHeldUntil = useRef(0);
  const setStatus = useCallback((text: string, tone: 'err' | 'ok' | '' = '', hold = true) => {
    statusSerial.current++;
    statusHeldUntil.current = hold && text ? Date.now() + STATUS_HOLD_MS : 0;
    setStatusText(text);
    setStatusTone(text ? tone : '');
  }, []);

  const update = useCallback((fn: (s: ChatState) => ChatState) => {
    stateRef.current = fn(stateRef.current);
    setState(stateRef.current);
  }, []);

  const reset = useCallback(
    (room: string, name: string) => {
      gen.current++;
      polls.current = 0;
      update((s) => ({ ...s, ...emptyRoom(name) }));
      setRoomId(room);
      roomRef.current = room;
      setAnswered(false);
    },
    [update],
  );

  const backToWorld = useCallback(
    (e: unknown) => {
      cache.current.delete(roomRef.current);
      reset(CHAT_LOBBY, 'World');
      setComposeTarget(null);
      setStatus(chatErrorText(e), 'err');
      setGeneration((g) => g + 1);
    },
    [reset, setStatus],
  );

  const syncOnce = useCallback(
    async (force: boolean) => {
      const uid = meRef.current.uid;
      if (!uid) return;
      const room = roomRef.current;
      const myGen = gen.current;
      const shownStatus = statusSerial.current;
      const s = stateRef.current;
      const full = force || s.after === 0 || polls.current % FULL_SYNC_EVERY === 0;
      try {
        const reply = (await syncRoom(room, {
          after: s.after,
          mutAfter: s.mutAfter,
          profAfter: s.profAfter,
          name: meRef.current.displayName,
          light: !full,
        })) as SyncReply;
        if (myGen !== gen.current || room !== roomRef.current) return;
        update((cur) => applySync(cur, room, reply ?? {}, full));
        if (reply?.roomsLite?.length) {
          noteRoomActivity(uid, reply.roomsLite);
          const known = stateRef.current.rooms;
          if (known.length && reply.roomsLite.some((r) => !known.some((k) => k.id === r.id))) fullQueued.current = true;
        }
        if (document.visibilityState === 'visible') {
          const lite = reply?.roomsLite?.find((r) => r.id === room);
          markRoomSeen(uid, room, {
            lastAt: lite?.lastAt,
            worldId: room === CHAT_LOBBY ? stateRef.current.after : undefined,
          });
        }
        setLive(true);
        if (statusSerial.current === shownStatus && Date.now() >= statusHeldUntil.current) setStatus('');
      } catch (e) {
        if (myGen !== gen.current) return;
        if (leavesRoom(e) && room !== CHAT_LOBBY) backToWorld(e);
        else {
          setLive(false);
          setStatus(chatErrorText(e), 'err', false);
        }
      } finally {
        if (myGen === gen.current) setAnswered(true);
      }
    },
    [update, setStatus, backToWorld],
  );

  /** One sync at a time: a light one asked for meanwhile is dropped, a full one runs right after. */
  const sync = useCallback(
    async (force: boolean) => {
      if (syncing.current) {
        if (force) fullQueued.current = true;
        return;
      }
      syncing.current = true;
      try {
        let full = force;
        for (;;) {
          await syncOnce(full);
          if (!fullQueued.current) break;
          fullQueued.current = false;
          full = true;
        }
      } finally {
        syncing.current = false;
      }
    },
    [syncOnce],
  );

  // Polling while the section is shown.
  useEffect(() => {
    if (!active || !me.uid) return;
    void sync(true);
    let hiddenPolls = 0;
    let lastWake = 0;
    const timer = window.setInterval(() => {
      if (Date.now() < pausedUntil.current || syncing.current) return;
      if (document.visibilityState !== 'visible' && ++hiddenPolls % HIDDEN_POLL_EVERY !== 0) return;
      polls.current++;
      void sync(false);
    }, chatPollMs);
    const wake = () => {
      if (document.visibilityState !== 'visible' || Date.now() - lastWake < WAKE_GAP_MS) return;
      lastWake = Date.now();
      void sync(true);
    };
    document.addEventListener('visibilitychange', wake);
    window.addEventListener('online', wake);
    window.addEventListener('focus', wake);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener('visibilitychange', wake);
      window.removeEventListener('online', wake);
      window.removeEventListener('focus', wake);
    };
  }, [active, me.uid, roomId, generation, sync]);

  // A new user (or signing out) starts from nothing.
  useEffect(() => {
    cache.current.clear();
    gen.current++;
    stateRef.current = initialState();
    setState(stateRef.current);
    setRoomId(CHAT_LOBBY);
    roomRef.current = CHAT_LOBBY;
    setComposeTarget(null);
    setLive(false);
    setAnswered(false);
    setStatus(me.uid ? '' : 'Sign in to chat.', me.uid ? '' : 'err');
  }, [me.uid, setStatus]);

  const setRoom = useCallback(
    (id: string, name?: string) => {
      if (id === roomRef.current) return;
      const cur = stateRef.current;
      cache.current.set(roomRef.current, {
        messages: cur.messages,
        people: cur.people,
        after: cur.after,
        mutAfter: cur.mutAfter,
        profAfter: cur.profAfter,
        invite: cur.invite,
        roomName: cur.roomName,
      });
      setComposeTarget(null);
      const label = name?.trim() || (id === CHAT_LOBBY ? 'World' : 'Chat');
      reset(id, label);
      const cached = cache.current.get(id);
      if (cached) update((s) => ({ ...s, ...cached, roomName: name?.trim() || cached.roomName }));
    },
    [reset, update],
  );

  const fail = useCallback(
    (e: unknown) => {
      if (leavesRoom(e) && roomRef.current !== CHAT_LOBBY) backToWorld(e);
      else setStatus(chatErrorText(e), 'err');
    },
    [backToWorld, setStatus],
  );

  /**
   * Changes the messages of a room where they are now: the shown room's state,
   * or the cache of a room the user has left meanwhile.
   */
  const settleIn = useCallback(
    (room: string, fn: (messages: ChatMessage[]) => ChatMessage[]) => {
      if (room === roomRef.current) {
        update((s) => ({ ...s, messages: fn(s.messages) }));
        return;
      }
      const cached = cache.current.get(room);
      if (cached) cache.current.set(room, { ...cached, messages: fn(cached.messages) });
    },
    [update],
  );

  const applyChanged = useCallback(
    (m: unknown) => {
      if (m && typeof m === 'object' && 'id' in m) {
        update((s) => ({ ...s, messages: applyMutations(s.messages, [m as ChatMessage]).messages }));
      }
    },
    [update],
  );

  const send = useCallback(
    async (rawText: string, rawImage?: string | null) => {
      const { uid, displayName, avatarUrl } = meRef.current;
      if (sendingRef.current || !uid) return;
      const text = replaceEmotes(rawText.trim()).slice(0, chatTextMax);
      const image = (rawImage ?? '').trim();
      if (!text && !image) return;
      const target = composeTarget;
      const room = roomRef.current;
      const myGen = gen.current;
      sendingRef.current = true;
      setSending(true);
      try {
        if (target?.mode === 'edit') {
          if (isPendingId(target.message.id) || !text) return;
          try {
            applyChanged(await editChatMessage(String(target.message.id), text));
            setComposeTarget(null);
          } catch (e) {
            fail(e);
          }
          return;
        }
        const reply = target?.mode === 'reply' ? target.message : null;
        const pending = pendingMessage({
          now: Date.now(),
          uid,
          name: displayName,
          avatar: avatarUrl,
          text,
          image: image || null,
          replyTo: reply,
        });
        update((s) => ({ ...s, messages: [...s.messages, pending] }));
        setComposeTarget(null);
        try {
          const sent = (await sendChatMessage({
            room,
            text,
            name: displayName,
            avatar: avatarUrl,
            replyTo: reply ? String(reply.id) : null,
            image: image || null,
          })) as ChatMessage | undefined;
          if (meRef.current.uid !== uid) return;
          settleIn(room, (messages) => {
            const rest = messages.filter((m) => m.id !== pending.id);
            // The cursor stays: the next sync brings what others wrote meanwhile.
            return sent && sent.id !== undefined ? mergeMessages(rest, [{ ...pending, ...sent }]) : messages;
          });
          if (myGen === gen.current) setLive(true);
        } catch (e) {
          if (meRef.current.uid !== uid) return;
          settleIn(room, (messages) =>
            messages.map((m) => (m.id === pending.id ? { ...m, pending: false, failed: true } : m)),
          );
          // The reason is told in the room it was sent from, not in the one the user went on to.
          if (room === roomRef.current) fail(e);
        }
      } finally {
        sendingRef.current = false;
        setSending(false);
      }
    },
    [composeTarget, update, applyChanged, fail, settleIn],
  );

  const react = useCallback(
    async (id: ChatMessage['id'], emoji: string) => {
      if (isPendingId(id)) return;
      try {
        applyChanged(await reactToMessage(String(id), emoji));
      } catch (e) {
        fail(e);
      }
    },
    [applyChanged, fail],
  );

  const removeMessage = useCallback(
    async (id: ChatMessage['id']) => {
      if (isPendingId(id)) return;
      try {
        const m = (await deleteChatMessage(String(id))) as ChatMessage | undefined;
        applyChanged({ ...(m ?? {}), id, deleted: true });
      } catch (e) {
        fail(e);
      }
    },
    [applyChanged, fail],
  );

  const forwardTo = useCallback(
    async (id: ChatMessage['id'], room: string) => {
      try {
        await forwardChatMessage(String(id), room, meRef.current.displayName);
        setStatus('Forwarded.', 'ok');
      } catch (e) {
        fail(e);
      }
    },
    [fail, setStatus],
  );

  const roomOf = (data: Record<string, unknown>): { id: string; name?: string; invite?: string } | null => {
    const r = (data.room ?? data) as Record<string, unknown>;
    const id = typeof r.id === 'string' ? r.id : typeof data.roomId === 'string' ? data.roomId : null;
    if (!id) return null;
    return {
      id,
      name: typeof r.name === 'string' ? r.name : undefined,
      invite: typeof r.invite === 'string' ? r.invite : typeof data.invite === 'string' ? data.invite : undefined,
    };
  };

  const createRoom = useCallback(
    async (name: string) => {
      const { displayName, avatarUrl } = meRef.current;
      try {
        const { data } = await createChatRoom(name.trim(), displayName, avatarUrl);
        const room = roomOf(data);
        if (!room) throw new Error('bad_request');
        setRoom(room.id, room.name ?? name.trim());
        if (room.invite) update((s) => ({ ...s, invite: room.invite ?? null }));
        setStatus('Private chat created.', 'ok');
      } catch (e) {
        setStatus(chatErrorText(e), 'err');
        throw e;
      }
    },
    [setRoom, update, setStatus],
  );

  const joinRoom = useCallback(
    async (code: string) => {
      try {
        const { data } = await joinChatRoom(code.trim(), meRef.current.displayName);
        const room = roomOf(data);
        if (room) setRoom(room.id, room.name);
        else setStatus('Joined.', 'ok');
      } catch (e) {
        setStatus(chatErrorText(e), 'err');
        throw e;
      }
    },
    [setRoom, setStatus],
  );

  const leaveRoom = useCallback(async () => {
    const room = roomRef.current;
    if (room === CHAT_LOBBY || room === CHAT_UPDATES) return;
    try {
      const { data } = await leaveChatRoom(room);
      cache.current.delete(room);
      update((s) => ({ ...s, rooms: s.rooms.filter((r) => r.id !== room) }));
      setRoom(CHAT_LOBBY, 'World');
      cache.current.delete(room);
      if (data.deleted) setStatus('Chat deleted for everyone.', 'ok');
    } catch (e) {
      fail(e);
    }
  }, [update, setRoom, setStatus, fail]);

  const openDm = useCallback(
    async (uid: string | null | undefined, name?: string) => {
      const me = meRef.current;
      if (!uid || uid === me.uid) {
        setStatus('Pick someone else to message.', 'err');
        return;
      }
      try {
        const { data } = await openDirectChat(uid, name, me.displayName, me.avatarUrl);
        const room = roomOf(data);
        if (!room) throw new Error('bad_request');
        setRoom(room.id, room.name || name || 'Direct');
        setStatus(`Direct chat with ${name?.trim() || 'trader'}.`, 'ok');
      } catch (e) {
        fail(e);
      }
    },
    [setRoom, setStatus, fail],
  );

  const retry = useCallback(() => {
    cache.current.clear();
    setStatus('');
    reset(CHAT_LOBBY, 'World');
    update(() => initialState());
    setGeneration((g) => g + 1);
  }, [reset, update, setStatus]);

  /** A scroll by the user holds polling back for a moment. */
  const pausePolling = useCallback(() => {
    pausedUntil.current = Date.now() + SCROLL_PAUSE_MS;
  }, []);

  const isUpdatesRoom = roomId === CHAT_UPDATES;
  return {
    live,
    answered,
    status,
    statusTone,
    roomId,
    roomName: state.roomName || fullRoomName(roomId),
    rooms: state.rooms as ChatRoom[],
    messages: state.messages,
    presence: state.people,
    you: state.you,
    invite: state.invite,
    sending,
    displayName: me.displayName,
    avatarUrl: me.avatarUrl,
    composeTarget,
    setComposeTarget,
    send,
    react,
    removeMessage,
    forwardTo,
    setRoom,
    createRoom,
    joinRoom,
    leaveRoom,
    openDm,
    retry,
    pausePolling,
    isUpdatesRoom,
    canPostUpdates: !!state.you?.owner,
    roomLabel: roomDisplayName(roomId, state.roomName),
  };
}

export type ChatRoomApi = ReturnType<typeof useChatRoom>;
