// The owner inbox's answers read defensively: whatever the hub sends, the
// page gets well-typed entries and figures.
export interface InboxEntry {
  id: string;
  name: string;
  email: string;
  rating: number;
  source: string;
  version: string;
  platform: string;
  at: number;
  going: string;
  uses: string[];
  change: string;
  text: string;
  images: string[];
  read: boolean;
}

export interface InboxStats {
  avg: number;
  rated: number;
  people: number;
  week: number;
  stars: Record<string, number>;
  going: Record<string, number>;
  uses: Record<string, number>;
}

export interface InboxPage {
  entries: InboxEntry[];
  total: number;
  unread: number;
  more: boolean;
  stats: InboxStats;
}

export type InboxFilter = 'all' | 'unread' | 'shots' | 'low' | 'five';

const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const strings = (v: unknown) => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);
const counts = (v: unknown): Record<string, number> =>
  v && typeof v === 'object' && !Array.isArray(v)
    ? Object.fromEntries(Object.entries(v as Record<string, unknown>).map(([k, n]) => [k, num(n)]))
    : {};

function readEntry(v: unknown): InboxEntry | null {
  if (!v || typeof v !== 'object') return null;
  const e = v as Record<string, unknown>;
  const id = str(e.id);
  if (!id) return null;
  return {
    id,
    name: str(e.name),
    email: str(e.email),
    rating: Math.max(0, Math.min(5, Math.round(num(e.rating)))),
    source: str(e.source),
    version: str(e.version),
    platform: str(e.platform),
    at: num(e.at),
    going: str(e.going),
    uses: strings(e.uses),
    change: str(e.change),
    text: str(e.text),
    images: strings(e.images),
    read: e.read === true,
  };
}

export function readInboxPage(data: Record<string, unknown>): InboxPage {
  const s = (data.stats && typeof data.stats === 'object' ? data.stats : {}) as Record<string, unknown>;
  return {
    entries: (Array.isArray(data.entries) ? data.entries : []).map(readEntry).filter((e) => e !== null),
    total: num(data.total),
    unread: num(data.unread),
    more: data.more === true,
    stats: {
      avg: num(s.avg),
      rated: num(s.rated),
      people: num(s.people),
      week: num(s.week),
      stars: counts(s.stars),
      going: counts(s.going),
      uses: counts(s.uses),
    },
  };
}

/**
 * The periodic reload answers the newest page only: the entries that "Load
 * older" added before it (older than the page's last one) stay below it,
 * with the "more" of the oldest page loaded.
 */
export function keepOlderPages(shown: InboxPage | null, fresh: InboxPage): InboxPage {
  const last = fresh.entries.at(-1);
  if (!shown || !last) return fresh;
  const ids = new Set(fresh.entries.map((e) => e.id));
  const older = shown.entries.filter((e) => e.at < last.at && !ids.has(e.id));
  if (!older.length) return fresh;
  return { ...fresh, entries: [...fresh.entries, ...older], more: shown.more };
}

export function inboxFilter(e: InboxEntry, f: InboxFilter): boolean {
  switch (f) {
    case 'unread':
      return !e.read;
    case 'shots':
      return e.images.length > 0;
    case 'low':
      return e.rating === 1 || e.rating === 2;
    case 'five':
      return e.rating === 5;
    default:
      return true;
  }
}

/** Only data URLs of JPEG, PNG or WebP pictures are shown. */
export function shownScreenshot(v: unknown): string | null {
  return typeof v === 'string' && /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/=]+$/.test(v) ? v : null;
}
