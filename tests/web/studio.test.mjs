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

const tested = { ok: true, engine: 'studio_engine_v2', chains: 40, trades: 52, netUnits: 3, roi: 2.5 };
const seeded = (id, name, status, extra = {}) => ({
  id,
  name,
  status,
  cookStep: 4,
  cookComplete: true,
  martingale: [1, 2, 4],
  ladderMode: 'custom',
  maxAttempts: 3,
  lastCheck: tested,
  ...extra,
});

test('the live limit, saving a live bot, pausing, and a desk that fails three times', async () => {
  // A hub of its own: the first test's bot is live too.
  const hub = await startHub({ dir: caDir });
  for (const b of [
    seeded('b_l1', 'Alpha', 'live'),
    seeded('b_l2', 'Bravo', 'live'),
    seeded('b_l3', 'Charlie', 'live'),
    seeded('b_p1', 'Delta', 'paused'),
  ]) {
    hub.studioBot(b);
  }
  const { page, context, errors } = await openPage(env, { bridge: { settings: { api: hub.base } } });
  const flash = page.locator('.studio-flash span');
  const row = (name) => page.locator('.studio-bot', { hasText: name });
  try {
    await deskShown(page);
    await page.locator('[data-guide="nav-studio"]').click();
    await page
      .getByText('5 bots · 3 of 3 live slots used')
      .or(page.getByText('4 bots · 3 of 3 live slots used'))
      .waitFor();
    assert.equal(await row('Alpha').getByRole('button', { name: 'Delete' }).isDisabled(), true);
    assert.equal(
      await row('Alpha').getByRole('button', { name: 'Delete' }).getAttribute('title'),
      'Pause the bot before deleting it',
    );

    // A fourth live bot is refused and nothing is saved.
    await row('Delta').getByRole('button', { name: 'Go live' }).click();
    await page.locator('.studio-desk__actions').getByRole('button', { name: 'Go live' }).click();
    await flash.getByText('Maximum 3 live bots. Pause one first.').waitFor();
    assert.equal(hub.studio().bots.find((b) => b.id === 'b_p1').status, 'paused');

    // Two failed desk polls show nothing; the third shows the desk's error; the next good poll clears it.
    const deskError = page.locator('.studio-desk__error');
    hub.fail('GET', '/studio/desk', { status: 400, error: 'desk_down' }, { times: 3 });
    const failed = () => hub.requests().filter((r) => r.path === '/studio/desk').length;
    const start = failed();
    await page.waitForFunction(() => document.querySelector('.studio-desk__error') !== null, null, { timeout: 15_000 });
    assert.ok(failed() - start >= 3, `the error showed after ${failed() - start} polls`);
    assert.equal(await deskError.innerText(), 'Live desk is unavailable. Retrying…');
    await deskError.waitFor({ state: 'detached', timeout: 10_000 });
    await page.locator('.studio-back').click();

    // A live bot saved with only a new name stays live.
    await row('Bravo').getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('heading', { name: 'Strategies' }).waitFor();
    await page.getByRole('textbox', { name: 'Bot name' }).fill('Bravo two');
    await page.getByRole('navigation', { name: 'Builder steps' }).getByRole('button').nth(4).click();
    const main = page.locator('.bb-dock button.primary');
    assert.equal((await main.innerText()).trim(), 'Save');
    await main.click();
    await flash.getByText('Saved.', { exact: true }).waitFor();
    assert.equal(hub.studio().bots.find((b) => b.id === 'b_l2').status, 'live');
    assert.equal(await page.getByRole('dialog', { name: 'Backtest' }).count(), 0);
    await page.locator('.studio-back').click();

    // A live bot whose ladder changed is saved paused, and the back-test opens.
    await row('Alpha').getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('navigation', { name: 'Builder steps' }).getByRole('button').nth(3).click();
    await page.getByRole('button', { name: '− Remove last step' }).click();
    await page.getByRole('navigation', { name: 'Builder steps' }).getByRole('button').nth(4).click();
    assert.equal((await main.innerText()).trim(), 'Save & backtest');
    await main.click();
    await flash.getByText('Saved and paused. Backtest the changes, then go live again.').waitFor();
    await page.getByRole('dialog', { name: 'Backtest' }).waitFor();
    const alpha = hub.studio().bots.find((b) => b.id === 'b_l1');
    assert.deepEqual([alpha.status, alpha.martingale.slice(0, alpha.maxAttempts)], ['paused', [1, 2]]);
    await shot(page, 'saved-paused');
    await page.keyboard.press('Escape');
    await page.locator('.studio-back').click();

    // Pausing from the desk.
    await row('Charlie').getByRole('button', { name: 'Desk', exact: true }).click();
    await page.getByRole('button', { name: 'Pause bot' }).click();
    await flash.getByText('Paused. Autotrade for this bot is off.').waitFor();
    assert.equal(hub.studio().bots.find((b) => b.id === 'b_l3').status, 'paused');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    hub.close();
  }
});

