// The Studio section in Chromium against the fake hub: a bot is built in the
// builder, back-tested, put live and shared on Global, where the community
// list shows it; the publish bar holds a bot back with the reason named.
// STUDIO_SHOTS=<folder> writes a PNG of each view.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startHub } from '../fakes/hub.mjs';
import { deskShown, openPage, pageEnv } from './harness.mjs';

const SHOTS = process.env.STUDIO_SHOTS;
let env;
let hub;
let caDir;

before(async () => {
  env = await pageEnv();
  caDir = mkdtempSync(join(tmpdir(), 'sarnavel-studio-hub-'));
  hub = await startHub({ dir: caDir });
});
after(async () => {
  hub?.close();
  await env?.close();
  if (caDir) rmSync(caDir, { recursive: true, force: true });
});

const shot = async (page, name) => {
  if (SHOTS) writeFileSync(join(SHOTS, `studio-${name}.png`), await page.screenshot());
};

test('a bot built in the builder is back-tested, put live, shared, and listed on Global', async () => {
  const { page, context, errors } = await openPage(env, { bridge: { settings: { api: hub.base } } });
  try {
    await deskShown(page);
    await page.locator('[data-guide="nav-studio"]').click();
    await page.getByRole('heading', { name: 'No bots yet' }).waitFor();
    await shot(page, 'empty');
    await page.getByRole('button', { name: 'Create your first bot' }).click();

    // The builder: a name, then through the five steps to the save.
    await page.getByRole('heading', { name: 'Strategies' }).waitFor();
    await page.getByRole('textbox', { name: 'Bot name' }).fill('Fade the spike');
    const main = page.locator('.bb-dock button.primary');
    for (const step of ['Rules', 'Chart', 'Money', 'Review']) {
      await main.click();
      await page.getByRole('heading', { name: step, exact: true }).waitFor();
    }
    await shot(page, 'builder-review');
    assert.equal((await main.innerText()).trim(), 'Save & backtest');
    await main.click();

    // Saved: the desk with the back-test dialog over it.
    const dialog = page.getByRole('dialog', { name: 'Backtest' });
    await dialog.waitFor();
    const [saved] = hub.studio().bots;
    assert.equal(saved.name, 'Fade the spike');
    assert.equal(saved.cookComplete, true);
    await dialog.getByRole('button', { name: 'Run backtest' }).click();
    await dialog.getByRole('button', { name: 'Go live 24/7' }).waitFor({ timeout: 20_000 });
    await dialog.getByText('Complete').waitFor();
    await shot(page, 'backtest');
    await dialog.getByRole('button', { name: 'Go live 24/7' }).click();
    await page.getByText('Live. It keeps scanning even if you leave Studio.').waitFor();
    assert.equal(hub.studio().bots[0].status, 'live');
    assert.equal(hub.studio().bots[0].lastCheck.chains, 42);
    await page.locator('.studio-desk').getByText('Fade the spike is scanning live OTC').waitFor();

    // 24 live trades keep it off Global, with the count named and that line unticked.
    hub.desk(saved.id, { gate: { trades: 24, bestStreak: 12, wipeRate: 10 } });
    await page.waitForTimeout(3_000);
    await page.getByRole('button', { name: 'Share on Global' }).click();
    const publish = page.getByRole('dialog', { name: 'Share on Global' });
    await publish.getByText('Need at least 25 live trades (have 24).').waitFor();
    assert.equal(await publish.locator('li[data-done="false"]').count(), 1);
    assert.match(await publish.locator('li[data-done="false"]').innerText(), /At least 25 live trades/);
    assert.equal(await publish.getByRole('button', { name: 'Share on Global' }).isDisabled(), true);
    await shot(page, 'publish-held');
    await publish.getByRole('button', { name: 'Cancel' }).click();

    hub.desk(saved.id, { gate: { trades: 31, bestStreak: 12, wipeRate: 10 } });
    await page.waitForTimeout(3_000);
    await page.getByRole('button', { name: 'Share on Global' }).click();
    await publish.getByText('You meet the bar. Share when ready.').waitFor();
    await publish.getByRole('button', { name: 'Share on Global' }).click();
    await page.getByText('Tape shared on Global. Your setup stays private.').waitFor();
    await page.getByRole('button', { name: 'Remove from Global' }).waitFor();
    await shot(page, 'desk-live');

    // The community list shows the shared tape.
    await page.getByRole('tab', { name: 'Global' }).click();
    const entry = page.locator('.studio-bot--global', { hasText: 'Fade the spike' });
    await entry.waitFor();
    await entry.getByText('31', { exact: true }).waitFor();
    await shot(page, 'global');
    await page.getByRole('tab', { name: 'Cards' }).click();
    await page.getByRole('heading', { name: 'No cards yet' }).waitFor();
    await page.getByRole('tab', { name: 'My bots' }).click();
    await page.locator('.studio-back').click();
    await page.locator('.studio-bot', { hasText: 'Fade the spike' }).getByText('On Global').waitFor();
    await shot(page, 'list');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
