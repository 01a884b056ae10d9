// The owner's feedback inbox: the figures, the filters and every entry with
// its screenshots, read flags and deletion.
import { useEffect, useState } from 'react';
import { feedbackErrorText, GOING, OWNER_IMAGE_TIMEOUT_MS, SOURCE_LABELS, STAR_LABELS, USES } from './feedback-model';
import {
  inboxFilter,
  keepOlderPages,
  readInboxPage,
  shownScreenshot,
  type InboxEntry,
  type InboxFilter,
  type InboxPage,
} from './feedback-inbox-model';
import { dateTimeText, numberText } from '../shell/format';
import { hubRequest } from './hub';

export const INBOX_REFRESH_MS = 60_000;

const FILTERS: [InboxFilter, string][] = [
  ['all', 'All'],
  ['unread', 'Unread'],
  ['shots', 'With screenshots'],
  ['low', '1–2 stars'],
  ['five', '5 stars'],
];

const label = (list: readonly { id: string; label: string }[], id: string) =>
  list.find((x) => x.id === id)?.label ?? id;

function Stars({ n }: { n: number }) {
  return (
    <span className="fbi__stars" role="img" aria-label={n ? `${n} of 5 stars` : 'No rating'}>
      {[1, 2, 3, 4, 5].map((i) => (
        <i key={i} className={i <= n ? 'is-on' : ''}>
          ★
        </i>
      ))}
    </span>
  );
}

const when = (ms: number) => dateTimeText(ms);

const imageCache = new Map<string, string>();

function Screenshot({ id }: { id: string }) {
  const [url, setUrl] = useState<string | null | undefined>(() => imageCache.get(id));
  const [large, setLarge] = useState(false);
  useEffect(() => {
    if (imageCache.has(id)) return;
    let live = true;
    hubRequest('GET', `/feedback/owner/image?id=${encodeURIComponent(id)}`, undefined, {
      timeoutMs: OWNER_IMAGE_TIMEOUT_MS,
    }).then(
      ({ data }) => {
        const shown = shownScreenshot(data.image);
        if (shown) imageCache.set(id, shown);
        if (live) setUrl(shown);
      },
      () => live && setUrl(null),
    );
    return () => {
      live = false;
    };
  }, [id]);
  if (url === undefined) return <span className="fbi__shot is-loading">…</span>;
  if (url === null) return <span className="fbi__shot is-failed">Could not load</span>;
  return (
    <button type="button" className={'fbi__shot' + (large ? ' is-large' : '')} onClick={() => setLarge(!large)}>
      <img src={url} alt="Screenshot" />
    </button>
  );
}

function Entry({ entry, onRead, onDelete }: { entry: InboxEntry; onRead(read: boolean): void; onDelete(): void }) {
  const name = entry.name || 'Trader';
  return (
    <li className={'fbi__entry' + (entry.read ? '' : ' is-unread')}>
      <header>
        <span className="fbi__avatar" aria-hidden="true">
          {name[0].toUpperCase()}
        </span>
        <span className="fbi__who">
          <strong>
            {name}
            {!entry.read && <i className="fbi__dot" aria-label="Unread" />}
          </strong>
          <span>{entry.email}</span>
        </span>
        <Stars n={entry.rating} />
        <span className="fbi__meta">
          {[
            SOURCE_LABELS[entry.source] ?? entry.source,
            entry.version && `v${entry.version}`,
            entry.platform,
            when(entry.at),
          ]
            .filter(Boolean)
            .join(' · ')}
        </span>
      </header>
      {(entry.going || entry.uses.length > 0) && (
        <p className="fbi__tags">
          {entry.going && <span>{label(GOING, entry.going)}</span>}
          {entry.uses.map((u) => (
            <span key={u}>{label(USES, u)}</span>
          ))}
        </p>
      )}
      {entry.change && (
        <blockquote>
          <b>Would change</b> {entry.change}
        </blockquote>
      )}
      {entry.text && (
        <blockquote>
          <b>Anything else</b> {entry.text}
        </blockquote>
      )}
      {entry.images.length > 0 && (
        <div className="fbi__shots">
          {entry.images.map((id) => (
            <Screenshot key={id} id={id} />
          ))}
        </div>
      )}
      <footer>
        <button type="button" onClick={() => onRead(!entry.read)}>
          {entry.read ? 'Mark unread' : 'Mark read'}
        </button>
        <button type="button" className="fbi__danger" onClick={onDelete}>
          Delete
        </button>
      </footer>
    </li>
  );
}

