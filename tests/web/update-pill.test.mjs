import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const upToDate = {
  status: 'up_to_date',
  currentVersion: '4.0.65',
  latestVersion: '4.0.65',
  notes: null,
  url: null,
  message: 'You’re on the latest Sarnavel desk build.',
};
const available = {
  status: 'available',
  currentVersion: '4.0.65',
  latestVersion: '4.0.66',
  notes: 'Faster desk.',
  url: 'https://127.0.0.1:1/dl/setup',
  message: 'Version 4.0.66 is ready. Install from the desk — no browser needed.',
};

describe('update pill', () => {
  test('a build offered after start shows on the focus re-check; a refused file is never offered again', async () => {
    const { page, context } = await openPage(env, {
      bridge: {
        answers: {
          check_desk_update: [{ ok: upToDate }, { ok: available }],
          install_desk_update: {
            error: 'This update isn’t signed by Sarnavel, so it wasn’t installed. Download it from 127.0.0.1.',
          },
        },
      },
    });
    try {
      await deskShown(page);
      assert.equal((await calls(page, 'check_desk_update')).length, 1, 'the launch check and the pill share one call');
      assert.equal(await page.locator('.update-pill').count(), 0);

      await page.clock.install();
      await page.clock.fastForward(30_000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal((await calls(page, 'check_desk_update')).length, 1, 'no re-check within 60 s');
      await page.clock.fastForward(31_000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      const pill = page.getByRole('status', { name: 'Update' });
      await pill.getByText('v4.0.66 ready').waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-update-pill.png' });
      await page.clock.runFor(500);
      const feed = await page.evaluate(() => JSON.parse(localStorage.getItem('qev-notify-feed-v1')));
      assert.deepEqual(
        feed.map((n) => [n.kind, n.title, n.id.split('#')[0]]),
        [['update', 'Update v4.0.66 is ready', 'upd|4.0.66']],
      );

      await pill.getByRole('button', { name: 'Restart & update' }).click();
      await pill
        .getByText(/wasn’t installed\. Download it from 127\.0\.0\.1\. Opened 127\.0\.0\.1 in your browser\./)
        .waitFor();
      const opened = await calls(page, 'plugin:opener|open_url');
      assert.deepEqual(
        opened.map((c) => c.args.url),
        [`${env.siteUrl}/`],
      );
      assert.deepEqual((await calls(page, 'install_desk_update'))[0].args, { url: available.url, version: '4.0.66' });
    } finally {
      await context.close();
    }
  });
});
