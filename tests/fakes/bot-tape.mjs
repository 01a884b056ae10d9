// A stand-in for the bot server's trade tape and the house ladder: HTTPS on
// 127.0.0.1 with the test CA. The tape answers under both of its bases,
// "/tape" (the API host's) and "/api/bot-tape" (the site's), so one fake can
// stand for both hosts; the ladder is "/house-ladder.json".
//
// As a child process: `node tests/fakes/bot-tape.mjs <ca-dir>` prints one
// JSON line {port, base, caFile} and exits when its stdin closes. In node
// tests: `await startBotTape({ dir })`, which also offers the calls below.
//
// Data (per bot; tape rows are answered newest first, filtered by from/to on
// their opening time and cut to limit):
//   POST /__fake/trades  {bot, trades: [row, ...], append?}
//   POST /__fake/live    {bot, signal?, board?}
//   POST /__fake/streaks {bot, streaks: [...]}
//   POST /__fake/daily   {bot, daily}
//   POST /__fake/ladder  {ladder}         ladder: {steps, since}, or null to answer 404
// A tape answer holds at most 500 rows, as the bot server's; `setRowCap(n)`
// changes that (a benchmark's server that answers a whole busy day at once).
// Faults: POST /__fake/fault {base: "tape" | "api/bot-tape" | "ladder", mode, path?}
//   mode: "stall" (never answers), "drop" (closes the connection), a status
//   number (404, 500, ...), "empty" ({"service":"bot-tape"} without data),
//   "garbage" (not JSON), or null to clear; path narrows it to "/live",
//   "/tape" or "/streaks".
// POST /__fake/reset forgets everything; GET /__fake/requests lists
// {base, path, query: {...}, accept, cacheControl} per request.
import { createServer } from 'node:https';
import { makeTestCa } from './test-ca.mjs';

const BASES = ['/tape', '/api/bot-tape'];

