// A stand-in for the maker's signal feed: a WebSocket server at "/ws" on
// 127.0.0.1 over TLS with the test CA. It greets with {"type":"hello"},
// answers {"type":"ping"} with {"type":"pong"}, and lets tests push signals,
// results and chain ends, go silent, drop every connection or refuse new ones.
//
// As a child process: `node tests/fakes/signal-feed.mjs <ca-dir>` prints one
// JSON line {port, url, caFile} and exits when its stdin closes. In node
// tests: `await startSignalFeed({ dir })`, which also offers the calls below.
//
// Control API (HTTPS on the same port, JSON bodies):
//   POST /__fake/push      {message}            any JSON value to every client
//   POST /__fake/signal    {bot, ...fields}     a "signal" message (defaults filled in)
//   POST /__fake/result    {bot, result, ...}   a "trading result" message
//   POST /__fake/chain-end {bot, won}           a "chain complete" message
//   POST /__fake/stall     {on}                 stop answering pings and greeting (on: true)
//   POST /__fake/drop      {code?, reason?}     close every connection (no code: destroy the socket)
//   POST /__fake/refuse    {status}             answer new upgrades with this status (null: accept)
//   POST /__fake/reset     back to the start: accept, answer, forget what was seen
//   GET  /__fake/state     {open, upgrades: [{path, origin}], received: [text], closes: [{code, reason}]}
import { createServer } from 'node:https';
import { WebSocketServer } from 'ws';
import { makeTestCa } from './test-ca.mjs';

const now = () => Date.now();

export function signalMessage(fields = {}) {
  return {
    phase: 'signal',
    bot: 'VOREL',
    selectedCurrency: 'EURUSD_otc',
    action: 'BUY',
    duration: 300,
    openedAtMs: now(),
    attempt: 1,
    payout: 92,
    signalId: `sig-${now()}-${Math.floor(Math.random() * 1e6)}`,
    ...fields,
  };
}

export function resultMessage(fields = {}) {
  return { ...signalMessage({ result: 'WIN', closedAtMs: now(), ...fields }), phase: 'trading result' };
}

export const chainEndMessage = (bot = 'VOREL', won = true) => ({ phase: 'chain complete', bot, chainWon: won });

export async function startSignalFeed({ dir }) {
  const tls = makeTestCa(dir);
  const state = { stalled: false, refuse: null, upgrades: [], received: [], closes: [] };
  const server = createServer({ cert: tls.cert, key: tls.key });
  const wss = new WebSocketServer({ noServer: true });

  const broadcast = (value) => {
    const text = typeof value === 'string' ? value : JSON.stringify(value);
    let sent = 0;
    for (const c of wss.clients) {
      if (c.readyState === 1) {
        c.send(text);
        sent++;
      }
    }
    return sent;
  };

  const feed = {
    port: 0,
    url: '',
    caFile: tls.caFile,
    push: broadcast,
    signal: (fields) => broadcast(signalMessage(fields)),
    result: (fields) => broadcast(resultMessage(fields)),
    chainEnd: (bot, won) => broadcast(chainEndMessage(bot, won)),
    stall(on = true) {
      state.stalled = on;
    },
    drop({ code, reason } = {}) {
      for (const c of wss.clients) {
        if (code) c.close(code, reason ?? '');
        else c.terminate();
      }
    },
    refuse(status = 404) {
      state.refuse = status;
    },
    reset() {
      state.stalled = false;
      state.refuse = null;
      state.upgrades.length = 0;
      state.received.length = 0;
      state.closes.length = 0;
    },
    state: () => ({
      open: [...wss.clients].filter((c) => c.readyState === 1).length,
      upgrades: [...state.upgrades],
      received: [...state.received],
      closes: [...state.closes],
    }),
    close() {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.closeAllConnections?.();
      server.close();
    },
  };

  wss.on('connection', (ws) => {
    if (!state.stalled) ws.send(JSON.stringify({ type: 'hello' }));
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      state.received.push(text);
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (msg?.type === 'ping' && !state.stalled) ws.send(JSON.stringify({ type: 'pong' }));
    });
    ws.on('close', (code, reason) => state.closes.push({ code, reason: reason.toString('utf8') }));
  });

  server.on('upgrade', (req, socket, head) => {
    const path = new URL(req.url, 'https://127.0.0.1').pathname;
    state.upgrades.push({ path, origin: req.headers.origin ?? null });
    if (state.refuse || path !== '/ws') {
      const status = state.refuse ?? 404;
      socket.end(`HTTP/1.1 ${status} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });

  server.on('request', async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const path = new URL(req.url, 'https://127.0.0.1').pathname;
    const done = (value, status = 200) => {
      const text = JSON.stringify(value ?? {});
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    let input;
    try {
      input = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
    } catch (e) {
      return done({ error: String(e) }, 400);
    }
    const { bot, won, message, ...fields } = input;
    const withBot = bot ? { bot, ...fields } : fields;
    if (req.method === 'GET' && path === '/__fake/state') return done(feed.state());
    if (req.method !== 'POST') return done({ error: 'not found' }, 404);
    switch (path) {
      case '/__fake/push':
        return done({ sent: broadcast(message) });
      case '/__fake/signal':
        return done({ sent: feed.signal(withBot) });
      case '/__fake/result':
        return done({ sent: feed.result(withBot) });
      case '/__fake/chain-end':
        return done({ sent: feed.chainEnd(bot, won) });
      case '/__fake/stall':
        feed.stall(input.on !== false);
        return done();
      case '/__fake/drop':
        feed.drop(input);
        return done();
      case '/__fake/refuse':
        state.refuse = input.status ?? null;
        return done();
      case '/__fake/reset':
        feed.reset();
        return done();
      default:
        return done({ error: 'not found' }, 404);
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  feed.port = server.address().port;
  feed.url = `wss://127.0.0.1:${feed.port}/ws`;
  return feed;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const feed = await startSignalFeed({ dir: process.argv[2] ?? 'build/test-ca' });
  process.stdout.write(`${JSON.stringify({ port: feed.port, url: feed.url, caFile: feed.caFile })}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}
