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

describe('calendar cover', () => {
  test('the cover art redraws only when its picture moves, and not at all once the section is hidden', async () => {
    const { page, context, errors } = await openPage(env);
    try {
      // Frames drawn into the cover's canvas, counted by their clearing.
      await page.evaluate(() => {
        window.__coverFrames = 0;
        const clear = CanvasRenderingContext2D.prototype.clearRect;
        CanvasRenderingContext2D.prototype.clearRect = function (...a) {
          if (this.canvas.classList.contains('cal-cover__art')) window.__coverFrames++;
          return clear.apply(this, a);
        };
      });
      await deskShown(page);
      await open(page, 'calendar');
      const art = page.locator('canvas.cal-cover__art');
      await art.waitFor();
      const frames = () => page.evaluate(() => window.__coverFrames);
      const drawn = async (ms) => {
        const from = await frames();
        await page.waitForTimeout(ms);
        return (await frames()) - from;
      };
      // The candles step twice a second; a frame every 60 ms would be 33 in 2 s.
      const moving = await drawn(2000);
      assert.ok(moving >= 2 && moving <= 6, `${moving} frames in 2 s`);
      assert.ok(
        await art.evaluate((c) =>
          c
            .getContext('2d')
            .getImageData(0, 0, c.width, c.height)
            .data.some((v) => v > 0),
        ),
      );
      await page.locator('[data-guide="nav-home"]').click();
      await page.locator('[data-section="calendar"]').waitFor({ state: 'hidden' });
      await page.waitForTimeout(200);
      assert.equal(await drawn(1500), 0);
      await open(page, 'calendar');
      assert.ok((await drawn(1500)) >= 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('an uploaded photo is stored as a scaled JPEG; unreadable and unsavable photos say so', async () => {
    const { page, context, errors } = await openPage(env);
    try {
      await deskShown(page);
      await open(page, 'calendar');
      await page.getByRole('button', { name: 'Edit cover' }).click();
      const cover = page.getByRole('region', { name: 'Cover' });
      assert.equal(await cover.getByText('Photo position').count(), 0);
      const wide = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 2400;
        c.height = 600;
        const g = c.getContext('2d');
        const grad = g.createLinearGradient(0, 0, 2400, 0);
        grad.addColorStop(0, '#1d3557');
        grad.addColorStop(1, '#e76f51');
        g.fillStyle = grad;
        g.fillRect(0, 0, 2400, 600);
        return c.toDataURL('image/png').split(',')[1];
      });
      const file = cover.locator('input[type="file"]');
      await file.setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(wide, 'base64') });
      const photo = cover.locator('img.cal-cover__photo');
      await photo.waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qev-cal-cover-v1')));
      assert.match(stored.img, /^data:image\/jpeg;base64,/);
      assert.equal(stored.y, 50);
      assert.equal(await photo.getAttribute('src'), stored.img);
      assert.deepEqual(
        await photo.evaluate((img) => (img.complete ? [img.naturalWidth, img.naturalHeight] : null)),
        [1800, 450],
      );
      await cover.getByText('Photo position').waitFor();
      await cover.getByPlaceholder('A goal, a rule, a reminder').fill('Two losses and I stop.');
      await cover.locator('.cal-cover__quote', { hasText: 'Two losses and I stop.' }).waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-calendar-cover.png' });

      await file.setInputFiles({ name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
      await cover.getByText('Could not read that image.').waitFor();

      // Local storage refusing the photo: the change is dropped and the stored cover stays.
      await page.evaluate(() => {
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
          if (key === 'qev-cal-cover-v1' && value.length > 2_000) throw new DOMException('full', 'QuotaExceededError');
          return setItem.call(this, key, value);
        };
      });
      await cover.getByRole('button', { name: 'Dots' }).click();
      assert.equal(await photo.count(), 0);
      await file.setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(wide, 'base64') });
      await cover.getByText('That photo is too big to save. Try a smaller one.').waitFor();
      assert.equal(await photo.count(), 0);
      const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('qev-cal-cover-v1')));
      assert.deepEqual(kept, { ...stored, img: 'none', quote: 'Two losses and I stop.' });
      await page.keyboard.press('Escape');
      await cover.getByRole('button', { name: 'Edit cover' }).waitFor();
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
    const { page, context, errors } = await openPage(env, {
      bridge: { answers: { 'plugin:opener|open_url': { error: 'No browser to open the address with' } } },
    });
    try {
      await deskShown(page);
      await open(page, 'affiliate');
      await page.getByText('Available to cash out').waitFor();
      await page.getByText('$32.50').first().waitFor();
      // A referral link that does not open says so under the button that tried.
      const failed = 'Could not open the link. Try again.';
      await page.getByRole('button', { name: 'Open the link' }).click();
      await page.locator('.aff-step .aff-link', { hasText: failed }).waitFor();
      assert.equal(await page.getByText(failed).count(), 1);
      await page.getByRole('button', { name: 'Open Pocket Option' }).click();
      await page.locator('.section-header__actions .aff-link', { hasText: failed }).waitFor();
      assert.deepEqual(
        (await calls(page, 'plugin:opener|open_url')).map((c) => c.args.url),
        ['https://po.example/ref', 'https://po.example/ref'],
      );
      await page.screenshot({ path: '/tmp/sarnavel-affiliate-link-failed.png' });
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

  test('the owner view sums members, settles requests, credits and saves the link and rate', async () => {
    const lastAt = Date.UTC(2026, 11, 14, 9, 30);
    const owner = {
      ok: true,
      members: [
        {
          uid: 'u1',
          poUid: '81234567',
          name: 'Ann',
          email: 'ann@example.test',
          status: 'linked',
          totals: { earned: 5000, paid: 1000, requested: 500, available: 3500 },
        },
        {
          uid: 'u2',
          poUid: '99887766',
          name: '',
          email: 'bo@example.test',
          status: 'pending',
          totals: { earned: 0, paid: 0, requested: 0, available: 0 },
        },
      ],
      config: { link: 'https://po.example/ref' },
      share: 55,
      postbacks: {
        registration: 'https://hub.example/pb/reg',
        ftd: 'https://hub.example/pb/ftd',
        commission: 'https://hub.example/pb/com',
      },
      traders: { regs: 3, ftds: 1, commission: 12345, lastAt },
      cashouts: [
        { id: 'c1', uid: 'u1abcdefgh', name: 'Ann', cents: 2500, method: 'po', address: '81234567' },
        { id: 'c2', uid: 'u2abcdefghij', name: '', cents: 1500, method: 'usdt_trc20', address: 'TXyz123456' },
      ],
    };
    const ok = [{ json: { ok: true } }];
    env.site.route('GET', '/hub/affiliate', [
      { json: { ok: true, owner: true, link: 'https://po.example/ref', share: 55, member: null } },
    ]);
    env.site.route('GET', '/hub/affiliate/owner', [{ json: owner }]);
    env.site.route('POST', '/hub/affiliate/owner/cashout', ok);
    env.site.route('POST', '/hub/affiliate/owner/member', ok);
    env.site.route('POST', '/hub/affiliate/owner/config', ok);
    env.site.route('POST', '/hub/affiliate/owner/credit', [
      { status: 400, json: { ok: false, error: 'bad_amount' } },
      { json: { ok: true } },
    ]);
    const sent = (path) =>
      env.site
        .requests()
        .filter((r) => r.method === 'POST' && r.path === `/hub/affiliate/owner/${path}`)
        .map((r) => JSON.parse(r.body));
    const { page, context, errors } = await openPage(env, { viewport: { width: 1280, height: 900 } });
    try {
      await deskShown(page);
      await open(page, 'affiliate');
      await page.getByRole('button', { name: 'Owner', exact: true }).click();
      const totals = page.locator('.aff-owner .aff-totals');
      await totals.getByText('All members').waitFor();
      assert.deepEqual(await totals.locator('.aff-stat').allInnerTexts(), [
        'Members\n2',
        'Credited\n$50.00',
        'Paid out\n$10.00',
        'Still owed\n$40.00',
      ]);
      await page.getByText('Cash-out requests · 2').waitFor();
      const [first, second] = await page.locator('.aff-request').all();
      assert.equal(await first.locator('b').innerText(), 'Ann · $25.00');
      await first.getByText('Pocket Option account · 81234567').waitFor();
      await first
        .getByText(
          'Pocket Partners → Finance → "Transfer to a trading account" → UID 81234567, $25.00. Then mark paid.',
        )
        .waitFor();
      assert.equal(await second.locator('b').innerText(), 'u2abcdef · $15.00');
      await second.getByText('USDT (TRC-20) · TXyz123456').waitFor();
      await second.getByText('Send it from your wallet, then mark paid.').waitFor();
      await second.getByRole('button', { name: 'Copy address' }).click();
      await second.getByRole('button', { name: 'Copied' }).waitFor();
      const summary = page.locator('.aff-owner summary');
      assert.match(
        await summary.innerText(),
        /^Auto sync with Pocket Partners · 3 sign-ups · 1 first deposits · \$123\.45 commission · last ping .+/,
      );
      await page.screenshot({ path: '/tmp/sarnavel-affiliate-owner.png' });
      await page.locator('.aff-table').scrollIntoViewIfNeeded();
      await page.screenshot({ path: '/tmp/sarnavel-affiliate-owner-members.png' });

      // Mark paid asks first; a cancelled question sends nothing.
      await first.getByRole('button', { name: 'Mark paid' }).click();
      const dialog = page.getByRole('dialog', { name: 'Mark $25.00 to Ann as paid?' });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      assert.deepEqual(sent('cashout'), []);
      await first.getByRole('button', { name: 'Mark paid' }).click();
      await dialog.getByRole('button', { name: 'Mark paid' }).click();
      await second.getByRole('button', { name: 'Decline' }).click();
      for (let i = 0; i < 50 && sent('cashout').length < 2; i++) await page.waitForTimeout(50);
      assert.deepEqual(sent('cashout'), [
        { id: 'c1', action: 'paid', note: '' },
        { id: 'c2', action: 'declined', note: '' },
      ]);

      // Members: search, status, credit (a refusal keeps the fields and shows why).
      const rows = page.locator('.aff-table tbody tr');
      assert.equal(await rows.count(), 2);
      await page.getByPlaceholder('Search UID, name, email').fill('BO@');
      assert.equal(await rows.count(), 1);
      const bo = rows.first();
      assert.equal(await bo.locator('td').first().innerText(), '99887766');
      assert.equal(await bo.getByRole('button', { name: 'Add' }).isDisabled(), true);
      await bo.locator('select').selectOption({ label: 'Confirmed' });
      for (let i = 0; i < 50 && !sent('member').length; i++) await page.waitForTimeout(50);
      assert.deepEqual(sent('member'), [{ uid: 'u2', status: 'linked', note: '' }]);
      await page.getByPlaceholder('Search UID, name, email').fill('');
      const ann = rows.first();
      const paid = ann.getByPlaceholder('PO paid $');
      await paid.fill('1x2.5');
      assert.equal(await paid.inputValue(), '12.5');
      assert.equal(await paid.getAttribute('title'), 'They get $12.50');
      await ann.getByRole('button', { name: 'Add' }).click();
      await page.locator('.aff-owner .cm-error', { hasText: 'Enter an amount.' }).waitFor();
      assert.equal(await paid.inputValue(), '12.5');
      await ann.getByRole('button', { name: 'Add' }).click();
      await page.waitForFunction((el) => el.value === '', await paid.elementHandle());
      assert.deepEqual(sent('credit'), [
        { uid: 'u1', amount: 12.5, note: 'Cashback' },
        { uid: 'u1', amount: 12.5, note: 'Cashback' },
      ]);

      // The link and the rate.
      const saveLink = page.getByRole('button', { name: 'Save link' });
      assert.equal(await saveLink.isDisabled(), true);
      await page.getByPlaceholder('Your Pocket Option referral link (https://…)').fill(' https://po.example/new ');
      await saveLink.click();
      await page.locator('.aff-owner .cm-ok', { hasText: 'Saved' }).waitFor();
      const rate = page.getByRole('textbox', { name: 'PO rate' });
      const saveRate = page.getByRole('button', { name: 'Save PO rate %' });
      assert.equal(await saveRate.isDisabled(), true);
      await rate.fill('101');
      assert.equal(await saveRate.isDisabled(), true);
      await rate.fill('55');
      assert.equal(await saveRate.isDisabled(), true);
      await rate.fill('6a0');
      assert.equal(await rate.inputValue(), '60');
      await saveRate.click();
      for (let i = 0; i < 50 && sent('config').length < 2; i++) await page.waitForTimeout(50);
      assert.deepEqual(sent('config'), [{ link: 'https://po.example/new' }, { share: 60 }]);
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
      // The replays are generated examples: no pair or date of a session that never happened.
      const caption = page.locator('.lesson-replay-wrap figcaption');
      assert.match(await caption.textContent(), /^Example · 1m/);
      assert.equal(await page.getByRole('img', { name: 'Example, 1 minute candles' }).count(), 1);
      await page.screenshot({ path: '/tmp/sarnavel-learn-lesson.png' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
