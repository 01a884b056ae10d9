import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHubClient, HUB_BASE_KEY, HubError, type HubUser } from './hub-client';

const A = 'https://api.test/hub';
const B = 'https://site.test/api/hub';

type Script = 'stall' | 'network' | { status: number; body?: unknown; text?: string };

function setup(scripts: Record<string, Script[]>, stored: string | null = null) {
  const store = new Map<string, string>();
  if (stored !== null) store.set(HUB_BASE_KEY, stored);
  const calls: { url: string; auth: string; body: string | undefined; timeoutAt: number | null }[] = [];
  let now = 1_000_000;
  let tokenCalls = 0;
  let user: HubUser | null = {
    uid: 'u1',
    getIdToken: async (force) => `t${++tokenCalls}${force ? 'f' : ''}`,
  };
  const fetchStub = vi.fn(async (input: string | URL | Request, init?: RequestInit) => {
    const url = String(input);
    const base = url.startsWith(A) ? A : B;
    const script = scripts[base].shift() ?? { status: 599 };
    calls.push({
      url,
      auth: String((init?.headers as Record<string, string>).Authorization),
      body: init?.body as string | undefined,
      timeoutAt: null,
    });
    if (script === 'network') throw new TypeError('Failed to fetch');
    if (script === 'stall') {
      return new Promise<Response>((_, reject) => {
        const started = Date.now();
        init?.signal?.addEventListener('abort', () => {
          calls[calls.length - 1].timeoutAt = Date.now() - started;
          reject(init.signal?.reason);
        });
      });
    }
    const text = script.text ?? JSON.stringify(script.body ?? {});
    return new Response(text, { status: script.status });
  });
  const client = createHubClient({
    bases: [A, B],
    fetch: fetchStub as unknown as typeof fetch,
    store: {
      read: (k) => store.get(k) ?? null,
      write: (k, v) => void store.set(k, v),
      remove: (k) => void store.delete(k),
    },
    now: () => now,
    user: () => user,
  });
  return {
    client,
    calls,
    store,
    advance: (ms: number) => (now += ms),
    setUser: (u: HubUser | null) => (user = u),
    tokenCalls: () => tokenCalls,
  };
}

