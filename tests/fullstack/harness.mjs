// Runs the real app under Xvfb and drives it with WebKitWebDriver.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startCloud } from '../fakes/cloud.mjs';
import { startMakerSite } from '../fakes/maker-site.mjs';

const root = resolve(import.meta.dirname, '..', '..');
export const appBinary = process.env.SARNAVEL_APP ?? join(root, 'build', 'test', 'app', 'sarnavel');

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

let display;
let buses;
let peers;
const children = [];

function track(child) {
  children.push(child);
  return child;
}

// A private D-Bus daemon; resolves with its address.
function startBus() {
  const daemon = track(
    spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  return new Promise((res, rej) => {
    let buf = '';
    daemon.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) res(buf.trim());
    });
    daemon.once('exit', (code) => rej(new Error(`dbus-daemon exited ${code}`)));
  });
}

// The private session and "system" buses of this test file, for fakes of
// desktop services; the app never reaches the machine's own buses.
export function busEnv() {
  return buses ? { DBUS_SESSION_BUS_ADDRESS: buses.session, DBUS_SYSTEM_BUS_ADDRESS: buses.system } : {};
}

// One X display with a window manager (and private buses) for the whole test file.
export async function startDisplay() {
  if (display) return display;
  buses = { session: await startBus(), system: await startBus() };
  const xvfb = track(
    spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  const num = await new Promise((res, rej) => {
    let buf = '';
    xvfb.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) res(buf.trim());
    });
    xvfb.once('exit', (code) => rej(new Error(`Xvfb exited ${code}`)));
  });
  display = `:${num}`;
  track(spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }));
  await sleep(300);
  return display;
}

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'sarnavel-home-'));
  return {
    home,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CACHE_HOME: join(home, '.cache'),
    },
    // Web processes of a just-ended app may still be writing their caches
    // for a moment: try again for up to 2 s.
    remove: () => {
      for (let i = 0; ; i++) {
        try {
          return rmSync(home, { recursive: true, force: true });
        } catch (e) {
          if (i >= 20) throw e;
          Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
        }
      }
    },
  };
}

export function baseEnv(extra = {}) {
  const env = { ...process.env, DISPLAY: display, ...busEnv(), ...extra };
  delete env.APPDATA;
  delete env.LOCALAPPDATA;
  return env;
}

// Starts the app directly (not under the driver); resolves with its exit code.
export function runApp(args, env, timeoutMs = 20000) {
  const child = track(spawn(appBinary, args, { env: baseEnv(env), stdio: ['ignore', 'ignore', 'pipe'] }));
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((res) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      res({ code, signal, stderr });
    });
  });
}

// The test CA every fake of a full-stack run shares: the web views accept its
// one server certificate for 127.0.0.1.
export const testCaDir = join(root, 'build', 'test-ca');

// The fake cloud and maker's site of this test file, started on first use.
export async function testPeers() {
  if (peers) return peers;
  const cloud = await startCloud({ dir: testCaDir });
  const site = await startMakerSite({ dir: testCaDir });
  const dir = mkdtempSync(join(tmpdir(), 'sarnavel-peers-'));
  peers = { cloud, site, dir, count: 0 };
  return peers;
}

// A peers file in `dir` that sends both accounts to the fake broker's first
// server, beside what the test gives (feed, hub, tape, API host).
export function brokerPeers(dir, broker, peers = {}) {
  const file = join(dir, 'peers.json');
  const server = [`wss://127.0.0.1:${broker.ports[0]}`];
  writeFileSync(file, JSON.stringify({ ...peers, brokerDemo: server, brokerReal: server, caFile: broker.caFile }));
  return file;
}

// A peers file with the fake cloud and site added to what the test gives.
function peersFile(p, given) {
  const mine = {
    site: `https://127.0.0.1:${p.site.port}`,
    api: `https://127.0.0.1:${p.site.port}`,
    caFile: p.cloud.caFile,
    updatePublicKey: p.site.updatePublicKey,
  };
  const theirs = given ? JSON.parse(readFileSync(given, 'utf8')) : {};
  const file = join(p.dir, `peers-${++p.count}.json`);
  writeFileSync(file, JSON.stringify({ ...mine, ...theirs, cloud: p.cloud.url, pageCertFile: p.cloud.certFile }));
  return { file, site: theirs.site ?? mine.site };
}

// Sets a React-controlled field the way typing would.
const FILL =
  'const el = document.querySelector(arguments[0]);' +
  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);" +
  "el.dispatchEvent(new Event('input', { bubbles: true })); return true;";

// Signs a fresh account in through the sign-in screen: the maker's sign-in
// API (the fake site) answers the password step with a custom token of the
// fake cloud, as it does for a trusted device. With `uid`, that account signs
// in again; `keep` ticks "Keep me signed in", so the sign-in outlives the app.
export async function signInThroughScreen(session, { email, uid, keep = false } = {}) {
  const p = await testPeers();
  const address = email ?? `trader${p.count}.${process.pid}@example.test`;
  const account = p.cloud.account(address, uid);
  const site = session.peers?.site ?? `https://127.0.0.1:${p.site.port}`;
  const reply = { json: { ok: true, customToken: account.customToken } };
  if (site === `https://127.0.0.1:${p.site.port}`) p.site.route('POST', '/api/auth/otp/start', [reply]);
  else {
    await session.exec(
      'return fetch(arguments[0], { method: "POST", body: JSON.stringify(arguments[1]) }).then(() => true)',
      [`${site}/__fake/route`, { method: 'POST', path: '/api/auth/otp/start', replies: [reply] }],
    );
  }
  await session.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
  await session.exec(FILL, ['.signin input[type="email"]', address]);
  await session.exec(FILL, ['.signin input[type="password"]', 'test-password']);
  if (keep) await session.exec('document.querySelector(".signin__remember input").click(); return true');
  await session.exec('document.querySelector(".signin form").requestSubmit(); return true');
  await session.waitFor('return !!document.querySelector(".auth-desk:not(.is-veiled)")', { timeoutMs: 30000 });
  // The desk closes toast windows left from before 400 ms after it mounts; let that pass first.
  await sleep(500);
  return { email: address, uid: account.uid };
}

