// The Chat section: rooms on the left, the shown room's feed and composer,
// and the members of a group. Every user text is rendered as text.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { CHAT_LOBBY, CHAT_UPDATES, chatTextMax, pushChatProfile } from '../../account/hub';
import { displayName as deskName } from '../../shell/desk/profile-name';
import type { SectionProps } from '../../shell/nav/section-stage';
import { useAuth } from '../../account';
import { useProfile } from '../../account/profile';
import { chatImageFromPaste, shownImageUrl, uploadChatImage, useShownImageUrl } from './chat-image';
import type { ChatMessage, ChatPerson, ChatRoom } from './chat-sync';
import { isPendingId } from './chat-sync';
import { EMOTES, QUICK_REACTIONS, avatarHue, chatErrorText, filterChatWords } from './chat-text';
import { canDeleteMessage, dayLabel, follows, messageTime, newMessagesText } from './chat-view';
import { shownMarks, usePublicCard, writePublicCard } from './public-card-store';
import { useRoomsWithNews } from './unread-poller';
import { inMaintenance, useChatRoom, type ChatRoomApi } from './use-chat-room';
import './chat.css';

const MAINTENANCE_TEXT =
  'Global chat is disabled for maintenance until October 20, 2026. Private rooms remain available.';

function Avatar({ name, uid, url, size = 30 }: { name?: string; uid?: string; url?: string | null; size?: number }) {
  const [broken, setBroken] = useState(false);
  const shown = useShownImageUrl(url);
  const src = broken ? null : shown;
  const label = (name ?? '').trim() || 'Trader';
  if (src) {
    return <img className="chat-avatar" src={src} alt="" width={size} height={size} onError={() => setBroken(true)} />;
  }
  return (
    <span
      className="chat-avatar chat-avatar--letter"
      style={{ width: size, height: size, background: `hsl(${avatarHue(uid || label)} 45% 38%)` }}
      aria-hidden="true"
    >
      {(Array.from(label)[0] ?? 'T').toUpperCase()}
    </span>
  );
}

/** Where a card opens: under the name or avatar that was clicked (mouse or keyboard alike). */
const cardSpot = (e: { currentTarget: Element }) => {
  const r = e.currentTarget.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 6 };
};

/** Whom a profile card is about: what the row that opened it knows of the person. */
interface CardTarget {
  uid?: string;
  name?: string;
  avatar?: string | null;
  host: boolean;
  x: number;
  y: number;
}

/** A card's name and avatar win over what a message or member row carries. */
function useShownPerson(uid: string | undefined, name: string | undefined, avatar: string | null | undefined) {
  const card = usePublicCard(uid);
  return {
    card,
    name: card?.username?.trim() || name?.trim() || 'Trader',
    avatar: card?.avatarUrl && shownImageUrl(card.avatarUrl) ? card.avatarUrl : avatar,
  };
}

function ProfileCard({ chat, target, close }: { chat: ChatRoomApi; target: CardTarget; close: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: target.x, top: target.y });
  const person = useShownPerson(target.uid, target.name, target.avatar);
  const { crest, marks } = shownMarks(person.card?.marksOwned);
  const self = !!target.uid && target.uid === chat.you?.uid;
  const room = chat.rooms.find((r) => r.id === chat.roomId);
  const host =
    target.host ||
    (!!target.uid && room?.createdBy === target.uid) ||
    chat.presence.some((p) => p.uid === target.uid && (p.isHost || p.owner));
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(8, Math.min(target.x, window.innerWidth - r.width - 8)),
      top: Math.max(8, Math.min(target.y, window.innerHeight - r.height - 8)),
    });
  }, [target, marks.length]);
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && close();
    const down = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && close();
    window.addEventListener('keydown', key);
    window.addEventListener('mousedown', down);
    return () => {
      window.removeEventListener('keydown', key);
      window.removeEventListener('mousedown', down);
    };
  }, [close]);
  return (
    <div className="chat-card" role="dialog" aria-label={person.name} ref={ref} style={pos}>
      <div className="chat-card__head">
        <Avatar name={person.name} uid={target.uid} url={person.avatar} size={48} />
        <div>
          <p className="chat-card__name">
            <strong>{person.name}</strong>
            {crest && (
              <span className="chat-card__crest" title="Crest badge: earned in the Sarnavel">
                ⚜
              </span>
            )}
          </p>
          {host && <span className="chat-tag">Host</span>}
        </div>
      </div>
      <p className="chat-nav__label">Marks</p>
      {marks.length ? (
        <ul className="chat-card__marks">
          {marks.map((m) => (
            <li key={m.id}>
              <span aria-hidden="true">{m.icon}</span> {m.name}
            </li>
          ))}
        </ul>
      ) : (
        <p className="chat-nav__hint">No Marks on display yet.</p>
      )}
      {!self && target.uid && (
        <button
          type="button"
          className="chat-card__message is-primary"
          onClick={() => {
            close();
            void chat.openDm(target.uid, person.name);
          }}
        >
          Message
        </button>
      )}
    </div>
  );
}

