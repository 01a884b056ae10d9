// A stand-in for the cloud sign-in and document store, over HTTPS on
// 127.0.0.1 with the test CA. The pages' test build reaches it through the
// cloud adapter's fake client; two pages (two browser contexts, or two
// instances of the app) pointed at one service share one cloud.
//
// As a child process: `node tests/fakes/cloud.mjs <ca-dir>` prints one JSON
// line {port, caFile, certFile} and exits when its stdin closes. In node
// tests: `await startCloud({ dir })`.
//
// Wire API for the fake client (JSON bodies; `Authorization: Bearer <id token>`):
//   POST /auth/signIn  {customToken}   -> {uid, email, idToken, refreshToken, expiresAt}
//   POST /auth/refresh {refreshToken}  -> {idToken, expiresAt}
//   POST /db/get    {path}                       -> {exists, data, version}
//   POST /db/query  {collection, where, orderBy, limit}  -> {docs: [{path, data, version}]}
//   POST /db/commit {reads: [{path, version}], writes: [{op, path, data, merge}]}
//   GET  /db/listen?token=&path= | &query=<json>  server-sent snapshots
// Failures answer {code, message} with code "permission-denied", "not-found",
// "unauthenticated", "aborted" (a transaction read went stale) or "invalid-argument".
//
// Control API:
//   POST /__fake/account {email, uid?}  -> {uid, customToken}  (a custom token, as the sign-in API mints)
//   POST /__fake/doc     {path, data}   writes past the rules (null data deletes)
//   GET  /__fake/doc?path=              -> {exists, data}
//   POST /__fake/config  {tokenTtlMs, latencyMs, denyWrites: [path prefix], holdReads: [path prefix]}
//                        (a document read under holdReads waits until released)
//   GET  /__fake/held    the paths of the reads held now
//   POST /__fake/release answers every held read
//   POST /__fake/reset   forget everything
//   GET  /__fake/log     every wire call: {op, path, uid, outcome}
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { makeTestCa } from './test-ca.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ── Rules: what the cloud's security rules let a signed-in user do ──────────

const ownDoc = /^(userSessions|users)\/([^/]+)$/;
const ownDeal = /^users\/([^/]+)\/marksDeals\/[^/]+$/;
// Members read every public card and gallery card; each writes only their own.
const publicCard = /^publicCards\/([^/]+)$/;
const shareCard = /^shareCards\/[^/]+$/;

function mayRead(uid, path) {
  if (!uid) return false;
  const own = ownDoc.exec(path) ?? ownDeal.exec(path);
  if (own) return (own[2] ?? own[1]) === uid;
  if (publicCard.test(path) || shareCard.test(path)) return true;
  return /^usernames\/[^/]+$/.test(path);
}

function mayWrite(uid, path, before, after) {
  if (!uid) return false;
  const own = ownDoc.exec(path);
  if (own) return own[2] === uid;
  const deal = ownDeal.exec(path);
  if (deal) return deal[1] === uid;
  const card = publicCard.exec(path);
  if (card) return card[1] === uid;
  // A gallery card is posted under its author's uid and removed only by them.
  if (shareCard.test(path)) return after ? !before && after.uid === uid : before?.uid === uid;
  if (/^usernames\/[^/]+$/.test(path)) {
    // A name is claimed by its holder or while free (absent or released);
    // only its holder releases it (uid null) or deletes it.
    const owner = (doc) => (doc && typeof doc.uid === 'string' && doc.uid ? doc.uid : null);
    if (owner(before) && owner(before) !== uid) return false;
    if (!after) return !before || owner(before) === uid;
    return owner(after) === uid || (after.uid === null && owner(before) === uid);
  }
  return false;
}

function mayQuery(uid, collection, where) {
  if (!uid) return false;
  if (collection === 'users') return where.some(([f, op]) => f === 'usernameLower' && op === '==');
  if (collection === 'shareCards') return true;
  const deals = /^users\/([^/]+)\/marksDeals$/.exec(collection);
  return !!deals && deals[1] === uid;
}

// ── Values: sentinels from the client, comparisons for queries ──────────────

