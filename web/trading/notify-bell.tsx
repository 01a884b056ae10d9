// The bell in the top bar and its notification centre.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import {
  clearNotices,
  markAllNoticesRead,
  pushNotice,
  readNotices,
  subscribeNotices,
  type Notice,
} from '../account/notices';
import { armRegistry } from './autotrade-page';
import { houseBots } from './house-bots';
import { tradeNoticeOf } from './notify-rules';
import { loadNotifyPrefs, onNotifyPrefs, prepareChime, saveNotifyPrefs, unlockChime } from './notify-page';
import { useClock } from './desk-widgets';
import { dateText } from '../shell/format';
import './desk.css';

export const MARK_READ_AFTER_MS = 1_200;
type Filter = 'all' | 'signals' | 'trades';

export const unreadCount = (list: readonly Notice[]): number =>
  list.filter((n) => !n.read && n.kind !== 'result').length;
export const badgeText = (n: number): string => (n > 99 ? '99+' : String(n));

function dayHeading(at: number, now: number): string {
  const d = new Date(at);
  const today = new Date(now);
  const yesterday = new Date(now - 86_400_000);
  const same = (a: Date, b: Date) => a.toDateString() === b.toDateString();
  if (same(d, today)) return 'Today';
  if (same(d, yesterday)) return 'Yesterday';
  return dateText(at, { weekday: 'long', day: 'numeric', month: 'short' });
}

function iconOf(n: Notice): { icon: string; tone: string } {
  if (n.kind === 'signal') return n.side === 'PUT' ? { icon: '↓', tone: 'down' } : { icon: '↑', tone: 'up' };
  if (n.kind === 'result') return n.outcome === 'WIN' ? { icon: '✓', tone: 'up' } : { icon: '✕', tone: 'down' };
  if (n.kind === 'trade') return n.outcome === 'ERROR' ? { icon: '⚠', tone: 'warn' } : { icon: '●', tone: 'accent' };
  if (n.kind === 'update') return { icon: '⤓', tone: 'accent' };
  return { icon: '🔔', tone: 'accent' };
}

