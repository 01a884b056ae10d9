import { describe, expect, it, vi } from 'vitest';
import { HubError } from '../../account/hub-client';
import {
  applySync,
  emptyRoom,
  mergeMessages,
  pendingMessage,
  type ChatMessage,
  type ChatPerson,
  type ChatRoom,
  type ChatState,
  type SyncReply,
  withOwnProfile,
} from './chat-sync';
import {
  acceptedUploadUrl,
  avatarHue,
  chatErrorText,
  filterChatWords,
  leavesRoom,
  replaceEmotes,
  shownImageKind,
} from './chat-text';
import { createImageBlobCache } from './chat-image';
import { canDeleteMessage, dayLabel, follows, newMessagesText } from './chat-view';
import { BADGES, SHOP } from '../../account/marks';
import { cardMarks, createCardCache, ownCard, readCard } from './public-cards';
import { createUnreadTracker, seenKey } from './unread';

const fresh = (): ChatState => ({ ...emptyRoom('World'), you: null, rooms: [] });
const msg = (id: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  uid: 'u1',
  name: 'Ann',
  text: `m${id}`,
  createdAt: 1_000 + id,
  ...extra,
});

describe('emotes', () => {
  it.each([
    ['to the moon :rocket:', 'to the moon 🚀'],
    [':foo: stays', ':foo: stays'],
    [':FIRE::lol:', '🔥😂'],
    ['no colon rocket', 'no colon rocket'],
    [':heart: and :think:', '❤️ and 🤔'],
    ['a:b c:d', 'a:b c:d'],
    [':win:x:loss:', '✅x❌'],
  ])('%j becomes %j', (input, out) => expect(replaceEmotes(input)).toBe(out));
});

describe('word filter', () => {
  it.each([
    ['you are a retard', 'you are a ******'],
    ['r.e.t.a.r.d!', '***********!'],
    ['R3T4RD', '******'],
    ['kys', '***'],
    ['nice trade', 'nice trade'],
    ['line one\n\nwhore two', 'line one\n\n***** two'],
  ])('%j shows as %j', (input, out) => expect(filterChatWords(input)).toBe(out));

  it('keeps every white space piece and never touches clean words', () => {
    const text = '  gem  \t up\n';
    expect(filterChatWords(text)).toBe(text);
  });
});

describe('error lines', () => {
  it.each([
    [new HubError(401, 'auth_required'), 'Sign in to chat.'],
    [new HubError(404, 'not_found'), 'Chat is not available yet. Try again in a moment.'],
    [new HubError(410, 'room_gone'), 'This chat was deleted by the host.'],
    [new HubError(400, 'weird_code'), 'Could not do that right now. Try again.'],
    [new HubError(400, 'x', 'Slow mode is on for this room'), 'Slow mode is on for this room'],
    [new Error('image_too_large'), 'Image is too large. Try a smaller photo.'],
    [new Error('hub_unreachable'), 'Chat is not available yet. Try again in a moment.'],
    ['a string', 'Chat is not available yet. Try again in a moment.'],
  ])('%s reads %j', (e, text) => expect(chatErrorText(e)).toBe(text));

  it('room_gone, private and banned leave the room; others do not', () => {
    expect(['room_gone', 'private', 'banned', 'busy'].map((c) => leavesRoom(new HubError(403, c)))).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });
});

