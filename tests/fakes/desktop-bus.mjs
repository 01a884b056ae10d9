// Node side of the desktop D-Bus fakes (desktop-bus.py): the tray watcher,
// the notification service and logind, on the test file's private buses.
// Also another program's window (other-window.py) for stacking tests.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const here = import.meta.dirname;
// The system interpreter carries the GObject bindings (python3-gi).
const python = '/usr/bin/python3';

function lines(child, onLine) {
  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    onLine(msg);
  });
}

async function until(check, what, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

export async function startDesktopBus(env) {
  const child = spawn(python, [join(here, 'desktop-bus.py')], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const replies = new Map();
  let nextId = 1;
  lines(child, (msg) => {
    if ('reply' in msg) replies.set(msg.reply, msg);
    else events.push(msg);
  });
  await until(() => events.some((e) => e.event === 'ready'), 'the desktop bus fakes', 10000);
  return {
    events,
    async request(op, args = {}) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ id, op, ...args }) + '\n');
      const msg = await until(() => replies.get(id), `the answer to ${op}`, 10000);
      if (msg.error) throw new Error(msg.error);
      return msg.ok;
    },
    // The first event from `from` on (an index into `events`) that matches.
    waitEvent(match, { from = 0, timeoutMs = 10000 } = {}) {
      return until(() => events.slice(from).find(match), 'a desktop bus event', timeoutMs);
    },
    stop() {
      child.kill('SIGKILL');
    },
  };
}

// Another program's window: kind "normal", "desktop" or "dock".
export async function openOtherWindow(env, title, kind = 'normal') {
  const child = spawn(python, [join(here, 'other-window.py'), title, kind], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const msgs = [];
  lines(child, (msg) => msgs.push(msg));
  const { xid } = await until(() => msgs.find((m) => 'xid' in m), `window ${title}`, 10000);
  return {
    xid,
    async send(cmd) {
      const from = msgs.length;
      child.stdin.write(cmd + '\n');
      await until(() => msgs.slice(from).find((m) => m.done === cmd), cmd, 5000);
    },
    close() {
      child.kill('SIGKILL');
    },
  };
}
