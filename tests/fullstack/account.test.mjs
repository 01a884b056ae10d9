import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { signUpdate } from '../fakes/maker-site.mjs';
import {
  appBinary,
  baseEnv,
  freshHome,
  signInThroughScreen,
  startDisplay,
  startSession,
  stopAll,
  testPeers,
  until,
} from './harness.mjs';
import { activeWindow, x } from './xtools.mjs';

const FEED = '/updates/vantle/latest.json';

// Processes of the app binary started with these arguments (any, when null) and
// this HOME (the relaunch after an install).
function appProcesses(home, args) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      if (cmd[0] !== appBinary || (args && cmd.slice(1).join(' ') !== args.join(' '))) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found.push(Number(pid));
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

// Sets a React-controlled field the way typing would.
const FILL =
  'const el = document.querySelector(arguments[0]);' +
  "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);" +
  "el.dispatchEvent(new Event('input', { bubbles: true })); return true;";

describe('account', () => {
  let peers;
  before(async () => {
    await startDisplay();
    peers = await testPeers();
  });
  after(() => stopAll());

  test('the app opens on the sign-in screen and a sign-in reaches the desk', async () => {
    peers.site.route('GET', FEED, [{ status: 404 }]);
    const home = freshHome();
    const app = await startSession({ env: home.env, signIn: false });
    try {
      await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 15000 });
      assert.equal(await app.exec('return !!document.querySelector(".auth-desk")'), false);
      const shot = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync('/tmp/sarnavel-fullstack-signin.png', Buffer.from(shot, 'base64'));

      const started = Date.now();
      const account = await signInThroughScreen(app);
      await app.waitFor(
        'return !!document.querySelector(".auth-desk:not(.is-veiled)") && !!document.querySelector("header.chrome")',
        {
          timeoutMs: 15000,
        },
      );
      console.log(`sign-in to desk: ${Date.now() - started} ms`);
      const claim = peers.cloud.getDoc(`userSessions/${account.uid}`);
      assert.equal(claim.platform, 'Windows');
      assert.match(claim.deviceId, /^[0-9a-z]+$/);
      const body = JSON.parse(peers.site.requests().findLast((r) => r.path === '/api/auth/otp/start').body);
      assert.deepEqual(Object.keys(body).sort(), ['deviceId', 'email', 'mode', 'password']);
      const desk = await app.wd('GET', `/session/${app.id}/screenshot`);
      writeFileSync('/tmp/sarnavel-fullstack-desk.png', Buffer.from(desk, 'base64'));
    } finally {
      await app.close();
      home.remove();
    }
  });

  test('quitting while the single-device claim still waits on the cloud leaves no claim behind', async () => {
    peers.site.route('GET', FEED, [{ status: 404 }]);
    const home = freshHome();
    const email = `quitter.${process.pid}@example.test`;
    const account = peers.cloud.account(email);
    const claimPath = `userSessions/${account.uid}`;
    peers.site.route('POST', '/api/auth/otp/start', [{ json: { ok: true, customToken: account.customToken } }]);
    const app = await startSession({ env: home.env, signIn: false });
    let stopped = null;
    try {
      peers.cloud.configure({ holdReads: [claimPath] });
      await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
      await app.exec(FILL, ['.signin input[type="email"]', email]);
      await app.exec(FILL, ['.signin input[type="password"]', 'test-password']);
      await app.exec('document.querySelector(".signin form").requestSubmit(); return true');
      // The sign-in has its token; the claim's read of the device document is held.
      await until('the claim read', () => peers.cloud.heldReads().includes(claimPath), 30000);

      // The user quits: the exit dialog releases the claim, then asks the app to end.
      await app.exec('document.querySelector(".chrome button[aria-label=\\"Close\\"]").click(); return true');
      await app.waitFor('return !!document.querySelector(".exit-modal")');
      // The web process outlives the quit for a while: the app's own process is held
      // still (as a slow quit would be) while the page goes on.
      await app.exec(
        'setTimeout(() => [...document.querySelectorAll(".exit-modal button")]' +
          '.find((b) => /Quit completely/.test(b.textContent)).click(), 1000); return true',
      );
      const [pid] = appProcesses(home.home, null);
      assert.ok(pid, 'the app process');
      process.kill(pid, 'SIGSTOP');
      stopped = pid;
      await sleep(2500); // the click, the dialog's close and the release
      const heard = peers.cloud.log().length;
      peers.cloud.releaseReads(); // the cloud answers: there is no claim yet
      // The page goes on while the app is held: the sign-in, its claim ended
      // unclaimed, stamps the user's document. Without it the checks below
      // would hold for a page held still as well.
      await until(
        'the page to carry on',
        () =>
          peers.cloud
            .log()
            .slice(heard)
            .some((e) => e.op === '/db/commit' && e.path === `update users/${account.uid}`),
        15000,
      );
      await sleep(2000);
      assert.equal(peers.cloud.getDoc(claimPath), null, 'no claim written after the release');
      const touched = peers.cloud
        .log()
        .filter((e) => e.path?.includes(claimPath) && e.op !== '/db/get')
        .map((e) => `${e.op} ${e.path}`);
      assert.deepEqual(touched, [], 'no write and no listener on the device document');
      // Let go, the app carries out the quit it was asked for.
      process.kill(pid, 'SIGCONT');
      stopped = null;
      await until('the app to end', () => !existsSync(`/proc/${pid}`), 15000);
    } finally {
      peers.cloud.configure({ holdReads: [] });
      peers.cloud.releaseReads();
      if (stopped) process.kill(stopped, 'SIGCONT');
      await app.close();
      await sleep(500);
      home.remove();
    }
  });

  test('a newer build in the feed at start is installed by the launch dialog through the hand-over; the new build comes up on the desk in front', async () => {
    peers.site.route('GET', FEED, [{ status: 404 }]);
    const home = freshHome();
    const log = join(home.home, 'installer.log');
    // An installer that is done at once: the relaunch comes while the old
    // process still holds the instance lock.
    let script = `#!/bin/sh\necho "$0|$*" >> '${log}'\nexit 0\n`;
    while (script.length < 70000) script += '# padding past the smallest accepted installer\n';
    const served = join(home.home, 'served-installer');
    writeFileSync(served, script);
    const sha256 = createHash('sha256').update(script).digest('hex');
    const site = `https://127.0.0.1:${peers.site.port}`;
    const feed = {
      version: '4.0.66',
      notes: 'Faster desk.',
      url: `${site}/dl/setup`,
      sha256,
      sig: signUpdate('4.0.66', sha256),
    };

    const app = await startSession({ env: home.env, signIn: false });
    let spy = null;
    try {
      const { uid } = await signInThroughScreen(app, { keep: true });
      const claimPath = `userSessions/${uid}`;
      peers.site.route('GET', FEED, [{ json: feed }]);
      peers.site.route('GET', '/dl/setup', [{ file: served }]);
      // The page starts again and finds the newer build; the dialog installs at once.
      await app.exec('location.reload(); return true');
      const text = await app.waitFor('const d = document.querySelector(".launch-update"); return d && d.textContent', {
        timeoutMs: 30000,
      });
      assert.match(text, /Updating Sarnavel/);
      assert.match(text, /v4\.0\.65\s*→\s*v4\.0\.66/);
      const shot = await app.wd('GET', `/session/${app.id}/screenshot`).catch(() => null);
      if (shot) writeFileSync('/tmp/sarnavel-fullstack-launch-update.png', Buffer.from(shot, 'base64'));
      // The installer runs and the app hands over and ends.
      const end = Date.now() + 30000;
      while (!existsSync(log) && Date.now() < end) await sleep(200);
      const ran = readFileSync(log, 'utf8');
      assert.equal(ran.split('\n').filter(Boolean).length, 1, ran);
      assert.match(ran, /Sarnavel-4\.0\.66-setup\|\/S\n$/);
      // The build that comes up is the current one.
      peers.site.route('GET', FEED, [{ status: 404 }]);
      let alive = true;
      for (const until = Date.now() + 15000; alive && Date.now() < until; await sleep(250)) {
        alive = await app.exec('return true').then(
          () => true,
          () => false,
        );
      }
      assert.equal(alive, false, 'the app ended after the hand-over');
      const attempt = peers.site.requests().filter((r) => r.path === '/dl/setup');
      assert.equal(attempt.length, 1);
      const claimBefore = peers.cloud.getDoc(claimPath)?.sessionId;

      // The relaunch waited for the old process to let go and is up.
      const [pid] = await until(
        'the relaunched app',
        () => {
          const found = appProcesses(home.home, ['--updated']);
          return found.length ? found : null;
        },
        15000,
      );
      const [main] = await until(
        'its main window',
        async () => {
          const out = await x('xdotool', [
            'search',
            '--all',
            '--onlyvisible',
            '--pid',
            String(pid),
            '--name',
            '^Sarnavel$',
          ]).catch(() => '');
          const ids = out.split(/\s+/).filter(Boolean).map(Number);
          return ids.length ? ids : null;
        },
        20000,
      );
      const onTop = [];
      spy = spawn('xprop', ['-spy', '-id', String(main), '_NET_WM_STATE'], { env: baseEnv() });
      spy.stdout.on('data', (d) => {
        for (const line of String(d).split('\n').filter(Boolean)) onTop.push(line.includes('_NET_WM_STATE_ABOVE'));
      });
      // On the desk: the remembered sign-in came back and claimed the account anew.
      await until(
        'the relaunched desk',
        () => {
          const now = peers.cloud.getDoc(claimPath)?.sessionId;
          return now && now !== claimBefore;
        },
        30000,
      );
      await until('main in front', async () => (await activeWindow()) === main, 5000);
      assert.ok(onTop.includes(true), `main was put on top after the update: ${JSON.stringify(onTop)}`);
      assert.equal(onTop.at(-1), false, 'and is a normal window again');
    } finally {
      spy?.kill('SIGKILL');
      for (const pid of appProcesses(home.home, ['--updated'])) process.kill(pid, 'SIGKILL');
      await app.close();
      await sleep(500);
      home.remove();
    }
  });
});
