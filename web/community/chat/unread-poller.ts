// The dock's side of the unread count: checks World every 15 s (and on
// visible, online and focus) while the Chat section is closed.
import { useEffect, useSyncExternalStore } from 'react';
import { CHAT_LOBBY, pushChatProfile, syncRoom } from '../../account/hub';
import { readItem, writeItem } from '../../shell/storage';
import type { RoomLite, SyncReply } from './chat-sync';
import { BADGE_POLL_MS, createUnreadTracker } from './unread';

export const unreadTracker = createUnreadTracker({ read: readItem, write: writeItem }, () => Date.now());

export const noteRoomActivity = (uid: string, rooms: readonly RoomLite[]) => unreadTracker.noteRoomActivity(uid, rooms);
export const markRoomSeen = (uid: string, room: string, seen: { lastAt?: number; worldId?: number }) =>
  unreadTracker.markRoomSeen(uid, room, seen);

export interface ChatUnreadPolling {
  uid: string | null;
  displayName: string;
  chatShown: boolean;
  enabled: boolean;
  avatarUrl: string | null;
  /** The user's profile has loaded: until then the name is only the e-mail's and the avatar unknown. */
  profileLoaded: boolean;
}

export function useChatUnreadPoller({
  uid,
  displayName,
  chatShown,
  enabled,
  avatarUrl,
  profileLoaded,
}: ChatUnreadPolling): void {
  const on = !!uid && enabled;
  useEffect(() => {
    unreadTracker.setUser(on ? uid : null, displayName);
  }, [on, uid, displayName]);

  useEffect(() => {
    if (on && profileLoaded) void pushChatProfile(displayName, avatarUrl);
  }, [on, profileLoaded, uid, displayName, avatarUrl]);

  useEffect(() => {
    if (!on || chatShown || !uid) return;
    let stopped = false;
    let running = false;
    let queued = false;
    const check = async () => {
      if (running) {
        queued = true;
        return;
      }
      running = true;
      try {
        const reply = (await syncRoom(CHAT_LOBBY, {
          after: unreadTracker.worldAfter(),
          mutAfter: 0,
          name: displayName,
          light: true,
        })) as SyncReply;
        if (!stopped) unreadTracker.takeCheck(reply);
      } catch {
        /* the next check tries again */
      } finally {
        running = false;
        if (queued && !stopped) {
          queued = false;
          void check();
        }
      }
    };
    const onWake = () => {
      if (document.visibilityState === 'visible') void check();
    };
    void check();
    const timer = window.setInterval(() => void check(), BADGE_POLL_MS);
    document.addEventListener('visibilitychange', onWake);
    window.addEventListener('online', onWake);
    window.addEventListener('focus', onWake);
    return () => {
      stopped = true;
      window.clearInterval(timer);
      document.removeEventListener('visibilitychange', onWake);
      window.removeEventListener('online', onWake);
      window.removeEventListener('focus', onWake);
    };
  }, [on, chatShown, uid, displayName]);
}

export const useChatUnreadCount = (): number =>
  useSyncExternalStore(unreadTracker.subscribe, unreadTracker.count, unreadTracker.count);

export const useRoomsWithNews = (): ReadonlySet<string> =>
  useSyncExternalStore(unreadTracker.subscribe, unreadTracker.news, unreadTracker.news);
