// The hub client's logic: two bases with fail-over and a remembered good
// base, a bearer identity token reused for 90 s per user, size-dependent
// time-outs and one token refresh after a 401. Time, storage, fetch and the
// signed-in user are passed in.

export const HUB_BASE_KEY = 'qev-hub-base-v3';
export const TOKEN_REUSE_MS = 90_000;
export const SHORT_TIMEOUT_MS = 4_500;
export const LONG_TIMEOUT_MS = 14_000;
export const LONG_BODY_CHARS = 20_000;

export class HubError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message?: string | null,
  ) {
    super(message && message.trim() ? message : code);
    this.name = 'HubError';
  }
}

export interface HubUser {
  uid: string;
  getIdToken(forceRefresh?: boolean): Promise<string>;
}

export interface HubStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
  remove(key: string): void;
}

export interface HubDeps {
  bases: readonly [string, string];
  fetch: typeof fetch;
  store: HubStore;
  now: () => number;
  user: () => HubUser | null;
}

export interface HubResult<T = Record<string, unknown>> {
  base: string;
  data: T;
}

export interface HubRequestOptions {
  timeoutMs?: number;
}

export function createHubClient(deps: HubDeps) {
  let cachedToken = '';
  let cachedAt = 0;
  let cachedUid: string | null = null;

  async function getHubToken(force = false): Promise<string> {
    const user = deps.user();
    if (!user) throw new Error('auth_required');
    const now = deps.now();
    if (!force && cachedToken && cachedUid === user.uid && now - cachedAt < TOKEN_REUSE_MS) return cachedToken;
    const token = await user.getIdToken(force);
    cachedToken = token;
    cachedAt = now;
    cachedUid = user.uid;
    return token;
  }

  async function attempt(method: string, url: string, body: string | undefined, timeoutMs: number, force: boolean) {
    const token = await getHubToken(force);
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new Error('hub_timeout')), timeoutMs);
    try {
      const res = await deps.fetch(url, {
        method,
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body,
        signal: controller.signal,
      });
      const text = await res.text();
      return { status: res.status, text };
    } finally {
      clearTimeout(timer);
    }
  }

  async function hubRequest<T = Record<string, unknown>>(
    method: string,
    path: string,
    body?: unknown,
    options: HubRequestOptions = {},
  ): Promise<HubResult<T>> {
    const remembered = deps.store.read(HUB_BASE_KEY);
    const [first, second] = deps.bases;
    const order = remembered === second ? [second, first] : [first, second];
    const payload = body === undefined || body === null ? undefined : JSON.stringify(body);
    const timeoutMs =
      options.timeoutMs ??
      (payload !== undefined && payload.length > LONG_BODY_CHARS ? LONG_TIMEOUT_MS : SHORT_TIMEOUT_MS);

    let last: unknown = null;
    for (const base of order) {
      try {
        let answer = await attempt(method, base + path, payload, timeoutMs, false);
        if (answer.status === 401) answer = await attempt(method, base + path, payload, timeoutMs, true);
        const ok2xx = answer.status >= 200 && answer.status < 300;
        let data: Record<string, unknown> | null = null;
        try {
          const parsed: unknown = answer.text.trim() ? JSON.parse(answer.text) : {};
          data =
            parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
        } catch {
          data = null;
        }
        if (data === null) {
          // A 2xx page that is not JSON is not the hub (a captive portal, a
          // proxy's page): try the next base and never remember this one.
          if (ok2xx) throw new HubError(answer.status, 'hub_not_json');
          data = {};
        }
        if (!ok2xx || data.ok === false) {
          const code = typeof data.error === 'string' && data.error ? data.error : `http_${answer.status}`;
          const message = typeof data.message === 'string' && data.message.trim() ? data.message.trim() : null;
          const failure = new HubError(answer.status, code, message);
          if (answer.status >= 500) {
            last = failure;
            continue;
          }
          if (answer.status === 404) {
            if (last === null) last = failure;
            continue;
          }
          throw failure;
        }
        deps.store.write(HUB_BASE_KEY, base);
        return { base, data: data as T };
      } catch (e) {
        if (e instanceof HubError && e.code !== 'hub_not_json') throw e;
        last = e;
        if (remembered === base) deps.store.remove(HUB_BASE_KEY);
      }
    }
    throw last ?? new Error('hub_unreachable');
  }

  return { getHubToken, hubRequest };
}