const hhmm = (at: number) => {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

export function NotifyBell() {
  const notices = useSyncExternalStore(subscribeNotices, readNotices);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState<Filter>('all');
  const [prefsOpen, setPrefsOpen] = useState(false);
  const [prefs, setPrefs] = useState(loadNotifyPrefs);

  useEffect(() => onNotifyPrefs(setPrefs), []);
  useEffect(
    () =>
      armRegistry.onBotNotice((bot, notice) => {
        const n = tradeNoticeOf(bot, notice);
        if (n) pushNotice({ ...n });
      }),
    [],
  );
  useEffect(() => {
    const opts = { once: true, capture: true } as const;
    window.addEventListener('pointerdown', unlockChime, opts);
    window.addEventListener('keydown', unlockChime, opts);
    const early = window.setTimeout(prepareChime, 1_000);
    return () => {
      window.clearTimeout(early);
      window.removeEventListener('pointerdown', unlockChime, opts);
      window.removeEventListener('keydown', unlockChime, opts);
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    const t = window.setTimeout(markAllNoticesRead, MARK_READ_AFTER_MS);
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('keydown', key);
    return () => {
      window.clearTimeout(t);
      window.removeEventListener('keydown', key);
    };
  }, [open, notices.length]);

  const now = useClock(60_000);
  const unread = unreadCount(notices);
  const shown = useMemo(
    () =>
      notices.filter((n) =>
        filter === 'all'
          ? true
          : filter === 'signals'
            ? n.kind === 'signal'
            : n.kind === 'result' || n.kind === 'trade',
      ),
    [notices, filter],
  );
  const groups = useMemo(() => {
    const out: { head: string; rows: Notice[] }[] = [];
    for (const n of shown) {
      const head = dayHeading(n.at, now);
      if (out.at(-1)?.head === head) out.at(-1)!.rows.push(n);
      else out.push({ head, rows: [n] });
    }
    return out;
  }, [shown, now]);

  const save = (next: typeof prefs) => {
    setPrefs(next);
    saveNotifyPrefs(next);
  };

  return (
    <>
      <button
        type="button"
        className="notify-bell"
        title="Notifications"
        aria-label={unread > 0 ? `Notifications, ${unread} unread` : 'Notifications'}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <svg viewBox="0 0 24 24" aria-hidden="true">
          <path d="M12 3a6 6 0 0 0-6 6v4l-2 3h16l-2-3V9a6 6 0 0 0-6-6zm-2 15a2 2 0 0 0 4 0" />
        </svg>
        {unread > 0 && <span className="notify-bell__badge">{badgeText(unread)}</span>}
      </button>
      {open && (
        <div className="notify-centre__backdrop" onClick={(e) => e.target === e.currentTarget && setOpen(false)}>
          <div className="notify-centre" role="dialog" aria-label="Notifications">
            <div className="notify-centre__head">
              <h2>Notifications</h2>
              <button
                type="button"
                title="Notification settings"
                aria-label="Notification settings"
                onClick={() => setPrefsOpen((p) => !p)}
              >
                ⚙
              </button>
              <button type="button" title="Close" aria-label="Close" onClick={() => setOpen(false)}>
                ×
              </button>
            </div>
            <p className="notify-centre__line">
              {prefs.enabled
                ? 'New entries show on the island, with a chime.'
                : 'Entry chime is off. The island and this list still show every entry.'}
            </p>
            {prefsOpen && (
              <div className="notify-centre__prefs">
                <label>
                  <input
                    type="checkbox"
                    checked={prefs.enabled}
                    onChange={(e) => save({ ...prefs, enabled: e.target.checked })}
                  />
                  <b>Entry alerts</b>
                  <span>For each fresh entry (not save steps). No pop-ups: the island shows it.</span>
                </label>
                <label>
                  <input
                    type="checkbox"
                    checked={prefs.sound}
                    disabled={!prefs.enabled}
                    onChange={(e) => save({ ...prefs, sound: e.target.checked })}
                  />
                  <b>Sound</b>
                  <span>A short chime with each new entry.</span>
                </label>
                <div className="notify-centre__bots">
                  {houseBots.map((b) => (
                    <button
                      key={b.id}
                      type="button"
                      aria-pressed={prefs.house[b.id] !== false}
                      disabled={!prefs.enabled}
                      onClick={() => save({ ...prefs, house: { ...prefs.house, [b.id]: prefs.house[b.id] === false } })}
                    >
                      {b.id} <small>{b.timing}</small>
                    </button>
                  ))}
                </div>
              </div>
            )}
            <div className="notify-centre__filters" role="tablist">
              {(
                [
                  ['all', 'All'],
                  ['signals', 'Signals'],
                  ['trades', 'Results & trades'],
                ] as const
              ).map(([id, label]) => (
                <button key={id} type="button" role="tab" aria-selected={filter === id} onClick={() => setFilter(id)}>
                  {label}
                </button>
              ))}
            </div>
            <div className="notify-centre__list">
              {shown.length === 0 ? (
                <div className="notify-centre__empty">
                  <b>Nothing here yet</b>
                  <p>New signals, results and Autotrade placements will collect here.</p>
                </div>
              ) : (
                groups.map((g, gi) => (
                  <section key={`${g.head}${gi}`}>
                    <h3>{g.head}</h3>
                    {g.rows.map((n) => {
                      const { icon, tone } = iconOf(n);
                      return (
                        <div key={n.id} className="notify-row" data-unread={!n.read} data-kind={n.kind}>
                          <span className="notify-row__icon" data-tone={tone} aria-hidden="true">
                            {icon}
                          </span>
                          <span className="notify-row__text">
                            <b>{n.title}</b>
                            <span>{n.body}</span>
                          </span>
                          <time>{hhmm(n.at)}</time>
                        </div>
                      );
                    })}
                  </section>
                ))
              )}
            </div>
            {notices.length > 0 && (
              <div className="notify-centre__foot">
                <span>{notices.length} saved</span>
                <button type="button" onClick={clearNotices}>
                  Clear history
                </button>
              </div>
            )}
          </div>
        </div>
      )}
    </>
  );
}
