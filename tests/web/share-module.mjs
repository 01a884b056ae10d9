// The share-card module as one plain script (global SarnavelShare), for
// drawing cards on a bare page in Chromium and in the app's own web view.
// The art comes inlined as data URLs.
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './harness.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const webDir = join(repo, 'web');
let built;

export function shareModuleScript() {
  built ??= (async () => {
    const { build } = await import('vite');
    const out = await build({
      configFile: false,
      root: webDir,
      publicDir: false,
      logLevel: 'warn',
      build: {
        write: false,
        minify: false,
        assetsInlineLimit: Number.MAX_SAFE_INTEGER,
        lib: { entry: join(webDir, 'community/share.ts'), formats: ['iife'], name: 'SarnavelShare' },
      },
    });
    return (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk').code;
  })();
  return built;
}

const PAGE = 'http://127.0.0.1:9/cards.html';

/**
 * Starts Chromium and builds the module before the file's tests, closes it
 * after them; answers the opener of a bare page with the module on it.
 */
export function sharePages() {
  let browser;
  let script;
  before(async () => {
    [browser, script] = await Promise.all([launchChromium(), shareModuleScript()]);
  });
  after(() => browser?.close());
  return () => sharePage(browser, script);
}

/** A bare page with the share module on it; anything else it asks for is refused. */
async function sharePage(browser, script) {
  const context = await browser.newContext({ viewport: { width: 640, height: 800 } });
  await context.route('**/*', (route) =>
    route.request().url() === PAGE
      ? route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><body></body></html>' })
      : route.abort('internetdisconnected'),
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(PAGE);
  await page.addScriptTag({ content: script });
  return { page, context, errors };
}

/** A card with every figure set, as the tests draw it. */
export const SAMPLE_CARD = {
  botName: 'Still Water',
  owner: 'stoa',
  window: '30-day',
  payout: 92,
  net: 14.25,
  roi: 14.1,
  drop: -4.5,
  signals: 158,
  perDay: 5.3,
  winRate: 63.2,
  breakeven: 52,
  equity: Array.from({ length: 60 }, (_, i) => Math.round((i * 0.3 + Math.sin(i / 3) * 2) * 1000) / 1000),
  caption: 'Calm mind, clean entries.',
};

function vint(buf, pos, keepMarker) {
  const first = buf[pos];
  let len = 1;
  let marker = 0x80;
  while (len <= 8 && !(first & marker)) {
    marker >>= 1;
    len++;
  }
  let value = keepMarker ? first : first & (marker - 1);
  for (let i = 1; i < len; i++) value = value * 256 + buf[pos + i];
  return { value, len, unknown: !keepMarker && value === 2 ** (7 * len) - 1 };
}

const uint = (buf, pos, size) => {
  let v = 0;
  for (let i = 0; i < size; i++) v = v * 256 + buf[pos + i];
  return v;
};

// Elements a recorder's WebM nests its blocks in: Segment, Info, Cluster, BlockGroup.
const CONTAINERS = new Set([0x18538067, 0x1549a966, 0x1f43b675, 0xa0]);

/** The time of a WebM's last block, in seconds (the recorder writes no duration). */
export function webmLastBlockSeconds(buf) {
  let pos = 0;
  let scale = 1_000_000; // ns per tick
  let cluster = 0;
  let last = 0;
  while (pos < buf.length) {
    const id = vint(buf, pos, true);
    const size = vint(buf, pos + id.len, false);
    const body = pos + id.len + size.len;
    if (CONTAINERS.has(id.value)) {
      pos = body;
      continue;
    }
    if (id.value === 0x2ad7b1) scale = uint(buf, body, size.value);
    else if (id.value === 0xe7) cluster = uint(buf, body, size.value);
    else if (id.value === 0xa3 || id.value === 0xa1) {
      const track = vint(buf, body, false);
      const rel = (buf[body + track.len] << 8) | buf[body + track.len + 1];
      const ticks = cluster + (rel & 0x8000 ? rel - 0x10000 : rel);
      last = Math.max(last, (ticks * scale) / 1e9);
    }
    if (size.unknown) break;
    pos = body + size.value;
  }
  return last;
}