function RoomButton({
  room,
  label,
  sub,
  on,
  news,
  disabled,
  onPick,
}: {
  room: string;
  label: string;
  sub: string;
  on: boolean;
  news: boolean;
  disabled?: boolean;
  onPick: (room: string) => void;
}) {
  return (
    <button
      type="button"
      className={'chat-room' + (on ? ' is-on' : '')}
      data-room={room}
      disabled={disabled}
      onClick={() => onPick(room)}
    >
      <span className="chat-room__name">{label}</span>
      <span className="chat-room__sub">{sub}</span>
      {news && !on && <span className="chat-room__dot" title="New messages" aria-label="New messages" />}
    </button>
  );
}

function RoomNav({ chat }: { chat: ChatRoomApi }) {
  const news = useRoomsWithNews();
  const [form, setForm] = useState<'create' | 'join' | null>(null);
  const [value, setValue] = useState('');
  const [copied, setCopied] = useState(false);
  const groups = chat.rooms.filter((r) => r.kind === 'group');
  const dms = chat.rooms.filter((r) => r.kind === 'dm');
  const privateRoom = !!chat.roomId && chat.roomId !== CHAT_LOBBY && chat.roomId !== CHAT_UPDATES;
  const pick = (rooms: ChatRoom[]) => (id: string) => chat.setRoom(id, rooms.find((r) => r.id === id)?.name);

  const submit = async () => {
    try {
      if (form === 'create') await chat.createRoom(value);
      else await chat.joinRoom(value);
      setForm(null);
      setValue('');
    } catch {
      /* the status line says why */
    }
  };

  return (
    <aside className="chat-nav" aria-label="Rooms">
      <div className="chat-nav__head">
        <strong>Community</strong>
        <span>Talk with traders</span>
      </div>
      <p className="chat-nav__label">Channels</p>
      <RoomButton
        room={CHAT_LOBBY}
        label="World"
        sub="Everyone"
        on={chat.roomId === CHAT_LOBBY}
        news={news.has(CHAT_LOBBY)}
        disabled={inMaintenance}
        onPick={(id) => chat.setRoom(id, 'World')}
      />
      <RoomButton
        room={CHAT_UPDATES}
        label="Updates"
        sub="Official"
        on={chat.roomId === CHAT_UPDATES}
        news={news.has(CHAT_UPDATES)}
        disabled={inMaintenance}
        onPick={(id) => chat.setRoom(id, 'Updates')}
      />
      {groups.length > 0 && <p className="chat-nav__label">Your groups</p>}
      {groups.map((r) => (
        <RoomButton
          key={r.id}
          room={r.id}
          label={r.name?.trim() || 'Group'}
          sub="Private group"
          on={chat.roomId === r.id}
          news={news.has(r.id)}
          onPick={pick(groups)}
        />
      ))}
      {dms.length > 0 && <p className="chat-nav__label">Direct messages</p>}
      {dms.map((r) => (
        <RoomButton
          key={r.id}
          room={r.id}
          label={r.name?.trim() || 'Direct'}
          sub="Private"
          on={chat.roomId === r.id}
          news={news.has(r.id)}
          onPick={pick(dms)}
        />
      ))}
      {groups.length + dms.length === 0 && (
        <p className="chat-nav__hint">Create a group for friends, or join one with an invite code.</p>
      )}
      {form ? (
        <form
          className="chat-nav__form"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <label>
            {form === 'create' ? 'Name your group' : 'Paste invite code'}
            <input
              value={value}
              maxLength={80}
              placeholder={form === 'create' ? 'e.g. Night traders' : 'Invite code'}
              onChange={(e) => setValue(e.target.value)}
              autoFocus
            />
          </label>
          <div className="chat-nav__row">
            <button type="button" onClick={() => setForm(null)}>
              Cancel
            </button>
            <button type="submit" className="is-primary" disabled={!value.trim()}>
              {form === 'create' ? 'Create' : 'Join'}
            </button>
          </div>
        </form>
      ) : (
        <div className="chat-nav__row">
          <button type="button" onClick={() => setForm('create')}>
            New group
          </button>
          <button type="button" onClick={() => setForm('join')}>
            Join with code
          </button>
        </div>
      )}
      {privateRoom && (
        <div className="chat-nav__invite">
          {chat.invite && (
            <>
              <p className="chat-nav__label">Invite</p>
              <code data-selectable>{chat.invite}</code>
              <button
                type="button"
                onClick={() => {
                  void navigator.clipboard?.writeText(chat.invite ?? '').catch(() => {});
                  setCopied(true);
                  window.setTimeout(() => setCopied(false), 1_600);
                }}
              >
                {copied ? 'Copied' : 'Copy'}
              </button>
            </>
          )}
          <button type="button" className="chat-nav__leave" onClick={() => void chat.leaveRoom()}>
            Leave this chat
          </button>
        </div>
      )}
    </aside>
  );
}