describe('shown images and uploads', () => {
  const hosts = { site: 'https://sarnavel.com', api: 'https://api.sarnavel.com' };
  it.each([
    ['blob:https://sarnavel.com/1234', 'blob'],
    ['data:image/jpeg;base64,AAAA', 'data'],
    ['data:image/png;base64,AAAA', 'data'],
    ['DATA:IMAGE/WEBP;base64,AAAA', 'data'],
    ['data:image/gif;base64,AAAA', 'data'],
    ['data:image/svg+xml;base64,PHN2Zz4=', null],
    ['data:image/svg+xml,<svg onload="x()"/>', null],
    ['data:image/bmp;base64,AAAA', null],
    ['data:image/jpegx;base64,AAAA', null],
    ['data:text/html,<b>x</b>', null],
    ['https://sarnavel.com/chat-img/a.jpg', 'https'],
    ['https://api.sarnavel.com/avatars/1.png', 'https'],
    ['http://sarnavel.com/chat-img/a.jpg', null],
    ['https://evil.example/a.jpg', null],
    ['https://sarnavel.com.evil.example/a.jpg', null],
    ['https://user@sarnavel.com/a.jpg', null],
    ['javascript:alert(1)', null],
    ['', null],
  ])('%j → %j', (url, kind) => expect(shownImageKind(url, hosts)).toBe(kind));

  const good = 'https://sarnavel.com/chat-img/abcdefghij12/20261216-0123456789abcdef0123456789abcdef.jpg';
  it.each([
    [good, good],
    [good.replace('https:', 'http:'), null],
    [good.replace('sarnavel.com', 'api.sarnavel.com'), null],
    [good.replace('/chat-img/', '/img/'), null],
    [good.replace('abcdefghij12', 'short'), null],
    [good.replace('.jpg', '.png'), null],
    [good.replace('0123456789abcdef0123', '0123456789ABCDEF0123'), null],
    [good + '?x=1', null],
    [42, null],
  ])('upload answer %j → %j', (url, out) => expect(acceptedUploadUrl(url, hosts.site)).toBe(out));
});

describe('converted inline images', () => {
  function cache(limit = 3) {
    const revoked: string[] = [];
    const queued: (() => void)[] = [];
    let made = 0;
    const c = createImageBlobCache({
      limit,
      create: (d) => (d.includes('bad') ? null : `blob:${d}#${++made}`),
      revoke: (u) => void revoked.push(u),
      schedule: (run) => void queued.push(run),
    });
    // What the page's microtask does once the effects of a commit have run.
    const settle = () => queued.splice(0).forEach((run) => run());
    return { c, revoked, made: () => made, settle };
  }

  it('converts each data URL once and drops the least recently used past the limit, revoking it', () => {
    const { c, revoked, made, settle } = cache();
    expect(c.get('a')).toBe('blob:a#1');
    c.get('b');
    c.get('c');
    c.hold('c')();
    settle();
    expect(c.get('a')).toBe('blob:a#1');
    expect(made()).toBe(3);
    c.get('d');
    expect(revoked).toEqual([]);
    c.hold('d')();
    settle();
    expect(revoked).toEqual(['blob:b#2']);
    expect(c.size()).toBe(3);
    expect(c.get('b')).toBe('blob:b#5');
    expect(c.get('bad')).toBeNull();
  });

  it('keeps what is on screen and drops it once let go', () => {
    const { c, revoked, settle } = cache(2);
    c.get('a');
    const letGoA = c.hold('a');
    c.get('b');
    const letGoB = c.hold('b');
    c.get('c');
    settle();
    // Everything else is held: the new one stays too, the cache runs over until let go.
    expect(revoked).toEqual([]);
    expect(c.size()).toBe(3);
    letGoA();
    letGoA();
    settle();
    expect(revoked).toEqual(['blob:a#1']);
    letGoB();
    settle();
    expect(c.size()).toBe(2);
    expect(c.get('c')).toBe('blob:c#3');
  });

  it('drops nothing that one render asked for before its pictures are held, however many it shows', () => {
    const { c, revoked, settle } = cache(2);
    c.get('old');
    const letGoOld = c.hold('old');
    settle();
    // One render asks for five new pictures, more than the cache keeps.
    const shown = ['a', 'b', 'c', 'd', 'e'].map((k) => c.get(k));
    expect(revoked).toEqual([]);
    // Another commit's effects run before this render's (a sliced render, or its effects still to come).
    letGoOld();
    settle();
    expect(revoked).toEqual(['blob:old#1']);
    const letGo = ['a', 'b', 'c', 'd', 'e'].map((k) => c.hold(k));
    settle();
    expect(revoked).toEqual(['blob:old#1']);
    expect(shown).toEqual(['blob:a#2', 'blob:b#3', 'blob:c#4', 'blob:d#5', 'blob:e#6']);
    letGo.forEach((go) => go());
    settle();
    expect(revoked).toEqual(['blob:old#1', 'blob:a#2', 'blob:b#3', 'blob:c#4']);
    expect(c.size()).toBe(2);
  });
});