function resolveValue(value, before, now) {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    if (value.__op === 'serverTimestamp') return { __ts: now };
    if (value.__op === 'arrayUnion') {
      const base = Array.isArray(before) ? [...before] : [];
      for (const v of value.values) if (!base.some((b) => JSON.stringify(b) === JSON.stringify(v))) base.push(v);
      return base;
    }
    if (value.__op === 'delete') return undefined;
    if ('__ts' in value) return value;
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      const r = resolveValue(v, before && typeof before === 'object' ? before[k] : undefined, now);
      if (r !== undefined) out[k] = r;
    }
    return out;
  }
  return value;
}

function merge(before, patch, now) {
  const out = { ...(before ?? {}) };
  for (const [k, v] of Object.entries(patch)) {
    const r = resolveValue(v, out[k], now);
    if (r === undefined) delete out[k];
    else out[k] = r;
  }
  return out;
}

// An update's keys are field paths: "track.days" reaches into "track" and
// leaves its other fields alone, as the real cloud does.
function mergePaths(before, patch, now) {
  const out = { ...(before ?? {}) };
  for (const [key, v] of Object.entries(patch)) {
    const path = key.split('.');
    let parent = out;
    for (const k of path.slice(0, -1)) {
      parent[k] = parent[k] && typeof parent[k] === 'object' && !Array.isArray(parent[k]) ? { ...parent[k] } : {};
      parent = parent[k];
    }
    const last = path.at(-1);
    const r = resolveValue(v, parent[last], now);
    if (r === undefined) delete parent[last];
    else parent[last] = r;
  }
  return out;
}

const comparable = (v) => (v && typeof v === 'object' && '__ts' in v ? v.__ts : v);
const field = (data, path) => path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), data);

function matches(data, [f, op, value]) {
  const a = comparable(field(data, f));
  const b = comparable(value);
  switch (op) {
    case '==':
      return JSON.stringify(a) === JSON.stringify(b);
    case '!=':
      return a !== undefined && JSON.stringify(a) !== JSON.stringify(b);
    case '<':
      return a !== undefined && a < b;
    case '<=':
      return a !== undefined && a <= b;
    case '>':
      return a !== undefined && a > b;
    case '>=':
      return a !== undefined && a >= b;
    case 'array-contains':
      return Array.isArray(a) && a.some((x) => JSON.stringify(x) === JSON.stringify(b));
    case 'in':
      return Array.isArray(b) && b.some((x) => JSON.stringify(x) === JSON.stringify(a));
    default:
      throw Object.assign(new Error(`unsupported operator ${op}`), { code: 'invalid-argument' });
  }
}