function roomLine(chat: ChatRoomApi, room: ChatRoom | undefined): string {
  if (chat.roomId === CHAT_LOBBY) return 'Open chat for everyone in the Sarnavel';
  if (chat.isUpdatesRoom)
    return chat.canPostUpdates
      ? 'Post patch notes and Sarnavel updates'
      : 'Patch notes from the Sarnavel owner. Read only.';
  let line = 'Private chat. Only people with the invite.';
  if (room?.kind === 'group' && typeof room.memberCount === 'number') {
    line += ` · ${room.memberCount} ${room.memberCount === 1 ? 'member' : 'members'}`;
  }
  return line;
}

function forwardLine(m: ChatMessage): string | null {
  const from = m.forward?.fromName ?? m.forwardFromName;
  const room = m.forward?.roomName ?? m.forwardRoomName ?? m.forwardRoom;
  if (!m.forward && !m.forwardOf && !from) return null;
  const roomName = room === CHAT_LOBBY ? 'World' : room?.trim() || 'chat';
  return `Forwarded from ${from?.trim() || 'Trader'} in ${roomName}`;
}

interface MenuState {
  message: ChatMessage;
  x: number;
  y: number;
}

function MessageMenu({
  chat,
  menu,
  close,
  mine,
}: {
  chat: ChatRoomApi;
  menu: MenuState;
  close: () => void;
  mine: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: menu.x, top: menu.y });
  const [confirm, setConfirm] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(8, Math.min(menu.x, window.innerWidth - r.width - 8)),
      top: Math.max(8, Math.min(menu.y, window.innerHeight - r.height - 8)),
    });
  }, [menu, confirm]);
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => e.key === 'Escape' && close();
    const down = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && close();
    window.addEventListener('keydown', key);
    window.addEventListener('mousedown', down);
    window.addEventListener('wheel', close, { passive: true });
    return () => {
      window.removeEventListener('keydown', key);
      window.removeEventListener('mousedown', down);
      window.removeEventListener('wheel', close);
    };
  }, [close]);
  const m = menu.message;
  const deletable = canDeleteMessage(
    menu.message,
    chat.you,
    chat.rooms.find((r) => r.id === chat.roomId),
    chat.presence,
  );
  const targets = chat.rooms.filter((r) => r.id !== chat.roomId && (r.kind === 'group' || r.kind === 'dm'));
  const act = (fn: () => void) => () => {
    fn();
    close();
  };
  return (
    <div className="chat-menu" role="menu" ref={ref} style={pos}>
      {confirm ? (
        <div className="chat-menu__confirm">
          <strong>Delete message?</strong>
          <p>This removes the message for everyone in the room.</p>
          <button type="button" className="is-danger" onClick={act(() => void chat.removeMessage(m.id))}>
            Delete
          </button>
        </div>
      ) : (
        <>
          <div className="chat-menu__quick">
            {QUICK_REACTIONS.map((e) => (
              <button key={e} type="button" onClick={act(() => void chat.react(m.id, e))}>
                {e}
              </button>
            ))}
          </div>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => chat.setComposeTarget({ mode: 'reply', message: m }))}
          >
            Reply
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => void navigator.clipboard?.writeText(m.text ?? '').catch(() => {}))}
          >
            Copy
          </button>
          {mine && (
            <button
              type="button"
              role="menuitem"
              onClick={act(() => chat.setComposeTarget({ mode: 'edit', message: m }))}
            >
              Edit
            </button>
          )}
          {targets.length > 0 && <p className="chat-menu__label">Forward to</p>}
          {targets.map((r) => (
            <button key={r.id} type="button" role="menuitem" onClick={act(() => void chat.forwardTo(m.id, r.id))}>
              {r.name?.trim() || (r.kind === 'dm' ? 'Direct' : 'Group')}
            </button>
          ))}
          {deletable && (
            <button type="button" role="menuitem" className="is-danger" onClick={() => setConfirm(true)}>
              Delete
            </button>
          )}
        </>
      )}
    </div>
  );
}

