// The cloud for the test build: a client of the fake cloud service
// (tests/fakes/cloud.mjs) that models the parts of the SDK the pages use.
// Its state lives in the service, so pages of two browsers, or two app
// instances, share one cloud. Without a service address every call fails as
// an unreachable cloud would.
import type {
  CloudConfig,
  CloudData,
  CloudImpl,
  CloudQuery,
  CloudTransaction,
  CloudUser,
  CollectionRef,
  DocRef,
  DocSnap,
  Persistence,
  QueryConstraint,
  QuerySnap,
} from './cloud-types';

const AUTH_KEY = 'fakecloud:authUser';
const TRANSACTION_ATTEMPTS = 5;

export class FakeCloudError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`Firebase: ${message} (${code}).`);
    this.name = 'FirebaseError';
  }
}

interface StoredUser {
  uid: string;
  email: string | null;
  idToken: string;
  refreshToken: string;
  expiresAt: number;
}

interface WireQuery {
  collection: string;
  where: [string, string, unknown][];
  orderBy: [string, string][];
  limit?: number;
}

type Constraint =
  | { kind: 'where'; field: string; op: string; value: unknown }
  | { kind: 'orderBy'; field: string; dir: string }
  | { kind: 'limit'; count: number };

class Timestamp {
  constructor(readonly millis: number) {}
  get seconds() {
    return Math.floor(this.millis / 1000);
  }
  get nanoseconds() {
    return (this.millis % 1000) * 1e6;
  }
  toMillis() {
    return this.millis;
  }
  toDate() {
    return new Date(this.millis);
  }
}

function decode(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(decode);
  if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    if (typeof o.__ts === 'number' && Object.keys(o).length === 1) return new Timestamp(o.__ts);
    return Object.fromEntries(Object.entries(o).map(([k, v]) => [k, decode(v)]));
  }
  return value;
}

function encode(value: unknown): unknown {
  if (value instanceof Timestamp) return { __ts: value.millis };
  if (value instanceof Date) return { __ts: value.getTime() };
  if (Array.isArray(value)) return value.map(encode);
  if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    if (typeof o.__op === 'string') return o;
    return Object.fromEntries(
      Object.entries(o)
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => [k, encode(v)]),
    );
  }
  return value;
}

const joinPath = (path: string, segments: string[]) =>
  [path, ...segments]
    .join('/')
    .split('/')
    .filter((s) => s !== '')
    .join('/');

function makeRef(path: string): DocRef & CollectionRef {
  return { id: path.slice(path.lastIndexOf('/') + 1), path };
}

const ID_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

function newDocId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(20));
  return Array.from(bytes, (b) => ID_CHARS[b % ID_CHARS.length]).join('');
}

function storage(kind: Persistence): Storage | null {
  try {
    return kind === 'local' ? localStorage : sessionStorage;
  } catch {
    return null;
  }
}