describe('sync', () => {
  it.each<[string, Partial<ChatState>, SyncReply, boolean, Partial<ChatState>]>([
    [
      'first answer rebuilds, leaves deleted out, sorts and moves the cursors',
      {},
      { messages: [msg(3), msg(1), msg(2, { deleted: true })], now: 9_000, profiles: {} },
      true,
      { after: 3, mutAfter: 9_000, profAfter: 9_000 },
    ],
    [
      'without now the mutation cursor starts at the latest message time',
      {},
      { messages: [msg(4), msg(7)] },
      true,
      { after: 7, mutAfter: 1_007, profAfter: 0 },
    ],
    [
      'an empty answer without now puts the mutation cursor at 1',
      {},
      { messages: [] },
      true,
      { after: 0, mutAfter: 1 },
    ],
    [
      'eighty mutations keep the cursor at their latest change',
      { after: 5, mutAfter: 10, messages: [msg(5)] },
      { mutations: Array.from({ length: 80 }, (_, i) => msg(5, { editedAt: 100 + i })), now: 9_000 },
      false,
      { after: 5, mutAfter: 179 },
    ],
    [
      'sixty profiles keep the profile cursor at their latest time',
      { after: 5, mutAfter: 10, messages: [msg(5)] },
      {
        profiles: Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`p${i}`, { name: 'x', at: 200 + i }])),
        now: 9_000,
      },
      false,
      { profAfter: 259, mutAfter: 9_000 },
    ],
  ])('%s', (_name, start, reply, full, expected) => {
    const next = applySync({ ...fresh(), ...start }, 'lobby', reply, full);
    expect(next).toMatchObject(expected);
  });

  it('merges later answers, applies mutations and profiles, and drops below minId', () => {
    let s = applySync(fresh(), 'lobby', { messages: [msg(1), msg(2), msg(3)], now: 5_000 }, true);
    s = applySync(
      s,
      'lobby',
      {
        messages: [msg(4, { uid: 'u2', name: 'Bo', image: null })],
        mutations: [msg(2, { deleted: true, deletedAt: 6_000 }), msg(3, { text: 'edited', editedAt: 6_100 })],
        profiles: { u1: { name: 'Anna', avatar: null, at: 6_200 } },
      },
      false,
    );
    expect(s.messages.map((m) => [m.id, m.name, m.text])).toEqual([
      [1, 'Anna', 'm1'],
      [3, 'Anna', 'edited'],
      [4, 'Bo', 'm4'],
    ]);
    expect([s.after, s.mutAfter, s.profAfter]).toEqual([4, 6_100, 6_200]);
    expect(applySync(s, 'lobby', { minId: 4 }, false).messages.map((m) => m.id)).toEqual([4]);
    expect(applySync(s, 'lobby', { minId: 0 }, false).messages).toEqual([]);
  });

  it('a full answer takes the room, invite, people and rooms with their activity', () => {
    const s = applySync(
      fresh(),
      'g1',
      {
        room: { name: 'Night', invite: 'ABC', members: [], presence: [{ uid: 'x' }] },
        presence: [],
        rooms: [{ id: 'g1', name: 'Night', lastAt: 1 }],
        roomsLite: [{ id: 'g1', lastAt: 50, lastUid: 'u9' }],
        you: { uid: 'me', name: 'Me' },
      },
      true,
    );
    expect(s).toMatchObject({ roomName: 'Night', invite: 'ABC', people: [{ uid: 'x' }], you: { uid: 'me' } });
    expect(s.rooms[0]).toMatchObject({ lastAt: 50, lastUid: 'u9' });
    expect(applySync(fresh(), 'lobby', { room: {} }, true).roomName).toBe('World');
    expect(applySync(fresh(), 'g2', { room: {} }, true).roomName).toBe('Chat');
  });

  it('the rooms take their activity from roomsLite, with or without a room list in the answer', () => {
    const rooms = [
      { id: 'g1', name: 'A', lastAt: 1, lastUid: 'u1', lastName: 'Ann' },
      { id: 'dm1', name: 'B', lastAt: 5 },
    ];
    const s = { ...fresh(), after: 1, rooms };
    const next = applySync(s, 'g1', { roomsLite: [{ id: 'g1', lastAt: 9, lastUid: 'u2', lastName: 'Bo' }] }, false);
    expect(next.rooms).toEqual([{ ...rooms[0], lastAt: 9, lastUid: 'u2', lastName: 'Bo' }, rooms[1]]);
    expect(next.rooms[1]).toBe(rooms[1]);
    // The same activity again changes nothing.
    expect(applySync(next, 'g1', { roomsLite: [{ id: 'g1', lastAt: 9, lastUid: 'u2' }] }, false).rooms).toBe(
      next.rooms,
    );
    const listed = applySync(s, 'g1', { rooms, roomsLite: [{ id: 'dm1', lastAt: 7, lastName: 'Cy' }] }, true);
    expect(listed.rooms[1]).toMatchObject({ lastAt: 7, lastName: 'Cy' });
  });

  it('a light answer keeps the room list when nothing shown changed', () => {
    const rooms = [{ id: 'g1', name: 'A', lastAt: 1, lastText: 'x', memberCount: 2 }];
    const s = { ...fresh(), after: 1, rooms };
    expect(applySync(s, 'lobby', { rooms: rooms.map((r) => ({ ...r })) }, false).rooms).toBe(rooms);
    expect(applySync(s, 'lobby', { rooms: [{ ...rooms[0], lastAt: 2 }] }, false).rooms).not.toBe(rooms);
  });
});