function MessageRow({
  chat,
  m,
  grouped,
  onMenu,
  onJump,
  onCard,
  now,
}: {
  chat: ChatRoomApi;
  m: ChatMessage;
  grouped: boolean;
  onMenu: (m: ChatMessage, x: number, y: number) => void;
  onJump: (id: ChatMessage['id']) => void;
  onCard: (target: CardTarget) => void;
  now: number;
}) {
  const [photo, setPhoto] = useState<'fit' | 'actual' | null>(null);
  const person = useShownPerson(m.uid, m.name, m.avatar);
  const author = person.name;
  const host = !!m.isHost || !!m.owner;
  const openCard = (e: { currentTarget: Element }) =>
    onCard({ uid: m.uid, name: m.name, avatar: m.avatar, host, ...cardSpot(e) });
  const image = useShownImageUrl(m.image);
  const forward = forwardLine(m);
  const pending = isPendingId(m.id);
  return (
    <div
      className={'chat-msg' + (grouped ? ' is-follow' : '') + (m.uid === chat.you?.uid ? ' is-mine' : '')}
      data-msg={String(m.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        if (!pending) onMenu(m, e.clientX, e.clientY);
      }}
    >
      <div className="chat-msg__side">
        {!grouped && (
          <button type="button" className="chat-msg__who" aria-label={`Profile of ${author}`} onClick={openCard}>
            <Avatar name={author} uid={m.uid} url={person.avatar} />
          </button>
        )}
      </div>
      <div className="chat-msg__body">
        {!grouped && (
          <div className="chat-msg__head">
            <button type="button" className="chat-msg__name" onClick={openCard}>
              {author}
            </button>
            {host && <span className="chat-tag">Host</span>}
            <span className="chat-msg__time">{messageTime(m.createdAt ?? 0, now)}</span>
          </div>
        )}
        {m.reply && (
          <button type="button" className="chat-msg__quote" onClick={() => m.replyTo && onJump(m.replyTo)}>
            <strong>{m.reply.name?.trim() || 'Trader'}</strong> {filterChatWords(m.reply.text ?? '')}
          </button>
        )}
        {forward && <p className="chat-msg__forward">{forward}</p>}
        {image && (
          <button type="button" className="chat-msg__image" onClick={() => setPhoto('fit')}>
            <img src={image} alt="" loading="lazy" />
          </button>
        )}
        {m.text && <p className="chat-msg__text">{filterChatWords(m.text)}</p>}
        {(m.failed || m.pending || m.editedAt) && (
          <p className={'chat-msg__hint' + (m.failed ? ' is-err' : '')}>
            {m.failed ? 'Failed to send' : m.pending ? 'Sending…' : 'edited'}
          </p>
        )}
        {!!m.reactions?.length && (
          <div className="chat-msg__reactions">
            {m.reactions.map((r) => (
              <button
                key={r.emoji}
                type="button"
                className={'chat-chip' + (r.me ? ' is-mine' : '')}
                onClick={() => void chat.react(m.id, r.emoji)}
              >
                {r.emoji} {r.count}
              </button>
            ))}
          </div>
        )}
      </div>
      {photo && image && (
        <div className="chat-photo" role="dialog" aria-label="Photo">
          <div className="chat-photo__bar">
            <button type="button" onClick={() => setPhoto(photo === 'fit' ? 'actual' : 'fit')}>
              {photo === 'fit' ? 'Actual size' : 'Fit to screen'}
            </button>
            <button type="button" aria-label="Close" onClick={() => setPhoto(null)}>
              ×
            </button>
          </div>
          <div className={'chat-photo__view is-' + photo}>
            <img src={image} alt="" />
          </div>
        </div>
      )}
    </div>
  );
}

