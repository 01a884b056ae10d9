// Page tests: a built copy of web/ served on 127.0.0.1 the way the native core
// serves it (fresh style nonces and the content policy with the script
// hashes), Debian's Chromium driven by playwright-core, and the recording
// bridge installed before any page script runs. Nothing leaves 127.0.0.1.
import { createHash, randomBytes } from 'node:crypto';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startCloud } from '../fakes/cloud.mjs';
import { startMakerSite } from '../fakes/maker-site.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const webDir = join(repo, 'web');

function walk(dir, skip = new Set()) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    if (skip.has(name)) continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p, skip));
    else out.push(p);
  }
  return out;
}

function sourceHash() {
  const h = createHash('sha256');
  const extra = [join(repo, 'package-lock.json'), join(repo, 'config/cloud.json'), join(webDir, 'vite.config.ts')];
  for (const file of [...walk(webDir, new Set(['dist', 'node_modules'])), ...extra]) {
    h.update(relative(repo, file));
    h.update(readFileSync(file));
  }
  return h.digest('hex').slice(0, 16);
}

/**
 * Builds web/ (and the recording bridge as a plain script) once per source
 * state; test files running in parallel share the result.
 */
export async function buildOnce() {
  const cacheRoot = join(tmpdir(), 'sarnavel-web-tests');
  const target = join(cacheRoot, sourceHash());
  if (!existsSync(join(target, 'done'))) {
    const work = `${target}.${process.pid}.${randomBytes(4).toString('hex')}`;
    const { build } = await import('vite');
    await build({
      configFile: join(webDir, 'vite.config.ts'),
      mode: 'test',
      logLevel: 'warn',
      build: { outDir: join(work, 'dist'), emptyOutDir: true },
    });
    const stub = await build({
      configFile: false,
      root: webDir,
      publicDir: false,
      logLevel: 'warn',
      build: {
        write: false,
        minify: false,
        lib: { entry: join(webDir, 'shell/bridge-stub.ts'), formats: ['iife'], name: 'SarnavelRecordingBridge' },
      },
    });
    const output = (Array.isArray(stub) ? stub[0] : stub).output.find((o) => o.type === 'chunk');
    writeFileSync(join(work, 'bridge-stub.js'), output.code);
    writeFileSync(join(work, 'done'), '');
    mkdirSync(cacheRoot, { recursive: true });
    try {
      renameSync(work, target);
    } catch {
      rmSync(work, { recursive: true, force: true }); // another test file got there first
    }
  }
  return { dist: join(target, 'dist'), stub: readFileSync(join(target, 'bridge-stub.js'), 'utf8') };
}

function contentPolicy(scriptHashes, styleNonce) {
  const product = JSON.parse(readFileSync(join(repo, 'config/product.json'), 'utf8'));
  const hosts = JSON.parse(readFileSync(join(repo, 'config/hosts.json'), 'utf8'));
  const fill = (source) => source.replace(/\{(\w+)\}/g, (_, key) => hosts[key] ?? key);
  const directives = product.csp.map(([name, sources]) => [name, sources.map(fill)]);
  const add = (name, extra) => {
    let entry = directives.find(([n]) => n === name);
    if (!entry) directives.push((entry = [name, ["'self'"]]));
    entry[1].push(...extra);
  };
  add('script-src', scriptHashes);
  // The recording bridge stands for the test build, whose policy admits the loopback fakes.
  add('connect-src', product.testConnectSources);
  if (styleNonce) add('style-src', [`'nonce-${styleNonce}'`]);
  return directives.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.wav': 'audio/wav',
};

