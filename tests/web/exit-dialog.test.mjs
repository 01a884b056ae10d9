import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { allCalls, calls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const exitCalls = async (page) => (await allCalls(page)).filter((c) => c === 'hide_to_tray' || c === 'quit_app');
// "Quit completely" first gives up the account's single-device claim in the cloud.
const quitCalled = (page) => page.waitForFunction(() => window.__recordingBridge.callsOf('quit_app').length > 0);

async function openDialog(options) {
  const opened = await openPage(env, options);
  await deskShown(opened.page);
  await opened.page.getByRole('button', { name: 'Close', exact: true }).click();
  await opened.page.getByRole('dialog', { name: 'Leaving?' }).waitFor();
  return opened;
}

describe('exit dialog', () => {
  test('Keep in tray has the focus and hides to the tray after the close animation', async () => {
    const { page, context } = await openDialog();
    try {
      const focused = await page.evaluate(() => document.activeElement?.textContent);
      assert.match(focused, /^Keep in tray/);
      const pressedAt = await page.evaluate(() => Date.now());
      await page.keyboard.press('Enter');
      await page.locator('.exit-modal').waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__recordingBridge.callsOf('hide_to_tray').length > 0);
      const [hide] = await calls(page, 'hide_to_tray');
      assert.ok(hide.at - pressedAt >= 270, `hide_to_tray waited for the close (${hide.at - pressedAt} ms)`);
      assert.deepEqual(await exitCalls(page), ['hide_to_tray']);
    } finally {
      await context.close();
    }
  });

  test('two clicks within 280 ms quit once, and never also hide', async () => {
    const { page, context } = await openDialog();
    try {
      await page.getByRole('button', { name: /^Quit completely/ }).dblclick();
      // Whatever is still on screen during the close animation does nothing more.
      await page.evaluate(() => document.querySelector('.exit-choice--keep')?.click());
      await page.locator('.exit-modal').waitFor({ state: 'detached' });
      await quitCalled(page);
      await page.waitForTimeout(100);
      assert.deepEqual(await exitCalls(page), ['quit_app']);
      assert.deepEqual((await calls(page, 'quit_app'))[0].args, null);
    } finally {
      await context.close();
    }
  });

  test('Escape, Cancel and the backdrop close without a follow-up', async () => {
    const { page, context } = await openDialog();
    try {
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await page.locator('.exit-modal').waitFor({ state: 'detached' });
      for (const close of [
        () => page.getByRole('button', { name: 'Cancel', exact: true }).last().click(),
        () => page.getByRole('button', { name: 'Cancel', exact: true }).first().click(),
        () => page.mouse.click(20, 400),
      ]) {
        await page.getByRole('button', { name: 'Close', exact: true }).click();
        await page.getByRole('dialog', { name: 'Leaving?' }).waitFor();
        await close();
        await page.locator('.exit-modal').waitFor({ state: 'detached' });
      }
      await page.waitForTimeout(50);
      assert.deepEqual(await exitCalls(page), []);
    } finally {
      await context.close();
    }
  });

  test('a failing quit leaves the page open with the dialog closed', async () => {
    const { page, context, errors } = await openDialog({
      bridge: { answers: { quit_app: { error: 'exit refused' } } },
    });
    try {
      await page.getByRole('button', { name: /^Quit completely/ }).click();
      await page.locator('.exit-modal').waitFor({ state: 'detached' });
      await quitCalled(page);
      await page.waitForTimeout(100);
      assert.deepEqual(await exitCalls(page), ['quit_app']);
      assert.equal(await page.locator('header.chrome').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('unloading the page clears the stored chain gates', async () => {
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      await page.evaluate(() => localStorage.setItem('qev-po-chain-gate-v1', '{"bot1":{}}'));
      await page.reload();
      await deskShown(page);
      assert.equal(await page.evaluate(() => localStorage.getItem('qev-po-chain-gate-v1')), null);
    } finally {
      await context.close();
    }
  });
});
