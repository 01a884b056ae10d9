import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const shots = process.env.SARNAVEL_SHOTS;

// The maker's hub as the fake site answers it for these tests.
function hubRoutes() {
  env.site.route('GET', '/hub/feedback/me', [{ json: { ok: true, prompted: false } }]);
  env.site.route('POST', '/hub/feedback/prompted', [{ json: { ok: true } }]);
  env.site.route('POST', '/hub/feedback', [{ json: { ok: true, id: 'fb-1' } }]);
  env.site.route('POST', '/hub/feedback/image', [{ json: { ok: true } }]);
  env.site.route('POST', '/hub/app/ping', [{ json: { ok: true } }]);
}

let seen = 0;
beforeEach(() => {
  seen = env.site.requests().length;
  hubRoutes();
});
const hubCalls = (path) =>
  env.site
    .requests()
    .slice(seen)
    .filter((r) => r.path === path)
    .map((r) => (r.body ? JSON.parse(r.body) : null));

// PNG files made by the page's canvas, as a user's screenshots would be.
const pictureFiles = (page, n) =>
  page.evaluate(async (count) => {
    const out = [];
    for (let i = 0; i < count; i++) {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 200;
      const g = c.getContext('2d');
      g.fillStyle = ['#c9a45c', '#2fd18a', '#ff5a5f', '#4b7bec', '#aaa'][i % 5];
      g.fillRect(0, 0, 320, 200);
      g.fillStyle = '#000';
      g.font = '48px sans-serif';
      g.fillText(String(i + 1), 140, 120);
      const url = c.toDataURL('image/png');
      out.push({ name: `shot-${i + 1}.png`, mimeType: 'image/png', base64: url.split(',')[1] });
    }
    return out;
  }, n);

async function openFeedbackTab(page) {
  await deskShown(page);
  await page.locator('.profile-btn').click();
  await page.getByRole('tab', { name: 'Feedback', exact: true }).click();
  return page.locator('.profile-feedback');
}

