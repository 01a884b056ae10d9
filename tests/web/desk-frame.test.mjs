import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { allCalls, calls, cspViolations, deskShown, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

describe('desk frame with the shell stand-ins', () => {
  test('renders the frameless frame under the content policy, without the font service', async () => {
    const { page, context, blocked, errors, account } = await openPage(env);
    try {
      await deskShown(page);
      const bar = page.locator('header.chrome');
      await bar.waitFor();
      assert.equal(await bar.getAttribute('data-drag-region'), '');
      for (const name of ['Minimize', 'Maximize', 'Close']) {
        assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
      }
      assert.equal(await page.locator('.chrome__section').textContent(), '/ Home');
      assert.equal(await page.locator('.profile-btn__name').textContent(), account.email.split('@')[0]);

      const dock = page.getByRole('navigation', { name: 'Sections' });
      const tips = await dock.locator('button').evaluateAll((els) => els.map((e) => e.dataset.tip));
      assert.deepEqual(tips, [
        'Home',
        'Live desk',
        'Studio',
        'Treasury · Soon',
        'Calendar',
        'Learn',
        'Chat',
        'Affiliate',
        'Warnings',
        'Vision',
      ]);
      assert.equal(await dock.locator('[data-guide="nav-treasury"]').isDisabled(), true);
      assert.equal(await dock.locator('[data-guide="nav-home"]').getAttribute('aria-current'), 'page');
      assert.equal(await page.locator('.auth-desk').getAttribute('data-desk-ready'), '1');

      // Mantine's variables come from a <style> carrying the page's nonce; without it they would be blocked.
      const look = await page.evaluate(() => ({
        mantine: getComputedStyle(document.documentElement).getPropertyValue('--mantine-color-body').trim(),
        frame: getComputedStyle(document.querySelector('header.chrome')).backgroundColor,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
        brand: getComputedStyle(document.documentElement).getPropertyValue('--mantine-color-brand-6').trim(),
        theme: document.documentElement.dataset.theme,
      }));
      assert.notEqual(look.mantine, '');
      assert.equal(look.frame, 'rgb(11, 12, 16)');
      assert.equal(look.accent, '#ececef');
      assert.equal(look.brand, '#ececef');
      assert.equal(look.theme, 'dark');

      assert.ok(
        blocked.some((u) => u.startsWith('https://fonts.googleapis.com/css2?')),
        'font sheet requested',
      );
      assert.deepEqual(await cspViolations(page), []);
      assert.deepEqual(errors, []);
      await page.screenshot({ path: '/tmp/sarnavel-desk.png' });
    } finally {
      await context.close();
    }
  });

  test('cleans up toasts once, 400 ms after the desk mounts, warms the live desk and preloads sections', async () => {
    const { page, context } = await openPage(env);
    try {
      const upFront = await page.evaluate(
        () => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js')).length,
      );
      await page.locator('.section-keep__pane[data-section="bots"]').waitFor({ state: 'attached' });
      await page.waitForTimeout(600);
      const cleanups = await calls(page, 'dismiss_all_signal_toasts');
      assert.equal(cleanups.length, 1);
      // The veil's one warm-up at mount: no account, no currency (the core picks the vault's).
      assert.deepEqual(
        (await calls(page, 'po_warm')).map((c) => c.args),
        [{ account: null, currency: null }],
      );
      const panes = await page
        .locator('.section-keep__pane')
        .evaluateAll((els) =>
          els.map((e) => [e.dataset.section, e.classList.contains('is-on'), e.getAttribute('aria-hidden')]),
        );
      assert.deepEqual(panes, [
        ['home', true, null],
        ['bots', false, 'true'],
      ]);
      // 1.5 s after the router mounts the lazy section chunks are requested, without opening any section.
      await page.waitForFunction(
        (n) => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.js')).length > n,
        upFront,
        { timeout: 5000 },
      );
    } finally {
      await context.close();
    }
  });

  test('window buttons and drag regions reach the window commands', async () => {
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      await page.getByRole('button', { name: 'Minimize', exact: true }).click();
      await page.getByRole('button', { name: 'Maximize', exact: true }).click();
      await page.locator('.chrome__center').click();
      await page.locator('.chrome__center').dblclick();
      // The island driver's window queries run on their own timers; only actions count here.
      const windowCalls = (await allCalls(page)).filter(
        (c) => c.startsWith('plugin:window|') && !/\|(is_|outer_|get_all)/.test(c),
      );
      assert.deepEqual(windowCalls, [
        'plugin:window|minimize',
        'plugin:window|toggle_maximize',
        'plugin:window|start_dragging',
        'plugin:window|start_dragging',
        'plugin:window|toggle_maximize',
      ]);
      assert.deepEqual((await calls(page, 'plugin:window|minimize'))[0].args, { label: 'main' });
      // Closing never closes: it asks first.
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      await page.getByRole('dialog', { name: 'Leaving?' }).waitFor();
      assert.deepEqual(await calls(page, 'plugin:window|close'), []);
    } finally {
      await context.close();
    }
  });

  test('sticky sections keep their pane, others are mounted afresh', async () => {
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      // A section switch renders after the click's own task: wait for the title it asks for.
      const title = () => page.locator('.chrome__section').textContent();
      const shows = (text) =>
        page.waitForFunction((t) => document.querySelector('.chrome__section')?.textContent === t, text);
      const nav = (id) => page.locator(`[data-guide="nav-${id}"]`).click();
      const mark = (id) =>
        page.evaluate((s) => (document.querySelector(`[data-section="${s}"] > *`).dataset.seen = '1'), id);
      const marked = (id) =>
        page.evaluate((s) => document.querySelector(`[data-section="${s}"] > *`)?.dataset.seen ?? null, id);

      await nav('calendar');
      await page.locator('[data-section="calendar"] [data-community="calendar"]').waitFor();
      assert.equal(await title(), '/ Trading calendar');
      await mark('calendar');
      await nav('chat');
      await page.locator('[data-section="chat"] .chat').waitFor();
      await mark('chat');
      assert.equal(await page.locator('[data-section="calendar"]').count(), 0);
      await nav('home');
      await shows('/ Home');
      await nav('calendar');
      await page.locator('[data-section="calendar"] [data-community="calendar"]').waitFor();
      assert.equal(await marked('calendar'), null);
      await nav('chat');
      await shows('/ Chat');
      assert.equal(await marked('chat'), '1');
      // Treasury cannot be pressed: after the click and two frames the desk still shows Chat.
      await page.locator('[data-guide="nav-treasury"]').click({ force: true });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await title(), '/ Chat');
      assert.equal(await page.locator('[data-guide="nav-chat"]').getAttribute('aria-current'), 'page');
    } finally {
      await context.close();
    }
  });

  test('one tooltip for the page: delayed first, at once when moving on', async () => {
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      const tip = page.locator('.qev-tip.is-on');
      await page.locator('[data-guide="nav-home"]').hover();
      await tip.waitFor();
      assert.equal(await tip.textContent(), 'Home');
      // Timed inside the page: from the pointer reaching the next button to its tip showing.
      await page.evaluate(() => {
        const next = document.querySelector('[data-guide="nav-bots"]');
        next.addEventListener('pointerover', () => (window.__overAt = performance.now()), true);
        new MutationObserver(() => {
          const t = document.querySelector('.qev-tip');
          if (t.classList.contains('is-on') && t.textContent === 'Live desk') window.__onAt ??= performance.now();
        }).observe(document.querySelector('.qev-tip'), { attributes: true, childList: true });
      });
      await page.locator('[data-guide="nav-bots"]').hover();
      await page.waitForFunction(() => window.__onAt !== undefined);
      const waited = await page.evaluate(() => window.__onAt - window.__overAt);
      assert.ok(waited < 380, `second tip shown without the delay (${waited} ms)`);
      // title attributes move to data-tip so the engine's own tooltip never shows
      const minimize = page.getByRole('button', { name: 'Minimize', exact: true });
      await minimize.hover();
      await page.waitForFunction(() => document.querySelector('.qev-tip.is-on')?.textContent === 'Minimize');
      assert.deepEqual(await minimize.evaluate((b) => [b.getAttribute('title'), b.dataset.tip]), [null, 'Minimize']);
    } finally {
      await context.close();
    }
  });

  test('text selection, copy and the context menu only work in fields and marked text', async () => {
    const { page, context } = await openPage(env);
    try {
      await deskShown(page);
      const prevented = await page.evaluate(() => {
        const make = (html) => {
          const holder = document.createElement('div');
          holder.innerHTML = html;
          document.body.appendChild(holder);
          return holder.firstElementChild;
        };
        const input = make('<input value="x">');
        const button = make('<button>b</button>');
        const chat = make('<p class="chat-msg__text"><b>hello</b></p>');
        const marked = make('<span data-selectable>id</span>');
        const fire = (el, type) => !el.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
        return {
          menu: [input, button, chat.firstChild].map((el) => fire(el, 'contextmenu')),
          select: [input, button, chat.firstChild.firstChild, marked.firstChild].map((el) => fire(el, 'selectstart')),
          release: document.documentElement.classList.contains('qev-release'),
        };
      });
      assert.deepEqual(prevented, {
        menu: [false, true, true],
        select: [false, true, false, false],
        release: true,
      });
    } finally {
      await context.close();
    }
  });

  test('a photo skin applies its accent, background and pictures', async () => {
    const { page, context, errors } = await openPage(env, {
      storage: { 'qev-skin-v1': JSON.stringify({ id: 'panther', accentFrom: 'skin' }) },
    });
    try {
      await deskShown(page);
      const root = await page.evaluate(() => {
        const s = getComputedStyle(document.documentElement);
        const el = document.documentElement;
        return {
          skin: el.dataset.skin,
          scene: el.dataset.scene,
          night: el.hasAttribute('data-scene-night'),
          accent: s.getPropertyValue('--accent').trim(),
          bg: s.getPropertyValue('--c-bg').trim(),
          hero: s.getPropertyValue('--scene-hero').trim(),
        };
      });
      assert.deepEqual(
        { ...root, hero: root.hero.startsWith('url("/assets/') },
        { skin: 'panther', scene: 'photo', night: true, accent: '#d4af6a', bg: '#050505', hero: true },
      );
      await page.locator('.profile-btn').click();
      await page.getByRole('radiogroup', { name: 'Theme', exact: true }).waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-look.png' });
      await page.getByRole('radio', { name: /Default/ }).click();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.scene ?? null), null);
      assert.deepEqual(await cspViolations(page), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