/** A message's number on the hub; 0 while it is the user's own pending or failed copy. */
const hubId = (m: ChatMessage) => (isPendingId(m.id) ? 0 : Number(m.id) || 0);

function Feed({
  chat,
  onMenu,
  onCard,
  onScrolled,
}: {
  chat: ChatRoomApi;
  onMenu: (m: ChatMessage, x: number, y: number) => void;
  onCard: (target: CardTarget) => void;
  /** Any scroll of the feed (wheel, keys, scroll bar) but its own keeping to the bottom. */
  onScrolled: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const ownScrollTop = useRef<number | null>(null);
  const lastInput = useRef(0);
  const seenId = useRef(0);
  const [fresh, setFresh] = useState(0);
  const [far, setFar] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  const shown = chat.messages.filter((m) => !m.deleted);
  // The user's own message brings the feed down once, when it is written.
  const newestPending = shown.findLast((m) => isPendingId(m.id) && m.pending)?.id ?? null;
  const pinnedFor = useRef<ChatMessage['id'] | null>(null);

  const toBottom = () => {
    const el = ref.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    ownScrollTop.current = el.scrollTop;
    stuck.current = true;
    setFresh(0);
    setFar(false);
  };

  useLayoutEffect(() => {
    const written = newestPending !== null && newestPending !== pinnedFor.current;
    if (written) pinnedFor.current = newestPending;
    if (stuck.current || written) toBottom();
    else {
      // By id: the user's pending and failed messages stay last in the list.
      const others = shown.filter((m) => hubId(m) > seenId.current && m.uid !== chat.you?.uid).length;
      if (others > 0) setFresh((n) => n + others);
    }
    seenId.current = Math.max(seenId.current, ...shown.map(hubId));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chat.messages]);

  // A room opens at its bottom; only what others write after that counts as new.
  useLayoutEffect(() => {
    seenId.current = Math.max(0, ...shown.map(hubId));
    toBottom();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chat.roomId]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => stuck.current && toBottom());
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    const own = ownScrollTop.current === el.scrollTop;
    ownScrollTop.current = null;
    if (!own) onScrolled();
    const gap = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (gap <= 80) {
      stuck.current = true;
      setFresh(0);
    } else if (Date.now() - lastInput.current < 700) {
      stuck.current = false;
      chat.pausePolling();
    }
    setFar(gap > 320);
  };

  const jump = (id: ChatMessage['id']) => {
    const row = ref.current?.querySelector<HTMLElement>(`[data-msg="${CSS.escape(String(id))}"]`);
    if (!row) return;
    row.scrollIntoView({ block: 'center' });
    row.classList.add('is-flash');
    window.setTimeout(() => row.classList.remove('is-flash'), 900);
  };

  const rows: ReactNode[] = [];
  let prev: ChatMessage | null = null;
  for (const m of shown) {
    const day = dayLabel(m.createdAt ?? 0, now);
    if (!prev || dayLabel(prev.createdAt ?? 0, now) !== day) {
      rows.push(
        <div key={`day-${m.id}`} className="chat-day">
          {day}
        </div>,
      );
    }
    rows.push(
      <MessageRow
        key={String(m.id)}
        chat={chat}
        m={m}
        grouped={follows(prev, m)}
        onMenu={onMenu}
        onJump={jump}
        onCard={onCard}
        now={now}
      />,
    );
    prev = m;
  }

  const empty =
    chat.roomId === CHAT_LOBBY
      ? ['Welcome to World', 'Be the first to say something in World.']
      : chat.roomId === CHAT_UPDATES
        ? ['Sarnavel Updates', 'No updates yet. Check back soon.']
        : [chat.roomLabel, 'No messages yet. Invite someone, or start the conversation.'];

  const markInput = () => (lastInput.current = Date.now());
  return (
    <div className="chat-feed-wrap">
      <div
        className="chat-feed"
        ref={ref}
        onScroll={onScroll}
        onWheel={markInput}
        onTouchMove={markInput}
        onKeyDown={markInput}
        onMouseDown={markInput}
      >
        {shown.length === 0 && chat.answered ? (
          <div className="chat-empty">
            <strong>{empty[0]}</strong>
            <p>{empty[1]}</p>
          </div>
        ) : (
          rows
        )}
      </div>
      {(fresh > 0 || far) && (
        <button type="button" className="chat-feed__down" onClick={toBottom}>
          {fresh > 0 ? newMessagesText(fresh) : 'Scroll down'}
        </button>
      )}
    </div>
  );
}

