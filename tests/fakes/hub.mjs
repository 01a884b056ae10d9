// A stand-in for the maker's chat hub: HTTPS on 127.0.0.1 with the test CA,
// serving "/hub" (as the API host does) and "/api/hub" (as the site does).
// It keeps rooms, messages and changes in memory, so a page can send, edit,
// react and delete and see its own work come back in the next sync.
//
// In node tests: `const hub = await startHub({ dir })`, then
//   hub.base                  "https://127.0.0.1:<port>" (use it as the API host)
//   hub.you(uid, {owner})     who the caller is (the hub does not read tokens)
//   hub.room({id, name, kind, invite, members}) add or change a room
//   hub.post(room, {uid, name, text, ...}) a message from someone else
//   hub.fail(method, path, {status, error, message}, {room, times, delayMs})
//                             scripted failures of one operation (optionally
//                             one room), answered after delayMs (0 unless told)
//   hub.requests()            every request: {method, path, query, body}
//
// The Studio routes keep the user's bots, their desks, a back-test queue and
// the shared (Global) tapes:
//   hub.studioBot(bot)        add or replace one of the user's bots
//   hub.desk(id, {signal, history, stats, gate}) what the bot's desk answers
//   hub.globalBot(card)       add a shared bot; hub.globalDesk(id, {...}) its desk
//   hub.scorecard(card)       what the next back-tests answer (after one 40 % poll)
//   hub.checkPolls(n)         how many 40 % polls a back-test answers before its result
//   hub.studio()              {bots, global} as the hub holds them now
import { createServer } from 'node:https';
import { makeTestCa } from './test-ca.mjs';