describe('Feedback', () => {
  test('the Profile wizard walks five steps and sends one POST, then one per screenshot (at most four)', async () => {
    const { page, errors } = await openPage(env);
    try {
      const wizard = await openFeedbackTab(page);
      await wizard.getByText('How many stars would you give us?').waitFor();
      assert.equal(await wizard.getByText('Tap a star · or press 1–5').count(), 1);
      assert.equal(await wizard.getByRole('button', { name: 'Skip' }).count(), 1);
      await wizard.getByRole('button', { name: '4 stars' }).hover();
      await wizard.getByText('Really good').waitFor();
      if (shots) await page.screenshot({ path: `${shots}/feedback-1-stars.png` });
      await page.keyboard.press('4');
      await wizard.getByText('How is it going for you?').waitFor();
      assert.equal(await wizard.getByRole('group', { name: 'Step 2 of 5' }).count(), 1);

      await wizard.getByRole('button', { name: /About even/ }).click();
      await wizard.getByText('What do you use the most?').waitFor();
      await wizard.getByRole('button', { name: 'Chat' }).click();
      await wizard.getByRole('button', { name: 'Signals' }).click();
      await wizard.getByRole('button', { name: 'Next' }).click();

      await wizard.getByText('What would you change?').waitFor();
      await wizard.getByPlaceholder('Tell us in your own words…').fill('Faster signals.');
      await wizard.getByRole('button', { name: '+ More bots' }).click();
      await wizard.getByRole('button', { name: '+ Fewer bugs' }).click();
      await wizard.getByRole('button', { name: '✓ Fewer bugs' }).click();
      assert.equal(await wizard.locator('textarea').inputValue(), 'Faster signals, More bots');
      if (shots) await page.screenshot({ path: `${shots}/feedback-4-change.png` });
      await wizard.getByRole('button', { name: 'Next' }).click();

      await wizard.getByText('Anything else? Show us.').waitFor();
      assert.equal(await wizard.getByText('Only the Sarnavel team reads this.').count(), 1);
      await wizard
        .locator('input[type="file"]')
        .setInputFiles((await pictureFiles(page, 5)).map((f) => ({ ...f, buffer: Buffer.from(f.base64, 'base64') })));
      await wizard.getByText('Up to 4 screenshots, extra ones were skipped.').waitFor();
      assert.equal(await wizard.getByRole('button', { name: 'Remove screenshot' }).count(), 4);
      await wizard.getByRole('button', { name: 'Remove screenshot' }).nth(1).click();
      assert.equal(await wizard.getByRole('button', { name: 'Remove screenshot' }).count(), 3);
      await wizard.getByPlaceholder('Anything else on your mind? (optional)').fill('  Love the island.  ');
      if (shots) await page.screenshot({ path: `${shots}/feedback-5-shots.png` });
      await wizard.getByRole('button', { name: 'Send feedback' }).click();
      await wizard.getByText('Thank you so much for your feedback!!').waitFor();
      if (shots) await page.screenshot({ path: `${shots}/feedback-thanks.png` });

      const [sent, ...more] = hubCalls('/hub/feedback');
      assert.equal(more.length, 0);
      assert.deepEqual(
        { ...sent, name: undefined },
        {
          stars: 4,
          going: 'even',
          uses: ['signals', 'chat'],
          change: 'Faster signals, More bots',
          text: 'Love the island.',
          images: 3,
          source: 'profile',
          name: undefined,
          version: sent.version,
          platform: 'Windows',
        },
      );
      assert.match(sent.name, /^trader\d+$/);
      const images = hubCalls('/hub/feedback/image');
      assert.equal(images.length, 3);
      for (const i of images) {
        assert.equal(i.id, 'fb-1');
        assert.match(i.image, /^data:image\/jpeg;base64,/);
      }
      // Opening the tab marked the user asked, here and on the hub.
      assert.ok(hubCalls('/hub/feedback/prompted').length >= 1);

      // "Write more" starts again from nothing.
      await wizard.getByRole('button', { name: 'Write more' }).click();
      await wizard.getByText('How many stars would you give us?').waitFor();
      await wizard.getByRole('button', { name: 'Go to step 5' }).click();
      await wizard.getByRole('button', { name: 'Send feedback' }).click();
      await wizard.getByRole('alert').getByText('Write a few words or pick an answer first.').waitFor();
      assert.equal(hubCalls('/hub/feedback').length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('pasting three pictures on the first step jumps to the last with three thumbnails; hub errors show their text', async () => {
    env.site.route('POST', '/hub/feedback', [{ status: 429, json: { ok: false, error: 'too_fast' } }]);
    const { page, errors } = await openPage(env);
    try {
      const wizard = await openFeedbackTab(page);
      await wizard.getByText('How many stars would you give us?').waitFor();
      const files = await pictureFiles(page, 3);
      await page.evaluate((list) => {
        const dt = new DataTransfer();
        for (const f of list)
          dt.items.add(
            new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.mimeType }),
          );
        window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true }));
      }, files);
      await wizard.getByText('Anything else? Show us.').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('.fb__shot img').length === 3);
      await wizard.getByRole('button', { name: 'Send feedback' }).click();
      await wizard.getByText('One moment, you just sent one. Try again in a few seconds.').waitFor();
      assert.equal(hubCalls('/hub/feedback')[0].images, 3);
      assert.equal(hubCalls('/hub/feedback/image').length, 0);

      // The Profile section stays mounted while another shows: its wizard then takes no pastes or keys.
      await page.locator('[data-guide="nav-home"]').click();
      await page.locator('[data-section="profile"][inert]').waitFor({ state: 'attached' });
      const taken = await page.evaluate(
        (list) => {
          const dt = new DataTransfer();
          for (const f of list)
            dt.items.add(
              new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.mimeType }),
            );
          const e = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        },
        files.slice(0, 1),
      );
      assert.equal(taken, false);
      await page.waitForTimeout(300);
      assert.equal(await page.locator('.fb__shot img').count(), 3);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test("the Vision section's feedback link opens the Profile feedback tab and sends with source vision", async () => {
    const { page, errors } = await openPage(env);
    try {
      await deskShown(page);
      await page.getByRole('button', { name: /^Vision/ }).click();
      await page.getByRole('button', { name: /More to say\? Write us feedback/ }).click();
      const wizard = page.locator('.profile-feedback');
      await wizard.getByText('How many stars would you give us?').waitFor();
      assert.equal(
        await page.getByRole('tab', { name: 'Feedback', exact: true }).getAttribute('aria-selected'),
        'true',
      );
      await wizard.getByRole('button', { name: '5 stars' }).click();
      await wizard.getByText('How is it going for you?').waitFor();
      await wizard.getByRole('button', { name: 'Go to step 5' }).click();
      await wizard.getByRole('button', { name: 'Send feedback' }).click();
      await wizard.getByText('Thank you so much for your feedback!!').waitFor();
      assert.deepEqual(
        hubCalls('/hub/feedback').map((b) => [b.stars, b.source, b.images]),
        [[5, 'vision', 0]],
      );
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  /**
   * A fresh user on the desk, with the page's clock taken over, until the
   * prompt opens by itself; answers how far the clock was moved on.
   */
  async function promptOpened() {
    // The answer comes late enough for the page's clock to be taken over first.
    // Both of the hub's bases answer, as the real hub's do (a loaded machine can time the first out).
    for (const path of ['/hub/feedback/me', '/api/hub/feedback/me'])
      env.site.route('GET', path, [{ delayMs: 1_500, json: { ok: true, prompted: false } }]);
    const opened = await openPage(env);
    const { page } = opened;
    // The page's clock is taken over before the hub's answer makes the user a candidate.
    const end = Date.now() + 15_000;
    while (!hubCalls('/hub/feedback/me').length && Date.now() < end) await sleep(20);
    const arrived = Date.now();
    await page.clock.install();
    await deskShown(page);
    await sleep(Math.max(0, arrived + 2_500 - Date.now()));
    const prompt = page.getByRole('dialog', { name: 'Share your feedback' });
    const shownBefore = await prompt.count();
    let forwarded = 0;
    while (!(await prompt.count()) && forwarded < 90_000) {
      await page.clock.fastForward(5_000);
      forwarded += 5_000;
      await sleep(50);
    }
    await prompt.getByText('How many stars would you give us?').waitFor();
    return { ...opened, prompt, shownBefore, forwarded };
  }

  test('the prompt opens 40 s after sign-in; Escape marks the user asked and the pointer leads to Profile › Feedback', async () => {
    const { page, errors, account, prompt, shownBefore, forwarded } = await promptOpened();
    try {
      assert.equal(shownBefore, 0);
      assert.ok(forwarded >= 30_000, `opened after ${forwarded} ms`);
      await page.waitForTimeout(400);
      if (shots) await page.screenshot({ path: `${shots}/feedback-prompt.png` });

      await page.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate((k) => localStorage.getItem(k), `qev-feedback-asked:${account.uid}`), '1');
      await page.waitForFunction(() => !!document.querySelector('.fb-pointer'));
      const bubble = page.locator('.fb-pointer');
      await bubble.getByText('You can write feedback later here :)').waitFor();
      assert.equal(await bubble.locator('.fb-pointer__tag').textContent(), 'Profile › Feedback');
      await page.waitForTimeout(300); // it rises into place
      const [b, target] = await Promise.all([bubble.boundingBox(), page.locator('.profile-btn').boundingBox()]);
      assert.ok(b.y >= target.y + target.height, 'below the profile button');
      assert.ok(b.x >= 16 && b.x + b.width <= 1280 - 16 + 0.5, 'inside the window');
      assert.equal(Math.round(b.width), 320);
      if (shots) await page.screenshot({ path: `${shots}/feedback-pointer-later.png` });
      await bubble.getByRole('button', { name: 'Open Feedback' }).click();
      await page.locator('.profile-feedback').getByText('How many stars would you give us?').waitFor();
      assert.ok(hubCalls('/hub/feedback/prompted').length >= 1);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('closing the prompt after sending keeps its "later" pointer: the thank-you pointer does not follow', async () => {
    const { page, errors, prompt } = await promptOpened();
    try {
      await prompt.getByRole('button', { name: '5 stars' }).click();
      await prompt.getByRole('button', { name: 'Go to step 5' }).click();
      await prompt.getByRole('button', { name: 'Send feedback' }).click();
      await prompt.getByText('Thank you so much for your feedback!!').waitFor();
      await page.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      const bubble = page.locator('.fb-pointer');
      await bubble.getByText('You can write feedback later here :)').waitFor();
      await page.clock.fastForward(3_000);
      await sleep(100);
      assert.equal(await bubble.getByText('You can write feedback later here :)').count(), 1);
      assert.equal(await page.locator('.fb-pointer--thanks').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('a user the hub says was already asked is never prompted here', async () => {
    for (const path of ['/hub/feedback/me', '/api/hub/feedback/me'])
      env.site.route('GET', path, [{ json: { ok: true, prompted: true } }]);
    const { page, errors, account } = await openPage(env);
    try {
      await deskShown(page);
      await page.waitForFunction((k) => localStorage.getItem(k) === '1', `qev-feedback-asked:${account.uid}`);
      await page.clock.install();
      await page.clock.fastForward(45_000);
      await page.waitForTimeout(500);
      assert.equal(await page.getByRole('dialog', { name: 'Share your feedback' }).count(), 0);
      assert.equal(hubCalls('/hub/feedback/prompted').length, 0);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });
});

describe('Feedback inbox', () => {
  test("shows the owner's figures, filters, screenshots, read flags, deletion and older entries", async () => {
    const at = Date.UTC(2026, 11, 14, 9, 30);
    const ann = {
      id: 'f1',
      name: 'Ann',
      email: 'ann@example.test',
      rating: 5,
      source: 'popup',
      version: '4.0.65',
      platform: 'Windows',
      at,
      going: 'winning',
      uses: ['signals', 'chat'],
      change: 'More bots',
      text: 'Great <b>app</b>',
      images: ['i1', 'i2'],
      read: false,
    };
    const bob = {
      ...ann,
      id: 'f2',
      name: '',
      email: 'bob@example.test',
      rating: 2,
      source: 'vision',
      text: '',
      change: 'Fewer bugs',
      images: [],
      read: true,
      at: at - 1000,
    };
    const cy = {
      ...ann,
      id: 'f3',
      name: 'Cy',
      email: 'cy@example.test',
      rating: 1,
      images: [],
      read: true,
      at: at - 2000,
    };
    const stats = {
      avg: 3.5,
      rated: 2,
      people: 2,
      week: 2,
      stars: { 5: 1, 2: 1 },
      going: { winning: 1, losing: 1 },
      uses: { signals: 1, chat: 1 },
    };
    env.site.route('GET', '/hub/feedback/owner', [
      { json: { ok: true, entries: [ann, bob], total: 3, unread: 1, more: true, stats } },
      { json: { ok: true, entries: [cy], total: 3, unread: 1, more: false, stats: { ...stats, avg: 1 } } },
    ]);
    const picture = await (async () => {
      const { page } = await openPage(env, { signIn: false });
      const url = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = c.height = 8;
        return c.toDataURL('image/png');
      });
      await page.context().close();
      return url;
    })();
    env.site.route('GET', '/hub/feedback/owner/image', [{ json: { ok: true, image: picture } }, { status: 404 }]);
    env.site.route('POST', '/hub/feedback/owner/read', [
      { json: { ok: true } },
      { status: 400, json: { ok: false, error: 'nope' } },
    ]);
    env.site.route('POST', '/hub/feedback/owner/delete', [{ json: { ok: true } }]);

    const uid = `o${Date.now()}`;
    const account = env.cloud.account('inbox-owner@example.test', uid);
    env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Owner_One', role: 'owner' });
    const { page, errors } = await openPage(env, {
      bridge: { answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } } },
    });
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    try {
      await deskShown(page);
      await page.locator('.profile-btn').click();
      await page.getByRole('tab', { name: 'Feedback inbox' }).click();
      const inbox = page.locator('.fbi');
      await inbox.getByText('Ann', { exact: true }).waitFor();
      const figures = await inbox.locator('.fbi__overview').textContent();
      assert.match(figures, /Average rating3\.5.*2 ratings/);
      assert.match(figures, /Entries3People2This week2Unread1/);
      assert.equal(await inbox.getByText('Great <b>app</b>').count(), 1);
      assert.match(await inbox.locator('.fbi__legend').textContent(), /Winning more 50%.*Losing more 50%/);
      const shotsOf = inbox.locator('.fbi__entry').first().locator('.fbi__shots');
      await shotsOf.locator('img').waitFor();
      await shotsOf.getByText('Could not load').waitFor();
      assert.match(await shotsOf.locator('img').getAttribute('src'), /^data:image\/png;base64,/);
      if (shots) await page.screenshot({ path: `${shots}/feedback-inbox.png`, fullPage: true });

      const names = () => inbox.locator('.fbi__who strong').allTextContents();
      const filter = (name) => inbox.locator('.fbi__filters').getByRole('tab', { name }).click();
      await filter(/^Unread/);
      assert.deepEqual(await names(), ['Ann']);
      await filter('1–2 stars');
      assert.deepEqual(await names(), ['Trader']);
      await filter('With screenshots');
      assert.deepEqual(await names(), ['Ann']);
      await filter('All');

      // Read flags change at once; a failed change is put back.
      await inbox.getByRole('button', { name: 'Mark read' }).click();
      await inbox.locator('.fbi__filters').getByRole('tab', { name: 'Unread 0' }).waitFor();
      assert.equal(await inbox.getByRole('button', { name: 'Mark all read' }).isDisabled(), true);
      await inbox.getByRole('button', { name: 'Mark unread' }).first().click();
      await page.waitForFunction(() => document.querySelectorAll('.fbi__entry.is-unread').length === 0);
      const reads = hubCalls('/hub/feedback/owner/read');
      assert.deepEqual(reads, [
        { id: 'f1', read: true },
        { id: 'f1', read: false },
      ]);

      await inbox.locator('.fbi__entry').nth(1).getByRole('button', { name: 'Delete' }).click();
      await page.waitForFunction(() => document.querySelectorAll('.fbi__entry').length === 1);
      assert.deepEqual(dialogs, ['Delete this feedback from bob@example.test? This cannot be undone.']);
      assert.deepEqual(hubCalls('/hub/feedback/owner/delete'), [{ id: 'f2' }]);
      assert.match(await inbox.locator('.fbi__overview').textContent(), /Entries2/);

      await inbox.getByRole('button', { name: 'Load older' }).click();
      await inbox.getByText('Cy', { exact: true }).waitFor();
      assert.equal(await inbox.getByRole('button', { name: 'Load older' }).count(), 0);
      assert.match(await inbox.locator('.fbi__overview').textContent(), /Average rating3\.5/);
      const paged = env.site
        .requests()
        .slice(seen)
        .filter((r) => r.path === '/hub/feedback/owner');
      assert.deepEqual(
        paged.map((r) => r.query),
        ['', `?before=${at}`],
      );
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('the 60 s reload keeps the older entries that "Load older" added', async () => {
    const at = Date.UTC(2026, 11, 15, 9, 30);
    const entry = (id, name, ago) => ({ id, name, email: `${id}@example.test`, rating: 4, at: at - ago, read: true });
    const stats = { avg: 4, rated: 3, people: 3, week: 3, stars: { 4: 3 }, going: {}, uses: {} };
    env.site.route('GET', '/hub/feedback/owner', [
      { json: { ok: true, entries: [entry('n1', 'Nia', 0), entry('n2', 'Ola', 1000)], total: 3, more: true, stats } },
      { json: { ok: true, entries: [entry('n3', 'Pia', 2000)], total: 3, more: false, stats } },
      {
        json: {
          ok: true,
          entries: [entry('n0', 'Max', -1000), entry('n1', 'Nia', 0), entry('n2', 'Ola', 1000)],
          total: 4,
          more: true,
          stats,
        },
      },
    ]);
    const uid = `o${Date.now()}r`;
    const account = env.cloud.account('inbox-reload@example.test', uid);
    env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Owner_Two', role: 'owner' });
    const { page, errors } = await openPage(env, {
      bridge: { answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } } },
    });
    try {
      await deskShown(page);
      await page.clock.install();
      await page.locator('.profile-btn').click();
      await page.getByRole('tab', { name: 'Feedback inbox' }).click();
      const inbox = page.locator('.fbi');
      const names = () => inbox.locator('.fbi__who strong').allTextContents();
      await inbox.getByText('Ola', { exact: true }).waitFor();
      await inbox.getByRole('button', { name: 'Load older' }).click();
      await inbox.getByText('Pia', { exact: true }).waitFor();
      await page.clock.fastForward(60_000);
      await inbox.getByText('Max', { exact: true }).waitFor();
      assert.deepEqual(await names(), ['Max', 'Nia', 'Ola', 'Pia']);
      assert.equal(await inbox.getByRole('button', { name: 'Load older' }).count(), 0, 'the oldest page was the last');
      assert.match(await inbox.locator('.fbi__overview').textContent(), /Entries4/);
      assert.deepEqual(errors, []);
    } finally {
      await page.context().close();
    }
  });
});
