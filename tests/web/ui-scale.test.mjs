import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const scaleOf = (page) =>
  page.evaluate(() => {
    const s = document.documentElement.style;
    return {
      zoom: s.getPropertyValue('zoom'),
      font: s.getPropertyValue('--font-scale'),
      stored: localStorage.getItem('ui:globalScale'),
    };
  });

/** The shortcuts live with the zoom control on the Look settings. */
async function openLook(page) {
  await deskShown(page);
  await page.locator('.profile-btn').click();
  await page.getByRole('group', { name: 'UI size' }).waitFor();
}

describe('UI scale', () => {
  test('the stored scale is applied before the first render', async () => {
    const { page, context } = await openPage(env, { storage: { 'ui:globalScale': '2.8' } });
    try {
      await page.waitForFunction(() => document.getElementById('root').childElementCount > 0);
      assert.deepEqual(await scaleOf(page), { zoom: '2.8', font: '2.6', stored: '2.8' });
    } finally {
      await context.close();
    }
  });

  test('Ctrl + and Ctrl − step by 0.1, Ctrl 0 resets, and the buttons follow', async () => {
    const { page, context } = await openPage(env);
    try {
      await openLook(page);
      await page.keyboard.press('Control+Equal');
      assert.deepEqual(await scaleOf(page), { zoom: '1.1', font: '1.1', stored: '1.1' });
      await page.keyboard.press('Control+Minus');
      await page.keyboard.press('Control+Minus');
      assert.deepEqual(await scaleOf(page), { zoom: '0.9', font: '0.9', stored: '0.9' });
      await page.keyboard.press('Control+Digit0');
      assert.deepEqual(await scaleOf(page), { zoom: '1', font: '1', stored: '1' });
      await page.getByRole('button', { name: 'Zoom in' }).click();
      assert.equal((await scaleOf(page)).stored, '1.1');
    } finally {
      await context.close();
    }
  });

  test('at the bounds the buttons disable and the shortcut stays put', async () => {
    const { page, context } = await openPage(env, { storage: { 'ui:globalScale': '0.5' } });
    try {
      await openLook(page);
      assert.equal(await page.locator('#zoom-minus').isDisabled(), true);
      assert.equal(await page.locator('#zoom-plus').isDisabled(), false);
      await page.keyboard.press('Control+Minus');
      assert.deepEqual(await scaleOf(page), { zoom: '0.5', font: '0.7', stored: '0.5' });
    } finally {
      await context.close();
    }
  });
});
