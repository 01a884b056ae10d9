// What the X server and the window manager say about windows, through the
// standard X utilities (xwininfo, xprop, xdotool) on the test display.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { baseEnv } from './harness.mjs';

const run = promisify(execFile);

export async function x(cmd, args) {
  const { stdout } = await run(cmd, args, { env: baseEnv() });
  return stdout;
}

const hex = (id) => '0x' + Number(id).toString(16);

// The root's children, topmost first.
export async function rootChildren() {
  const out = await x('xwininfo', ['-root', '-children']);
  return [...out.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1]));
}

async function parentOf(id) {
  const out = await x('xwininfo', ['-tree', '-id', hex(id)]);
  const root = Number(/Root window id: (0x[0-9a-f]+)/.exec(out)[1]);
  const parent = Number(/Parent window id: (0x[0-9a-f]+)/.exec(out)[1]);
  return { root, parent };
}

// The top-level ancestor of a client window (its frame, when it has one).
export async function frameOf(id) {
  let current = Number(id);
  for (;;) {
    const { root, parent } = await parentOf(current);
    if (parent === root || parent === 0) return current;
    current = parent;
  }
}

export async function geometry(id) {
  const out = await x('xwininfo', ['-id', hex(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State: IsViewable/.test(out),
  };
}

export async function findByClass(name) {
  try {
    const out = await x('xdotool', ['search', '--classname', `^${name}$`]);
    return out.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function findByName(name) {
  try {
    const out = await x('xdotool', ['search', '--name', name]);
    return out.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export async function activeWindow() {
  const out = await x('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = /# (0x[0-9a-f]+)/.exec(out);
  return m ? Number(m[1]) : 0;
}

export async function wmState(id) {
  const out = await x('xprop', ['-id', hex(id), '_NET_WM_STATE']);
  return out.includes('=') ? out.split('=')[1].trim().split(/,\s*/) : [];
}

export async function moveWindow(id, px, py) {
  await x('xdotool', ['windowmove', hex(id), String(px), String(py)]);
}
