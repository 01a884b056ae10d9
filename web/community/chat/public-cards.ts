// Public profile cards (name, avatar, Marks on display), one live
// subscription per uid. At most 200 cards are held: past that, the least
// recently used cards nobody is looking at are dropped and unsubscribed.
export interface PublicCard {
  username?: string;
  avatarUrl?: string | null;
  marksOwned?: string[];
  updatedAt?: number;
}

export const CARD_LIMIT = 200;

type Subscribe = (uid: string, next: (card: PublicCard | null) => void) => () => void;

interface Entry {
  card: PublicCard | null;
  viewers: Set<() => void>;
  stop: () => void;
  used: number;
}

export function createCardCache(subscribe: Subscribe, limit = CARD_LIMIT) {
  const entries = new Map<string, Entry>();
  let tick = 0;

  function trim() {
    if (entries.size <= limit) return;
    const idle = [...entries.entries()].filter(([, e]) => e.viewers.size === 0).sort((a, b) => a[1].used - b[1].used);
    for (const [uid, e] of idle) {
      if (entries.size <= limit) break;
      e.stop();
      entries.delete(uid);
    }
  }

  function entry(uid: string): Entry {
    let e = entries.get(uid);
    if (!e) {
      const fresh: Entry = { card: null, viewers: new Set(), stop: () => {}, used: ++tick };
      entries.set(uid, fresh);
      fresh.stop = subscribe(uid, (card) => {
        fresh.card = card;
        for (const v of fresh.viewers) v();
      });
      e = fresh;
      trim();
    }
    e.used = ++tick;
    return e;
  }

  return {
    /** The card as known now (none until it arrives, or when missing). */
    read(uid: string): PublicCard | null {
      return entry(uid).card;
    },
    /** Calls back on every change of the card; returns the function that stops watching. */
    watch(uid: string, listener: () => void): () => void {
      const e = entry(uid);
      e.viewers.add(listener);
      return () => {
        e.viewers.delete(listener);
        trim();
      };
    },
    size: () => entries.size,
    clear() {
      for (const e of entries.values()) e.stop();
      entries.clear();
    },
  };
}

export type CardCache = ReturnType<typeof createCardCache>;

/** Reads a stored card document into a card; anything malformed reads as none. */
export function readCard(data: Record<string, unknown> | undefined): PublicCard | null {
  if (!data || typeof data !== 'object') return null;
  const marks = Array.isArray(data.marksOwned) ? data.marksOwned.filter((m) => typeof m === 'string').slice(0, 40) : [];
  return {
    username: typeof data.username === 'string' ? data.username.slice(0, 32) : undefined,
    avatarUrl: typeof data.avatarUrl === 'string' ? data.avatarUrl : null,
    marksOwned: marks,
    updatedAt: typeof data.updatedAt === 'number' ? data.updatedAt : undefined,
  };
}

/** What a user writes of their own card: the name and list capped as the card allows. */
export function ownCard(
  username: string,
  avatarUrl: string | null | undefined,
  marksOwned: readonly string[],
  now: number,
) {
  return {
    username: username.slice(0, 32),
    avatarUrl: avatarUrl || null,
    marksOwned: marksOwned.filter((m) => typeof m === 'string').slice(0, 40),
    updatedAt: now,
  };
}

export const CREST_MARK = 'crest-badge';

export interface ShownMark {
  id: string;
  icon: string;
  name: string;
}

/** The Marks a card puts on display: the crest on its own, the rest in catalogue order; unknown ids are left out. */
export function cardMarks(
  owned: readonly string[] | undefined,
  catalogue: readonly { id: string; name: string; icon?: string }[],
): { crest: boolean; marks: ShownMark[] } {
  const have = new Set(owned ?? []);
  return {
    crest: have.has(CREST_MARK),
    marks: catalogue
      .filter((m) => m.id !== CREST_MARK && have.has(m.id))
      .map((m) => ({ id: m.id, icon: m.icon ?? '◆', name: m.name })),
  };
}
