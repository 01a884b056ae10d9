// A stand-in for the broker's trading servers: a few Socket.IO servers (the
// npm `socket.io` server, WebSocket transport only) over HTTPS with the test
// CA on 127.0.0.1, each following a script, plus one TCP port that accepts
// and never speaks (for connect time-outs). Every frame a client sends is
// reported byte for byte.
//
// As a child process:
//   node tests/fakes/broker/broker.mjs <ca-dir> [servers = 3] [pingIntervalMs = 25000]
// prints {"type":"ready","ports":[...],"hangPort":p,"caFile":"..."} and then
// one JSON line per thing it sees; it reads one JSON command per line on
// stdin and exits when stdin closes. In node: `await startFakeBroker({dir})`
// gives the same commands as methods and the lines as an event emitter.
//
// Lines printed:
//   {type:"connection", server, conn, url, headers}  a client upgraded (header names lower case)
//   {type:"frame", server, conn, text} | {..., binary: base64}  a frame the client sent
//   {type:"closed", server, conn}      the client's socket is gone
//   {type:"done", id} | {type:"error", id, message}  a command that carried an id
//
// Commands:
//   {cmd:"scenario", server, name, ...options} or {cmd:"scenario", server, onAuth:[action, ...]}
//        what `server` does when a client sends its auth event; named scenarios:
//        accept {assets?, balance?, inline?}  successauth, then updateAssets and
//                 successupdateBalance, as "451-" + binary frame (inline: as 42 text)
//        failauth | notauthorized | silent | close | disconnect ("41", socket kept open)
//   {cmd:"on", server, event, actions}  run actions whenever a client emits `event`;
//        a string "$payload.key" in an action's data becomes that key of the event's payload
//   {cmd:"act", server, conn?, actions}  run actions now on one connection (default: the newest)
//   {cmd:"reset"}                      every server back to "accept", handlers dropped
// Actions:
//   {emit, data?}          42[emit, data]
//   {emitBinary, data}     data as JSON bytes in a Buffer: "451-" packet + binary frame
//   {emitBytes, base64}    raw bytes as the attachment of a "451-" packet
//   {raw: text}            one crafted text frame, sent as is
//   {rawBinary: base64}    one crafted binary frame
//   {disconnect: true}     Socket.IO disconnect ("41"); the WebSocket stays open
//   {close: true}          WebSocket close frame
//   {terminate: true}      drop the TCP connection
//   {pauseReading: true}   stop reading the client's bytes (its writes back up)
//   {delayMs}              wait before the next action
//   {when, then?, else?}   the actions of `then` when every key of `when` equals that
//                          key of the event's payload, else those of `else`
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createNetServer } from 'node:net';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';
import { Server } from 'socket.io';
import { makeTestCa } from '../test-ca.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const defaultAssets = [
  [5, 'EURUSD_otc', 'EUR/USD OTC', 'currency', 2, 92, 60, 30, 3, 1, 170, 0, [], 1700000000, true],
  [6, 'AUDCAD', 'AUD/CAD', 'currency', 2, 85, 60, 30, 3, 0, 170, 0, [], 1700000000, true],
];

function scenarioActions(command) {
  const assets = command.assets ?? defaultAssets;
  const balance = command.balance ?? 1234.5;
  const bin = command.inline ? 'emit' : 'emitBinary';
  switch (command.name) {
    case 'accept':
      return [
        { emit: 'successauth', data: { id: 'fake', uid: 1001 } },
        { [bin]: 'updateAssets', data: assets },
        { [bin]: 'successupdateBalance', data: { balance, isDemo: 1, currency: 'USD' } },
      ];
    case 'failauth':
      return [{ emit: 'failauth', data: { message: 'Not authorized' } }];
    case 'notauthorized':
      return [{ emit: 'NotAuthorized' }];
    case 'silent':
      return [];
    case 'close':
      return [{ close: true }];
    case 'disconnect':
      return [{ disconnect: true }];
    default:
      throw new Error(`unknown scenario ${command.name}`);
  }
}

function substitute(value, payload) {
  if (typeof value === 'string' && value.startsWith('$payload.')) {
    const key = value.slice('$payload.'.length);
    return payload && typeof payload === 'object' ? (payload[key] ?? null) : null;
  }
  if (Array.isArray(value)) return value.map((v) => substitute(v, payload));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, payload)]));
  }
  return value;
}