describe('pending messages', () => {
  const pending = pendingMessage({
    now: 50_000,
    uid: 'me',
    name: 'Me',
    avatar: null,
    text: 'hello',
    image: null,
    replyTo: msg(1, { text: 'x'.repeat(200) }),
  });

  it('carry the reply quote cut to 120 characters', () => {
    expect(pending).toMatchObject({ id: 'tmp-50000', pending: true, replyTo: 1 });
    expect(pending.reply?.text).toHaveLength(120);
  });

  it('give way to their sent form without a duplicate, from the send answer or from a sync', () => {
    const base = [msg(1), pending];
    const sent = { ...msg(9, { uid: 'me', text: 'hello', createdAt: 50_400 }) };
    const viaSync = mergeMessages(base, [sent]);
    expect(viaSync.map((m) => m.id)).toEqual([1, 9]);
    expect(viaSync[1]).toMatchObject({ pending: false, failed: false });
    // The send answer and the sync copy of the same message: still one entry.
    expect(mergeMessages(viaSync, [sent]).map((m) => m.id)).toEqual([1, 9]);
    // Another user's identical text, or a copy older than 30 s, leaves the pending entry.
    expect(mergeMessages(base, [{ ...sent, uid: 'other' }]).map((m) => m.id)).toEqual([1, 9, 'tmp-50000']);
    expect(mergeMessages(base, [{ ...sent, createdAt: 10_000 }]).map((m) => m.id)).toEqual([1, 9, 'tmp-50000']);
  });

  it('keep the image and avatar of the old copy when the new one leaves them out', () => {
    const old = msg(2, { image: 'https://sarnavel.com/chat-img/a.jpg', avatar: 'a.png' });
    expect(mergeMessages([old], [msg(2, { text: 'new' })])[0]).toMatchObject({ image: old.image, avatar: 'a.png' });
  });
});