test('the desk’s base stake reads what was typed when left; clearing the session id turns Autotrade off', async () => {
  const hub = await startHub({ dir: caDir });
  hub.studioBot(seeded('b_live', 'Echo', 'live'));
  const linked = {
    hasDemo: true,
    hasReal: false,
    account: 'demo',
    demoMasked: '42["auth",{"sess…Demo":1}]',
    realMasked: null,
    demoCurrency: 'USD',
    realCurrency: null,
    demoBalance: 1000,
    realBalance: null,
    balanceError: null,
  };
  const unlinked = {
    ...linked,
    hasDemo: false,
    account: null,
    demoMasked: null,
    demoCurrency: null,
    demoBalance: null,
  };
  const { page, context, errors } = await openPage(env, {
    bridge: {
      settings: { api: hub.base },
      answers: {
        ssid_status: { ok: linked },
        ssid_clear: { ok: null },
        ssid_save: { ok: { ok: true, account: 'demo' } },
        po_place: {
          ok: { success: true, dealId: 'd1', error: null, amount: 5, side: 'BUY', currency: 'USD', latencyMs: 9 },
        },
      },
    },
  });
  const desk = page.locator('.studio-desk');
  const field = desk.getByLabel('Base stake amount');
  const risk = () => desk.locator('.studio-autotrade__ladder p').first().textContent();
  const sw = desk.locator('.studio-autotrade [aria-label="Autotrade"]');
  const placed = () => page.evaluate(() => window.__recordingBridge.callsOf('po_place').map((c) => c.args.amount));
  try {
    await deskShown(page);
    await page.locator('[data-guide="nav-studio"]').click();
    await page.locator('.studio-bot', { hasText: 'Echo' }).getByRole('button', { name: 'Desk', exact: true }).click();
    await field.waitFor();
    assert.equal(await field.inputValue(), '1');
    assert.equal(await risk(), 'Max risk per signal $7');

    // Cleared, then 5: the text shows while typing and the stake changes when the field is left.
    await field.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    assert.equal(await field.inputValue(), '');
    await page.keyboard.press('5');
    assert.equal(await field.inputValue(), '5');
    assert.equal(await risk(), 'Max risk per signal $7');
    await page.keyboard.press('Tab');
    assert.equal(await field.inputValue(), '5');
    assert.equal(await risk(), 'Max risk per signal $35');

    // Only a whole number of at least 1 is taken; anything else keeps the stake; Escape keeps it too.
    for (const [typed, leave, stake] of [
      ['1,5', 'Enter', 5],
      ['2.5', 'Tab', 5],
      ['0', 'Tab', 5],
      ['', 'Enter', 5],
      ['12', 'Escape', 5],
      ['3', 'Enter', 3],
    ]) {
      await field.click();
      await page.keyboard.press('Control+A');
      if (typed) await page.keyboard.type(typed);
      else await page.keyboard.press('Backspace');
      await page.keyboard.press(leave);
      if (leave === 'Escape') await page.keyboard.press('Tab');
      assert.equal(await field.inputValue(), String(stake), `${typed || 'empty'} then ${leave}`);
      assert.equal(await risk(), `Max risk per signal $${stake * 7}`, `${typed || 'empty'} then ${leave}`);
    }
    await shot(page, 'desk-stake');

    // Armed on Demo, an Entry goes out with the stake as typed.
    await page.waitForFunction(() => !document.querySelector('.studio-autotrade [aria-label="Autotrade"]')?.disabled);
    await sw.click();
    await desk.getByText('Placing on demo · 0 placed').waitFor();
    const t = Date.now();
    const signal = (id, at) => ({
      phase: 'signal',
      signalId: id,
      pair: 'EURUSD_otc',
      side: 'CALL',
      attempt: 1,
      openedAtMs: at,
      entryBarMs: at,
      chainAnchorBarMs: at,
      duration: 60,
    });
    hub.desk('b_live', { signal: signal('e1', t) });
    await page.waitForFunction(() => window.__recordingBridge.callsOf('po_place').length === 1, null, {
      timeout: 15_000,
    });
    assert.deepEqual(await placed(), [3]);

    // Clearing Demo's session id in the pill turns the bot off; linking it again places nothing.
    await desk.locator('.ssid-pill').click();
    await page.getByRole('button', { name: 'I understand' }).click();
    const clear = page.getByRole('button', { name: 'Clear Demo' });
    await clear.waitFor();
    await page.evaluate((s) => window.__recordingBridge.answer('ssid_status', { ok: s }), unlinked);
    await clear.click();
    await page.waitForFunction(
      () =>
        document.querySelector('.studio-autotrade [aria-label="Autotrade"]')?.getAttribute('aria-checked') === 'false',
    );
    await page.evaluate((s) => window.__recordingBridge.answer('ssid_status', { ok: s }), linked);
    await page.getByLabel('SSID', { exact: true }).fill('42["auth",{"session":"abc","isDemo":1,"uid":7,"platform":2}]');
    await page.getByRole('button', { name: 'Save link' }).click();
    await desk.getByText('Will place on demo').waitFor();
    hub.desk('b_live', { signal: signal('e2', Date.now()) });
    await page.waitForTimeout(6_000);
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    assert.deepEqual(await placed(), [3]);
    await shot(page, 'desk-unlinked-off');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    hub.close();
  }
});