export async function startFakeBroker({ dir, servers = 3, pingInterval = 25000 }) {
  const tls = makeTestCa(dir);
  const out = new EventEmitter();
  const report = (line) => out.emit('line', line);
  let nextConn = 1;
  const held = new Set();

  const state = [];
  for (let index = 0; index < servers; index++) {
    const https = createHttpsServer({ cert: tls.cert, key: tls.key });
    const io = new Server(https, {
      transports: ['websocket'],
      serveClient: false,
      pingInterval,
      pingTimeout: 20000,
      maxHttpBufferSize: 64 * 1024 * 1024,
    });
    const server = {
      index,
      https,
      io,
      onAuth: scenarioActions({ name: 'accept' }),
      handlers: new Map(),
      conns: new Map(),
    };
    state.push(server);

    io.engine.on('connection', (raw) => {
      const conn = nextConn++;
      raw.fakeConn = conn;
      const ws = raw.transport.socket;
      server.conns.set(conn, { raw, ws, socket: null });
      report({ type: 'connection', server: index, conn, url: raw.request.url, headers: raw.request.headers });
      ws.on('message', (data, isBinary) => {
        report(
          isBinary
            ? { type: 'frame', server: index, conn, binary: Buffer.from(data).toString('base64') }
            : { type: 'frame', server: index, conn, text: data.toString() },
        );
      });
      ws.on('close', () => {
        server.conns.delete(conn);
        report({ type: 'closed', server: index, conn });
      });
    });

    io.on('connection', (socket) => {
      const entry = server.conns.get(socket.conn.fakeConn);
      if (entry) entry.socket = socket;
      socket.onAny((event, payload) => {
        if (event === 'auth') {
          run(server, socket.conn.fakeConn, server.onAuth, payload).catch(() => {});
          return;
        }
        const actions = server.handlers.get(event);
        if (actions) run(server, socket.conn.fakeConn, actions, payload).catch(() => {});
      });
    });

    await new Promise((resolve) => https.listen(0, '127.0.0.1', resolve));
    server.port = https.address().port;
  }

  const hang = createNetServer((socket) => {
    held.add(socket);
    socket.on('close', () => held.delete(socket));
    socket.on('error', () => {});
  });
  await new Promise((resolve) => hang.listen(0, '127.0.0.1', resolve));

  async function run(server, conn, actions, payload) {
    for (const action of actions) {
      const entry = server.conns.get(conn);
      if (!entry) return;
      const { ws, socket } = entry;
      if (action.delayMs !== undefined) await sleep(action.delayMs);
      else if (action.when !== undefined) {
        const matches = Object.entries(action.when).every(([k, v]) => payload?.[k] === v);
        await run(server, conn, (matches ? action.then : action.else) ?? [], payload);
      } else if (action.emit !== undefined) {
        if (action.data === undefined) socket?.emit(action.emit);
        else socket?.emit(action.emit, substitute(action.data, payload));
      } else if (action.emitBinary !== undefined) {
        socket?.emit(action.emitBinary, Buffer.from(JSON.stringify(substitute(action.data, payload))));
      } else if (action.emitBytes !== undefined) {
        socket?.emit(action.emitBytes, Buffer.from(action.base64, 'base64'));
      } else if (action.raw !== undefined) ws.send(action.raw);
      else if (action.rawBinary !== undefined) ws.send(Buffer.from(action.rawBinary, 'base64'), { binary: true });
      else if (action.disconnect) socket?.disconnect(false);
      else if (action.close) ws.close();
      else if (action.terminate) ws.terminate();
      else if (action.pauseReading) ws._socket?.pause();
      else throw new Error(`unknown action ${JSON.stringify(action)}`);
    }
  }

  function serverOf(command) {
    const server = state[command.server ?? 0];
    if (!server) throw new Error(`no server ${command.server}`);
    return server;
  }

  async function command(c) {
    switch (c.cmd) {
      case 'scenario': {
        const server = serverOf(c);
        server.onAuth = c.onAuth ?? scenarioActions(c);
        return;
      }
      case 'on':
        serverOf(c).handlers.set(c.event, c.actions ?? []);
        return;
      case 'act': {
        const server = serverOf(c);
        const conn = c.conn ?? Math.max(0, ...server.conns.keys());
        if (!server.conns.has(conn)) throw new Error(`server ${server.index} has no connection ${conn}`);
        await run(server, conn, c.actions ?? []);
        return;
      }
      case 'reset':
        for (const server of state) {
          server.onAuth = scenarioActions({ name: 'accept' });
          server.handlers.clear();
        }
        return;
      default:
        throw new Error(`unknown command ${c.cmd}`);
    }
  }

  return {
    ports: state.map((s) => s.port),
    hangPort: hang.address().port,
    caFile: tls.caFile,
    lines: out,
    command,
    async close() {
      for (const s of held) s.destroy();
      hang.close();
      await Promise.all(state.map((s) => new Promise((resolve) => s.io.close(() => resolve()))));
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir = 'build/test-ca', servers = '3', pingInterval = '25000'] = process.argv.slice(2);
  const broker = await startFakeBroker({ dir, servers: Number(servers), pingInterval: Number(pingInterval) });
  const print = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);
  broker.lines.on('line', print);
  print({ type: 'ready', ports: broker.ports, hangPort: broker.hangPort, caFile: broker.caFile });
  const input = createInterface({ input: process.stdin });
  input.on('line', (text) => {
    if (!text.trim()) return;
    let c;
    try {
      c = JSON.parse(text);
    } catch {
      print({ type: 'error', message: `not JSON: ${text}` });
      return;
    }
    broker
      .command(c)
      .then(() => c.id !== undefined && print({ type: 'done', id: c.id }))
      .catch((e) => print({ type: 'error', id: c.id ?? null, message: String(e.message ?? e) }));
  });
  input.on('close', () => process.exit(0));
}