export async function startCloud({ dir }) {
  const tls = makeTestCa(dir);
  const docs = new Map(); // path -> {data, version}
  const accounts = new Map(); // customToken -> {uid, email}
  const idTokens = new Map(); // idToken -> {uid, expiresAt}
  const refreshTokens = new Map(); // refreshToken -> {uid, email}
  const listeners = new Set(); // {uid, path | query, res}
  let config = { tokenTtlMs: 3_600_000, latencyMs: 0, denyWrites: [], holdReads: [] };
  let log = [];
  let held = []; // {path, resume}: document reads waiting for a release
  const releaseHeld = () => {
    const waiting = held;
    held = [];
    for (const h of waiting) h.resume();
  };
  let version = 0;

  const token = () => randomBytes(18).toString('base64url');

  function issue(uid) {
    const idToken = `fake.${token()}`;
    const expiresAt = Date.now() + config.tokenTtlMs;
    idTokens.set(idToken, { uid, expiresAt });
    return { idToken, expiresAt };
  }

  function caller(req, url) {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1] ?? url.searchParams.get('token');
    if (!bearer) return null;
    const t = idTokens.get(bearer);
    if (!t || t.expiresAt <= Date.now()) return { expired: true };
    return { uid: t.uid };
  }

  const snapshotOf = (path) => {
    const d = docs.get(path);
    return d
      ? { path, exists: true, data: d.data, version: d.version }
      : { path, exists: false, data: null, version: 0 };
  };

  function runQuery({ collection, where = [], orderBy = [], limit }) {
    let rows = [...docs.entries()]
      .filter(([p]) => p.startsWith(`${collection}/`) && !p.slice(collection.length + 1).includes('/'))
      .map(([path, d]) => ({ path, data: d.data, version: d.version }))
      .filter((r) => where.every((w) => matches(r.data, w)));
    for (const [f, dir] of [...orderBy].reverse()) {
      rows = rows.sort((x, y) => {
        const a = comparable(field(x.data, f));
        const b = comparable(field(y.data, f));
        const c = a === b ? 0 : a === undefined ? -1 : b === undefined ? 1 : a < b ? -1 : 1;
        return dir === 'desc' ? -c : c;
      });
    }
    if (typeof limit === 'number') rows = rows.slice(0, limit);
    return rows;
  }

  function notify() {
    for (const l of listeners) {
      const payload = l.path ? snapshotOf(l.path) : { docs: runQuery(l.query) };
      const text = JSON.stringify(payload);
      if (text === l.last) continue;
      l.last = text;
      l.res.write(`data: ${text}\n\n`);
    }
  }

  function commit(uid, { reads = [], writes = [] }) {
    for (const r of reads) {
      if (snapshotOf(r.path).version !== r.version)
        throw Object.assign(new Error('transaction conflict'), { code: 'aborted' });
    }
    const now = Date.now();
    const staged = new Map();
    const current = (path) => (staged.has(path) ? staged.get(path) : docs.get(path)?.data);
    for (const w of writes) {
      const before = current(w.path);
      let after;
      if (w.op === 'delete') after = undefined;
      else if (w.op === 'update') {
        if (!before) throw Object.assign(new Error(`No document to update: ${w.path}`), { code: 'not-found' });
        after = mergePaths(before, w.data, now);
      } else after = w.merge ? merge(before, w.data, now) : merge(undefined, w.data, now);
      if (config.denyWrites.some((p) => w.path.startsWith(p)) || !mayWrite(uid, w.path, before, after)) {
        throw Object.assign(new Error('Missing or insufficient permissions.'), { code: 'permission-denied' });
      }
      staged.set(w.path, after);
    }
    for (const [path, data] of staged) {
      if (data === undefined) docs.delete(path);
      else docs.set(path, { data, version: ++version });
    }
    notify();
    return {};
  }

  function send(res, status, value) {
    const text = JSON.stringify(value ?? {});
    res.writeHead(status, {
      'content-type': 'application/json',
      'content-length': Buffer.byteLength(text),
      'access-control-allow-origin': '*',
    });
    res.end(text);
  }
  const fail = (res, status, code, message) => send(res, status, { code, message });

  async function wire(req, res, url, input) {
    const op = url.pathname;
    if (op === '/auth/signIn') {
      const account = accounts.get(input.customToken);
      if (!account) return fail(res, 400, 'auth/invalid-custom-token', 'The custom token format is incorrect.');
      accounts.delete(input.customToken); // a custom token signs in once
      const refreshToken = token();
      refreshTokens.set(refreshToken, account);
      return send(res, 200, { ...account, ...issue(account.uid), refreshToken });
    }
    if (op === '/auth/refresh') {
      const account = refreshTokens.get(input.refreshToken);
      if (!account) return fail(res, 400, 'auth/user-token-expired', 'The user must sign in again.');
      return send(res, 200, issue(account.uid));
    }
    const who = caller(req, url);
    if (who?.expired) return fail(res, 401, 'unauthenticated', 'ID token expired.');
    const uid = who?.uid ?? null;
    if (config.latencyMs) await sleep(config.latencyMs);
    if (op === '/db/get' && config.holdReads.some((p) => String(input.path ?? '').startsWith(p))) {
      await new Promise((resume) => held.push({ path: input.path, resume }));
    }
    const entry = { op, path: input.path ?? input.collection ?? null, uid };
    log.push(entry);
    try {
      if (op === '/db/get') {
        if (!mayRead(uid, input.path))
          throw Object.assign(new Error('Missing or insufficient permissions.'), { code: 'permission-denied' });
        return send(res, 200, snapshotOf(input.path));
      }
      if (op === '/db/query') {
        if (!mayQuery(uid, input.collection, input.where ?? []))
          throw Object.assign(new Error('Missing or insufficient permissions.'), { code: 'permission-denied' });
        return send(res, 200, { docs: runQuery(input) });
      }
      if (op === '/db/commit') {
        entry.path = input.writes?.map((w) => `${w.op} ${w.path}`).join(', ') ?? null;
        return send(res, 200, commit(uid, input));
      }
      if (op === '/db/listen') {
        const path = url.searchParams.get('path');
        const query = url.searchParams.get('query') ? JSON.parse(url.searchParams.get('query')) : null;
        entry.path = path ?? query?.collection;
        const allowed = path ? mayRead(uid, path) : mayQuery(uid, query.collection, query.where ?? []);
        res.writeHead(200, {
          'content-type': 'text/event-stream',
          'cache-control': 'no-store',
          'access-control-allow-origin': '*',
        });
        if (!allowed) {
          res.end(`event: failure\ndata: ${JSON.stringify({ code: 'permission-denied' })}\n\n`);
          return undefined;
        }
        const l = { uid, path, query, res, last: null };
        listeners.add(l);
        req.on('close', () => listeners.delete(l));
        const payload = path ? snapshotOf(path) : { docs: runQuery(query) };
        l.last = JSON.stringify(payload);
        res.write(`data: ${l.last}\n\n`);
        return undefined;
      }
    } catch (e) {
      entry.outcome = e.code ?? 'error';
      return fail(
        res,
        e.code === 'permission-denied' ? 403 : e.code === 'not-found' ? 404 : 409,
        e.code ?? 'unknown',
        e.message,
      );
    }
    return fail(res, 404, 'not-found', 'no such call');
  }

  function control(req, res, url, input) {
    const op = url.pathname;
    if (op === '/__fake/account') {
      const uid = input.uid ?? `u${randomBytes(8).toString('hex')}`;
      const customToken = `ct.${token()}`;
      accounts.set(customToken, { uid, email: input.email ?? null });
      return send(res, 200, { uid, customToken });
    }
    if (op === '/__fake/doc' && req.method === 'GET') {
      const d = docs.get(url.searchParams.get('path'));
      return send(res, 200, { exists: !!d, data: d?.data ?? null });
    }
    if (op === '/__fake/doc') {
      if (input.data == null) docs.delete(input.path);
      else docs.set(input.path, { data: input.data, version: ++version });
      notify();
      return send(res, 200, {});
    }
    if (op === '/__fake/config') {
      config = { ...config, ...input };
      return send(res, 200, config);
    }
    if (op === '/__fake/held')
      return send(
        res,
        200,
        held.map((h) => h.path),
      );
    if (op === '/__fake/release') {
      releaseHeld();
      return send(res, 200, {});
    }
    if (op === '/__fake/reset') {
      releaseHeld();
      docs.clear();
      accounts.clear();
      idTokens.clear();
      refreshTokens.clear();
      for (const l of listeners) l.res.end();
      listeners.clear();
      config = { tokenTtlMs: 3_600_000, latencyMs: 0, denyWrites: [], holdReads: [] };
      log = [];
      return send(res, 200, {});
    }
    if (op === '/__fake/log') return send(res, 200, log);
    return fail(res, 404, 'not-found', 'no such control');
  }

  const server = createServer({ cert: tls.cert, key: tls.key }, async (req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-origin': '*',
        'access-control-allow-methods': 'GET, POST',
        'access-control-allow-headers': 'authorization, content-type',
        'access-control-max-age': '600',
      });
      return res.end();
    }
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'https://127.0.0.1');
    let input = {};
    try {
      if (chunks.length) input = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      return fail(res, 400, 'invalid-argument', 'body is not JSON');
    }
    try {
      if (url.pathname.startsWith('/__fake/')) return control(req, res, url, input);
      return await wire(req, res, url, input);
    } catch (e) {
      return fail(res, 400, e.code ?? 'invalid-argument', String(e.message ?? e));
    }
  });
  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
  const url = `https://127.0.0.1:${port}`;
  return {
    port,
    url,
    caFile: tls.caFile,
    certFile: join(dir, 'server.pem'),
    // The control API, for tests in the same process.
    account(email, uid) {
      const id = uid ?? `u${randomBytes(8).toString('hex')}`;
      const customToken = `ct.${token()}`;
      accounts.set(customToken, { uid: id, email: email ?? null });
      return { uid: id, customToken };
    },
    getDoc: (path) => docs.get(path)?.data ?? null,
    setDoc(path, data) {
      if (data == null) docs.delete(path);
      else docs.set(path, { data, version: ++version });
      notify();
    },
    configure(patch) {
      config = { ...config, ...patch };
    },
    heldReads: () => held.map((h) => h.path),
    releaseReads: releaseHeld,
    log: () => log,
    close() {
      releaseHeld();
      for (const l of listeners) l.res.end();
      server.closeAllConnections?.();
      server.close();
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const cloud = await startCloud({ dir: process.argv[2] ?? 'build/test-ca' });
  process.stdout.write(`${JSON.stringify({ port: cloud.port, caFile: cloud.caFile, certFile: cloud.certFile })}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}
