import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, deskShown, openPage, pageEnv } from './harness.mjs';

const SHOTS = process.env.SSID_SHOTS;

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const empty = {
  hasDemo: false,
  hasReal: false,
  account: null,
  demoMasked: null,
  realMasked: null,
  demoCurrency: null,
  realCurrency: null,
  demoBalance: null,
  realBalance: null,
  balanceError: null,
};
const demoLinked = { ...empty, hasDemo: true, account: 'demo', demoMasked: '42["auth",{"sess…Demo":1}]' };

async function liveDesk(options) {
  const opened = await openPage(env, options);
  await deskShown(opened.page);
  await opened.page.locator('nav.dock [aria-label="Live desk"]').click();
  return opened;
}

const answerNow = (page, cmd, answer) =>
  page.evaluate(([c, a]) => window.__recordingBridge.answer(c, a), [cmd, answer]);

describe('session-id pill', () => {
  test('the setup video shows while nothing is linked: captions, step buttons, pause', async () => {
    const { page, context, errors } = await liveDesk({ bridge: { answers: { ssid_status: { ok: empty } } } });
    try {
      await page.locator('.ssid-pill').click();
      await page.getByRole('button', { name: 'I understand' }).click();
      const form = page.getByRole('dialog', { name: 'Connect SSID' });
      const stage = form.getByRole('img', { name: 'Screen recording: how to copy your Pocket Option SSID' });
      await stage.waitFor();
      const caption = form.locator('.setup-video__caption');
      assert.equal(await caption.textContent(), '1 Log in on pocketoption.com in Chrome and open the trading page.');
      assert.equal(await form.getByRole('button', { name: /^Step \d$/ }).count(), 9);
      await form.getByRole('button', { name: 'Step 4', exact: true }).click();
      assert.equal(await caption.textContent(), '4 Click the Filter box and type socket.');
      // Just past the fifth step's start the filter holds the whole word, however slowly frames come.
      await form.getByRole('button', { name: 'Step 5', exact: true }).click();
      assert.equal(await caption.textContent(), '5 Refresh the page (F5). The websocket line shows up.');
      await form.locator('.sv-devtools__filter', { hasText: 'socket' }).waitFor();
      await form.getByRole('button', { name: 'Step 8', exact: true }).click();
      await form.locator('.sv-frame[data-up="true"]', { hasText: '42["auth"' }).waitFor();
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/setup-video-page.png` });
      await stage.click();
      await form.locator('.setup-video[data-playing="false"]').waitFor();
      const paused = await form.locator('.setup-video__steps button').nth(7).locator('i').getAttribute('style');
      await page.waitForTimeout(400);
      assert.equal(await form.locator('.setup-video__steps button').nth(7).locator('i').getAttribute('style'), paused);
      await form.getByRole('button', { name: 'Play' }).click();
      await form.locator('.setup-video[data-playing="true"]').waitFor();
      await form.getByRole('button', { name: 'Hide quick setup video' }).click();
      await stage.waitFor({ state: 'detached' });
      await form.getByRole('button', { name: '▶ Quick setup video · 30s' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    const linked = await liveDesk({ bridge: { answers: { ssid_status: { ok: demoLinked } } } });
    try {
      await linked.page.locator('.ssid-pill.is-on').click();
      await linked.page.getByRole('button', { name: 'I understand' }).click();
      const form = linked.page.getByRole('dialog', { name: 'Account linked' });
      await form.getByRole('button', { name: '▶ Quick setup video · 30s' }).waitFor();
      assert.equal(await form.locator('.setup-video').count(), 0);
    } finally {
      await linked.context.close();
    }
  });

  test('the warning shows once per run; blanks cannot be saved; every close drops the pasted text', async () => {
    const { page, context, errors } = await liveDesk({ bridge: { answers: { ssid_status: { ok: empty } } } });
    try {
      const pill = page.locator('.ssid-pill');
      await pill.getByText('Connect SSID').waitFor();
      assert.equal(await pill.getAttribute('data-tip'), 'Connect Pocket Option SSID');
      await pill.click();
      const warning = page.getByRole('dialog', { name: 'Keep your SSID private' });
      await warning.waitFor();
      await warning.getByRole('button', { name: 'I understand' }).click();
      const form = page.getByRole('dialog', { name: 'Connect SSID' });
      const input = form.getByPlaceholder('Paste SSID…');
      const save = form.getByRole('button', { name: 'Save link' });
      assert.equal(await input.getAttribute('spellcheck'), 'false');
      await input.fill('  \n  ');
      assert.equal(await save.isDisabled(), true);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/ssid-form-page.png` });

      const closes = [
        () => page.keyboard.press('Escape'),
        () => page.mouse.click(4, 4), // the backdrop
        () => form.getByRole('button', { name: 'Close', exact: true }).last().click(),
        () => form.getByRole('button', { name: 'Close', exact: true }).first().click(), // the × in the corner
      ];
      for (const close of closes) {
        await input.fill('42["auth",{"session":"abc"');
        assert.equal(await save.isDisabled(), false);
        await close();
        await page.locator('.ssid-modal').waitFor({ state: 'detached' });
        // Accepted once: the form comes straight back, empty.
        await pill.click();
        await form.waitFor();
        assert.equal(await input.inputValue(), '');
      }
      assert.equal(await page.evaluate(() => sessionStorage.getItem('qev-ssid-warn-ok-v1')), '1');
      assert.deepEqual(await calls(page, 'ssid_save'), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a refused save keeps the dialog with its text; a good one closes it, warms the link and shows the balance', async () => {
    const { page, context } = await liveDesk({
      bridge: {
        answers: {
          ssid_status: { ok: empty },
          ssid_save: [
            {
              ok: { ok: false, account: 'demo', masked: '', currency: null, error: 'Missing session or isDemo field' },
            },
            { error: 'DPAPI protect failed' },
            { ok: { ok: true, account: 'demo', masked: '42["auth",{"sess…Demo":1}]', currency: null, error: null } },
          ],
          ssid_refresh_balance: {
            ok: { ...demoLinked, demoBalance: 12.5, demoCurrency: 'usdt' },
            delayMs: 400,
          },
        },
      },
      storage: {},
    });
    try {
      await page.evaluate(() => sessionStorage.setItem('qev-ssid-warn-ok-v1', '1'));
      const pill = page.locator('.ssid-pill');
      await pill.click();
      const form = page.getByRole('dialog', { name: 'Connect SSID' });
      const input = form.getByPlaceholder('Paste SSID…');
      const save = form.getByRole('button', { name: 'Save link' });
      const message = form.locator('.ssid-message');

      await input.fill('42["auth",{"sess":"x"}]');
      await save.click();
      await message.getByText('Missing session or isDemo field', { exact: true }).waitFor();
      await save.click();
      await message.getByText('DPAPI protect failed', { exact: true }).waitFor();
      assert.equal(await input.inputValue(), '42["auth",{"sess":"x"}]');

      await answerNow(page, 'ssid_status', { ok: demoLinked });
      await input.fill('  42["auth",{"session":"s","isDemo":1}]  ');
      await save.click();
      await page.locator('.ssid-modal').waitFor({ state: 'detached' });
      await pill.getByText('Demo · $12.50').waitFor();
      assert.equal(await pill.getAttribute('data-tip'), 'Manage Pocket Option SSID (shared across house bots)');

      const saves = await calls(page, 'ssid_save');
      assert.deepEqual(saves[2].args, {
        botId: 'bot1',
        account: 'demo',
        ssid: '42["auth",{"session":"s","isDemo":1}]',
      });
      assert.deepEqual(
        // Besides the desk's own warm-up at mount (no account), the link warms its account.
        (await calls(page, 'po_warm')).map((c) => c.args).filter((a) => a.account !== null),
        [{ account: 'demo' }],
      );
      const refreshes = await calls(page, 'ssid_refresh_balance');
      assert.deepEqual(refreshes.at(-1).args, { botId: 'bot1', account: 'demo' });

      // Reopened: the link's message, the slots, and nothing of the stored id; this
      // time the broker gives no balance.
      await answerNow(page, 'ssid_status', { ok: { ...demoLinked, demoBalance: 12.5, demoCurrency: 'usdt' } });
      await answerNow(page, 'ssid_refresh_balance', {
        ok: { ...demoLinked, demoBalance: -1, balanceError: 'Pocket Option sent no balance' },
      });
      await pill.click();
      const linked = page.getByRole('dialog', { name: 'Account linked' });
      await linked.locator('.ssid-message').getByText('Demo linked for VOREL, TANIS & QOR').waitFor();
      await linked.getByRole('button', { name: 'Replace SSID' }).waitFor();
      await linked.getByText('Saved · hidden').waitFor();
      await linked.locator('.ssid-slot.is-empty').getByText('Not linked').waitFor();
      await linked.getByText('Balance probe failed: Pocket Option sent no balance').waitFor();
      await linked.getByText('Balance offline').waitFor();
      await pill.getByText('Demo · Balance offline', { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => document.body.innerText.includes('sess…')), false);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/ssid-linked-page.png` });

      // Within 45 s "Refresh balance" is answered from the cache.
      const probes = (await calls(page, 'ssid_refresh_balance')).length;
      await linked.getByRole('button', { name: 'Refresh balance' }).click();
      await page.waitForTimeout(200);
      assert.equal((await calls(page, 'ssid_refresh_balance')).length, probes);
    } finally {
      await context.close();
    }
  });

  test('a refused paste keeps Close and Save link in view and shows its text as an error; a good one reads as news', async () => {
    const refusal =
      'SSID not recognised: paste the whole 42["auth",{…}] frame from the WebSocket messages, not the cookie or a part of it';
    const { page, context, errors } = await liveDesk({
      viewport: { width: 1280, height: 720 },
      bridge: {
        answers: {
          ssid_status: { ok: empty },
          ssid_save: [
            { ok: { ok: false, account: 'demo', masked: '', currency: null, error: refusal } },
            { ok: { ok: true, account: 'demo', masked: demoLinked.demoMasked, currency: null, error: null } },
          ],
        },
      },
    });
    try {
      await page.evaluate(() => sessionStorage.setItem('qev-ssid-warn-ok-v1', '1'));
      await page.locator('.ssid-pill').click();
      const form = page.getByRole('dialog', { name: 'Connect SSID' });
      await form.getByRole('button', { name: 'Hide quick setup video' }).waitFor();
      await form.getByPlaceholder('Paste SSID…').fill('sess=abc; path=/');
      await form.getByRole('button', { name: 'Save link' }).click();
      const message = form.locator('.ssid-message');
      await message.getByText(refusal).waitFor();
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/ssid-form-refused.png` });
      const inView = (target) =>
        target.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const card = el.closest('.ssid-modal__card').getBoundingClientRect();
          return r.top >= card.top && r.bottom <= card.bottom && r.bottom <= window.innerHeight;
        });
      const actions = form.locator('.ssid-modal__actions');
      assert.equal(await inView(actions.getByRole('button', { name: 'Close', exact: true })), true, 'Close in view');
      assert.equal(await inView(actions.getByRole('button', { name: 'Save link' })), true, 'Save link in view');
      assert.equal(await inView(message), true, 'the error in view');
      assert.equal(await message.getAttribute('role'), 'alert');
      const tone = () => message.evaluate((el) => getComputedStyle(el).color);
      const down = await page.evaluate(() => {
        const probe = document.createElement('i');
        probe.style.color = 'var(--c-down)';
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      });
      assert.equal(await tone(), down);

      await answerNow(page, 'ssid_status', { ok: demoLinked });
      await form.getByPlaceholder('Paste SSID…').fill('42["auth",{"session":"s","isDemo":1}]');
      await form.getByRole('button', { name: 'Save link' }).click();
      await page.locator('.ssid-modal').waitFor({ state: 'detached' });
      await page.locator('.ssid-pill').click();
      const news = page.getByRole('dialog', { name: 'Account linked' }).locator('.ssid-message');
      await news.getByText('Demo linked for VOREL, TANIS & QOR').waitFor();
      assert.equal(await news.getAttribute('role'), 'status');
      assert.notEqual(await news.evaluate((el) => getComputedStyle(el).color), down);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a failed probe shows that the link needs attention, not the balance stored before it', async () => {
    const refused = {
      ...demoLinked,
      demoBalance: 1000,
      demoCurrency: 'USD',
      balanceError: 'SSID expired or invalid (not authorized)',
    };
    const { page, context, errors } = await liveDesk({
      bridge: { answers: { ssid_status: { ok: refused }, ssid_refresh_balance: { ok: refused } } },
    });
    try {
      const pill = page.locator('.ssid-pill');
      await pill.getByText('Demo · Balance offline', { exact: true }).waitFor();
      assert.equal(await pill.getAttribute('class'), 'ssid-pill is-on is-attention');
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/ssid-attention-page.png`, clip: await pillClip(page) });

      // The next probe gets the balance again: the pill shows it, and nothing more.
      await page.evaluate(() => sessionStorage.setItem('qev-ssid-warn-ok-v1', '1'));
      await answerNow(page, 'ssid_refresh_balance', { ok: { ...refused, balanceError: null } });
      await pill.click();
      await pill.getByText('Demo · $1,000.00', { exact: true }).waitFor();
      assert.equal(await pill.getAttribute('class'), 'ssid-pill is-on');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a real link hands its fresh balance to the Marks badge check at once', async () => {
    const realLinked = { ...empty, hasReal: true, account: 'real', realMasked: '42["auth",{"sess…Demo":0}]' };
    const { page, context, account } = await liveDesk({
      bridge: {
        answers: {
          ssid_status: { ok: empty },
          ssid_save: { ok: { ok: true, account: 'real', masked: realLinked.realMasked, currency: 'USD', error: null } },
          ssid_refresh_balance: { ok: { ...realLinked, realBalance: 120, realCurrency: 'USD' } },
        },
      },
    });
    try {
      env.cloud.setDoc(`users/${account.uid}`, { email: account.email, username: 'Real_Linker' });
      await page.evaluate(() => sessionStorage.setItem('qev-ssid-warn-ok-v1', '1'));
      await page.locator('.ssid-pill').click();
      const form = page.getByRole('dialog', { name: 'Connect SSID' });
      await form.getByRole('tab', { name: 'Real' }).click();
      await form.getByPlaceholder('Paste SSID…').fill('42["auth",{"session":"s","isDemo":0}]');
      await answerNow(page, 'ssid_status', { ok: realLinked });
      await form.getByRole('button', { name: 'Save link' }).click();
      // Well before the driver's own 45 s round.
      const cards = page.locator('.marks-pill--unlock .marks-pill__title');
      await page.waitForFunction(() => document.querySelectorAll('.marks-pill--unlock').length >= 2, null, {
        timeout: 15_000,
      });
      assert.deepEqual((await cards.allTextContents()).sort(), ['Real Wire', 'Triple Digits']);
      const marks = env.cloud.getDoc(`users/${account.uid}`)?.marks;
      assert.deepEqual([...marks.owned].sort(), ['bankroll-100', 'real-linked']);
      assert.equal(marks.lastRealBalance, 120);
    } finally {
      await context.close();
    }
  });
});

// The bar around the pill, for a look at it.
async function pillClip(page) {
  const box = await page.locator('.ssid-pill').boundingBox();
  return { x: Math.max(0, box.x - 200), y: Math.max(0, box.y - 20), width: box.width + 400, height: box.height + 40 };
}