export async function startHub({ dir, now = () => Date.now() }) {
  const tls = makeTestCa(dir);
  let me = { uid: 'me', name: 'Me', owner: false, member: true };
  let nextId = 1;
  const rooms = new Map([
    ['lobby', { id: 'lobby', name: 'World', kind: 'broadcast' }],
    ['updates', { id: 'updates', name: 'Updates', kind: 'broadcast' }],
  ]);
  const messages = [];
  const failures = [];
  const requests = [];

  const roomList = () => [...rooms.values()].filter((r) => r.kind !== 'broadcast');
  const lite = () =>
    [...rooms.values()].map((r) => {
      const last = messages.filter((m) => m.room === r.id && !m.deleted).at(-1);
      return { id: r.id, lastAt: last?.createdAt ?? 0, lastUid: last?.uid, lastName: last?.name };
    });
  const add = (room, m) => {
    const msg = { id: nextId++, room, createdAt: now(), reactions: [], ...m };
    messages.push(msg);
    return msg;
  };
  const find = (id) => messages.find((m) => String(m.id) === String(id));
  const changed = (m, field) => {
    m[field] = Math.max(now(), (m[field] ?? 0) + 1);
    return m;
  };

  // ── Studio ──
  const studioBots = new Map();
  const desks = new Map();
  const globalBots = new Map();
  const globalDesks = new Map();
  const jobs = new Map();
  let runningPolls = 1;
  let scorecard = {
    ok: true,
    engine: 'studio_engine_v2',
    windowLabel: '7 days',
    payoutUsed: 92,
    netUnits: 6.4,
    roi: 4.2,
    maxDrawdownUnits: 3.1,
    chains: 42,
    trades: 51,
    wr1N: 42,
    wr1Wins: 30,
    tradeWinRate: 61.2,
    breakevenWinRate: 52.1,
    wipes: 1,
    equity: Array.from({ length: 24 }, (_, i) => [Date.UTC(2026, 11, 1) + i * 3_600_000, Math.round(i * 27) / 100]),
    tradeLog: [],
  };
  const deskOf = (map, id) => ({
    signal: null,
    history: [],
    stats: {},
    gate: { trades: 0, bestStreak: 0, wipeRate: 0 },
    now: now(),
    ...map.get(id),
  });

  function studio(method, path, query, body) {
    const id = query.get('id') ?? body.id;
    if (path === '/studio' && method === 'GET') return [200, { ok: true, bots: [...studioBots.values()] }];
    if (path === '/studio' && method === 'POST') {
      if (!body.bot?.id) return [400, { ok: false, error: 'bad_bot' }];
      const bot = { ...body.bot, updatedAt: now() };
      studioBots.set(bot.id, bot);
      return [200, { ok: true, bot }];
    }
    if (path === '/studio' && method === 'DELETE') {
      studioBots.delete(id);
      return [200, { ok: true }];
    }
    if (path === '/studio/check' && method === 'POST') {
      const job = `job${nextId++}`;
      jobs.set(job, { polls: 0 });
      return [200, { ok: true, job }];
    }
    if (path === '/studio/check' && method === 'GET') {
      const job = jobs.get(query.get('job'));
      if (!job) return [404, { ok: false, error: 'job_missing' }];
      job.polls += 1;
      if (job.polls <= runningPolls)
        return [200, { ok: true, status: 'running', pct: 40, label: 'Replaying every signal…' }];
      jobs.delete(query.get('job'));
      return [200, { ok: true, status: 'done', scorecard }];
    }
    if (path === '/studio/check/cancel') return [200, { ok: true }];
    if (path === '/studio/desk') {
      const bot = studioBots.get(id);
      return bot ? [200, { ok: true, bot, ...deskOf(desks, id) }] : [404, { ok: false, error: 'missing' }];
    }
    if (path === '/studio/global') return [200, { ok: true, bots: [...globalBots.values()] }];
    if (path === '/studio/global/desk') {
      const card = globalBots.get(id);
      return card ? [200, { ok: true, card, ...deskOf(globalDesks, id) }] : [404, { ok: false, error: 'missing' }];
    }
    if (path === '/studio/publish') {
      const bot = studioBots.get(body.bot?.id) ?? body.bot;
      if (!bot?.id) return [400, { ok: false, error: 'bad_bot' }];
      const globalId = `g-${bot.id}`;
      studioBots.set(bot.id, { ...bot, published: true, globalId });
      globalBots.set(globalId, {
        id: globalId,
        name: bot.name,
        owner: me.name,
        family: 'Fade',
        expiry: bot.expiry,
        status: 'Live',
        bestStreak: deskOf(desks, bot.id).gate.bestStreak,
        wipeRate: deskOf(desks, bot.id).gate.wipeRate,
        trades: deskOf(desks, bot.id).gate.trades,
        watching: 0,
        trading: 0,
      });
      return [200, { ok: true, id: globalId }];
    }
    if (path === '/studio/unpublish') {
      globalBots.delete(body.id);
      for (const b of studioBots.values())
        if (b.globalId === body.id) studioBots.set(b.id, { ...b, published: false, globalId: '' });
      return [200, { ok: true }];
    }
    if (path === '/studio/global/presence') return [200, { ok: true }];
    return null;
  }

  function handle(method, path, query, body) {
    const room = query.get('room') ?? body.room ?? null;
    const failure = failures.find((f) => f.method === method && f.path === path && (!f.room || f.room === room));
    if (failure) {
      if (--failure.times <= 0) failures.splice(failures.indexOf(failure), 1);
      return [
        failure.reply.status ?? 400,
        { ok: false, error: failure.reply.error, message: failure.reply.message },
        failure.delayMs,
      ];
    }
    if (path === '/studio' || path.startsWith('/studio/')) {
      const answer = studio(method, path, query, body);
      if (answer) return answer;
    }
    if (method === 'GET' && path === '/sync') {
      if (!rooms.has(room)) return [404, { ok: false, error: 'missing' }];
      const after = Number(query.get('after') ?? 0);
      const mutAfter = Number(query.get('mutAfter') ?? 0);
      const inRoom = messages.filter((m) => m.room === room);
      const r = rooms.get(room);
      return [
        200,
        {
          ok: true,
          you: me,
          room: { name: r.name, invite: r.invite, members: r.members ?? [], presence: [] },
          presence: [],
          rooms: roomList(),
          roomsLite: lite(),
          messages: inRoom.filter((m) => m.id > after && !(after === 0 && m.deleted)),
          mutations:
            after > 0
              ? inRoom.filter(
                  (m) => m.id <= after && Math.max(m.editedAt ?? 0, m.deletedAt ?? 0, m.reactionsAt ?? 0) > mutAfter,
                )
              : [],
          now: now(),
          profiles: {},
        },
      ];
    }
    if (method === 'POST' && path === '/messages') {
      if (!rooms.has(room)) return [404, { ok: false, error: 'missing' }];
      if (room === 'updates' && !me.owner) return [403, { ok: false, error: 'owner_only' }];
      const reply = body.replyTo ? find(body.replyTo) : null;
      const message = add(room, {
        uid: me.uid,
        name: body.name ?? me.name,
        avatar: body.avatar ?? null,
        text: body.text ?? '',
        image: body.image ?? null,
        ...(reply ? { replyTo: reply.id, reply: { name: reply.name, text: reply.text.slice(0, 120) } } : {}),
      });
      return [200, { ok: true, message }];
    }
    const m = body.id !== undefined ? find(body.id) : null;
    if (path.startsWith('/messages/') && !m) return [404, { ok: false, error: 'missing' }];
    if (method === 'POST' && path === '/messages/edit') {
      m.text = body.text;
      return [200, { ok: true, message: changed(m, 'editedAt') }];
    }
    if (method === 'POST' && path === '/messages/delete') {
      m.deleted = true;
      return [200, { ok: true, message: changed(m, 'deletedAt') }];
    }
    if (method === 'POST' && path === '/messages/react') {
      const r = m.reactions.find((x) => x.emoji === body.emoji);
      if (r?.me) {
        r.count--;
        r.me = false;
      } else if (r) {
        r.count++;
        r.me = true;
      } else m.reactions.push({ emoji: body.emoji, count: 1, me: true });
      m.reactions = m.reactions.filter((x) => x.count > 0);
      return [200, { ok: true, message: changed(m, 'reactionsAt') }];
    }
    if (method === 'POST' && path === '/messages/forward') {
      add(body.toRoom, { uid: me.uid, name: body.name, text: m.text, forward: { fromName: m.name, roomName: m.room } });
      return [200, { ok: true }];
    }
    if (method === 'POST' && path === '/rooms') {
      if ((body.name ?? '').trim().length < 2) return [400, { ok: false, error: 'name_short' }];
      const r = { id: `g${nextId++}`, name: body.name, kind: 'group', invite: `INV${nextId}`, createdBy: me.uid };
      r.members = [{ uid: me.uid, name: body.nameHost, online: true, isHost: true }];
      r.memberCount = 1;
      rooms.set(r.id, r);
      return [200, { ok: true, room: r }];
    }
    if (method === 'POST' && path === '/join') {
      const r = [...rooms.values()].find((x) => x.invite && x.invite === body.code);
      return r ? [200, { ok: true, room: r }] : [404, { ok: false, error: 'bad_code' }];
    }
    if (method === 'POST' && path === '/leave') {
      rooms.delete(body.room);
      return [200, { ok: true, deleted: true }];
    }
    if (method === 'POST' && path === '/dm') {
      const id = `dm-${body.targetUid}`;
      if (!rooms.has(id)) rooms.set(id, { id, name: body.targetName, kind: 'dm' });
      return [200, { ok: true, room: rooms.get(id) }];
    }
    if (method === 'POST' && path === '/profile') return [200, { ok: true }];
    return [404, { ok: false, error: 'not_found' }];
  }

  const server = createServer({ cert: tls.cert, key: tls.key }, async (req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, POST, DELETE',
        'access-control-allow-headers': 'authorization, content-type',
      });
      return res.end();
    }
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const url = new URL(req.url, 'https://127.0.0.1');
    const path = url.pathname.replace(/^\/(api\/)?hub(?=\/)/, '');
    let body;
    try {
      body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {};
    } catch {
      body = {};
    }
    requests.push({ method: req.method, path, query: Object.fromEntries(url.searchParams), body });
    const [status, json, delayMs = 0] =
      path === url.pathname
        ? [404, { ok: false, error: 'not_found' }]
        : handle(req.method, path, url.searchParams, body);
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(json));
  });
  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });

  return {
    port,
    base: `https://127.0.0.1:${port}`,
    you(uid, { owner = false, name = 'Me' } = {}) {
      me = { uid, name, owner, member: true };
    },
    room(r) {
      rooms.set(r.id, { ...rooms.get(r.id), ...r });
    },
    post: (room, m) => add(room, m),
    fail(method, path, reply, { room, times = 1, delayMs = 0 } = {}) {
      failures.push({ method, path, reply, room, times, delayMs });
    },
    requests: () => requests,
    studioBot: (bot) => void studioBots.set(bot.id, bot),
    desk: (id, patch) => void desks.set(id, { ...desks.get(id), ...patch }),
    globalBot: (card) => void globalBots.set(card.id, card),
    globalDesk: (id, patch) => void globalDesks.set(id, { ...globalDesks.get(id), ...patch }),
    scorecard: (card) => void (scorecard = card),
    checkPolls: (n) => void (runningPolls = n),
    studio: () => ({ bots: [...studioBots.values()], global: [...globalBots.values()] }),
    close() {
      server.closeAllConnections?.();
      server.close();
    },
  };
}
