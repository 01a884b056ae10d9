import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const shots = process.env.SARNAVEL_SHOTS;

// A fresh registration leaves the tour flag for its uid; this account signs in with it set.
async function openWithTourFlag(viewport) {
  const uid = `g${Date.now()}${Math.floor(Math.random() * 1e6)}`;
  const account = env.cloud.account(`guide-${uid}@example.test`, uid);
  env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'New_Trader' });
  const opened = await openPage(env, {
    viewport,
    storage: { [`qev-guide-pending-v2:${uid}`]: '1' },
    bridge: { answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } } },
  });
  return { ...opened, uid };
}

const box = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });

// The box once it has stopped gliding: two looks 150 ms apart agree. A fixed
// wait is not enough on a busy machine, where the glide runs late.
async function settled(locator, timeoutMs = 5_000) {
  let last = await box(locator);
  for (const end = Date.now() + timeoutMs; Date.now() < end;) {
    await sleep(150);
    const now = await box(locator);
    if (Object.keys(now).every((k) => Math.abs(now[k] - last[k]) < 0.5)) return now;
    last = now;
  }
  return last;
}

describe('App tour', () => {
  test('starts about 1.2 s after the desk shows and walks its first steps with a spotlight', async () => {
    const { page, errors, uid } = await openWithTourFlag({ width: 1280, height: 800 });
    try {
      // Both moments are taken by the page on its own clock, frame by frame: a
      // busy machine may answer the test late, but not shorten the page's wait.
      const at = (check) => page.waitForFunction(check, null, { timeout: 30_000 }).then((h) => h.jsonValue());
      const shown = await at(() => !!document.querySelector('.auth-desk:not(.is-veiled)') && performance.now());
      const opened = await at(
        () => !!document.querySelector('[role="dialog"][aria-label="Sarnavel AI guide"]') && performance.now(),
      );
      assert.ok(opened - shown >= 1_000, `the tour waits after the desk shows (${Math.round(opened - shown)} ms)`);
      await deskShown(page);
      const guide = page.getByRole('dialog', { name: 'Sarnavel AI guide' });
      await guide.waitFor();
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), `qev-guide-pending-v2:${uid}`), null);

      // Step 1: no target, a veil and a centred bubble; the text types itself.
      await guide.getByRole('img', { name: 'Talking' }).waitFor();
      assert.equal(await guide.getByRole('button', { name: 'Skip text' }).count(), 1);
      assert.equal(await page.locator('.guide__veil').count(), 1);
      assert.equal(await guide.getAttribute('data-side'), 'centre');
      await page.waitForFunction(() => document.querySelector('.guide__text')?.textContent?.length > 20);
      const partial = await guide.locator('.guide__text').textContent();
      assert.ok(partial.length < 150, 'still typing');
      if (shots) await page.screenshot({ path: `${shots}/guide-1-typing.png` });
      await guide.locator('.guide__text').click();
      assert.match(
        await guide.locator('.guide__text').textContent(),
        /^I'm your Sarnavel AI\..*You can skip anytime\.$/,
      );
      await guide.getByText('Hey, welcome!').waitFor();
      assert.equal(await guide.getByRole('img', { name: 'Step 1 of 10' }).count(), 1);
      assert.equal(await guide.getByRole('button', { name: 'Back' }).count(), 0);
      if (shots) await page.screenshot({ path: `${shots}/guide-1-hello.png` });

      // Step 2: the side menu in the spotlight, the bubble to its right.
      await guide.getByRole('button', { name: 'Next' }).click();
      await guide.getByRole('button', { name: 'Skip text' }).click();
      await guide.getByText('Your menu').waitFor();
      await page.locator('.guide__spot').waitFor();
      await page.waitForFunction(() => document.querySelector('.guide__bubble')?.dataset.side === 'right');
      const spot = await settled(page.locator('.guide__spot'));
      const dock = await box(page.locator('.dock'));
      for (const [k, grow] of [
        ['left', -8],
        ['top', -8],
        ['width', 16],
        ['height', 16],
      ])
        assert.ok(Math.abs(spot[k] - (dock[k] + grow)) < 1.5, `${k}: ${spot[k]} vs ${dock[k]}`);
      const bubble = await settled(guide);
      assert.ok(Math.abs(bubble.left - (spot.left + spot.width + 16)) < 1.5);
      assert.equal(Math.round(bubble.width), 400);
      if (shots) await page.screenshot({ path: `${shots}/guide-2-menu.png` });

      // Step 3: the tour opens the Live desk and lights the bot switch, the bubble below it.
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await guide.getByText('Meet the three bots').waitFor();
      await page.locator('.live-desk').waitFor();
      await page.waitForFunction(() => document.querySelector('.guide__bubble')?.dataset.side === 'below');
      const barSpot = await settled(page.locator('.guide__spot'));
      const bar = await box(page.locator('.live-desk__bar'));
      assert.ok(Math.abs(barSpot.top - (bar.top - 8)) < 1.5 && Math.abs(barSpot.width - (bar.width + 16)) < 1.5);
      assert.ok((await settled(guide)).top >= barSpot.top + barSpot.height + 15);
      if (shots) await page.screenshot({ path: `${shots}/guide-3-bots.png` });

      // Left goes back; the volume slider at 0 turns the voice off, up again turns it on.
      await page.keyboard.press('ArrowLeft');
      await guide.getByRole('img', { name: 'Step 2 of 10' }).waitFor();
      const volume = guide.getByRole('slider', { name: 'Sarnavel AI volume' });
      await volume.fill('0');
      assert.equal(await page.evaluate(() => localStorage.getItem('qev-guide-babble')), '0');
      assert.equal(await guide.getByRole('button', { name: 'Turn Sarnavel AI sound on' }).count(), 1);
      await volume.fill('40');
      assert.deepEqual(
        await page.evaluate(() => [localStorage.getItem('qev-guide-babble'), localStorage.getItem('qev-guide-volume')]),
        ['1', '0.4'],
      );

      // Escape ends the tour; a reload does not bring it back.
      await page.keyboard.press('Escape');
      await guide.waitFor({ state: 'detached' });
      await page.reload();
      await deskShown(page);
      await sleep(2_500);
      assert.equal(await page.locator('.guide').count(), 0);

      // Replay from Profile starts again at step 1.
      await page.locator('.profile-btn').click();
      await page.getByRole('button', { name: 'Replay tour' }).click();
      await guide.getByRole('img', { name: 'Step 1 of 10' }).waitFor();
      await guide.getByRole('button', { name: 'Skip', exact: true }).click();
      await guide.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('a narrow window veils a hidden target; the session-id dialog docks the bubble and takes the keys', async () => {
    const { page, errors } = await openWithTourFlag({ width: 760, height: 640 });
    try {
      await deskShown(page);
      const guide = page.getByRole('dialog', { name: 'Sarnavel AI guide' });
      await guide.waitFor();
      // Steps forward until the step with this title shows its whole text.
      const to = async (title) => {
        for (let i = 0; i < 24; i++) {
          const skip = guide.getByRole('button', { name: 'Skip text' });
          if (await skip.count()) await skip.click();
          if ((await guide.locator('.guide__title').textContent()) === title) return;
          await guide.getByRole('button', { name: 'Next' }).click();
        }
        throw new Error(`no step ${title}`);
      };
      await to('Link Pocket Option');
      await guide.getByText('Copy message').waitFor();
      await guide.getByRole('button', { name: 'Open Connect SSID' }).click();
      await page.locator('.ssid-modal').waitFor();
      await page.waitForFunction(() => document.querySelector('.guide__bubble')?.dataset.side === 'docked');
      const docked = await settled(guide);
      if (shots) await page.screenshot({ path: `${shots}/guide-ssid-docked.png` });
      assert.equal(Math.round(docked.left), 16);
      assert.equal(Math.round(640 - docked.top - docked.height), 16);
      assert.ok(docked.width <= 360);
      assert.equal(await page.locator('.guide__spot, .guide__veil').count(), 0);
      // The keys now reach the dialog: the tour stays on its step.
      await page.keyboard.press('ArrowLeft');
      await guide.getByText('Link Pocket Option').waitFor();
      await page.locator('.ssid-modal__dismiss').click();
      await page.locator('.ssid-modal').waitFor({ state: 'detached' });
      await page.waitForFunction(() => document.querySelector('.guide__bubble')?.dataset.side !== 'docked');

      // Hide the bell as a narrow window would: its step shows a veil and a centred bubble.
      await page.evaluate(() => (document.querySelector('.notify-bell').style.display = 'none'));
      await to('Notifications');
      await page.waitForFunction(() => document.querySelector('.guide__bubble')?.dataset.side === 'centre');
      assert.equal(await page.locator('.guide__veil').count(), 1);
      await to("You're ready");
      assert.equal(await guide.getByRole('button', { name: 'Skip', exact: true }).count(), 0);
      await guide.getByRole('button', { name: "Let's go" }).click();
      await guide.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });
});