export function FeedbackInbox() {
  const [page, setPage] = useState<InboxPage | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<InboxFilter>('all');
  // Bumped to load again at once (Refresh, a failed "Mark all read").
  const [reloads, setReloads] = useState(0);
  const reload = () => {
    setLoading(true);
    setReloads((n) => n + 1);
  };

  useEffect(() => {
    let live = true;
    // A load on request starts over; the timer's reload keeps the older pages shown.
    const load = async (keepOlder: boolean) => {
      try {
        const { data } = await hubRequest('GET', '/feedback/owner');
        if (!live) return;
        const fresh = readInboxPage(data);
        setPage((shown) => (keepOlder ? keepOlderPages(shown, fresh) : fresh));
        setError(null);
      } catch (e) {
        if (live) setError(feedbackErrorText(e));
      } finally {
        if (live) setLoading(false);
      }
    };
    void load(false);
    const timer = window.setInterval(() => void load(true), INBOX_REFRESH_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [reloads]);

  const older = async () => {
    const last = page?.entries.at(-1);
    if (!page || !last) return;
    try {
      const { data } = await hubRequest('GET', `/feedback/owner?before=${encodeURIComponent(String(last.at))}`);
      const more = readInboxPage(data);
      setPage((p) => p && { ...p, entries: [...p.entries, ...more.entries], more: more.more });
    } catch (e) {
      setError(feedbackErrorText(e));
    }
  };

  const setRead = (entry: InboxEntry, read: boolean) => {
    const change = (to: boolean) =>
      setPage((p) => {
        const now = p?.entries.find((e) => e.id === entry.id);
        if (!p || !now || now.read === to) return p;
        return {
          ...p,
          unread: Math.max(0, p.unread + (to ? -1 : 1)),
          entries: p.entries.map((e) => (e.id === entry.id ? { ...e, read: to } : e)),
        };
      });
    change(read);
    hubRequest('POST', '/feedback/owner/read', { id: entry.id, read }).catch(() => change(entry.read));
  };

  const readAll = () => {
    setPage((p) => p && { ...p, unread: 0, entries: p.entries.map((e) => ({ ...e, read: true })) });
    hubRequest('POST', '/feedback/owner/read', { id: 'all', read: true }).catch(reload);
  };

  const remove = async (entry: InboxEntry) => {
    if (!window.confirm(`Delete this feedback from ${entry.name || entry.email || 'Trader'}? This cannot be undone.`))
      return;
    try {
      await hubRequest('POST', '/feedback/owner/delete', { id: entry.id });
      setPage(
        (p) =>
          p && {
            ...p,
            total: Math.max(0, p.total - 1),
            unread: Math.max(0, p.unread - (entry.read ? 0 : 1)),
            entries: p.entries.filter((e) => e.id !== entry.id),
          },
      );
    } catch (e) {
      setError(feedbackErrorText(e));
    }
  };

  if (!page) {
    return (
      <section className="fbi">
        <h3>Feedback inbox</h3>
        {error ? <p className="profile__error">{error}</p> : <p className="profile__hint">Loading feedback…</p>}
      </section>
    );
  }

  const { stats } = page;
  const starMax = Math.max(1, ...[1, 2, 3, 4, 5].map((n) => stats.stars[String(n)] ?? 0));
  const goingTotal = GOING.reduce((sum, g) => sum + (stats.going[g.id] ?? 0), 0);
  const uses = USES.map((u) => ({ ...u, n: stats.uses[u.id] ?? 0 })).sort((a, b) => b.n - a.n);
  const shown = page.entries.filter((e) => inboxFilter(e, filter));

  return (
    <section className="fbi">
      <header className="fbi__top">
        <h3>Feedback inbox</h3>
        <button type="button" disabled={loading} onClick={reload}>
          Refresh
        </button>
        <button type="button" onClick={readAll} disabled={page.unread === 0}>
          Mark all read
        </button>
      </header>
      {error && <p className="profile__error">{error}</p>}
      <div className="fbi__overview">
        <div className="fbi__avg">
          <span>Average rating</span>
          <strong>{stats.rated > 0 ? numberText(stats.avg, 1) : '—'}</strong>
          <Stars n={Math.round(stats.avg)} />
          <span>
            {stats.rated} rating{stats.rated === 1 ? '' : 's'}
          </span>
        </div>
        {(
          [
            ['Entries', page.total],
            ['People', stats.people],
            ['This week', stats.week],
            ['Unread', page.unread],
          ] as const
        ).map(([k, v]) => (
          <div key={k} className="fbi__figure">
            <span>{k}</span>
            <strong>{v}</strong>
          </div>
        ))}
      </div>
      <div className="fbi__charts">
        <div>
          <h4>Stars</h4>
          {[5, 4, 3, 2, 1].map((n) => {
            const c = stats.stars[String(n)] ?? 0;
            return (
              <p key={n} className="fbi__bar" title={STAR_LABELS[n - 1]}>
                <span>{n}★</span>
                <i style={{ width: `${(c / starMax) * 100}%` }} />
                <span>{c}</span>
              </p>
            );
          })}
        </div>
        <div>
          <h4>How it's going for them</h4>
          <p className="fbi__split">
            {GOING.map((g) => (
              <i
                key={g.id}
                className={'fbi__going--' + g.id}
                style={{ flexGrow: goingTotal ? (stats.going[g.id] ?? 0) : 1 }}
              />
            ))}
          </p>
          <p className="fbi__legend">
            {GOING.map((g) => (
              <span key={g.id}>
                {g.label} {goingTotal ? Math.round(((stats.going[g.id] ?? 0) / goingTotal) * 100) : 0}%
              </span>
            ))}
          </p>
        </div>
        <div>
          <h4>What they use most</h4>
          <ol className="fbi__uses">
            {uses.map((u) => (
              <li key={u.id}>
                {u.label} <span>{u.n}</span>
              </li>
            ))}
          </ol>
        </div>
      </div>
      <div className="fbi__filters" role="tablist">
        {FILTERS.map(([id, text]) => (
          <button key={id} type="button" role="tab" aria-selected={filter === id} onClick={() => setFilter(id)}>
            {text}
            {id === 'unread' ? ` ${page.unread}` : ''}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="profile__hint">{page.entries.length ? 'Nothing here with this filter.' : 'No feedback yet.'}</p>
      ) : (
        <ul className="fbi__list">
          {shown.map((e) => (
            <Entry key={e.id} entry={e} onRead={(r) => setRead(e, r)} onDelete={() => void remove(e)} />
          ))}
        </ul>
      )}
      {page.more && (
        <button type="button" className="fbi__older" onClick={() => void older()}>
          Load older
        </button>
      )}
    </section>
  );
}
