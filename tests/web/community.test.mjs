// The community sections in Chromium: the trading calendar, affiliate
// cash-back, Learn and the Vision and Warnings decks.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const open = async (page, id) => {
  await page.locator(`[data-guide="nav-${id}"]`).click();
  await page.locator(`[data-section="${id}"] [data-community]`).first().waitFor();
};

describe('trading calendar', () => {
  test('a typed European amount is saved as its number and reopens as the plain number', async () => {
    const { page, context, errors } = await openPage(env);
    try {
      await deskShown(page);
      await open(page, 'calendar');
      await page.getByText(/^Nothing logged in .* yet\.$/).waitFor();
      await page.getByRole('button', { name: 'Log today' }).click();
      const amount = page.getByPlaceholder('e.g. 42.50 or -18');
      assert.equal(await amount.evaluate((el) => el === document.activeElement), true);
      await amount.fill('1,2,3');
      assert.equal(await page.getByRole('button', { name: 'Save day' }).isDisabled(), true);
      await amount.fill('1.234,56');
      await page.getByRole('button', { name: 'Loss' }).click();
      assert.equal(await amount.inputValue(), '-1234.56');
      await page.getByRole('button', { name: 'Profit' }).click();
      await page.getByPlaceholder(/What worked/).fill('  kept my rules  ');
      await page.getByRole('button', { name: 'Save day' }).click();

      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qev-calendar-v1')).books.real);
      const [[key, day]] = Object.entries(stored);
      assert.deepEqual(day, { manual: 1234.56, note: 'kept my rules', po: null });
      const cell = page.locator(`[data-day="${key}"]`);
      assert.match(await cell.textContent(), /\+\$1,235/);
      assert.equal(
        await page.locator('.calendar__figure').nth(4).locator('.calendar__figure-value').textContent(),
        '1',
      );
      await page.screenshot({ path: '/tmp/sarnavel-calendar.png' });

      await cell.click();
      assert.equal(await amount.inputValue(), '1234.56');
      await page.screenshot({ path: '/tmp/sarnavel-calendar-editor.png' });
      await page.getByRole('button', { name: 'Clear my edits' }).click();
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('qev-calendar-v1')).books.real), {});
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('affiliate', () => {
  test('the member view shows the hub state as text and cash-out rules', async () => {
    env.site.route('GET', '/hub/affiliate', [
      {
        json: {
          ok: true,
          owner: false,
          link: 'https://po.example/ref',
          minCashout: 1000,
          share: 40,
          member: { poUid: '81234567', status: 'linked', note: '<b>x</b>' },
          totals: { earned: 4250, paid: 1000, requested: 0, available: 3250 },
          ledger: [{ id: 'l1', at: Date.now() - 86_400_000, kind: 'credit', cents: 4250, note: '<img src=x>' }],
          cashouts: [],
        },
      },
    ]);
    const { page, context, errors } = await openPage(env);
    try {
      await deskShown(page);
      await open(page, 'affiliate');
      await page.getByText('Available to cash out').waitFor();
      await page.getByText('$32.50').first().waitFor();
      assert.equal(
        await page
          .getByText('40% is our launch rate: it moves to 50% soon and can grow up to 70%.', { exact: false })
          .count(),
        1,
      );
      assert.equal(await page.getByText('Confirmed', { exact: true }).count(), 1);
      assert.equal(await page.getByText('<img src=x>').count(), 1);
      assert.equal(await page.locator('.affiliate img').count(), 0);
      const request = page.getByRole('button', { name: 'Request cash-out' });
      await page.getByRole('textbox', { name: 'Amount' }).fill('9.99');
      assert.equal(await request.isDisabled(), true);
      await page.getByRole('button', { name: 'Max', exact: true }).click();
      assert.equal(await request.isDisabled(), false);
      await page.getByRole('button', { name: 'USDT (TRC-20)' }).click();
      await page.getByLabel('Wallet address').fill('TAbcd');
      assert.equal(await request.isDisabled(), true);
      await page.screenshot({ path: '/tmp/sarnavel-affiliate.png', fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a hub refusal shows its text over the default member view', async () => {
    env.site.route('GET', '/hub/affiliate', [{ status: 503, json: { ok: false, error: 'affiliate_unavailable' } }]);
    env.site.route('GET', '/api/hub/affiliate', [{ status: 503, json: { ok: false, error: 'affiliate_unavailable' } }]);
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      await open(page, 'affiliate');
      await page.getByText('Affiliate is offline for a moment.').waitFor();
      assert.equal(await page.getByText('The link is being set up.').count(), 1);
      assert.equal(await page.getByText('Cash-outs open once your UID is confirmed.').count(), 1);
    } finally {
      await context.close();
    }
  });
});

describe('vision and warnings decks', () => {
  test('the waitlist goes through the support command; keys in the note stay in the note', async () => {
    const { page, context, errors } = await openPage(env, {
      bridge: { answers: { send_support_message: { ok: null } } },
    });
    try {
      await deskShown(page);
      await open(page, 'vision');
      await page.getByRole('heading', { name: /Built for traders who want/ }).waitFor();
      assert.equal(await page.locator('.deck__counter').textContent(), '01 / 07');
      await page.screenshot({ path: '/tmp/sarnavel-vision.png' });
      await page.getByRole('navigation', { name: 'Slides' }).getByRole('button', { name: 'Join' }).click();
      await page.waitForFunction(() => document.querySelector('.deck__counter')?.textContent === '07 / 07');
      assert.equal(await page.locator('[data-section="vision"] button[aria-label="Next"]').count(), 0);

      await page.getByRole('button', { name: 'Other binary platforms' }).click();
      await page.getByRole('button', { name: 'Count me in' }).click();
      await page.getByText('Pick at least one so we know what to tell you about.').waitFor();
      assert.deepEqual(await calls(page, 'send_support_message'), []);

      await page.getByRole('button', { name: 'Real markets' }).click();
      const note = page.getByRole('textbox', { name: 'Note' });
      await note.focus();
      await page.keyboard.type('bin ance');
      assert.equal(await note.inputValue(), 'bin ance');
      assert.equal(await page.locator('.deck__counter').textContent(), '07 / 07');
      await page.getByRole('button', { name: 'Count me in' }).click();
      await page.getByText('You are on the list. We will write when your chapter opens.').waitFor();
      const [sent] = await calls(page, 'send_support_message');
      assert.equal(sent.args.kind, 'beta');
      assert.match(sent.args.message, /^\[VISION WAITLIST\]\nTracks: real-markets\nNote: bin ance\n/);
      assert.equal(await note.inputValue(), '');
      await page.screenshot({ path: '/tmp/sarnavel-vision-join.png' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the warnings deck moves with the arrow keys and has no next button on its last slide', async () => {
    const { page, context, errors } = await openPage(env);
    try {
      await deskShown(page);
      await open(page, 'warnings');
      await page.getByText('4 traps we see every week', { exact: false }).waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-warnings.png' });
      await page.locator('[data-section="warnings"] .deck__scroller').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('ArrowDown');
      await page.waitForFunction(() => document.querySelector('.deck__counter')?.textContent === '02 / 06');
      await page.getByText('02 · Crypto mining').waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-warnings-2.png' });
      await page.getByRole('navigation', { name: 'Slides' }).getByRole('button', { name: 'Remember' }).click();
      await page.waitForFunction(() => document.querySelector('.deck__counter')?.textContent === '06 / 06');
      assert.equal(await page.locator('[data-section="warnings"] button[aria-label="Next"]').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('learn', () => {
  test('setups and candle lessons open, chart and replay draw', async () => {
    const { page, context, errors } = await openPage(env, { viewport: { width: 1280, height: 900 } });
    try {
      await deskShown(page);
      await open(page, 'strategies');
      assert.equal(await page.locator('div:not([hidden]) > .learn__grid > .learn-card').count(), 9);
      assert.equal(await page.locator('div:not([hidden]) > .learn__grid .setup-chart').count(), 9);
      await page.screenshot({ path: '/tmp/sarnavel-learn.png' });
      await page.locator('.learn-card', { hasText: 'Level Breakout' }).click();
      await page.getByRole('button', { name: 'Next strategy: Band Snap →' }).click();
      await page.getByRole('heading', { name: 'Band Snap' }).waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-learn-setup.png' });
      await page.getByRole('button', { name: /^Candles/ }).click();
      assert.equal(await page.locator('div:not([hidden]) > .learn__grid > .learn-card').count(), 15);
      await page.locator('.learn-card', { hasText: 'Patterns on OTC: the real numbers' }).click();
      assert.equal(await page.locator('.truth-table tbody tr').count(), 13);
      await page.getByRole('button', { name: 'Next: How a candle works →' }).click();
      assert.equal(await page.getByRole('button', { name: 'When it worked' }).count(), 0);
      await page.getByRole('button', { name: 'Next: Hammer →' }).click();
      await page.getByText('On real OTC').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('.lesson-replay g').length > 5);
      await page.screenshot({ path: '/tmp/sarnavel-learn-lesson.png' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