const outcome = async (p: Promise<unknown>) => {
  try {
    return { ok: await p };
  } catch (e) {
    return e instanceof HubError
      ? { status: e.status, code: e.code, message: e.message }
      : { error: String((e as Error).message ?? e) };
  }
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('hubRequest fail-over', () => {
  const ok = { status: 200, body: { ok: true, v: 1 } };
  it.each<[string, Script[], Script[], string | null, object, string | null]>([
    ['first answers', [ok], [], null, { ok: { base: A, data: { ok: true, v: 1 } } }, A],
    ['first stalls, second answers', ['stall'], [ok], A, { ok: { base: B, data: { ok: true, v: 1 } } }, B],
    ['404 then stall: the time-out wins', [{ status: 404 }], ['stall'], null, { error: 'hub_timeout' }, null],
    ['stall then 404: the time-out wins', ['stall'], [{ status: 404 }], null, { error: 'hub_timeout' }, null],
    [
      'both 404: the first 404',
      [{ status: 404, body: { error: 'a' } }],
      [{ status: 404 }],
      null,
      { status: 404, code: 'a' },
      null,
    ],
    ['503 then 404: the 503', [{ status: 503 }], [{ status: 404 }], null, { status: 503, code: 'http_503' }, null],
    ['5xx then answer', [{ status: 502 }], [ok], null, { ok: { base: B, data: { ok: true, v: 1 } } }, B],
    [
      'ok false on 2xx is raised at once',
      [{ status: 200, body: { ok: false, error: 'slow_down' } }],
      [ok],
      null,
      { status: 200, code: 'slow_down' },
      null,
    ],
    [
      '4xx is raised at once',
      [{ status: 403, body: { error: 'forbidden', message: ' No. ' } }],
      [ok],
      null,
      { status: 403, code: 'forbidden', message: 'No.' },
      null,
    ],
    [
      'blank message gives the code',
      [{ status: 400, body: { message: '   ' } }],
      [],
      null,
      { status: 400, code: 'http_400', message: 'http_400' },
      null,
    ],
    [
      'network failure forgets the remembered base',
      ['network'],
      [ok],
      A,
      { ok: { base: B, data: { ok: true, v: 1 } } },
      B,
    ],
    [
      '2xx non-JSON is a failure, never remembered',
      [{ status: 200, text: '<html>portal</html>' }],
      ['network'],
      null,
      { error: 'Failed to fetch' },
      null,
    ],
    [
      'non-JSON error page counts as empty',
      [{ status: 500, text: '<html>' }],
      [{ status: 500, text: 'x' }],
      null,
      { status: 500, code: 'http_500' },
      null,
    ],
    [
      'a foreign remembered base is ignored',
      [ok],
      [],
      'https://evil.test',
      { ok: { base: A, data: { ok: true, v: 1 } } },
      A,
    ],
  ])('%s', async (_name, first, second, stored, expected, remembered) => {
    const t = setup({ [A]: first, [B]: second }, stored);
    const p = outcome(t.client.hubRequest('GET', '/x'));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await p).toMatchObject(expected);
    expect(t.store.get(HUB_BASE_KEY) ?? null).toBe(remembered);
  });

  it('tries the remembered second base first, and a 404 on it leaves it remembered', async () => {
    const t = setup({ [A]: [{ status: 200, body: {} }], [B]: [{ status: 404 }] }, B);
    expect((await t.client.hubRequest('GET', '/x')).base).toBe(A);
    expect(t.calls.map((c) => c.url)).toEqual([`${B}/x`, `${A}/x`]);
  });

  it('refreshes the token once after a 401 and raises a second 401', async () => {
    const t = setup({ [A]: [{ status: 401 }, { status: 401, body: { error: 'auth_expired' } }], [B]: [] });
    expect(await outcome(t.client.hubRequest('GET', '/x'))).toMatchObject({ status: 401, code: 'auth_expired' });
    expect(t.calls.map((c) => c.auth)).toEqual(['Bearer t1', 'Bearer t2f']);
  });

  it.each([
    [20_000, 4_500],
    [20_001, 14_000],
  ])('a body of %i characters gets %i ms', async (size, ms) => {
    const t = setup({ [A]: ['stall'], [B]: ['stall'] });
    const body = 'x'.repeat(size - 2); // JSON adds the quotes
    const p = outcome(t.client.hubRequest('POST', '/x', body));
    await vi.advanceTimersByTimeAsync(30_000);
    await p;
    expect(t.calls[0].timeoutAt).toBe(ms);
    expect(t.calls[0].body?.length).toBe(size);
  });

  it('raises auth_required without a user and forgets the remembered base', async () => {
    const t = setup({ [A]: [], [B]: [] }, A);
    t.setUser(null);
    expect(await outcome(t.client.hubRequest('GET', '/x'))).toEqual({ error: 'auth_required' });
    expect(t.store.has(HUB_BASE_KEY)).toBe(false);
    expect(t.calls).toEqual([]);
  });
});

describe('getHubToken', () => {
  it('reuses a token for 90 s per user and fetches anew for another user or when forced', async () => {
    const t = setup({ [A]: [], [B]: [] });
    expect(await t.client.getHubToken()).toBe('t1');
    t.advance(89_999);
    expect(await t.client.getHubToken()).toBe('t1');
    t.advance(1);
    expect(await t.client.getHubToken()).toBe('t2');
    t.setUser({ uid: 'u2', getIdToken: async () => 'other' });
    expect(await t.client.getHubToken()).toBe('other');
    t.setUser({ uid: 'u2', getIdToken: async (force) => (force ? 'forced' : 'other') });
    expect(await t.client.getHubToken(true)).toBe('forced');
  });
});
