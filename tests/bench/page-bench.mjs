// Page commands and the order path as the main page sees them, beside the
// npm socket.io-client reference, in one run. Run by hand (not part of any
// test suite):
//
//   npm run bench:page [-- --turns 12 --calls 60 --places 3 --gap 200 --native]
//
// Starts the real test build under Xvfb against the fake broker, saves a demo
// session id through the page and then takes turns: from inside the main page
// a bare loop command ("autostart_enabled"), a task command
// ("po_native_probe", which answers at once) and "po_place"; then the
// reference client's bare emit-and-await of the same order frame against the
// same fake. Turns matter on a shared machine: the load moves, and blocks
// run one after the other would compare moments rather than code.
//
// The page's clock (performance.now()) is coarse in WebKit, about 1 ms. Each
// page call therefore starts right on a tick of it, and its end is placed
// inside its tick by spinning on to the next tick and counting the spins
// (at a spin rate measured just before): a clock good to a few microseconds,
// taken entirely inside the page. Back-to-back means of the bare command are
// printed beside it as a check.
//
// Orders come at most twenty a minute, so each is timed after a pause
// (--gap); a call after a pause wakes processes and threads that had gone to
// sleep and costs more than one of a back-to-back run. So the bare command
// and the reference are also timed after the same pause, in the same turns.
//
// The floor under every page command is WebKit's own round trip: each turn
// also runs sarnavel_webkit_round_trip (one web view and a script-message
// handler that answers at once) on the same display, back to back and
// after the pause, timed the same way inside its page.
//
// --native also runs the native place benchmark (the handler and the
// dispatcher against the reference, in turns of their own) at the end.
//
// Both the app and the native benchmark take stage stamps on the steady
// clock at each hop of a call (SARNAVEL_STAGE_STAMPS, test build only): the
// page's message on the loop thread, the dispatcher, the pool thread, the
// vault read, the hand-over to the network thread, the frame written, the
// answer read, the reply back to the handler, the answer posted to the loop
// and handed to WebKit. Their medians per hop are printed after the figures,
// the app's beside the native benchmark's, so that a slow hop shows as
// itself and not only as a larger mean.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync, truncateSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { baseEnv, freshHome, startSession, stopAll, testCaDir } from '../fullstack/harness.mjs';

const root = resolve(import.meta.dirname, '..', '..');
const { values: opts } = parseArgs({
  options: {
    turns: { type: 'string', default: '12' },
    calls: { type: 'string', default: '60' },
    batch: { type: 'string', default: '200' },
    places: { type: 'string', default: '3' },
    reference: { type: 'string', default: '25' },
    gap: { type: 'string', default: '200' },
    native: { type: 'boolean', default: false },
  },
});
const turns = Number(opts.turns);
const callsPerTurn = Number(opts.calls);
const batch = Number(opts.batch);
const placesPerTurn = Number(opts.places);
const referencePerTurn = Number(opts.reference);

const SSID = '42["auth",{"session":"s3ss10n","isDemo":1,"uid":77,"platform":2}]';
const PLACE = {
  botId: 'bot1',
  account: 'demo',
  currency: 'EURUSD_otc',
  side: 'BUY',
  amount: 5,
  duration: 60,
  attempt: 1,
  minPayout: 85,
  signalPayout: 92,
};
// The app allows twenty places a minute; stay one under with a margin.
const PLACE_LIMIT = 19;
// Options that send a call as a request under the "ipc" scheme (the way
// raw-body calls still go) instead of a script message.
const SCHEME = { headers: {} };
const PLACE_WINDOW_MS = 61000;
const PLACE_GAP_MS = Number(opts.gap);

