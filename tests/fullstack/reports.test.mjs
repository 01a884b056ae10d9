// The app tour and the reports through the real app: a new registration
// gets the tour, feedback written in Profile reaches the maker's site, and
// the desk pings the hub and writes its usage fields.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { freshHome, startDisplay, startSession, stopAll, testPeers, until } from './harness.mjs';

// Sets a React-controlled field the way typing would.
const FILL =
  'const el = document.querySelector(arguments[0]);' +
  'const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;' +
  "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);" +
  "el.dispatchEvent(new Event('input', { bubbles: true })); return true;";

const click = (selector) =>
  `const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true;`;
const clickText = (selector, text) =>
  `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)});` +
  ' if (!el) return false; el.click(); return true;';

// Registers through the sign-in screen (the maker's site answers the steps as
// scripted by the caller) and waits for the desk.
async function register(app, email) {
  await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
  assert.ok(await app.exec(clickText('.signin [role="tab"]', 'Create account')));
  await app.waitFor('return !!document.querySelector(".signin input[autocomplete=\\"new-password\\"], .signin form")');
  await app.waitFor('return document.querySelectorAll(".signin input[type=\\"password\\"]").length === 2');
  await app.exec(FILL, ['.signin input[type="email"]', email]);
  const pw = '.signin input[type="password"]';
  await app.exec(FILL, [pw, 'hunter22']);
  await app.exec(
    'const el = document.querySelectorAll(arguments[0])[1];' +
      "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'hunter22');" +
      "el.dispatchEvent(new Event('input', { bubbles: true })); return true;",
    [pw],
  );
  await app.exec('document.querySelector(".signin form").requestSubmit(); return true');
  await app.waitFor('return !!document.querySelector("[aria-label=\\"Digit 4\\"]")', { timeoutMs: 15000 });
  for (let i = 1; i <= 4; i++) await app.exec(FILL, [`[aria-label="Digit ${i}"]`, String(i)]);
  await app.waitFor(
    'return !!document.querySelector(".auth-desk:not(.is-veiled)") && !document.querySelector(".boot")',
    {
      timeoutMs: 30000,
    },
  );
}