describe('feed view', () => {
  it('groups messages by author, within 45 minutes on the same day', () => {
    const at = new Date(2026, 11, 16, 10, 0).getTime();
    const a = msg(1, { createdAt: at });
    expect(follows(a, msg(2, { createdAt: at + 44 * 60_000 }))).toBe(true);
    expect(follows(a, msg(2, { createdAt: at + 45 * 60_000 }))).toBe(false);
    expect(follows(a, msg(2, { uid: 'u2', createdAt: at + 1 }))).toBe(false);
    expect(follows(null, a)).toBe(false);
    const late = new Date(2026, 11, 16, 23, 50).getTime();
    expect(follows(msg(1, { createdAt: late }), msg(2, { createdAt: late + 20 * 60_000 }))).toBe(false);
  });

  it('labels days and counts new messages', () => {
    const now = new Date(2026, 11, 16, 12).getTime();
    expect(dayLabel(now - 3_600_000, now)).toBe('Today');
    expect(dayLabel(now - 86_400_000, now)).toBe('Yesterday');
    expect([1, 2, 99, 100].map(newMessagesText)).toEqual([
      '1 new message',
      '2 new messages',
      '99 new messages',
      '99+ new messages',
    ]);
  });

  it.each<[string, Partial<ChatMessage>, Partial<ChatRoom>, ChatPerson[], boolean]>([
    ['the author', { uid: 'me' }, {}, [], true],
    ["someone else's message in a room the user created", { uid: 'x' }, { createdBy: 'me' }, [], true],
    ['a host by presence', { uid: 'x' }, {}, [{ uid: 'me', isHost: true }], true],
    ['another member', { uid: 'x' }, { createdBy: 'x' }, [{ uid: 'me' }, { uid: 'x', isHost: true }], false],
  ])('Delete is offered to %s', (_name, message, room, people, allowed) => {
    const you = { uid: 'me', name: 'Me' };
    expect(canDeleteMessage(msg(1, message), you, { id: 'g1', ...room }, people)).toBe(allowed);
    expect(canDeleteMessage(msg(1, message), { ...you, owner: true }, undefined, [])).toBe(true);
    expect(canDeleteMessage(msg(1, message), null, { id: 'g1', ...room }, people)).toBe(false);
  });

  it('hashes avatar hues as unsigned 32-bit', () => {
    expect(avatarHue('')).toBe(0);
    expect(avatarHue('a')).toBe(97);
    expect(avatarHue('a'.repeat(40))).toBeGreaterThanOrEqual(0);
  });
});

describe('public cards', () => {
  it('hold 200 cards and drop the least recently used ones nobody watches', () => {
    const stops: string[] = [];
    const pushes = new Map<string, (c: { username: string }) => void>();
    const cache = createCardCache((uid, next) => {
      pushes.set(uid, next);
      return () => stops.push(uid);
    });
    const stopWatching = cache.watch('watched', () => {});
    for (let i = 0; i < 199; i++) cache.read(`u${i}`);
    expect(cache.size()).toBe(200);
    cache.read('u0'); // used again: now the freshest
    cache.read('new');
    expect(cache.size()).toBe(200);
    expect(stops).toEqual(['u1']);
    cache.read('new2');
    expect(stops).toEqual(['u1', 'u2']);
    expect(stops).not.toContain('watched');
    stopWatching();
    cache.read('new3');
    expect(stops.at(-1)).toBe('watched');
  });

  it('tells viewers when a card arrives; a missing card reads as none', () => {
    let push: (c: { username: string } | null) => void = () => {};
    const cache = createCardCache((_uid, next) => {
      push = next;
      return () => {};
    });
    const seen = vi.fn();
    cache.watch('a', seen);
    expect(cache.read('a')).toBeNull();
    push({ username: 'Ann' });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(cache.read('a')).toEqual({ username: 'Ann' });
  });
});

describe('card documents', () => {
  it.each([
    ['a missing document', undefined, null],
    [
      'a full card',
      { username: 'Ann', avatarUrl: 'https://x/a.jpg', marksOwned: ['night-owl'], updatedAt: 5 },
      { username: 'Ann', avatarUrl: 'https://x/a.jpg', marksOwned: ['night-owl'], updatedAt: 5 },
    ],
    [
      'wrong types and long fields',
      { username: 'n'.repeat(40), avatarUrl: 7, marksOwned: ['a', 3, ...Array(50).fill('b')], updatedAt: '5' },
      { username: 'n'.repeat(32), avatarUrl: null, marksOwned: ['a', ...Array(39).fill('b')], updatedAt: undefined },
    ],
  ])('reads %s', (_name, data, card) => {
    expect(readCard(data as Record<string, unknown> | undefined)).toEqual(card);
  });

  it('writes one’s own card capped, with no avatar as null', () => {
    expect(ownCard('x'.repeat(40), '', Array(45).fill('m'), 9)).toEqual({
      username: 'x'.repeat(32),
      avatarUrl: null,
      marksOwned: Array(40).fill('m'),
      updatedAt: 9,
    });
  });

  it.each([
    [['crest-badge'], true, []],
    [['hub-title', 'night-owl', 'crest-badge', 'gone'], true, ['🦉 Night Owl', '◆ Hub title color']],
    [[], false, []],
    [undefined, false, []],
  ])('shows the Marks %j: crest %s, %j', (owned, crest, shown) => {
    const marks = cardMarks(owned, [...BADGES, ...SHOP]);
    expect([marks.crest, marks.marks.map((m) => `${m.icon} ${m.name}`)]).toEqual([crest, shown]);
  });

  it('puts a new name and avatar on the user’s own messages and people rows only', () => {
    const state = { ...fresh(), messages: [msg(1, { uid: 'me', name: 'Old' }), msg(2)], people: [{ uid: 'me' }] };
    const next = withOwnProfile(state, 'me', 'New', 'blob:a');
    expect(next.messages.map((m) => [m.name, m.avatar ?? null])).toEqual([
      ['New', 'blob:a'],
      ['Ann', null],
    ]);
    expect(next.people).toEqual([{ uid: 'me', name: 'New', avatar: 'blob:a' }]);
    expect(withOwnProfile(next, 'me', 'New', 'blob:a')).toBe(next);
  });
});

