// A stand-in for the maker's web services: HTTPS on 127.0.0.1 with the test
// CA, plus a plain-HTTP twin (so tests can prove nothing was fetched in the
// clear). Tests script the answers of each route and read back every request
// the site saw.
//
// As a child process: `node tests/fakes/maker-site.mjs <ca-dir>` prints one
// JSON line {port, httpPort, caFile, updatePublicKey} and exits when its
// stdin closes. In node tests: `await startMakerSite({ dir })`.
//
// Control API (HTTPS only, JSON bodies):
//   POST /__fake/route    {method, path, replies: [reply, ...]}  answers of one
//                         route (path without query; method "*" matches any),
//                         used in order, the last one repeating
//   POST /__fake/reset    forget routes and requests, drop stalled sockets
//   GET  /__fake/requests every request so far: {scheme, method, target, path,
//                         query, headers: [[name, value], ...], body, bodyLength}
//   POST /__fake/sign     {version, sha256, platform?} -> {sig} signed with the
//                         test update key
// A reply: {status = 200, headers, delayMs} with one body of
//   body (text) | json (any value, serialised) | bodyBase64 | file (a path) |
//   bytes: {size, chunk = 65536, chunkDelayMs = 0, stallAfter}  (byte i = i % 251; the head is sent at once) |
//   echo: true (the request's own body, as JSON: a save answered with what was saved)
// plus `chunked: true` to leave out Content-Length; or {redirect, status = 302};
// or {stall: true} (never answers); or {destroy: true} (drops the connection).
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { makeTestCa } from './test-ca.mjs';

const updateKeyPem = readFileSync(new URL('./update-test-key.pem', import.meta.url));

// The test update key's public half as base64 of its 32 raw bytes.
export function testUpdatePublicKey() {
  const der = createPublicKey(createPrivateKey(updateKeyPem)).export({ type: 'spki', format: 'der' });
  return der.subarray(der.length - 32).toString('base64');
}

// The feed's `sig` for one update, as the maker's signing process makes it.
export function signUpdate(version, sha256, platform = 'linux') {
  const text = `qev-desk-update:v1\n${platform}\n${String(version).trim()}\n${sha256}`;
  return sign(null, Buffer.from(text), createPrivateKey(updateKeyPem)).toString('hex');
}