test('a hub that cannot list the bots shows its error alone with a retry, not the empty state', async () => {
  hub.fail('GET', '/studio', { status: 503, error: 'unavailable' }, { times: 1 });
  const { page, context, errors } = await openPage(env, { bridge: { settings: { api: hub.base } } });
  try {
    await deskShown(page);
    await page.locator('[data-guide="nav-studio"]').click();
    const list = page.getByRole('region', { name: 'My bots' });
    const failure = list.getByRole('alert');
    await failure.getByRole('button', { name: 'Try again' }).waitFor();
    assert.match(await failure.innerText(), /^Could not load bots/);
    assert.equal(await list.getByRole('heading', { name: 'No bots yet' }).count(), 0);
    assert.equal(await list.getByRole('button', { name: 'Create your first bot' }).count(), 0);
    assert.equal(await list.locator('.studio-error').count(), 1, 'the error is said once');
    await shot(page, 'load-failed');

    // The retry lists what the hub holds (the earlier tests' bots, or none).
    await failure.getByRole('button', { name: 'Try again' }).click();
    await failure.waitFor({ state: 'detached' });
    const held = hub.studio().bots.length;
    if (held)
      await list
        .locator('.studio-bot')
        .nth(held - 1)
        .waitFor();
    else await list.getByRole('heading', { name: 'No bots yet' }).waitFor();
    assert.equal(await list.locator('.studio-bot').count(), held);
    assert.equal(await list.locator('.studio-error').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the own desk rests while a back-test runs; a community desk picks its plan in place and says when it fails', async () => {
  const hub = await startHub({ dir: caDir });
  hub.studioBot(seeded('b_t1', 'Tester', 'paused'));
  hub.globalBot({ id: 'g_tide', name: 'Tide', owner: 'Ana', family: 'Trend', expiry: '1m', status: 'Live' });
  hub.checkPolls(4);
  const { page, context, errors } = await openPage(env, { bridge: { settings: { api: hub.base } } });
  const deskPolls = (path) => hub.requests().filter((r) => r.path === path).length;
  try {
    await deskShown(page);
    await page.locator('[data-guide="nav-studio"]').click();
    await page.locator('.studio-bot', { hasText: 'Tester' }).getByRole('button', { name: 'Backtest' }).click();
    const dialog = page.getByRole('dialog', { name: 'Backtest' });
    await dialog.getByRole('button', { name: 'Run again' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.studio-desk') !== null);

    // No desk poll while the test runs (a 6 s run spans two poll intervals); polling resumes after.
    await dialog.getByRole('button', { name: 'Run again' }).click();
    const running = dialog.getByRole('button', { name: 'Running…' });
    await running.waitFor();
    const atStart = deskPolls('/studio/desk');
    const started = Date.now();
    let whileRunning = atStart;
    for (;;) {
      // Counted before the look, so a count taken while the test still shows is one of the run's.
      const n = deskPolls('/studio/desk');
      if (!(await running.count())) break;
      whileRunning = n;
      await page.waitForTimeout(100);
    }
    assert.ok(Date.now() - started > 5_000, 'the back-test ended too soon to tell');
    assert.equal(whileRunning, atStart, 'the desk polled during the back-test');
    await dialog.getByText('Complete').waitFor();
    for (let i = 0; i < 80 && deskPolls('/studio/desk') === atStart; i++) await page.waitForTimeout(100);
    assert.ok(deskPolls('/studio/desk') > atStart, 'the desk did not poll again after the back-test');
    await page.keyboard.press('Escape');
    await page.locator('.studio-back').click();

    // The community desk's money plan: the compact picker with each plan's own options.
    await page.getByRole('tab', { name: 'Global' }).click();
    await page.locator('.studio-bot--global', { hasText: 'Tide' }).getByRole('button', { name: 'Open tape →' }).click();
    const desk = page.locator('.studio-desk[data-mode="global"]');
    const plan = desk.getByRole('group', { name: 'Money plan' });
    await plan.waitFor();
    const options = () => desk.locator('.bb-plan-options .bb-label').allTextContents();
    assert.deepEqual(await options(), []);
    await plan.getByRole('button', { name: 'Anti-martingale' }).click();
    assert.deepEqual(await options(), ['After a win, multiply by', 'Back to base after', 'Never bet more than']);
    await desk.getByRole('group', { name: 'Never bet more than' }).getByRole('button', { name: '16× base' }).click();
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('qev.studio.plan.global:g_tide')));
    assert.deepEqual((({ mode, maxMult }) => ({ mode, maxMult }))(await stored()), { mode: 'double', maxMult: 16 });
    await desk.locator('.studio-autotrade__plan').scrollIntoViewIfNeeded();
    await page.screenshot({ path: '/tmp/sarnavel-studio-community-plan.png' });
    await plan.getByRole('button', { name: 'Compounding' }).click();
    assert.deepEqual(await options(), ['Profit put back in', 'Never bet more than']);
    assert.equal((await stored()).mode, 'compound');

    // One failed poll is enough to say the community desk is down; the next good one clears it.
    hub.fail('GET', '/studio/global/desk', { status: 400, error: 'desk_down' });
    const deskError = desk.locator('.studio-desk__error');
    await deskError.waitFor({ timeout: 10_000 });
    assert.equal(await deskError.innerText(), 'Desk unavailable');
    await deskError.waitFor({ state: 'detached', timeout: 10_000 });
    assert.ok(deskPolls('/studio/global/desk') > 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    hub.close();
  }
});
