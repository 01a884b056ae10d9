import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { allCalls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

describe('desk error boundary', () => {
  test('a section that fails to load shows the error block and the title bar keeps working', async () => {
    // Every script the page does not load up front is a lazily loaded section chunk: make them all fail.
    const html = readFileSync(join(env.dist, 'index.html'), 'utf8');
    const upFront = new Set([...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]));
    const { page, context, errors } = await openPage(env);
    try {
      await page.route('**/assets/*.js', (route) =>
        upFront.has(new URL(route.request().url()).pathname) ? route.continue() : route.abort('failed'),
      );
      await deskShown(page);
      await page.locator('[data-guide="nav-calendar"]').click();
      await page.getByText('Something went wrong').waitFor();
      assert.equal(await page.getByText('Reload the desk to continue.').count(), 1);
      assert.equal(await page.getByRole('button', { name: 'Reload' }).count(), 1);
      assert.equal(await page.locator('.dock').count(), 0);

      await page.getByRole('button', { name: 'Minimize', exact: true }).click();
      await page.getByRole('button', { name: 'Maximize', exact: true }).click();
      await page.locator('.chrome__center').click();
      assert.deepEqual(
        (await allCalls(page)).filter((c) => c.startsWith('plugin:window|') && !/\|(is_|outer_|get_all)/.test(c)),
        ['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|start_dragging'],
      );
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      await page.getByRole('dialog', { name: 'Leaving?' }).waitFor();
      await page.getByRole('button', { name: /^Keep in tray/ }).click();
      await page.locator('.exit-modal').waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__recordingBridge.callsOf('hide_to_tray').length === 1);
      await page.screenshot({ path: '/tmp/sarnavel-error.png' });
      assert.ok(
        errors.every((e) => /dynamically imported module|Failed to fetch/i.test(e)),
        errors.join('\n'),
      );
    } finally {
      await context.close();
    }
  });
});