// In the page: `count` calls of one command, one after another (each after
// `pauseMs` of quiet when given), each timed as described above; answers
// {tickMs, samplesUs, failures, last}.
const PAGE_CALLS = `
  const [cmd, args, count, options, pauseMs] = arguments;
  const done = arguments[arguments.length - 1];
  const invoke = window.__VANTLE_INTERNALS__.invoke;
  const now = () => performance.now();
  const edge = () => { const t = now(); let u; do { u = now(); } while (u === t); return u; };
  (async () => {
    // The tick, and spins per millisecond over about 30 ms.
    let tick = Infinity;
    for (let i = 0; i < 5; i++) { const a = edge(); const b = edge(); tick = Math.min(tick, b - a); }
    const from = edge();
    let spins = 0, t = from;
    while (t - from < 30) { const u = now(); spins++; if (u !== t) t = u; }
    const rate = spins / (t - from);
    const samplesUs = [];
    let failures = 0, last = null;
    // One untimed call first: the first call after the driver hands over a
    // script pays for the driver's own traffic with the page.
    await invoke('autostart_enabled', {}).catch(() => {});
    for (let i = 0; i < count; i++) {
      if (pauseMs > 0) await new Promise((r) => setTimeout(r, pauseMs));
      const start = edge();
      try { last = await invoke(cmd, args, options || undefined); } catch (e) { failures++; last = { err: e }; }
      const seen = now();
      let n = 0, u;
      do { u = now(); n++; } while (u === seen);
      samplesUs.push(((u - n / rate) - start) * 1000);
    }
    return { tickMs: tick, samplesUs, failures, last };
  })().then(done, (e) => done({ error: String(e) }));`;

// In the page: `count` back-to-back calls; answers the mean in microseconds.
const PAGE_BATCH = `
  const [cmd, args, count] = arguments;
  const done = arguments[arguments.length - 1];
  const invoke = window.__VANTLE_INTERNALS__.invoke;
  (async () => {
    const start = performance.now();
    for (let i = 0; i < count; i++) await invoke(cmd, args).catch(() => {});
    return ((performance.now() - start) * 1000) / count;
  })().then(done, (e) => done({ error: String(e) }));`;

function percentile(values, q) {
  if (values.length === 0) return NaN;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
}
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const fmt = (us) => (us / 1000).toFixed(3);

function summary(name, us) {
  return {
    name,
    n: us.length,
    mean: mean(us),
    p50: percentile(us, 0.5),
    p90: percentile(us, 0.9),
    p99: percentile(us, 0.99),
    max: Math.max(...us),
  };
}

// The stage order of the stamps (as the native side names them).
const STAGES = [
  'received',
  'dispatched',
  'started',
  'checked',
  'attached',
  'folder_found',
  'vault_read',
  'engine_posted',
  'engine_start',
  'session_ready',
  'frame_queued',
  'frame_written',
  'ack_read',
  'ack_seen',
  'engine_reply',
  'handler_woke',
  'answered',
  'loop_run',
  'reply_sent',
];

// Stamp lines ("command stage=us ...") by command.
function readStamps(file) {
  const byCommand = new Map();
  if (!existsSync(file)) return byCommand;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const fields = line.trim().split(' ');
    const at = {};
    let name = [];
    for (const f of fields) {
      const eq = f.indexOf('=');
      if (eq < 0) name.push(f);
      else at[f.slice(0, eq)] = Number(f.slice(eq + 1));
    }
    if (!name.length || !Object.keys(at).length) continue;
    name = name.join(' ');
    if (!byCommand.has(name)) byCommand.set(name, []);
    byCommand.get(name).push(at);
  }
  return byCommand;
}

// Per hop (from each stamped stage to the next one stamped): median and p90
// in microseconds, over the traces that have both ends.
function hops(traces) {
  const rows = [];
  const present = STAGES.filter((s) => traces.some((t) => t[s] !== undefined));
  for (let i = 1; i < present.length; i++) {
    const from = present[i - 1],
      to = present[i];
    const d = traces.filter((t) => t[from] !== undefined && t[to] !== undefined).map((t) => t[to] - t[from]);
    rows.push({ hop: `${from} -> ${to}`, n: d.length, p50: percentile(d, 0.5), p90: percentile(d, 0.9) });
  }
  const first = present[0],
    last = present[present.length - 1];
  const whole = traces.filter((t) => t[first] !== undefined && t[last] !== undefined).map((t) => t[last] - t[first]);
  rows.push({
    hop: `whole (${first} -> ${last})`,
    n: whole.length,
    p50: percentile(whole, 0.5),
    p90: percentile(whole, 0.9),
  });
  return rows;
}