describe('unread badge', () => {
  const store = () => {
    const m = new Map<string, string>();
    return { m, read: (k: string) => m.get(k) ?? null, write: (k: string, v: string) => void m.set(k, v) };
  };

  it('starts at 0 without seen marks and counts only later messages from others', () => {
    const s = store();
    let now = 1_000;
    const t = createUnreadTracker(s, () => now);
    t.setUser('me', 'Me');
    t.takeCheck({ messages: [msg(5, { uid: 'x' })], roomsLite: [{ id: 'g1', lastAt: 900, lastUid: 'x' }] });
    expect([t.count(), [...t.news()]]).toEqual([0, []]);
    expect(JSON.parse(s.m.get(seenKey('me')) ?? '{}')).toEqual({ worldId: 5, since: 1_000, rooms: { g1: 900 } });
    now = 2_000;
    t.takeCheck({
      messages: [msg(6, { uid: 'x' }), msg(7, { uid: 'me' }), msg(8, { uid: 'y' })],
      roomsLite: [
        { id: 'g1', lastAt: 1_500, lastUid: 'x' },
        { id: 'g2', lastAt: 1_600, lastUid: 'me' },
        { id: 'dm1', lastAt: 1_700, lastName: 'Bo' },
      ],
    });
    expect(t.count()).toBe(4);
    expect([...t.news()].sort()).toEqual(['dm1', 'g1', 'lobby']);
  });

  it('World counts as a room with news from the room activity the section reads, outside the count', () => {
    const t = createUnreadTracker(store(), () => 1_000);
    t.setUser('me', 'Me');
    t.takeCheck({ messages: [], roomsLite: [{ id: 'lobby', lastAt: 900 }] });
    // The user sits in a group; the section's sync brings World's activity.
    t.noteRoomActivity('me', [
      { id: 'lobby', lastAt: 1_500, lastUid: 'x' },
      { id: 'g1', lastAt: 800, lastUid: 'x' },
    ]);
    expect([t.count(), [...t.news()]]).toEqual([0, ['lobby']]);
    t.markRoomSeen('me', 'lobby', { lastAt: 1_500, worldId: 4 });
    expect([...t.news()]).toEqual([]);
    // The user's own last word in World is no news.
    t.noteRoomActivity('me', [{ id: 'lobby', lastAt: 2_000, lastUid: 'me' }]);
    expect([...t.news()]).toEqual([]);
  });

  it('marking rooms seen lowers the count and notifies only on real changes', () => {
    const t = createUnreadTracker(store(), () => 1_000);
    t.setUser('me', 'Me');
    t.takeCheck({ messages: [], roomsLite: [] });
    t.takeCheck({ messages: [msg(3, { uid: 'x' })], roomsLite: [{ id: 'g1', lastAt: 2_000, lastUid: 'x' }] });
    const heard = vi.fn();
    t.subscribe(heard);
    t.markRoomSeen('me', 'lobby', { worldId: 3 });
    expect(t.count()).toBe(1);
    t.markRoomSeen('me', 'g1', { lastAt: 2_000 });
    t.markRoomSeen('me', 'g1', { lastAt: 1_000 });
    expect([t.count(), heard.mock.calls.length]).toEqual([0, 2]);
    t.setUser(null);
    expect(t.count()).toBe(0);
  });
});