const pattern = Buffer.alloc(251 * 520);
for (let i = 0; i < pattern.length; i++) pattern[i] = i % 251;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startMakerSite({ dir }) {
  const tls = makeTestCa(dir);
  const routes = new Map();
  let requests = [];
  const held = new Set();

  const hold = (socket) => {
    held.add(socket);
    socket.on('close', () => held.delete(socket));
  };

  const writeChunk = (res, buf) =>
    new Promise((resolve) => {
      if (res.write(buf)) return resolve();
      const done = () => {
        res.off('drain', done);
        res.off('close', done);
        resolve();
      };
      res.on('drain', done);
      res.on('close', done);
    });

  async function answer(reply, req, res, reqBody) {
    if (reply.delayMs) await sleep(reply.delayMs);
    if (reply.destroy) return req.socket.destroy();
    if (reply.stall) return hold(req.socket);
    if (reply.redirect) {
      res.writeHead(reply.status ?? 302, { location: reply.redirect, 'content-length': 0 });
      return res.end();
    }
    const headers = { ...(reply.headers ?? {}) };
    if (reply.bytes) {
      const { size, chunk = 65536, chunkDelayMs = 0, stallAfter } = reply.bytes;
      if (!reply.chunked) headers['content-length'] = size;
      res.writeHead(reply.status ?? 200, headers);
      // The head leaves at once, also before a body that stalls from its start.
      res.flushHeaders();
      for (let sent = 0; sent < size && !res.destroyed;) {
        if (stallAfter !== undefined && sent >= stallAfter) return hold(req.socket);
        const n = Math.min(chunk, size - sent, 65536);
        const start = sent % 251;
        await writeChunk(res, pattern.subarray(start, start + n));
        sent += n;
        if (chunkDelayMs) await sleep(chunkDelayMs);
      }
      return res.end();
    }
    let body;
    if (reply.file) body = readFileSync(reply.file);
    else if (reply.bodyBase64 !== undefined) body = Buffer.from(reply.bodyBase64, 'base64');
    else if ('json' in reply) {
      body = Buffer.from(JSON.stringify(reply.json));
      headers['content-type'] ??= 'application/json';
    } else if (reply.echo) {
      body = reqBody;
      headers['content-type'] ??= 'application/json';
    } else body = Buffer.from(reply.body ?? '');
    if (!reply.chunked) headers['content-length'] = body.length;
    res.writeHead(reply.status ?? 200, headers);
    if (reply.chunked) {
      for (let i = 0; i < body.length; i += 65536) await writeChunk(res, body.subarray(i, i + 65536));
      return res.end();
    }
    res.end(body);
  }

  function control(path, method, body, res) {
    const done = (value) => {
      const text = JSON.stringify(value ?? {});
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      if (path === '/__fake/requests' && method === 'GET') return done(requests);
      const input = body.length ? JSON.parse(body.toString('utf8')) : {};
      if (path === '/__fake/route' && method === 'POST') {
        routes.set(`${input.method ?? '*'} ${input.path}`, { replies: input.replies, next: 0 });
        return done();
      }
      if (path === '/__fake/reset' && method === 'POST') {
        routes.clear();
        requests = [];
        for (const s of held) s.destroy();
        held.clear();
        return done();
      }
      if (path === '/__fake/sign' && method === 'POST')
        return done({ sig: signUpdate(input.version, input.sha256, input.platform) });
    } catch (e) {
      res.writeHead(400, { 'content-type': 'text/plain' });
      return res.end(String(e));
    }
    res.writeHead(404);
    res.end();
  }

  const handler = (scheme) => async (req, res) => {
    // Pages of the page tests call the site from another origin.
    res.setHeader('access-control-allow-origin', '*');
    if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, POST, DELETE',
        'access-control-allow-headers': 'authorization, content-type',
      });
      return res.end();
    }
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'https://127.0.0.1');
    if (scheme === 'https' && url.pathname.startsWith('/__fake/')) return control(url.pathname, req.method, body, res);
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    requests.push({
      scheme,
      method: req.method,
      target: req.url,
      path: url.pathname,
      query: url.search,
      headers,
      body: body.toString('utf8'),
      bodyLength: body.length,
    });
    const route = routes.get(`${req.method} ${url.pathname}`) ?? routes.get(`* ${url.pathname}`);
    if (!route || !route.replies?.length) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('no route');
    }
    const reply = route.replies[Math.min(route.next++, route.replies.length - 1)];
    try {
      await answer(reply, req, res, body);
    } catch {
      req.socket.destroy();
    }
  };

  const https = createHttpsServer({ cert: tls.cert, key: tls.key }, handler('https'));
  const http = createHttpServer(handler('http'));
  const listen = (server) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    });
  const port = await listen(https);
  const httpPort = await listen(http);
  return {
    port,
    httpPort,
    caFile: tls.caFile,
    updatePublicKey: testUpdatePublicKey(),
    // The control API's route, for tests in the same process.
    route(method, path, replies) {
      routes.set(`${method ?? '*'} ${path}`, { replies, next: 0 });
    },
    requests: () => requests,
    close() {
      for (const s of held) s.destroy();
      https.closeAllConnections?.();
      http.closeAllConnections?.();
      https.close();
      http.close();
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const site = await startMakerSite({ dir: process.argv[2] ?? 'build/test-ca' });
  const { port, httpPort, caFile, updatePublicKey } = site;
  process.stdout.write(`${JSON.stringify({ port, httpPort, caFile, updatePublicKey })}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}
