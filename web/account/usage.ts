// One-time usage fields in the user's profile document and the presence
// ping that tells the owner who has the program open. Time, storage, the
// cloud write and the hub are passed in.
import type { HubRequestOptions, HubResult } from './hub-client';

export const TRACK_PREFIX = 'qev-track|';
export const PING_EVERY_MS = 30_000;
export const PING_TIMEOUT_MS = 8_000;

export interface UsageDeps {
  uid(): string | null;
  /** Updates the user's `users` document with these field paths. */
  update(uid: string, fields: Record<string, unknown>): Promise<void>;
  arrayUnion(value: unknown): unknown;
  store: { read(key: string): string | null; write(key: string, value: string): void };
  now(): Date;
}

export type UsageTracker = ReturnType<typeof createUsageTracker>;

/** The UTC day as year-month-day. */
export const utcDay = (d: Date) => d.toISOString().slice(0, 10);

export function createUsageTracker(deps: UsageDeps) {
  const written = new Set<string>();

  async function mark(key: string, fields: (now: Date) => Record<string, unknown>): Promise<void> {
    const uid = deps.uid();
    if (!uid) return;
    const runKey = `${uid}|${key}`;
    const stored = TRACK_PREFIX + runKey;
    if (written.has(runKey) || deps.store.read(stored) === '1') return;
    written.add(runKey);
    try {
      await deps.update(uid, fields(deps.now()));
      deps.store.write(stored, '1');
    } catch {
      // A later call tries again.
      written.delete(runKey);
    }
  }

  return {
    mark,
    firstOpen: () => mark('first', (now) => ({ 'track.firstOpenAt': now.toISOString() })),
    day: (version: string, platform: string) => {
      const day = utcDay(deps.now());
      return mark(`day|${day}|${version}`, (now) => ({
        'track.platform': platform,
        'track.version': version,
        'track.lastOpenAt': now.toISOString(),
        'track.days': deps.arrayUnion(day),
      }));
    },
    section: (section: string) => mark(`sec|${section}`, () => ({ 'track.sections': deps.arrayUnion(section) })),
    step: (step: string) => mark(`step|${step}`, (now) => ({ [`track.${step}At`]: now.toISOString() })),
  };
}

type HubRequest = (method: string, path: string, body?: unknown, options?: HubRequestOptions) => Promise<HubResult>;

export interface PresenceDeps {
  hub: HubRequest;
  usage: UsageTracker;
  /** The vault's status; never rejects. */
  vault(): Promise<{ hasDemo: boolean; hasReal: boolean; account: string | null }>;
  /** The program version; null while unknown. */
  version(): Promise<string | null>;
  platform: string;
  name(): string;
  visible(): boolean;
}

/** One presence round: the usage fields it owes, then the ping (failures ignored). */
export async function pingPresence(deps: PresenceDeps, section: string): Promise<void> {
  const status = await deps.vault().catch(() => null);
  const account = status && (status.hasDemo || status.hasReal) ? (status.account ?? '') : '';
  const version = await deps.version().catch(() => null);
  if (version) {
    void deps.usage.firstOpen();
    void deps.usage.day(version, deps.platform);
  }
  void deps.usage.section(section);
  if (account) void deps.usage.step('ssid');
  await deps
    .hub(
      'POST',
      '/app/ping',
      {
        name: deps.name(),
        section,
        account,
        platform: deps.platform,
        version: version ?? '',
        visible: deps.visible(),
      },
      { timeoutMs: PING_TIMEOUT_MS },
    )
    .catch(() => {});
}