describe('tour and reports in the app', () => {
  let peers;
  let home;
  let app;
  let uid;
  const requests = (path) =>
    peers.site
      .requests()
      .filter((r) => r.path === path)
      .map((r) => JSON.parse(r.body || '{}'));

  before(async () => {
    await startDisplay();
    peers = await testPeers();
    for (const path of ['/hub/feedback/me', '/hub/feedback/prompted', '/hub/app/ping', '/hub/feedback/image'])
      peers.site.route('*', path, [{ json: { ok: true, prompted: true } }]);
    peers.site.route('POST', '/hub/feedback', [{ json: { ok: true, id: 'fb-full-1' } }]);
    home = freshHome();
    app = await startSession({ env: home.env, signIn: false });
  });
  after(async () => {
    await app?.close();
    stopAll();
    home?.remove();
  });

  test('a new registration gets the tour about 1.2 s after the desk shows, and Skip closes it', async (t) => {
    const email = `fresh.${process.pid}@example.test`;
    const account = peers.cloud.account(email);
    uid = account.uid;
    peers.site.route('POST', '/api/auth/otp/start', [
      { json: { ok: true, challengeId: 'ch-1', sealed: 'sealed-1', expiresAt: Date.now() + 600000 } },
    ]);
    peers.site.route('POST', '/api/auth/otp/verify', [
      { json: { ok: true, customToken: account.customToken, deviceToken: 'device-token-1' } },
    ]);
    // Timed inside the page, from the desk showing to the tour showing: polling
    // from here would see the desk late on a busy machine.
    await app.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
    await app.exec(
      'const seen = (window.__tourTimes = {});' +
        'const look = () => {' +
        '  const t = performance.now();' +
        '  if (seen.desk === undefined && document.querySelector(".auth-desk:not(.is-veiled)") && !document.querySelector(".boot")) seen.desk = t;' +
        '  if (seen.tour === undefined && document.querySelector(\'.guide [aria-label="Sarnavel AI guide"]\')) seen.tour = t;' +
        '};' +
        'new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, attributes: true });' +
        'return true',
    );
    await register(app, email);
    await app.waitFor('return !!document.querySelector(".guide [aria-label=\\"Sarnavel AI guide\\"]")', {
      timeoutMs: 10000,
    });
    const { desk, tour } = await app.exec('return window.__tourTimes');
    assert.ok(desk !== undefined && tour !== undefined, 'the page saw the desk and the tour show');
    t.diagnostic(`the tour waited ${Math.round(tour - desk)} ms`);
    assert.ok(tour - desk >= 900, `the tour waited ${Math.round(tour - desk)} ms`);
    assert.equal(await app.exec('return localStorage.getItem(arguments[0])', [`qev-guide-pending-v2:${uid}`]), null);
    await app.exec(click('.guide__text'));
    await app.waitFor('return document.querySelector(".guide__title")?.textContent === "Hey, welcome!"');
    const shot = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync('/tmp/sarnavel-fullstack-tour.png', Buffer.from(shot, 'base64'));
    assert.ok(await app.exec(clickText('.guide button', 'Skip')));
    await app.waitFor('return !document.querySelector(".guide")');
  });

  test('feedback sent from Profile reaches the maker; the desk pings the hub and writes its usage fields', async () => {
    assert.ok(uid, 'signed in by the test before');
    await app.exec(click('.profile-btn'));
    await until('the feedback tab', () => app.exec(clickText('.profile [role="tab"]', 'Feedback')));
    await app.waitFor('return !!document.querySelector(".profile-feedback .fb__star")', { timeoutMs: 15000 });
    await app.exec(click('.fb__star[aria-label="5 stars"]'));
    await app.waitFor('return document.querySelector(".fb")?.dataset.step === "1"');
    await app.exec(click('.fb__dot[aria-label="Go to step 5"]'));
    await app.waitFor('return !!document.querySelector(".fb textarea")');
    await app.exec(FILL, ['.fb textarea', 'Sent from the real app.']);
    assert.ok(await app.exec(clickText('.fb button', 'Send feedback')));
    await app.waitFor('return document.body.textContent.includes("Thank you so much for your feedback!!")', {
      timeoutMs: 15000,
    });
    const shot = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync('/tmp/sarnavel-fullstack-feedback.png', Buffer.from(shot, 'base64'));

    const [sent, ...more] = requests('/hub/feedback');
    assert.equal(more.length, 0);
    assert.equal(sent.stars, 5);
    assert.equal(sent.text, 'Sent from the real app.');
    assert.equal(sent.images, 0);
    assert.equal(sent.source, 'profile');
    assert.equal(sent.name, `fresh.${process.pid}`);
    assert.equal(sent.platform, 'Windows');
    assert.match(sent.version, /^\d+\.\d+\.\d+/);
    assert.equal(requests('/hub/feedback/image').length, 0);

    // The ping went at mount and again with the section change to Profile.
    const pings = requests('/hub/app/ping');
    assert.ok(pings.some((p) => p.section === 'profile' && p.visible === true && p.version === sent.version));
    assert.ok(pings.every((p) => p.account === '' && p.platform === 'Windows'));
    const track = await until(
      'usage fields',
      () =>
        peers.cloud.getDoc(`users/${uid}`)?.track?.sections?.includes('profile') &&
        peers.cloud.getDoc(`users/${uid}`).track,
    );
    assert.match(track.firstOpenAt, /^\d{4}-\d\d-\d\dT/);
    assert.equal(track.version, sent.version);
    assert.deepEqual(track.days, [new Date().toISOString().slice(0, 10)]);
    assert.ok(track.sections.includes('home'));
  });

  test('on a slow link the tour still starts when registration sets its flag after the desk showed', async () => {
    const email = `slow.${process.pid}@example.test`;
    const account = peers.cloud.account(email);
    const flag = `qev-guide-pending-v2:${account.uid}`;
    peers.site.route('POST', '/api/auth/otp/start', [
      { json: { ok: true, challengeId: 'ch-slow', sealed: 'sealed-slow', expiresAt: Date.now() + 600000 } },
    ]);
    peers.site.route('POST', '/api/auth/otp/verify', [{ json: { ok: true, customToken: account.customToken } }]);
    const slowHome = freshHome();
    const slow = await startSession({ env: slowHome.env, signIn: false });
    try {
      // Every cloud call takes 2.5 s: the desk shows after the claim, the flag
      // comes after the lastLogin and profile writes.
      peers.cloud.configure({ latencyMs: 2500 });
      // The page notes the flag at the moment the desk mounts.
      await slow.waitFor('return !!document.querySelector(".signin form")', { timeoutMs: 30000 });
      await slow.exec(
        'const flag = arguments[0]; new MutationObserver((_, seen) => {' +
          '  if (!document.querySelector(".auth-desk")) return;' +
          '  window.__flagAtDeskMount = { flag: localStorage.getItem(flag) }; seen.disconnect();' +
          '}).observe(document.body, { childList: true, subtree: true }); return true',
        [flag],
      );
      await register(slow, email);
      // The flag came after the mount: a tour that read it only then would never start.
      assert.deepEqual(
        await slow.exec('return window.__flagAtDeskMount'),
        { flag: null },
        'no flag as the desk mounted',
      );
      await slow.waitFor('return !!document.querySelector(".guide [aria-label=\\"Sarnavel AI guide\\"]")', {
        timeoutMs: 25000,
      });
      assert.ok(peers.cloud.getDoc(`users/${account.uid}`), 'the profile was written first');
      assert.equal(await slow.exec('return localStorage.getItem(arguments[0])', [flag]), null, 'cleared as it starts');
    } finally {
      peers.cloud.configure({ latencyMs: 0 });
      await slow.close();
      slowHome.remove();
    }
  });
});
