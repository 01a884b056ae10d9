import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const shots = process.env.SARNAVEL_SHOTS;

describe('Profile section', () => {
  test('shows the profile with its tabs and sets up two-factor with a QR code', async () => {
    const uid = `u${Date.now()}`;
    const account = env.cloud.account('profile-owner@example.test', uid);
    env.cloud.setDoc(`users/${uid}`, {
      email: account.email,
      username: 'Gold_Trader',
      role: 'owner',
      createdAt: '2026-03-04T10:00:00.000Z',
      marks: { balance: 45, owned: ['first-blood', 'real-linked'] },
    });
    const secret = 'JBSWY3DPEHPK3PXPJBSWY3DP';
    const { page, errors } = await openPage(env, {
      bridge: {
        answers: {
          auth_otp: [
            { ok: { ok: true, customToken: account.customToken } },
            { ok: { ok: true, enabled: false } },
            { ok: { ok: true, secret, uri: `otpauth://totp/Sarnavel:${account.email}?secret=${secret}` } },
            { ok: { ok: true } },
          ],
        },
      },
    });
    try {
      await deskShown(page);
      await page.locator('.profile-btn').click();
      const section = page.locator('.profile');
      await section.getByRole('heading', { name: /Gold_Trader/ }).waitFor();
      assert.equal(await section.locator('.profile__owner').textContent(), 'Owner');
      assert.deepEqual(await section.locator('.profile__badges span').allTextContents(), ['Real Wire']);
      assert.match(await section.locator('.profile__facts').textContent(), /Sarnavel Marks45Member sinceMar 2026/);
      assert.deepEqual(await section.getByRole('tab').allTextContents(), [
        'Appearance',
        'Sarnavel Marks',
        'Security',
        'Feedback',
        'Updates',
        'Active now',
        'Feedback inbox',
      ]);
      await section.getByRole('heading', { name: 'Theme' }).waitFor();

      await section.getByRole('tab', { name: 'Sarnavel Marks' }).click();
      await section.getByText('Secrets 2 of 9').waitFor();
      assert.equal(await section.getByRole('button', { name: '40' }).isEnabled(), true);
      assert.equal(await section.getByRole('button', { name: '80' }).isDisabled(), true);
      if (shots) await page.screenshot({ path: `${shots}/profile-marks.png` });

      await section.getByRole('tab', { name: 'Security' }).click();
      await section.getByRole('button', { name: 'Turn on two-factor' }).click();
      const qr = section.getByRole('img', { name: 'QR code for your authenticator app' });
      await qr.waitFor();
      assert.match(await qr.getAttribute('src'), /^data:image\/png;base64,/);
      assert.equal(await section.locator('.twofa__key code').textContent(), 'JBSW Y3DP EHPK 3PXP JBSW Y3DP');
      assert.equal(await section.getByRole('button', { name: 'Reset' }).isDisabled(), true);
      if (shots) await page.screenshot({ path: `${shots}/profile-2fa-setup.png` });

      const confirm = section.getByRole('button', { name: 'Confirm & turn on' });
      assert.equal(await confirm.isDisabled(), true);
      await section.locator('.twofa__setup input').first().fill('123456');
      await confirm.click();
      await section.getByText('Two-factor is on. Sign-ins now ask for a code from your app.').waitFor();
      assert.equal(await section.locator('.twofa__badge').textContent(), 'On');

      const steps = (await calls(page, 'auth_otp'))
        .slice(1)
        .map((c) => [c.args.step, c.args.body.action, c.args.body.code]);
      assert.deepEqual(steps, [
        ['2fa', 'status', undefined],
        ['2fa', 'setup', undefined],
        ['2fa', 'enable', '123456'],
      ]);
      for (const c of (await calls(page, 'auth_otp')).slice(1)) assert.ok(c.args.body.idToken);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('an ask for the Feedback tab brings the tab row into view and flashes the tab; a rising balance bumps', async () => {
    const uid = `u${Date.now()}b`;
    const account = env.cloud.account('profile-bump@example.test', uid);
    env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Bump_Trader', marks: { balance: 10 } });
    const { page, errors } = await openPage(env, {
      viewport: { width: 1100, height: 520 },
      bridge: { answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } } },
    });
    try {
      await deskShown(page);
      await page.locator('.profile-btn').click();
      const section = page.locator('.profile');
      await section.getByRole('tab', { name: 'Sarnavel Marks' }).click();
      const figure = section.locator('.marks-desk__figure');
      await figure.getByText('10', { exact: true }).waitFor();
      // Count the figure's bumps.
      await figure.evaluate((el) => {
        window.__bumps = 0;
        const animate = el.animate.bind(el);
        el.animate = (...args) => {
          window.__bumps += 1;
          return animate(...args);
        };
      });
      const bumps = () => page.evaluate(() => window.__bumps);
      env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Bump_Trader', marks: { balance: 25 } });
      await figure.getByText('25', { exact: true }).waitFor();
      assert.equal(await bumps(), 1);
      env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Bump_Trader', marks: { balance: 20 } });
      await figure.getByText('20', { exact: true }).waitFor();
      await page.emulateMedia({ reducedMotion: 'reduce' });
      env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Bump_Trader', marks: { balance: 30 } });
      await figure.getByText('30', { exact: true }).waitFor();
      assert.equal(await bumps(), 1, 'no bump for a drop, nor with reduced motion');
      await page.emulateMedia({ reducedMotion: 'no-preference' });

      // Scrolled down past the tab row, then another part asks for the Feedback tab.
      const tabRow = section.locator('.profile__tabs');
      await section.locator('.marks-desk__secrets').scrollIntoViewIfNeeded();
      const inView = () =>
        tabRow.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight;
        });
      assert.equal(await inView(), false);
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('qev:profile-tab', { detail: 'feedback' })));
      const feedbackTab = section.getByRole('tab', { name: 'Feedback', exact: true });
      await page.waitForFunction(
        () => document.querySelector('.profile__tabs .is-flashing')?.textContent === 'Feedback',
      );
      assert.equal(await feedbackTab.getAttribute('aria-selected'), 'true');
      await page.waitForFunction(
        () => {
          const r = document.querySelector('.profile__tabs').getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight;
        },
        null,
        { timeout: 3_000 },
      );
      if (shots) await page.screenshot({ path: `${shots}/profile-feedback-flash.png` });
      await page.waitForTimeout(2_600);
      assert.equal(await section.locator('.profile__tabs .is-flashing').count(), 0, 'the flash ends after 2.4 s');
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('the island settings mark the chosen option as the theme mode does, and follow a pick', async () => {
    const { page, errors } = await openPage(env);
    try {
      await deskShown(page);
      await page.locator('.profile-btn').click();
      const section = page.locator('.profile');
      await section.getByRole('heading', { name: 'Theme' }).waitFor();
      const look = (group) =>
        section.getByRole('radiogroup', { name: group }).evaluate((el) =>
          [...el.querySelectorAll('[role="radio"]')].map((b) => ({
            text: b.textContent,
            checked: b.getAttribute('aria-checked') === 'true',
            on: b.classList.contains('is-on'),
            background: getComputedStyle(b).backgroundColor,
          })),
        );
      const theme = await look('Theme mode');
      const onBackground = theme.find((b) => b.on).background;
      const offBackground = theme.find((b) => !b.on).background;
      assert.notEqual(onBackground, offBackground);
      for (const [group, pick] of [
        ['Mini stats window', 'Off'],
        ['What the island shows', 'Eyes only'],
      ]) {
        await section.getByRole('radiogroup', { name: group }).getByRole('radio', { name: pick }).click();
        const buttons = await look(group);
        assert.deepEqual(
          buttons.map((b) => [b.text, b.checked, b.on, b.background]),
          buttons.map((b) => [
            b.text,
            b.text === pick,
            b.text === pick,
            b.text === pick ? onBackground : offBackground,
          ]),
          group,
        );
      }
      await section.getByRole('radiogroup', { name: 'Mini stats window' }).scrollIntoViewIfNeeded();
      if (shots) await page.screenshot({ path: `${shots}/profile-island-switches.png` });
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test("the tabs and the profile's own buttons are drawn as the app's buttons; the chosen tab reads clearly", async () => {
    const uid = `u${Date.now()}c`;
    const account = env.cloud.account('profile-looks@example.test', uid);
    env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Look_Trader' });
    const { page, errors } = await openPage(env, {
      bridge: {
        answers: {
          auth_otp: [
            { ok: { ok: true, customToken: account.customToken } },
            { ok: { ok: false, error: 'Server not reachable. Try again.' } },
          ],
        },
      },
    });
    try {
      await deskShown(page);
      await page.locator('.profile-btn').click();
      const section = page.locator('.profile');
      await section.getByRole('heading', { name: /Look_Trader/ }).waitFor();
      const look = (locator) =>
        locator.evaluate((el) => {
          const s = getComputedStyle(el);
          return { radius: s.borderRadius, background: s.backgroundColor, color: s.color, border: s.borderTopColor };
        });
      // The app's button, as the segmented control's chosen option and the zoom buttons draw it.
      const accent = await look(section.locator('.seg__item.is-on').first());
      const uaGrey = await page.evaluate(() => {
        const b = document.createElement('button');
        document.body.append(b);
        const colour = getComputedStyle(b).backgroundColor;
        b.remove();
        return colour;
      });
      const buttons = {
        'Edit name': section.getByRole('button', { name: 'Edit name' }),
        'Sign out': section.getByRole('button', { name: 'Sign out' }),
        'Replay tour': section.getByRole('button', { name: 'Replay tour' }),
      };
      for (const [name, button] of Object.entries(buttons)) {
        const got = await look(button);
        assert.equal(got.radius, '10px', name);
        assert.notEqual(got.background, uaGrey, name);
      }
      const chosen = await look(section.getByRole('tab', { selected: true }));
      const other = await look(section.getByRole('tab', { name: 'Security' }));
      assert.deepEqual([chosen.background, chosen.color], [accent.background, accent.color], 'the chosen tab');
      assert.notEqual(chosen.color, chosen.background);
      assert.notEqual(other.background, uaGrey, 'a tab that is not chosen');
      assert.notEqual(other.background, chosen.background);

      await section.getByRole('tab', { name: 'Security' }).click();
      const retry = section.getByRole('button', { name: 'Try again' });
      await retry.waitFor();
      assert.equal((await look(retry)).radius, '10px');
      assert.notEqual((await look(retry)).background, uaGrey);
      if (shots) await page.screenshot({ path: `${shots}/profile-security-retry.png` });
      await section.getByRole('tab', { name: 'Appearance' }).click();
      if (shots) await page.screenshot({ path: `${shots}/profile-tabs.png` });
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });
});