function printHops(title, columns) {
  console.log(`\n${title} (stage stamps, microseconds: p50 / p90, n)`);
  const all = [];
  for (const [, rows] of columns) for (const r of rows) if (!all.includes(r.hop)) all.push(r.hop);
  console.log('hop'.padEnd(40) + columns.map(([name]) => name.padStart(26)).join(''));
  for (const hop of all) {
    const cells = columns.map(([, rows]) => {
      const r = rows.find((x) => x.hop === hop);
      return (r ? `${r.p50.toFixed(0)} / ${r.p90.toFixed(0)} (${r.n})` : '-').padStart(26);
    });
    console.log(hop.padEnd(40) + cells.join(''));
  }
}

// The fake broker as a child process of its own, as the native benchmark
// runs it: inside this process its answers would wait behind the harness's
// fake cloud and site and the WebDriver calls, all on this one event loop.
async function startBrokerProcess(dir) {
  const child = spawn('node', [join(root, 'tests', 'fakes', 'broker', 'broker.mjs'), dir, '1'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let nextId = 0;
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  createInterface({ input: child.stdout }).on('line', (text) => {
    const line = JSON.parse(text);
    if (line.type === 'ready') ready(line);
    else if ((line.type === 'done' || line.type === 'error') && waiting.has(line.id)) {
      const w = waiting.get(line.id);
      waiting.delete(line.id);
      if (line.type === 'done') w.resolve();
      else w.reject(new Error(line.message));
    }
  });
  const first = await started;
  return {
    ports: first.ports,
    caFile: first.caFile,
    command(c) {
      const id = ++nextId;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ ...c, id })}\n`);
      });
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

// One run of the bare WebKit round trip on the app's display.
function webkitRoundTrip(calls, pauseMs) {
  const bin = join(root, 'build', 'test', 'tests', 'native', 'sarnavel_webkit_round_trip');
  const run = spawnSync(bin, [String(calls), String(pauseMs)], {
    env: baseEnv(),
    encoding: 'utf8',
    timeout: 180000,
  });
  if (run.status !== 0) throw new Error(`${bin}: ${run.error ?? run.stderr.trim().split('\n').pop()}`);
  return JSON.parse(run.stdout.trim().split('\n').pop());
}

function startReference(url, caFile) {
  const child = spawn('node', [join(root, 'tests', 'native', 'po_place_reference.mjs'), url, caFile], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => JSON.parse((await lines.next()).value);
  return {
    ready: next(),
    async run(count, pauseMs = 0) {
      child.stdin.write(`${count} ${pauseMs}\n`);
      return (await next()).samples;
    },
    stop() {
      child.stdin.end();
    },
  };
}

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), 'sarnavel-bench-'));
  const home = freshHome();
  // The web views accept one server certificate for 127.0.0.1: the broker uses the run's test CA.
  const broker = await startBrokerProcess(testCaDir);
  const url = `wss://127.0.0.1:${broker.ports[0]}`;
  // The answer, then the deal's close a moment later, so that each deal watch
  // ends at once instead of piling up over the run.
  await broker.command({
    cmd: 'on',
    server: 0,
    event: 'openOrder',
    actions: [
      { emit: 'successopenOrder', data: { id: '$payload.requestId', requestId: '$payload.requestId' } },
      { delayMs: 5 },
      { emit: 'successcloseOrder', data: { id: '$payload.requestId', profit: 4.6 } },
    ],
  });
  const peers = join(scratch, 'peers.json');
  writeFileSync(
    peers,
    // The harness's own site and cloud stay (the session signs in through them).
    JSON.stringify({
      caFile: broker.caFile,
      brokerDemo: [url],
      brokerReal: [url],
    }),
  );
  const reference = startReference(url, broker.caFile);
  await reference.ready;

  const stampFile = join(scratch, 'stamps-app.txt');
  const app = await startSession({
    env: { ...home.env, SARNAVEL_TEST_PEERS: peers, NO_PROXY: '127.0.0.1', SARNAVEL_STAGE_STAMPS: stampFile },
  });
  await app.wd('POST', `/session/${app.id}/timeouts`, { script: 300000 });
  const call = async (cmd, args = {}) => {
    const r = await app.invoke(cmd, args);
    if (r.err !== undefined) throw new Error(`${cmd}: ${JSON.stringify(r.err)}`);
    return r.ok;
  };
  // Home, with the start-up card closed (its art animates).
  const closed = await app
    .waitFor(
      'const b = document.querySelector(".news-card__close"); if (b) { b.click(); return true; } return false;',
      { timeoutMs: 8000 },
    )
    .catch(() => false);
  await app.waitFor('return !document.querySelector(".news-card__close")', { timeoutMs: 5000 }).catch(() => {});
  await sleep(1000);
  if (!closed) process.stderr.write('no start-up card to close\n');
  await call('ssid_save', { botId: 'bot1', account: 'demo', ssid: SSID });
  await call('po_warm', { botId: 'bot1', account: 'demo' }).catch(() => {});

  const placedAt = [];
  const placeRoom = async (count = 1) => {
    for (;;) {
      while (placedAt.length && Date.now() - placedAt[0] > PLACE_WINDOW_MS) placedAt.shift();
      if (placedAt.length + count <= PLACE_LIMIT) return;
      // Waited out in short steps with a look at the page between them: a
      // WebDriver session left without a command for most of a minute has
      // been seen to end with "page crash or hang".
      const until = Date.now() + PLACE_WINDOW_MS - (Date.now() - placedAt[0]) + 50;
      while (Date.now() < until) {
        await sleep(Math.min(1000, until - Date.now()));
        await app.exec('return true');
      }
    }
  };
  const pageCalls = async (cmd, args, count, options = null, pauseMs = 0) => {
    const r = await app.execAsync(PAGE_CALLS, [cmd, args, count, options, pauseMs]);
    if (r.error) throw new Error(r.error);
    return r;
  };

  // Warm-up: connection, log-in and asset for the place; JIT for the rest.
  await pageCalls('autostart_enabled', {}, 200);
  await pageCalls('po_native_probe', {}, 100);
  await pageCalls('autostart_enabled', {}, 100, SCHEME);
  for (let i = 0; i < 2; i++) {
    await placeRoom();
    const r = await pageCalls('po_place', PLACE, 1);
    placedAt.push(Date.now());
    if (r.failures) throw new Error(`po_place failed: ${JSON.stringify(r.last)}`);
  }
  await reference.run(5);
  // Only the measured calls' stamps count.
  if (existsSync(stampFile)) truncateSync(stampFile, 0);

  const bare = [];
  const bareScheme = [];
  const task = [];
  const place = [];
  const ref = [];
  const barePaused = [];
  const refPaused = [];
  const floor = [];
  const floorPaused = [];
  const floorBatch = [];
  const batchMeans = [];
  let tickMs = NaN;
  const load = [];
  for (let turn = 0; turn < turns; turn++) {
    load.push(loadavg()[0]);
    const b = await pageCalls('autostart_enabled', {}, callsPerTurn);
    tickMs = b.tickMs;
    bare.push(...b.samplesUs.slice(1));
    bareScheme.push(...(await pageCalls('autostart_enabled', {}, callsPerTurn, SCHEME)).samplesUs.slice(1));
    task.push(...(await pageCalls('po_native_probe', {}, callsPerTurn)).samplesUs.slice(1));
    batchMeans.push(await app.execAsync(PAGE_BATCH, ['autostart_enabled', {}, batch]));
    // Orders come seconds apart in use: each waits for the last one's
    // settlement and what the page does with it to pass first.
    await placeRoom(placesPerTurn);
    const r = await pageCalls('po_place', PLACE, placesPerTurn, null, PLACE_GAP_MS);
    for (let i = 0; i < placesPerTurn; i++) placedAt.push(Date.now());
    if (r.failures) throw new Error(`po_place failed: ${JSON.stringify(r.last)}`);
    place.push(...r.samplesUs);
    ref.push(...(await reference.run(referencePerTurn)).slice(1));
    barePaused.push(...(await pageCalls('autostart_enabled', {}, placesPerTurn, null, PLACE_GAP_MS)).samplesUs);
    refPaused.push(...(await reference.run(placesPerTurn, PLACE_GAP_MS)));
    const f = webkitRoundTrip(callsPerTurn, 0);
    floor.push(...f.samplesUs.slice(1));
    floorBatch.push(f.batchUs);
    floorPaused.push(...webkitRoundTrip(placesPerTurn, PLACE_GAP_MS).samplesUs);
    process.stderr.write(`turn ${turn + 1}/${turns}\n`);
  }

  const pause = `after ${PLACE_GAP_MS} ms`;
  const rows = [
    summary('WebKit alone: empty script-message call', floor),
    summary('page bare loop command (autostart_enabled)', bare),
    summary('  the same over the ipc scheme', bareScheme),
    summary('page task command (po_native_probe)', task),
    summary('reference emit-and-await', ref),
    summary(`WebKit alone, ${pause}`, floorPaused),
    summary(`page bare loop command, ${pause}`, barePaused),
    summary(`page po_place, ${pause}`, place),
    summary(`reference emit-and-await, ${pause}`, refPaused),
  ];
  const r = rows[4];
  const p = rows[7];
  const rp = rows[8];
  console.log(`page clock tick ${tickMs.toFixed(3)} ms; times in ms; ${turns} turns`);
  console.log(
    `machine: ${cpus().length} cores, 1-min load average ${Math.min(...load).toFixed(1)}–${Math.max(...load).toFixed(1)}`,
  );
  console.log('path'.padEnd(46) + ['n', 'mean', 'p50', 'p90', 'p99', 'max'].map((h) => h.padStart(8)).join(''));
  for (const row of rows) {
    console.log(
      row.name.padEnd(46) +
        String(row.n).padStart(8) +
        [row.mean, row.p50, row.p90, row.p99, row.max].map((v) => fmt(v).padStart(8)).join(''),
    );
  }
  console.log(
    `bare loop command, back-to-back means of ${batch}: ${batchMeans.map((v) => fmt(v)).join(' ')} (mean ${fmt(mean(batchMeans))})`,
  );
  console.log(
    `WebKit alone, back-to-back means of ${callsPerTurn}: ${floorBatch.map((v) => fmt(v)).join(' ')} (mean ${fmt(mean(floorBatch))})`,
  );
  const ratio = (a, b) => `mean ${(a.mean / b.mean).toFixed(2)}, p50 ${(a.p50 / b.p50).toFixed(2)}`;
  console.log(`page po_place / reference back to back: ${ratio(p, r)}`);
  console.log(`page po_place / reference ${pause}: ${ratio(p, rp)}`);
  console.log(
    `page bare command / WebKit alone: back to back ${ratio(rows[1], rows[0])}; ${pause} ${ratio(rows[6], rows[5])}`,
  );

  const appStamps = readStamps(stampFile);
  reference.stop();
  await app.close();
  stopAll();
  await broker.close();
  home.remove();
  rmSync(scratch, { recursive: true, force: true });

  const appPlace = hops(appStamps.get('po_place') ?? []);
  let nativeStamps = new Map();
  if (opts.native) {
    const bench = join(root, 'build', 'test', 'tests', 'native', 'sarnavel_bench');
    if (!existsSync(bench)) throw new Error(`no ${bench}: build the test preset first`);
    console.log('\nnative handler and dispatcher against the reference (their own turns):');
    const nativeFile = join(tmpdir(), `sarnavel-bench-stamps-${process.pid}.txt`);
    spawnSync(bench, ['--benchmark_filter=BM_PoPlaceVersusSocketIoClient'], {
      stdio: 'inherit',
      env: { ...process.env, SARNAVEL_STAGE_STAMPS: nativeFile },
    });
    nativeStamps = readStamps(nativeFile);
    rmSync(nativeFile, { force: true });
  }
  const placeColumns = [['app, from the page', appPlace]];
  if (nativeStamps.has('po_place dispatched'))
    placeColumns.push(['native, dispatcher', hops(nativeStamps.get('po_place dispatched'))]);
  if (nativeStamps.has('po_place')) placeColumns.push(['native, handler', hops(nativeStamps.get('po_place'))]);
  printHops('po_place by hop', placeColumns);
  printHops('page commands by hop', [
    ['autostart_enabled', hops(appStamps.get('autostart_enabled') ?? [])],
    ['the same over ipc', hops(appStamps.get('autostart_enabled over ipc') ?? [])],
    ['po_native_probe', hops(appStamps.get('po_native_probe') ?? [])],
  ]);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    stopAll();
    process.exit(1);
  },
);