export async function startBotTape({ dir }) {
  const tls = makeTestCa(dir);
  const fresh = () => ({
    trades: {},
    live: {},
    streaks: {},
    daily: {},
    ladder: null,
    faults: [],
    requests: [],
    rowCap: 500,
  });
  let s = fresh();
  const held = new Set();

  const tape = {
    port: 0,
    base: '',
    caFile: tls.caFile,
    setTrades(bot, trades, append = false) {
      s.trades[bot] = append ? [...(s.trades[bot] ?? []), ...trades] : [...trades];
    },
    setLive(bot, live) {
      s.live[bot] = live;
    },
    setStreaks(bot, streaks) {
      s.streaks[bot] = streaks;
    },
    setDaily(bot, daily) {
      s.daily[bot] = daily;
    },
    setLadder(ladder) {
      s.ladder = ladder ?? null;
    },
    setRowCap(n) {
      s.rowCap = n;
    },
    fault(base, mode, path = null) {
      s.faults = s.faults.filter((f) => !(f.base === base && f.path === path));
      if (mode !== null && mode !== undefined) s.faults.push({ base, path, mode });
    },
    requests: () => [...s.requests],
    reset() {
      for (const sock of held) sock.destroy();
      held.clear();
      s = fresh();
    },
    close() {
      for (const sock of held) sock.destroy();
      server.closeAllConnections?.();
      server.close();
    },
  };

  const send = (res, status, value) => {
    const text = typeof value === 'string' ? value : JSON.stringify(value ?? {});
    // The pages ask from their own origin, as the bot server allows.
    res.writeHead(status, {
      'content-type': 'application/json',
      'content-length': Buffer.byteLength(text),
      'access-control-allow-origin': '*',
    });
    res.end(text);
  };

  function tapeAnswer(path, q) {
    const bot = q.bot ?? '';
    if (path === '/live') return { bot, ...(s.live[bot] ?? { signal: null, board: null }) };
    if (path === '/streaks') return { bot, streaks: s.streaks[bot] ?? [] };
    if (path === '/tape') {
      const opened = (r) => Number(r.openedAtMs ?? r.openingTime ?? r.timestamp ?? 0);
      const from = q.from !== undefined ? Number(q.from) : -Infinity;
      const to = q.to !== undefined ? Number(q.to) : Infinity;
      const asked = Math.min(500, Math.max(1, Number(q.limit ?? 400) || 400));
      // A changed cap answers that many rows, whatever was asked.
      const limit = s.rowCap === 500 ? asked : s.rowCap;
      const rows = (s.trades[bot] ?? [])
        .filter((r) => opened(r) >= from && opened(r) <= to)
        .sort((a, b) => opened(b) - opened(a))
        .slice(0, limit);
      const daily = s.daily[bot];
      return daily === undefined ? { bot, trades: rows } : { bot, trades: rows, daily };
    }
    return null;
  }

  function control(path, input, res) {
    switch (path) {
      case '/__fake/trades':
        tape.setTrades(input.bot, input.trades ?? [], !!input.append);
        break;
      case '/__fake/live':
        tape.setLive(input.bot, { signal: input.signal ?? null, board: input.board ?? null });
        break;
      case '/__fake/streaks':
        tape.setStreaks(input.bot, input.streaks ?? []);
        break;
      case '/__fake/daily':
        tape.setDaily(input.bot, input.daily);
        break;
      case '/__fake/ladder':
        tape.setLadder(input.ladder);
        break;
      case '/__fake/fault':
        tape.fault(input.base, input.mode ?? null, input.path ?? null);
        break;
      case '/__fake/reset':
        tape.reset();
        break;
      default:
        return send(res, 404, { error: 'not found' });
    }
    send(res, 200, {});
  }

  const server = createServer({ cert: tls.cert, key: tls.key }, async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'https://127.0.0.1');
    if (url.pathname.startsWith('/__fake/')) {
      if (req.method === 'GET' && url.pathname === '/__fake/requests') return send(res, 200, s.requests);
      let input;
      try {
        input = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
      } catch (e) {
        return send(res, 400, { error: String(e) });
      }
      return control(url.pathname, input, res);
    }
    const query = Object.fromEntries(url.searchParams);
    let base = null;
    let path = url.pathname;
    if (path === '/house-ladder.json') base = 'ladder';
    else {
      const b = BASES.find((p) => path.startsWith(`${p}/`));
      if (b) {
        base = b.slice(1);
        path = path.slice(b.length);
      }
    }
    s.requests.push({
      base,
      path,
      query,
      accept: req.headers.accept ?? null,
      cacheControl: req.headers['cache-control'] ?? null,
    });
    if (!base) return send(res, 404, { error: 'not found' });
    const fault =
      s.faults.find((f) => f.base === base && f.path === path) ?? s.faults.find((f) => f.base === base && !f.path);
    if (fault) {
      if (fault.mode === 'stall') {
        held.add(req.socket);
        req.socket.on('close', () => held.delete(req.socket));
        return;
      }
      if (fault.mode === 'drop') return req.socket.destroy();
      if (fault.mode === 'empty') return send(res, 200, { service: 'bot-tape' });
      if (fault.mode === 'garbage') return send(res, 200, '<html>not json');
      if (typeof fault.mode === 'number') return send(res, fault.mode, { error: 'fault' });
    }
    if (base === 'ladder') return s.ladder ? send(res, 200, s.ladder) : send(res, 404, { error: 'no ladder' });
    const answer = tapeAnswer(path, query);
    return answer ? send(res, 200, answer) : send(res, 404, { error: 'not found' });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  tape.port = server.address().port;
  tape.base = `https://127.0.0.1:${tape.port}`;
  return tape;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const tape = await startBotTape({ dir: process.argv[2] ?? 'build/test-ca' });
  process.stdout.write(`${JSON.stringify({ port: tape.port, base: tape.base, caFile: tape.caFile })}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}