// A WebDriver session on a fresh app instance. By default the app's peers
// include the fake cloud and site, and a fresh account is signed in so the
// session starts on the desk; `signIn: false` leaves it on the sign-in screen.
export async function startSession({ env = {}, args = [], binary = appBinary, signIn = true } = {}) {
  await startDisplay();
  const p = await testPeers();
  const given = peersFile(p, env.SARNAVEL_TEST_PEERS);
  env = { ...env, SARNAVEL_TEST_PEERS: given.file };
  const port = await freePort();
  const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { env: baseEnv(env), stdio: 'ignore' }));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await fetch(`${base}/status`);
      break;
    } catch (e) {
      if (i > 100) throw e;
      await sleep(50);
    }
  }
  const wd = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
    });
    const j = await r.json();
    if (j.value && j.value.error) throw new Error(`${j.value.error}: ${j.value.message}`);
    return j.value;
  };
  const created = await wd('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
    },
  });
  const id = created.sessionId;
  const s = `/session/${id}`;
  const session = {
    id,
    wd,
    driverPid: driver.pid,
    peers: { ...given, cloud: p.cloud, fakeSite: p.site },
    url: () => wd('GET', `${s}/url`),
    title: () => wd('GET', `${s}/title`),
    exec: (script, scriptArgs = []) => wd('POST', `${s}/execute/sync`, { script, args: scriptArgs }),
    execAsync: (script, scriptArgs = []) => wd('POST', `${s}/execute/async`, { script, args: scriptArgs }),
    // Calls a command through the page's bridge: {ok} or {err}.
    invoke: (cmd, cmdArgs = {}) =>
      wd('POST', `${s}/execute/async`, {
        script:
          'const done = arguments[arguments.length - 1];' +
          'window.__VANTLE_INTERNALS__.invoke(arguments[0], arguments[1])' +
          '.then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e }));',
        args: [cmd, cmdArgs],
      }),
    async waitFor(script, { timeoutMs = 10000, scriptArgs = [] } = {}) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const v = await this.exec(script, scriptArgs);
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(100);
      }
    },
    // Makes the window with this label the one that scripts run in.
    async switchTo(label, { timeoutMs = 10000 } = {}) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        for (const handle of await wd('GET', `${s}/window/handles`)) {
          // A window may close while we look (a toast expiring): skip it.
          const l = await wd('POST', `${s}/window`, { handle })
            .then(() =>
              this.exec(
                'return window.__VANTLE_INTERNALS__ ? window.__VANTLE_INTERNALS__.metadata.currentWindow.label : null',
              ),
            )
            .catch(() => null);
          if (l === label) return handle;
        }
        if (Date.now() > end) throw new Error(`no window ${label}`);
        await sleep(100);
      }
    },
    async close() {
      try {
        await wd('DELETE', s);
      } catch {
        /* the app may have gone already */
      }
      driver.kill('SIGTERM');
    },
  };
  await wd('POST', `${s}/timeouts`, { script: 15000 });
  // A loaded machine can take a while to start a web process: wait up to 30 s.
  await session.waitFor('return document.readyState === "complete" && !!window.__VANTLE_INTERNALS__', {
    timeoutMs: 30000,
  });
  if (signIn && !args.includes('--tray')) session.account = await signInThroughScreen(session);
  return session;
}

export function stopAll() {
  for (const c of children.reverse()) {
    try {
      c.kill('SIGKILL');
    } catch {
      /* already gone */
    }
  }
  children.length = 0;
  display = undefined;
  buses = undefined;
  if (peers) {
    peers.cloud.close();
    peers.site.close();
    rmSync(peers.dir, { recursive: true, force: true });
    peers = undefined;
  }
}

// Every process below `pid` (the app's, below its driver), with its command
// name, the earliest started first.
export function processesBelow(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(fields[1]), name, started: Number(fields[19]) });
    } catch {
      /* gone while we looked */
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [child, info] of parents) {
      if (info.ppid !== p) continue;
      out.push({ pid: child, name: info.name, started: info.started });
      walk(child);
    }
  };
  walk(pid);
  return out.sort((a, b) => a.started - b.started || a.pid - b.pid).map(({ pid: p, name }) => ({ pid: p, name }));
}

// A process's proportional set size in MB ("Pss"), or another figure of its
// memory summary ("Pss_Anon": its own heap, which other programs sharing its
// libraries do not move); null once the process is gone.
export function pssMb(pid, figure = 'Pss') {
  try {
    const m = new RegExp(`^${figure}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 102.4) / 10 : null;
  } catch {
    return null;
  }
}

// Polls check until it answers a truthy value, which it returns.
export async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