function Composer({ chat, placeholder, off }: { chat: ChatRoomApi; placeholder: string; off: boolean }) {
  const [text, setText] = useState('');
  const [image, setImage] = useState<string | null>(null);
  const preview = useShownImageUrl(image);
  const [preparing, setPreparing] = useState(false);
  const [picker, setPicker] = useState(false);
  const [attachError, setAttachError] = useState('');
  const file = useRef<HTMLInputElement>(null);
  const target = chat.composeTarget;

  // Entering edit mode fills the field with the message's text.
  const [shownTarget, setShownTarget] = useState(target);
  if (shownTarget !== target) {
    setShownTarget(target);
    if (target?.mode === 'edit') setText(target.message.text ?? '');
  }

  const attach = async (f: File | null | undefined) => {
    if (!f) return;
    setPreparing(true);
    setAttachError('');
    try {
      setImage(await uploadChatImage(f));
    } catch (e) {
      setAttachError(chatErrorText(e));
    } finally {
      setPreparing(false);
    }
  };

  const submit = async () => {
    if (off || chat.sending || (!text.trim() && !image)) return;
    const sentText = text;
    const sentImage = target?.mode === 'edit' ? null : image;
    setText('');
    setImage(null);
    await chat.send(sentText, sentImage);
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void submit();
    } else if (e.key === 'Escape' && target) {
      if (target.mode === 'edit') setText('');
      chat.setComposeTarget(null);
    }
  };

  const quoted = filterChatWords(target?.message.text ?? '').slice(0, 80);
  const ph =
    target?.mode === 'edit'
      ? 'Edit your message'
      : target?.mode === 'reply'
        ? `Reply to ${target.message.name?.trim() || 'Trader'}`
        : image
          ? 'Add a caption or just send'
          : placeholder || 'Message the Sarnavel';

  return (
    <div className="chat-composer">
      {target && (
        <div className="chat-composer__bar">
          <span>
            <strong>{target.mode === 'edit' ? 'Editing' : 'Replying to'}</strong>{' '}
            {target.mode === 'reply' ? `${target.message.name?.trim() || 'Trader'}: ${quoted}` : quoted}
          </span>
          <button type="button" onClick={() => chat.setComposeTarget(null)}>
            Cancel
          </button>
        </div>
      )}
      {image && (
        <div className="chat-composer__preview">
          {preview && <img src={preview} alt="" />}
          <button type="button" onClick={() => setImage(null)}>
            Remove
          </button>
        </div>
      )}
      {attachError && <p className="chat-composer__err">{attachError}</p>}
      <div className="chat-composer__row">
        <button
          type="button"
          className="chat-composer__emote"
          aria-label="Emotes"
          disabled={off}
          onClick={() => setPicker(!picker)}
        >
          🙂
        </button>
        {picker && (
          <div className="chat-emotes" role="listbox" aria-label="Emotes">
            {Object.entries(EMOTES).map(([code, emoji]) => (
              <button
                key={code}
                type="button"
                title={`:${code}:`}
                onClick={() => {
                  setText((t) => `${t}${t && !/\s$/.test(t) ? ' ' : ''}:${code}: `);
                  setPicker(false);
                }}
              >
                {emoji}
              </button>
            ))}
          </div>
        )}
        {target?.mode !== 'edit' && (
          <>
            <button
              type="button"
              className="chat-composer__attach"
              aria-label="Attach image"
              disabled={off || preparing}
              onClick={() => file.current?.click()}
            >
              {preparing ? '…' : '+'}
            </button>
            <input
              ref={file}
              type="file"
              accept="image/*"
              hidden
              onChange={(e) => {
                void attach(e.target.files?.[0]);
                e.target.value = '';
              }}
            />
          </>
        )}
        <textarea
          rows={1}
          value={text}
          maxLength={chatTextMax}
          placeholder={ph}
          disabled={off}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKey}
          onPaste={(e) => {
            const f = chatImageFromPaste(e);
            if (f && target?.mode !== 'edit') {
              e.preventDefault();
              void attach(f);
            }
          }}
        />
        <button
          type="button"
          className="chat-composer__send"
          disabled={off || chat.sending || (!text.trim() && !image)}
          onClick={() => void submit()}
        >
          {target?.mode === 'edit' ? 'Save' : 'Send'}
        </button>
      </div>
    </div>
  );
}

