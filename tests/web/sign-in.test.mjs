import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

// The page's sign-in steps go to the fake maker's site, scripted per test.
const relay = () => ({ answers: { auth_otp: { relay: `${env.siteUrl}/api/auth/otp/` } } });
const script = (step, replies) => env.site.route('POST', `/api/auth/otp/${step}`, replies);
const sent = (step) =>
  env.site
    .requests()
    .filter((r) => r.path === `/api/auth/otp/${step}`)
    .map((r) => JSON.parse(r.body));
const shot = (page, name) => page.screenshot({ path: `/tmp/sarnavel-signin-${name}.png` });

async function fillLogin(page, email) {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill('hunter22');
  await page.getByRole('button', { name: 'Sign in', exact: true }).last().click();
}

describe('sign-in screens', () => {
  test('register → e-mail code (a wrong one first) → desk, with the profile and only the device token kept', async () => {
    const email = 'New.Trader@Example.test';
    const account = env.cloud.account('new.trader@example.test');
    script('start', [{ json: { ok: true, challengeId: 'ch-1', sealed: 'sealed-1', expiresAt: Date.now() + 600000 } }]);
    script('verify', [
      { status: 400, json: { ok: false, message: 'Invalid code.', attemptsLeft: 2 } },
      { json: { ok: true, customToken: account.customToken, deviceToken: 'device-token-1' } },
    ]);
    const { page, context, errors } = await openPage(env, { path: '/#signup', signIn: false, bridge: relay() });
    try {
      await page.getByRole('heading', { name: 'Create account' }).waitFor();
      await page.waitForTimeout(2200); // the brand title types itself in
      await shot(page, 'register');
      await page.getByRole('button', { name: 'Continue', exact: true }).click();
      assert.equal(await page.locator('.signin__field-error').first().textContent(), 'Enter your email');

      await page.getByLabel('Email').fill(` ${email} `);
      await page.getByLabel('Password', { exact: true }).fill('hunter22');
      await page.getByLabel('Confirm password').fill('hunter22');
      await page.getByRole('button', { name: 'Continue', exact: true }).click();
      await page.getByRole('heading', { name: 'Check your email' }).waitFor();
      assert.match(
        await page.locator('.signin__sub').textContent(),
        /^We sent a 4-digit code to new\.trader@example\.test$/,
      );
      await shot(page, 'verify');
      assert.deepEqual(sent('start').at(-1), {
        email: 'new.trader@example.test',
        password: 'hunter22',
        mode: 'register',
      });

      await page.getByLabel('Digit 1').fill('1');
      await page.keyboard.type('111');
      await page.getByRole('alert').getByText('Invalid code.').waitFor();
      await page.getByLabel('Digit 1').fill('4321');
      await deskShown(page);

      const verify = sent('verify');
      assert.equal(verify.length, 2);
      assert.deepEqual(Object.keys(verify[1]).sort(), ['challengeId', 'code', 'deviceId', 'sealed', 'trustDevice']);
      assert.equal(verify[1].code, '4321');
      assert.equal(verify[1].sealed, 'sealed-1');
      assert.match(verify[1].deviceId, /^[0-9a-f]{32}$/);

      const profile = env.cloud.getDoc(`users/${account.uid}`);
      assert.equal(profile.username, 'new.trader');
      assert.equal(profile.usernameLower, 'newtrader');
      assert.equal(profile.emailVerified, true);
      assert.equal(env.cloud.getDoc(`userSessions/${account.uid}`).platform, 'Windows');

      const stored = await page.evaluate(() => ({ ...localStorage }));
      assert.equal(stored['qev_device_token_new.trader@example.test'], 'device-token-1');
      assert.equal(stored.qev_saved_email, 'new.trader@example.test');
      // The registration leaves the tour flag; the tour clears it as it starts.
      await page.getByRole('dialog', { name: 'Sarnavel AI guide' }).waitFor();
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), `qev-guide-pending-v2:${account.uid}`), null);
      const text = JSON.stringify(stored) + JSON.stringify(await page.evaluate(() => ({ ...sessionStorage })));
      for (const secret of ['hunter22', '4321', account.customToken]) assert.ok(!text.includes(secret), secret);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the orb behind the form shows its dots while nobody leaves, and bursts when the screen does', async () => {
    const account = env.cloud.account('orb@example.test');
    const { page, context, errors } = await openPage(env, {
      signIn: false,
      bridge: { answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } } },
    });
    try {
      await page.locator('.signin form').waitFor();
      // Opacity of every pixel the orb holds, summed, and how many are lit.
      const orb = () =>
        page.evaluate(() => {
          const c = document.querySelector('.signin__orb');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let lit = 0;
          let sum = 0;
          for (let i = 3; i < d.length; i += 4) if (d[i]) ((lit += 1), (sum += d[i]));
          return { lit, sum, width: c.width };
        });
      await page.waitForFunction(() => document.querySelector('.signin__orb')?.width > 300);
      await page.waitForTimeout(300);
      const idle = await orb();
      assert.ok(idle.lit > 5000, `the sphere's dots are drawn (${idle.lit} pixels)`);
      // The faintest the orb gets, frame by frame, for as long as the screen is there to
      // leave (on a loaded machine it may be gone before a later look).
      await page.evaluate(() => {
        window.__faintest = Infinity;
        const look = () => {
          const c = document.querySelector('.signin__orb');
          if (!c) return;
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let sum = 0;
          for (let i = 3; i < d.length; i += 4) sum += d[i];
          if (document.querySelector('.signin.is-leaving')) window.__faintest = Math.min(window.__faintest, sum);
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      await page.locator('.signin form input[type="email"]').fill(account.email);
      await page.locator('.signin form input[type="password"]').fill('hunter22');
      await page.locator('.signin form').evaluate((form) => form.requestSubmit());
      await page.waitForFunction(
        (half) => window.__faintest < half || !document.querySelector('.signin__orb'),
        idle.sum / 2,
      );
      const burst = await page.evaluate(() => window.__faintest);
      assert.ok(burst < idle.sum / 2, `the dots fade as they fly apart (${burst} of ${idle.sum})`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a trusted device signs in at once; the two-factor and code views, with the sign-in server timing out', async () => {
    const trusted = env.cloud.account('known@example.test');
    script('start', [{ json: { ok: true, customToken: trusted.customToken } }]);
    const first = await openPage(env, {
      signIn: false,
      bridge: relay(),
      storage: { 'qev_device_token_known@example.test': 'dt-known' },
    });
    try {
      await first.page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      await first.page.waitForTimeout(2200);
      await shot(first.page, 'login');
      await fillLogin(first.page, 'known@example.test');
      await deskShown(first.page);
      assert.equal(sent('start').at(-1).deviceToken, 'dt-known');
    } finally {
      await first.context.close();
    }

    script('start', [{ json: { ok: true, need2fa: true, ticket: 't-1', expiresAt: Date.now() + 300000 } }]);
    script('totp', [{ status: 401, json: { ok: false, message: 'Wrong code.' } }]);
    const second = await openPage(env, { signIn: false, bridge: relay() });
    try {
      await fillLogin(second.page, 'two@example.test');
      await second.page.getByRole('heading', { name: 'Two-factor code' }).waitFor();
      await second.page.getByLabel('Digit 1').fill('123456');
      await second.page.getByRole('alert').getByText('Wrong code.').waitFor();
      assert.equal(await second.page.getByLabel('Digit 1').inputValue(), '');
      await shot(second.page, 'twofactor');
      await second.page.getByRole('button', { name: 'Lost your authenticator?' }).click();
      await second.page.getByRole('heading', { name: 'Lost your authenticator?' }).waitFor();
      await shot(second.page, 'lost-authenticator');
    } finally {
      await second.context.close();
    }

    const third = await openPage(env, {
      signIn: false,
      bridge: { answers: { auth_otp: { hang: true } } },
    });
    try {
      await third.page.clock.install();
      await fillLogin(third.page, 'slow@example.test');
      await third.page.clock.runFor(30_500);
      await third.page.getByRole('alert').getByText('Sign-in server timed out').waitFor();
    } finally {
      await third.context.close();
    }
  });

  test('two browsers on one account: "Continue here" takes over and signs the first out with its text', async () => {
    const uid = `shared-${Date.now()}`;
    const a = env.cloud.account('shared@example.test', uid);
    const first = await openPage(env, {
      bridge: { answers: { auth_otp: { ok: { ok: true, customToken: a.customToken } } } },
    });
    const b1 = env.cloud.account('shared@example.test', uid);
    const b2 = env.cloud.account('shared@example.test', uid);
    script('start', [
      { json: { ok: true, customToken: b1.customToken } },
      { json: { ok: true, challengeId: 'ch-takeover', expiresAt: Date.now() + 600000, attemptsLeft: 3 } },
    ]);
    script('verify', [{ json: { ok: true, customToken: b2.customToken, deviceToken: 'dt-b' } }]);
    const second = await openPage(env, { signIn: false, bridge: relay() });
    try {
      await deskShown(first.page);
      await fillLogin(second.page, 'shared@example.test');
      await second.page.getByRole('heading', { name: 'Active on another device' }).waitFor();
      assert.match(
        await second.page.locator('.signin__takeover p').first().textContent(),
        /^shared@example\.test is signed in somewhere else\. Continue here\? We’ll email you a code, and the other device gets signed out\.$/,
      );
      await shot(second.page, 'takeover');
      await second.page.getByRole('button', { name: 'Continue here' }).click();
      await second.page.getByText('Entering it signs your other device out.', { exact: false }).waitFor();
      assert.equal(sent('start').at(-1).deviceToken, undefined, 'a takeover code is always sent');
      await second.page.getByLabel('Digit 1').fill('9876');
      await deskShown(second.page);

      const kicked = first.page.getByRole('dialog', { name: 'Signed out' });
      await kicked.waitFor();
      assert.equal(await kicked.locator('p').textContent(), 'Your account was signed in on another device.');
      await first.page.locator('.signin form').waitFor();
      await shot(first.page, 'kicked');
      await kicked.getByRole('button', { name: 'Okay' }).click();
      await kicked.waitFor({ state: 'detached' });
    } finally {
      await first.context.close();
      await second.context.close();
    }
  });

  test('another device’s claim refreshed 119 s ago refuses; 121 s ago it is taken over without asking', async () => {
    const uid = `aged-${Date.now()}`;
    const tokens = [0, 1].map(() => env.cloud.account('aged@example.test', uid).customToken);
    script(
      'start',
      tokens.map((customToken) => ({ json: { ok: true, customToken } })),
    );
    const { page, context } = await openPage(env, { signIn: false, bridge: relay() });
    try {
      // The page's clock stands still, so the claim's age is exact however slow the machine.
      const now = Date.now();
      await page.clock.setFixedTime(now);
      const claim = (ago) =>
        env.cloud.setDoc(`userSessions/${uid}`, {
          sessionId: 'other-session',
          deviceId: 'other-device',
          createdAt: now - 600000,
          updatedAt: now - ago,
          platform: 'Windows',
        });
      claim(119_000);
      await fillLogin(page, 'aged@example.test');
      await page.getByRole('heading', { name: 'Active on another device' }).waitFor();
      assert.equal(env.cloud.getDoc(`userSessions/${uid}`).sessionId, 'other-session');
      await page.getByRole('button', { name: 'Cancel' }).click();

      claim(121_000);
      await fillLogin(page, 'aged@example.test');
      await deskShown(page);
      const taken = env.cloud.getDoc(`userSessions/${uid}`);
      assert.notEqual(taken.sessionId, 'other-session');
      assert.equal(taken.createdAt, now - 600000, 'createdAt kept');
      assert.equal(taken.updatedAt, now);
      assert.equal((await calls(page, 'auth_otp')).length, 2);
    } finally {
      await context.close();
    }
  });
});

describe('sign-in details', () => {
  test('the welcome-back form focuses its password; the Google wait holds every other way in until abandoned', async () => {
    const back = await openPage(env, { signIn: false, storage: { qev_saved_email: 'back@example.test' } });
    try {
      await back.page.getByRole('heading', { name: 'Welcome back, Back' }).waitFor();
      await back.page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password');
    } finally {
      await back.context.close();
    }

    const { page, context } = await openPage(env, {
      signIn: false,
      bridge: { answers: { google_sign_in: { hang: true } } },
    });
    try {
      const others = [
        page.getByRole('button', { name: 'Sign in', exact: true }),
        page.getByRole('tab', { name: 'Sign in' }),
        page.getByRole('tab', { name: 'Create account' }),
        page.getByRole('button', { name: 'Create an account' }),
      ];
      const disabled = () => Promise.all(others.map((b) => b.isDisabled()));
      await page.getByRole('button', { name: 'Continue with Google' }).click();
      await page.getByText('Finish signing in with Google in your browser…').waitFor();
      assert.deepEqual(await disabled(), [true, true, true, true]);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Continue with Google' }).waitFor();
      assert.deepEqual(await disabled(), [false, false, false, false]);
    } finally {
      await context.close();
    }
  });

  test('pasted digits fill the code from the first cell; a two-factor code typed again after an error goes out', async () => {
    const paste = (page, label, text) =>
      page.getByLabel(label).evaluate((cell, t) => {
        const data = new DataTransfer();
        data.setData('text/plain', t);
        cell.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);
    script('start', [{ json: { ok: true, challengeId: 'ch-paste', sealed: 's', expiresAt: Date.now() + 600000 } }]);
    script('verify', [{ status: 400, json: { ok: false, message: 'Invalid code.', attemptsLeft: 2 } }]);
    const first = await openPage(env, { path: '/#signup', signIn: false, bridge: relay() });
    try {
      await first.page.getByLabel('Email').fill('paste@example.test');
      await first.page.getByLabel('Password', { exact: true }).fill('hunter22');
      await first.page.getByLabel('Confirm password').fill('hunter22');
      await first.page.getByRole('button', { name: 'Continue', exact: true }).click();
      await first.page.getByLabel('Digit 1').fill('1');
      await first.page.getByLabel('Digit 2').fill('2');
      await paste(first.page, 'Digit 3', ' 98-76 ');
      await first.page.getByRole('alert').getByText('Invalid code.').waitFor();
      const cells = await Promise.all([1, 2, 3, 4].map((n) => first.page.getByLabel(`Digit ${n}`).inputValue()));
      assert.deepEqual(cells, ['9', '8', '7', '6']);
      assert.equal(sent('verify').at(-1).code, '9876');
    } finally {
      await first.context.close();
    }

    script('start', [{ json: { ok: true, need2fa: true, ticket: 't-again', expiresAt: Date.now() + 300000 } }]);
    script('totp', [
      { status: 401, json: { ok: false, message: 'Wrong code.' } },
      { status: 401, json: { ok: false, message: 'Code expired.' } },
    ]);
    const before = sent('totp').length;
    const second = await openPage(env, { signIn: false, bridge: relay() });
    try {
      await fillLogin(second.page, 'again@example.test');
      await second.page.getByRole('heading', { name: 'Two-factor code' }).waitFor();
      await paste(second.page, 'Digit 1', '123456');
      await second.page.getByRole('alert').getByText('Wrong code.').waitFor();
      assert.equal(await second.page.getByLabel('Digit 1').inputValue(), '');
      await paste(second.page, 'Digit 1', '123456');
      await second.page.getByRole('alert').getByText('Code expired.').waitFor();
      assert.deepEqual(
        sent('totp')
          .slice(before)
          .map((b) => b.code),
        ['123456', '123456'],
      );
    } finally {
      await second.context.close();
    }
  });

  test('the problem report starts over when another error replaces the one it reported', async () => {
    script('start', [
      { status: 503, json: { ok: false, message: 'Going through construction — wait a while, then try again.' } },
      { status: 503, json: { ok: false, message: 'Sign-in mail is under construction again.' } },
    ]);
    const { page, context } = await openPage(env, {
      signIn: false,
      bridge: { ...relay(), answers: { ...relay().answers, send_support_message: { ok: null } } },
    });
    try {
      await fillLogin(page, 'report@example.test');
      const alert = page.getByRole('alert');
      await alert.getByText('Going through construction', { exact: false }).waitFor();
      await alert.getByRole('button', { name: 'Report this problem' }).click();
      await alert.getByRole('button', { name: 'Reported' }).waitFor();
      await page.getByRole('button', { name: 'Sign in', exact: true }).last().click();
      await alert.getByText('Sign-in mail is under construction again.').waitFor();
      await alert.getByRole('button', { name: 'Report this problem' }).waitFor();
      assert.equal(await alert.getByRole('button', { name: 'Report this problem' }).isEnabled(), true);
      assert.equal(await alert.locator('.signin__note').count(), 0);
    } finally {
      await context.close();
    }
  });
});