/** Serves dist/ with the native server's fall-backs: the path, path.html, path/index.html, index.html. */
export async function serve(dist) {
  const hashes = walk(dist)
    .filter((f) => f.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(f)).digest('base64')}'`);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname).replace(/\/$/, '');
    const candidates = [path || '/index.html', `${path}.html`, `${path}/index.html`, '/index.html'];
    const file = candidates
      .map((c) => resolve(dist, `.${c}`))
      .find((f) => (f === dist || f.startsWith(dist + sep)) && existsSync(f) && statSync(f).isFile());
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    if (file.endsWith('.html')) {
      let nonce = null;
      body = body.toString('utf8').replace(/__VANTLE_STYLE_NONCE__/g, () => {
        nonce = BigInt(`0x${randomBytes(8).toString('hex')}`).toString();
        return nonce;
      });
      headers['content-security-policy'] = contentPolicy(hashes, nonce);
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

export function launchChromium() {
  // playwright-core starts the browser with a fresh temporary --user-data-dir.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The desk's one-time news cards would cover the page under test; tests of
// the cards themselves seed these keys the other way.
const NEWS_SEEN = { 'qev-news-cashback-1': '1', 'qev-news-update-4.0.63': '1', 'qev-bots-calm-4': '1' };

/**
 * Opens the main page in a fresh context with the recording bridge.
 * `storage` seeds local storage once, before the first load. The page's cloud
 * is the test file's fake cloud; by default a fresh account signs in through
 * the sign-in screen (the bridge answers its password step with a custom
 * token), so the page goes on to the desk. `signIn: false` stays on the gate.
 * `clock: true` puts the page on Playwright's clock from the first load (time
 * flows on its own until the test moves it).
 */
export async function openPage(
  env,
  {
    path = '/',
    bridge = {},
    storage = {},
    viewport = { width: 1280, height: 800 },
    signIn = !/^\/(mini|toast)/.test(path),
    clock = false,
  } = {},
) {
  const context = await env.browser.newContext({ viewport, ignoreHTTPSErrors: true });
  if (clock) await context.clock.install();
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    blocked.push(url.href);
    return route.abort('internetdisconnected');
  });
  const account = signIn ? env.cloud.account(`trader${++env.accounts}@example.test`) : null;
  const answers = { ...bridge.answers };
  if (account && !answers.auth_otp) answers.auth_otp = { ok: { ok: true, customToken: account.customToken } };
  const options = {
    ...bridge,
    answers,
    settings: { site: env.siteUrl, api: env.siteUrl, cloud: env.cloud.url, ...bridge.settings },
  };
  await context.addInitScript(
    `${env.stub}\nSarnavelRecordingBridge.installRecordingBridge(window, ${JSON.stringify(options)});`,
  );
  const seeded = { ...NEWS_SEEN, ...storage };
  await context.addInitScript((seed) => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
    if (!sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
    }
  }, seeded);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(env.url + path);
  if (account) {
    await page.locator('.signin form input[type="email"]').fill(account.email);
    await page.locator('.signin form input[type="password"]').fill('test-password');
    await page.locator('.signin form').evaluate((form) => form.requestSubmit());
    await page.locator('.auth-desk').waitFor();
  }
  return { page, context, blocked, errors, account };
}

/** Waits for the desk to be revealed and its boot cover gone. */
export async function deskShown(page) {
  await page.locator('.auth-desk:not(.is-veiled)').waitFor();
  await page.locator('.boot').waitFor({ state: 'detached' });
}

export const calls = (page, cmd) => page.evaluate((c) => window.__recordingBridge.callsOf(c), cmd);
export const allCalls = (page) => page.evaluate(() => window.__recordingBridge.calls.map((c) => c.cmd));
export const cspViolations = (page) => page.evaluate(() => window.__cspViolations);

/** One browser, page server, fake cloud and fake maker's site per test file. */
export async function pageEnv() {
  const { dist, stub } = await buildOnce();
  const server = await serve(dist);
  const browser = await launchChromium();
  const caDir = mkdtempSync(join(tmpdir(), 'sarnavel-page-ca-'));
  const cloud = await startCloud({ dir: caDir });
  const site = await startMakerSite({ dir: caDir });
  const wrapped = {
    ...cloud,
    account(email, uid) {
      return { email, ...cloud.account(email, uid) };
    },
  };
  return {
    dist,
    stub,
    url: server.url,
    browser,
    cloud: wrapped,
    site,
    siteUrl: `https://127.0.0.1:${site.port}`,
    accounts: 0,
    close: async () => {
      await browser.close();
      await server.close();
      cloud.close();
      site.close();
      rmSync(caDir, { recursive: true, force: true });
    },
  };
}
