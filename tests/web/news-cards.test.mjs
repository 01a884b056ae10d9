import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const SHOTS = process.env.ISLAND_SHOTS;

describe('news cards', () => {
  test('first start: the cashback card opens, and closing it remembers it; "Get my cashback" shows Affiliate', async () => {
    const { page, context, errors } = await openPage(env, {
      storage: { 'qev-news-cashback-1': '0', 'qev-news-update-4.0.63': '1' },
    });
    try {
      await deskShown(page);
      const card = page.getByRole('dialog', { name: 'Pocket Option cashback is here' });
      await card.waitFor({ timeout: 4000 });
      assert.equal(await page.locator('.cbl').count(), 1);
      assert.ok((await card.textContent()).includes('We give every cent back to you.'));
      await page.waitForTimeout(1200);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/news-cashback.png` });
      await card.getByRole('button', { name: /Get my cashback/ }).click();
      await card.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('qev-news-cashback-1')), '1');
      // The switch renders after the click's own task.
      await page.waitForFunction(() => document.querySelector('.chrome__section')?.textContent === '/ Affiliate');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the update card lists the unseen versions, newest first, and marks them all on close', async () => {
    const { page, context, errors } = await openPage(env, {
      storage: { 'qev-news-cashback-1': '1', 'qev-news-update-4.0.63': '0', 'qev-news-update-4.0.60': '1' },
    });
    try {
      await deskShown(page);
      const card = page.getByRole('dialog', { name: "What's new in this update" });
      await card.waitFor({ timeout: 4000 });
      const versions = await card.locator('.news-entry').evaluateAll((els) => els.map((e) => e.dataset.version));
      assert.deepEqual(versions, ['4.0.63', '4.0.62', '4.0.61']);
      assert.equal(
        await card.locator('.news-count').textContent(),
        '3 updates since you were last here. Scroll for all of them.',
      );
      await page.waitForTimeout(1200);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/news-update.png` });
      await page.keyboard.press('Escape');
      await card.waitFor({ state: 'detached' });
      const marks = await page.evaluate(() =>
        ['4.0.63', '4.0.62', '4.0.61'].map((v) => localStorage.getItem(`qev-news-update-${v}`)),
      );
      assert.deepEqual(marks, ['1', '1', '1']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
