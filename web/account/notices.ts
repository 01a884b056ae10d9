// The notification list: short notices from every part of the main page,
// newest first, de-duplicated, at most 120, kept in local storage.
import { invoke } from '../shell/bridge';
import { readItem, writeItem } from '../shell/storage';

export const NOTICES_KEY = 'qev-notify-feed-v1';
export const MAIL_WARN_SHOWN_KEY = 'qev_gmail_token_warn_shown';
export const MAX_NOTICES = 120;
export const DEDUP_WINDOW_MS = 15_000;
export const SAVE_EVERY_MS = 400;

export interface Notice {
  kind: string;
  source: string;
  side: string;
  outcome?: string;
  title: string;
  body: string;
  at: number;
  id: string;
  read: boolean;
  [extra: string]: unknown;
}

export interface NoticeInput {
  kind: string;
  source?: string;
  side?: string;
  outcome?: string;
  title: string;
  body: string;
  at?: number;
  key?: string;
  once?: boolean;
  [extra: string]: unknown;
}

export interface NoticeDeps {
  read(): string | null;
  write(text: string): void;
  now(): number;
  later(run: () => void, ms: number): void;
}

/** A stored entry counts only as an object with a text `id` and a finite `at`; anything else is dropped. */
const isStoredNotice = (v: unknown): v is Notice =>
  !!v &&
  typeof v === 'object' &&
  !Array.isArray(v) &&
  typeof (v as Notice).id === 'string' &&
  Number.isFinite((v as Notice).at);

export function createNoticeList(deps: NoticeDeps) {
  let list: Notice[] = [];
  try {
    const parsed: unknown = JSON.parse(deps.read() ?? '[]');
    // Entry by entry, so one bad entry cannot break every later push.
    if (Array.isArray(parsed)) list = parsed.filter(isStoredNotice).slice(0, MAX_NOTICES);
  } catch {
    list = [];
  }
  const listeners = new Set<() => void>();
  let saving = false;

  function changed() {
    if (!saving) {
      saving = true;
      deps.later(() => {
        saving = false;
        deps.write(JSON.stringify(list));
      }, SAVE_EVERY_MS);
    }
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // a failing listener is skipped
      }
    }
  }

  function pushNotice(input: NoticeInput): void {
    const { key: givenKey, once, at: givenAt, ...fields } = input;
    const at = givenAt ?? deps.now();
    const key = givenKey ?? `${input.kind}|${input.source ?? ''}|${input.title}|${input.body}`;
    const prefix = `${key}#`;
    if (
      list.some(
        (n) => typeof n.id === 'string' && n.id.startsWith(prefix) && (once || Math.abs(n.at - at) < DEDUP_WINDOW_MS),
      )
    ) {
      return;
    }
    const notice: Notice = {
      ...fields,
      kind: input.kind,
      source: input.source ?? '',
      side: input.side ?? '',
      title: input.title,
      body: input.body,
      at,
      id: `${key}#${at}`,
      read: false,
    };
    list = [notice, ...list].slice(0, MAX_NOTICES);
    changed();
  }

  return {
    pushNotice,
    readNotices: (): readonly Notice[] => list,
    subscribeNotices(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    markAllNoticesRead(): void {
      if (!list.some((n) => !n.read)) return;
      list = list.map((n) => (n.read ? n : { ...n, read: true }));
      changed();
    },
    clearNotices(): void {
      list = [];
      changed();
    },
  };
}

const feed = createNoticeList({
  read: () => readItem(NOTICES_KEY),
  write: (text) => void writeItem(NOTICES_KEY, text),
  now: () => Date.now(),
  later: (run, ms) => void setTimeout(run, ms),
});

export const { pushNotice, readNotices, subscribeNotices, markAllNoticesRead, clearNotices } = feed;

function session(): Storage | null {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
}

/** One notice per run when the operator's mail token is about to run out. */
export async function mailTokenWarning(): Promise<void> {
  try {
    if (session()?.getItem(MAIL_WARN_SHOWN_KEY) === '1') return;
  } catch {
    // unreadable: ask
  }
  let status: { present?: boolean; warn?: boolean; message?: string | null };
  try {
    status = await invoke('gmail_token_watch_status');
  } catch {
    return;
  }
  if (!status?.present || !status.warn || !status.message) return;
  try {
    session()?.setItem(MAIL_WARN_SHOWN_KEY, '1');
  } catch {
    // ignored
  }
  pushNotice({
    kind: 'system',
    source: 'SYSTEM',
    side: '',
    title: 'Gmail token',
    body: status.message,
    key: `gmail|${status.message}`,
  });
}
