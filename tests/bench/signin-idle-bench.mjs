// The sign-in screen left alone in the real app under Xvfb: how much CPU the
// app and its web processes burn while nothing happens, and how long a bare
// page command takes meanwhile. Run by hand (not part of any test suite),
// after `cmake --build --preset test`:
//
//   npm run bench:signin [-- --settle 8000 --window 30000 --commands 40 --shot /tmp/signin.png --frames]
//
// Prints the cores each process used over the window (CPU time from
// /proc/<pid>/stat divided by the wall time), their sum, with --frames the
// page's frame rate meanwhile, and the median and worst round trip of `plugin:app|version`
// from the page.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { appBinary, freshHome, startSession, stopAll } from '../fullstack/harness.mjs';

const { values: args } = parseArgs({
  options: {
    settle: { type: 'string', default: '8000' },
    window: { type: 'string', default: '30000' },
    commands: { type: 'string', default: '40' },
    shot: { type: 'string' },
    frames: { type: 'boolean', default: false },
  },
});
const SETTLE_MS = Number(args.settle);
const WINDOW_MS = Number(args.window);
const COMMANDS = Number(args.commands);
const TICKS = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

const nameOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

/** The app's process with this HOME and every process below it. */
function appTree(home) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const root = all.find((pid) => {
    try {
      return (
        readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === appBinary &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)
      );
    } catch {
      return false;
    }
  });
  if (!root) throw new Error('the app process was not found');
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const pid of all) {
      const s = stat(pid);
      if (s && !tree.has(pid) && tree.has(String(s.ppid))) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

const home = freshHome();
const app = await startSession({ env: home.env, signIn: false });
try {
  await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
  await sleep(SETTLE_MS);
  const pids = appTree(home.home);
  // With --frames a frame counter of its own shows how often the page could
  // draw meanwhile (a loaded machine draws less); it costs a little itself.
  if (args.frames) {
    await app.exec(
      'window.__benchFrames = 0; const tick = () => { window.__benchFrames += 1; requestAnimationFrame(tick); }; requestAnimationFrame(tick); return true',
    );
  }
  const before = new Map(pids.map((pid) => [pid, stat(pid)?.ticks ?? 0]));
  const started = Date.now();
  await sleep(WINDOW_MS);
  const wall = (Date.now() - started) / 1000;
  const frames = args.frames ? await app.exec('return window.__benchFrames') : null;
  let sum = 0;
  for (const pid of pids) {
    const after = stat(pid)?.ticks;
    if (after === undefined) continue;
    const cores = (after - before.get(pid)) / TICKS / wall;
    sum += cores;
    console.log(`${nameOf(pid).padEnd(18)} pid ${pid.padStart(7)}  ${cores.toFixed(3)} cores`);
  }
  console.log(`${'total'.padEnd(30)}  ${sum.toFixed(3)} cores over ${wall.toFixed(1)} s`);
  if (frames !== null) console.log(`frames: ${(frames / wall).toFixed(1)} per second`);

  const times = await app.execAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const out = [];
       for (let i = 0; i < ${COMMANDS}; i++) {
         const t = performance.now();
         await window.__VANTLE_INTERNALS__.invoke('plugin:app|version', {});
         out.push(performance.now() - t);
       }
       done(out);
     })();`,
  );
  times.sort((a, b) => a - b);
  console.log(
    `bare command: median ${times[Math.floor(times.length / 2)].toFixed(2)} ms, worst ${times.at(-1).toFixed(2)} ms (${times.length} calls)`,
  );
  if (args.shot) {
    writeFileSync(args.shot, Buffer.from(await app.wd('GET', `/session/${app.id}/screenshot`), 'base64'));
    console.log(`screenshot: ${args.shot}`);
  }
} finally {
  await app.close();
  stopAll();
  await sleep(500);
  home.remove();
}