function PersonRow({
  p,
  me,
  host,
  onCard,
}: {
  p: ChatPerson;
  me: string | undefined;
  host: boolean;
  onCard: (target: CardTarget) => void;
}) {
  const person = useShownPerson(p.uid, p.name, p.avatar);
  return (
    <button
      type="button"
      className="chat-person"
      onClick={(e) => onCard({ uid: p.uid, name: p.name, avatar: p.avatar, host, ...cardSpot(e) })}
    >
      <span className="chat-person__avatar">
        <Avatar name={person.name} uid={p.uid} url={person.avatar} size={26} />
        <span className={'chat-person__dot' + (p.online ? ' is-on' : '')} />
      </span>
      <span className="chat-person__name">{person.name}</span>
      {p.uid === me && <span className="chat-tag">you</span>}
      {host && <span className="chat-tag">Host</span>}
    </button>
  );
}

function People({
  chat,
  room,
  onCard,
}: {
  chat: ChatRoomApi;
  room: ChatRoom | undefined;
  onCard: (target: CardTarget) => void;
}) {
  const me = chat.you?.uid;
  const hostOf = (p: ChatPerson) => !!p.isHost || p.uid === room?.createdBy;
  const people = [...chat.presence].sort((a, b) => {
    const rank = (p: ChatPerson) => (p.uid === me ? 0 : hostOf(p) ? 1 : 2);
    return rank(a) - rank(b) || Number(!!b.online) - Number(!!a.online) || (a.name ?? '').localeCompare(b.name ?? '');
  });
  const online = people.filter((p) => p.online).length;
  return (
    <aside className="chat-people" aria-label="Members">
      <p className="chat-nav__label">
        Members {people.length}
        {online > 0 ? ` · ${online} in` : ''}
      </p>
      {people.length === 0 && <p className="chat-nav__hint">No members yet.</p>}
      {people.map((p) => (
        <PersonRow key={p.uid} p={p} me={me} host={hostOf(p) || !!p.owner} onCard={onCard} />
      ))}
    </aside>
  );
}