export function createCloud(_config: CloudConfig, serviceUrl?: string | null): CloudImpl {
  const base = (serviceUrl ?? '').replace(/\/+$/, '');
  let persistence: Persistence = 'local';
  let stored: StoredUser | null = null;
  let user: CloudUser | null = null;
  const listeners = new Set<(u: CloudUser | null) => void>();
  let settled = false;

  async function post(op: string, body: unknown, token?: string | null): Promise<Record<string, unknown>> {
    if (!base) throw new FakeCloudError('unavailable', 'The cloud is unreachable.');
    let res: Response;
    try {
      res = await fetch(`${base}${op}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
        body: JSON.stringify(body),
      });
    } catch {
      throw new FakeCloudError('unavailable', 'The cloud is unreachable.');
    }
    const json = (await res.json().catch(() => ({}))) as Record<string, unknown>;
    if (!res.ok) throw new FakeCloudError(String(json.code ?? 'unknown'), String(json.message ?? res.status));
    return json;
  }

  function save() {
    for (const kind of ['local', 'session'] as const) {
      try {
        storage(kind)?.removeItem(AUTH_KEY);
      } catch {
        // ignored
      }
    }
    if (!stored) return;
    try {
      storage(persistence)?.setItem(AUTH_KEY, JSON.stringify(stored));
    } catch {
      // ignored
    }
  }

  function userOf(record: StoredUser): CloudUser {
    const self: CloudUser = {
      uid: record.uid,
      email: record.email,
      async getIdToken(force = false) {
        if (stored !== record) throw new FakeCloudError('auth/user-signed-out', 'The user is signed out.');
        if (!force && record.expiresAt - Date.now() > 5_000) return record.idToken;
        const fresh = await post('/auth/refresh', { refreshToken: record.refreshToken });
        record.idToken = String(fresh.idToken);
        record.expiresAt = Number(fresh.expiresAt);
        save();
        return record.idToken;
      },
    };
    return self;
  }

  function publish() {
    for (const l of [...listeners]) {
      try {
        l(user);
      } catch {
        // a failing listener must not stop the others
      }
    }
  }

  // A remembered sign-in comes back, as the SDK's persistence would bring it.
  for (const kind of ['local', 'session'] as const) {
    try {
      const text = storage(kind)?.getItem(AUTH_KEY);
      if (!text) continue;
      const record = JSON.parse(text) as StoredUser;
      if (record && typeof record.uid === 'string' && typeof record.refreshToken === 'string') {
        stored = record;
        persistence = kind;
        user = userOf(record);
        break;
      }
    } catch {
      // unreadable: signed out
    }
  }
  setTimeout(() => {
    settled = true;
    publish();
  }, 0);

  async function call(op: string, body: unknown): Promise<Record<string, unknown>> {
    const u = user;
    const token = u ? await u.getIdToken() : null;
    try {
      return await post(op, body, token);
    } catch (e) {
      if (u && e instanceof FakeCloudError && e.code === 'unauthenticated') {
        return post(op, body, await u.getIdToken(true));
      }
      throw e;
    }
  }

  const snapOf = (raw: Record<string, unknown>): DocSnap & { version: number } => {
    const path = String(raw.path);
    const exists = raw.exists !== false && raw.data != null;
    const data = exists ? (decode(raw.data) as CloudData) : undefined;
    return {
      id: path.slice(path.lastIndexOf('/') + 1),
      ref: makeRef(path),
      exists: () => exists,
      data: () => data,
      version: Number(raw.version ?? 0),
    };
  };
  const querySnapOf = (raw: Record<string, unknown>): QuerySnap => {
    const docs = ((raw.docs as Record<string, unknown>[]) ?? []).map((d) => snapOf({ ...d, exists: true }));
    return { docs, empty: docs.length === 0, size: docs.length };
  };

  const wireQuery = (q: CloudQuery | CollectionRef): WireQuery => {
    const built = q as unknown as { path?: string; __wire?: WireQuery };
    return built.__wire ?? { collection: String(built.path), where: [], orderBy: [], limit: undefined };
  };

  function listen(params: string, next: (raw: Record<string, unknown>) => void, error?: (e: unknown) => void) {
    let source: EventSource | null = null;
    let stopped = false;
    (async () => {
      const token = user ? await user.getIdToken() : '';
      if (stopped) return;
      if (!base) throw new FakeCloudError('unavailable', 'The cloud is unreachable.');
      source = new EventSource(`${base}/db/listen?token=${encodeURIComponent(token)}&${params}`);
      source.onmessage = (m) => {
        if (!stopped) next(JSON.parse(m.data) as Record<string, unknown>);
      };
      source.addEventListener('failure', (m) => {
        source?.close();
        if (!stopped) error?.(new FakeCloudError(String(JSON.parse((m as MessageEvent).data).code), 'listen refused'));
      });
    })().catch((e) => {
      if (!stopped) error?.(e);
    });
    return () => {
      stopped = true;
      source?.close();
    };
  }

  const impl: CloudImpl = {
    app: { name: '[DEFAULT]', fake: true },
    auth: { fake: true },
    db: { fake: true },
    currentUser: () => (settled || user ? user : null),
    async setPersistence(kind) {
      persistence = kind;
      save();
    },
    async signInWithCustomToken(token) {
      const r = await post('/auth/signIn', { customToken: token });
      stored = {
        uid: String(r.uid),
        email: typeof r.email === 'string' ? r.email : null,
        idToken: String(r.idToken),
        refreshToken: String(r.refreshToken),
        expiresAt: Number(r.expiresAt),
      };
      user = userOf(stored);
      save();
      publish();
      return user;
    },
    async signOut() {
      stored = null;
      user = null;
      save();
      publish();
    },
    onAuthStateChanged(listener) {
      listeners.add(listener);
      if (settled) setTimeout(() => listeners.has(listener) && listener(user), 0);
      return () => listeners.delete(listener);
    },
    doc: (path, ...segments) => makeRef(joinPath(path, segments)),
    collection: (path, ...segments) => makeRef(joinPath(path, segments)),
    query(c, ...constraints) {
      const wire: WireQuery = { ...wireQuery(c) };
      for (const k of constraints as unknown as Constraint[]) {
        if (k.kind === 'where') wire.where = [...wire.where, [k.field, k.op, encode(k.value)]];
        else if (k.kind === 'orderBy') wire.orderBy = [...wire.orderBy, [k.field, k.dir]];
        else wire.limit = k.count;
      }
      return { __wire: wire } as unknown as CloudQuery;
    },
    where: (f, op, value) => ({ kind: 'where', field: f, op, value }) as unknown as QueryConstraint,
    orderBy: (f, dir = 'asc') => ({ kind: 'orderBy', field: f, dir }) as unknown as QueryConstraint,
    limit: (count) => ({ kind: 'limit', count }) as unknown as QueryConstraint,
    getDoc: async (ref) => snapOf(await call('/db/get', { path: ref.path })),
    getDocs: async (q) => querySnapOf(await call('/db/query', wireQuery(q))),
    async setDoc(ref, data, options) {
      await call('/db/commit', {
        writes: [{ op: 'set', path: ref.path, data: encode(data), merge: !!options?.merge }],
      });
    },
    async addDoc(c, data) {
      // A generated id, as the SDK makes one: 20 characters of letters and digits.
      const ref = makeRef(joinPath(c.path, [newDocId()]));
      await call('/db/commit', { writes: [{ op: 'set', path: ref.path, data: encode(data), merge: false }] });
      return ref;
    },
    async updateDoc(ref, data) {
      await call('/db/commit', { writes: [{ op: 'update', path: ref.path, data: encode(data) }] });
    },
    async deleteDoc(ref) {
      await call('/db/commit', { writes: [{ op: 'delete', path: ref.path }] });
    },
    onDocSnapshot: (ref, next, error) =>
      listen(`path=${encodeURIComponent(ref.path)}`, (raw) => next(snapOf(raw)), error),
    onQuerySnapshot: (q, next, error) =>
      listen(`query=${encodeURIComponent(JSON.stringify(wireQuery(q)))}`, (raw) => next(querySnapOf(raw)), error),
    async runTransaction(run) {
      for (let attempt = 1; ; attempt++) {
        const reads: { path: string; version: number }[] = [];
        const writes: unknown[] = [];
        const tx: CloudTransaction = {
          async get(ref) {
            const snap = snapOf(await call('/db/get', { path: ref.path }));
            reads.push({ path: ref.path, version: snap.version });
            return snap;
          },
          set: (ref, data, options) =>
            writes.push({ op: 'set', path: ref.path, data: encode(data), merge: !!options?.merge }),
          update: (ref, data) => writes.push({ op: 'update', path: ref.path, data: encode(data) }),
          delete: (ref) => writes.push({ op: 'delete', path: ref.path }),
        };
        const result = await run(tx);
        try {
          await call('/db/commit', { reads, writes });
          return result;
        } catch (e) {
          if (!(e instanceof FakeCloudError) || e.code !== 'aborted' || attempt >= TRANSACTION_ATTEMPTS) throw e;
        }
      }
    },
    serverTimestamp: () => ({ __op: 'serverTimestamp' }),
    arrayUnion: (...values) => ({ __op: 'arrayUnion', values: values.map(encode) }),
  };
  return impl;
}