export function ChatSection({ active }: SectionProps) {
  const { user } = useAuth();
  const { profile } = useProfile();
  const identity = useMemo(
    () => ({
      uid: user?.uid ?? null,
      displayName: deskName(profile?.username, user?.email),
      avatarUrl: profile?.avatarUrl ?? null,
    }),
    [user?.uid, user?.email, profile?.username, profile?.avatarUrl],
  );
  const chat = useChatRoom(active, identity);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [card, setCard] = useState<CardTarget | null>(null);

  // The hub's chat profile and the public card follow the name, avatar and
  // Marks, once the profile has loaded (so a half-known profile is never published).
  const loaded = !!profile && profile.uid === identity.uid;
  const marksKey = loaded ? profile.marksOwned.join(',') : '';
  useEffect(() => {
    const uid = identity.uid;
    if (!uid || !loaded) return;
    void pushChatProfile(identity.displayName, identity.avatarUrl);
    void writePublicCard(uid, identity.displayName, identity.avatarUrl, marksKey ? marksKey.split(',') : []);
  }, [identity, loaded, marksKey]);
  const room = chat.rooms.find((r) => r.id === chat.roomId);
  const builtin = chat.roomId === CHAT_LOBBY || chat.roomId === CHAT_UPDATES;
  const readOnlyUpdates = chat.isUpdatesRoom && !chat.canPostUpdates;
  const maintenance = inMaintenance && builtin;
  const off = maintenance || readOnlyUpdates || !chat.answered || !user;
  const placeholder = readOnlyUpdates
    ? 'Only the Sarnavel owner can post here'
    : chat.roomId === CHAT_LOBBY
      ? `Message World as ${chat.displayName}`
      : chat.isUpdatesRoom
        ? 'Write an update'
        : 'Write a message';
  const state = chat.status && chat.statusTone === 'err' && !chat.live ? 'Offline' : chat.live ? 'Live' : 'Connecting…';

  return (
    <div className="chat" data-chat-room={chat.roomId}>
      <RoomNav chat={chat} />
      <section className="chat-main" aria-label={chat.roomLabel}>
        <header className="chat-head">
          <div>
            <h2 className="chat-head__title">{chat.roomLabel}</h2>
            <p className="chat-head__line">{roomLine(chat, room)}</p>
          </div>
          <span className={'chat-state is-' + state.replace('…', '').toLowerCase()}>
            {state}
            {state === 'Offline' && (
              <button type="button" onClick={chat.retry}>
                Retry
              </button>
            )}
          </span>
        </header>
        {chat.status && <p className={'chat-banner is-' + (chat.statusTone || 'info')}>{chat.status}</p>}
        {readOnlyUpdates && <p className="chat-banner">Read only. Only the Sarnavel owner can post Updates.</p>}
        {maintenance && <p className="chat-banner">{MAINTENANCE_TEXT}</p>}
        <Feed
          chat={chat}
          onMenu={(m, x, y) => setMenu({ message: m, x, y })}
          onCard={setCard}
          onScrolled={() => setMenu(null)}
        />
        <Composer chat={chat} placeholder={placeholder} off={off} />
      </section>
      {room?.kind === 'group' && <People chat={chat} room={room} onCard={setCard} />}
      {menu && (
        <MessageMenu chat={chat} menu={menu} mine={menu.message.uid === chat.you?.uid} close={() => setMenu(null)} />
      )}
      {card && <ProfileCard chat={chat} target={card} close={() => setCard(null)} />}
    </div>
  );
}

export default ChatSection;
