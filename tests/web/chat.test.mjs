// The Chat section in Chromium against the fake hub: what others wrote shown
// as plain text, a sent message replacing its pending copy, a room that is
// gone sending the view back to World, and images only from our own hosts.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { deskShown, openPage, pageEnv } from './harness.mjs';
import { startHub } from '../fakes/hub.mjs';

let env;
let hub;
const caDir = mkdtempSync(join(tmpdir(), 'sarnavel-chat-ca-'));
before(async () => {
  env = await pageEnv();
  hub = await startHub({ dir: caDir });
});
after(() => {
  hub?.close();
  rmSync(caDir, { recursive: true, force: true });
  return env?.close();
});

const PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

describe('chat section', () => {
  test('reads World, sends without a duplicate, and leaves a room that is gone', async () => {
    hub.post('lobby', { uid: 'other', name: 'Bo', text: '<b>bold?</b> you retard' });
    hub.post('lobby', { uid: 'other', name: 'Bo', text: 'chart', image: 'https://evil.example/x.jpg' });
    hub.post('lobby', { uid: 'other', name: 'Bo', text: 'inline', image: PIXEL });
    const { page, context, errors, blocked, account } = await openPage(env, {
      bridge: { settings: { api: hub.base } },
    });
    try {
      hub.you(account.uid, { name: 'Me' });
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      const feed = page.locator('[data-section="chat"] .chat-feed');
      await feed.getByText('chart').waitFor();
      await page.locator('.chat-state.is-live').waitFor();

      // Markup stays text, the word filter masks for display, the foreign image is left out.
      assert.equal(await feed.locator('.chat-msg__text b').count(), 0);
      assert.equal(await feed.locator('.chat-msg__text').first().textContent(), '<b>bold?</b> you ******');
      const images = await feed.locator('.chat-msg__image img').evaluateAll((els) => els.map((e) => e.src));
      assert.equal(images.length, 1);
      assert.match(images[0], /^blob:/);
      // Three messages of one author in a row: one name.
      assert.equal(await feed.locator('.chat-msg__name').count(), 1);

      const box = page.locator('.chat-composer textarea');
      await box.fill('to the :rocket: and :foo:');
      await box.press('Enter');
      await feed.getByText('to the 🚀 and :foo:').waitFor();
      const sent = hub.requests().filter((r) => r.method === 'POST' && r.path === '/messages');
      assert.equal(sent.length, 1);
      assert.equal(sent[0].body.text, 'to the 🚀 and :foo:');
      assert.equal(sent[0].body.room, 'lobby');
      // Two more polls: still one copy, no longer pending.
      await page.waitForTimeout(4_500);
      assert.equal(await feed.getByText('to the 🚀 and :foo:').count(), 1);
      assert.equal(await feed.getByText('Sending…').count(), 0);
      await page.screenshot({ path: '/tmp/sarnavel-chat.png' });

      // A group that the host deleted: back to World with the reason.
      hub.room({ id: 'g1', name: 'Night traders', kind: 'group', memberCount: 3, invite: 'NIGHT1' });
      await page.locator('.chat-room[data-room="g1"]').waitFor({ timeout: 30_000 });
      hub.fail('GET', '/sync', { status: 410, error: 'room_gone' }, { room: 'g1' });
      await page.locator('.chat-room[data-room="g1"]').click();
      await page.getByText('This chat was deleted by the host.').waitFor();
      assert.equal(await page.locator('.chat-head__title').textContent(), 'World');
      assert.equal(await page.locator('[data-section="chat"] .chat').getAttribute('data-chat-room'), 'lobby');
      await feed.getByText('chart').waitFor();

      assert.deepEqual(errors, []);
      // The foreign image was never even fetched.
      assert.deepEqual(
        blocked.filter((u) => u.includes('evil.example')),
        [],
      );
    } finally {
      await context.close();
    }
  });

  test('a send that fails after the user left its room is settled there, and the feed then scrolls freely', async () => {
    hub.room({ id: 'g-slow', name: 'Slow desk', kind: 'group', memberCount: 2, invite: 'SLOW1' });
    for (let i = 1; i <= 40; i++) hub.post('g-slow', { uid: 'other', name: 'Bo', text: `tape line ${i}` });
    const { page, context, errors, account } = await openPage(env, { bridge: { settings: { api: hub.base } } });
    try {
      hub.you(account.uid, { name: 'Me' });
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      await page.locator('.chat-state.is-live').waitFor();
      const feed = page.locator('[data-section="chat"] .chat-feed');
      const shownRoom = () => page.locator('[data-section="chat"] .chat').getAttribute('data-chat-room');
      await page.locator('.chat-room[data-room="g-slow"]').click({ timeout: 30_000 });
      await feed.getByText('tape line 40').waitFor();

      // The hub answers this send with a refusal only after the user has gone to World.
      hub.fail('POST', '/messages', { status: 429, error: 'slow_down' }, { room: 'g-slow', delayMs: 1_500 });
      await page.locator('.chat-composer textarea').fill('lost on the way');
      await page.locator('.chat-composer textarea').press('Enter');
      await feed.getByText('Sending…').waitFor();
      await page.locator('.chat-room[data-room="lobby"]').click();
      assert.equal(await shownRoom(), 'lobby');
      await page.waitForTimeout(2_500);
      // The refusal is about the other room: World does not show it.
      assert.equal(await page.getByText('Wait a second, then send again.').count(), 0);

      await page.locator('.chat-room[data-room="g-slow"]').click();
      const lost = feed.locator('.chat-msg', { hasText: 'lost on the way' });
      await lost.getByText('Failed to send').waitFor();
      assert.equal(await feed.getByText('Sending…').count(), 0);
      await page.screenshot({ path: '/tmp/sarnavel-chat-failed-send.png' });

      // Scrolled up, the feed stays where the user put it when others write.
      await feed.hover();
      await page.mouse.wheel(0, -2_000);
      const gap = () => feed.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      await page.waitForFunction(
        (el) => el.scrollHeight - el.scrollTop - el.clientHeight > 300,
        await feed.elementHandle(),
      );
      hub.post('g-slow', { uid: 'other', name: 'Bo', text: 'after the failure' });
      // Only the one message written since counts as new.
      await page.locator('.chat-feed__down', { hasText: /^1 new message$/ }).waitFor({ timeout: 10_000 });
      await feed.getByText('after the failure').waitFor({ state: 'attached' });
      assert.ok((await gap()) > 300, 'the feed was pulled back to the bottom');
      await page.screenshot({ path: '/tmp/sarnavel-chat-scrolled-up.png' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the creator may delete others’ messages; the menu closes on a scroll but not on new messages', async () => {
    const { page, context, errors, account } = await openPage(env, { bridge: { settings: { api: hub.base } } });
    try {
      hub.you(account.uid, { name: 'Me' });
      hub.room({
        id: 'g-own',
        name: 'Own desk',
        kind: 'group',
        memberCount: 2,
        invite: 'OWN1',
        createdBy: account.uid,
        members: [
          { uid: account.uid, name: 'Me', online: true },
          { uid: 'other', name: 'Bo', online: true },
        ],
      });
      for (let i = 1; i <= 30; i++) hub.post('g-own', { uid: 'other', name: 'Bo', text: `own line ${i}` });
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      await page.locator('.chat-state.is-live').waitFor();
      const feed = page.locator('[data-section="chat"] .chat-feed');
      await page.locator('.chat-room[data-room="g-own"]').click({ timeout: 30_000 });
      await feed.getByText('own line 30').waitFor();

      const menu = page.locator('.chat-menu');
      await feed.getByText('own line 30').click({ button: 'right' });
      await menu.getByRole('menuitem', { name: 'Delete' }).waitFor();
      await page.screenshot({ path: '/tmp/sarnavel-chat-menu.png' });
      // Others writing keep the feed at the bottom, and the menu open.
      hub.post('g-own', { uid: 'other', name: 'Bo', text: 'own line 31' });
      await feed.getByText('own line 31').waitFor();
      await page.waitForTimeout(300);
      assert.equal(await menu.count(), 1);
      // A scroll by the scroll bar or the keys closes it.
      await feed.evaluate((el) => (el.scrollTop -= 400));
      await menu.waitFor({ state: 'detached', timeout: 2_000 });

      // Brought into view first and left to settle: a scroll the click itself
      // made would reach the feed after the menu opened, and close it.
      const line20 = feed.getByText('own line 20');
      await line20.scrollIntoViewIfNeeded();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await line20.click({ button: 'right' });
      await menu.getByRole('menuitem', { name: 'Delete' }).click();
      await menu.getByRole('button', { name: 'Delete' }).click();
      await feed.getByText('own line 20', { exact: true }).waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('World lights its dot while the user sits in a group, and the chat profile waits for the profile', async () => {
    const uid = `chat${Date.now()}`;
    const account = env.cloud.account(`${uid}@example.test`, uid);
    env.cloud.setDoc(`users/${uid}`, { email: account.email, username: 'Desk_Name' });
    hub.you(uid, { name: 'Desk_Name' });
    const from = hub.requests().length;
    const { page, context, errors } = await openPage(env, {
      bridge: {
        settings: { api: hub.base },
        answers: { auth_otp: { ok: { ok: true, customToken: account.customToken } } },
      },
    });
    try {
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      await page.locator('.chat-state.is-live').waitFor();
      await page.getByRole('button', { name: 'New group' }).click();
      await page.getByPlaceholder('e.g. Night traders').fill('Quiet corner');
      await page.getByRole('button', { name: 'Create' }).click();
      await page.getByText('Private chat created.').waitFor();
      const dot = page.locator('.chat-room[data-room="lobby"] .chat-room__dot');
      assert.equal(await dot.count(), 0);
      hub.post('lobby', { uid: 'other', name: 'Bo', text: 'news in World' });
      await dot.waitFor({ timeout: 10_000 });
      await page.locator('.chat-room[data-room="lobby"]').click();
      await page.locator('[data-section="chat"] .chat-feed').getByText('news in World').waitFor();
      await page.locator('.chat-room').filter({ hasText: 'Quiet corner' }).click();
      await page.waitForTimeout(2_500);
      assert.equal(await dot.count(), 0);

      const pushed = hub
        .requests()
        .slice(from)
        .filter((r) => r.method === 'POST' && r.path === '/profile')
        .map((r) => r.body.name);
      assert.ok(pushed.length > 0);
      assert.deepEqual([...new Set(pushed)], ['Desk_Name'], 'the e-mail’s name went out before the profile');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a new group opens with its invite, and the user’s own card offers no message to oneself', async () => {
    const { page, context, errors, account } = await openPage(env, { bridge: { settings: { api: hub.base } } });
    try {
      hub.you(account.uid, { name: 'Me' });
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      await page.locator('.chat-state.is-live').waitFor();
      await page.getByRole('button', { name: 'New group' }).click();
      await page.getByPlaceholder('e.g. Night traders').fill('Desk crew');
      await page.getByRole('button', { name: 'Create' }).click();
      await page.getByText('Private chat created.').waitFor();
      assert.equal(await page.locator('.chat-head__title').textContent(), 'Desk crew');
      await page.locator('.chat-nav__invite code').waitFor();
      await page.getByText('No messages yet. Invite someone, or start the conversation.').waitFor();
      // The member list shows the user first; the user's own card offers no message to oneself.
      await page.screenshot({ path: '/tmp/sarnavel-chat-group.png' });
      await page.locator('.chat-person').first().click();
      const card = page.locator('.chat-card');
      await card.getByText('No Marks on display yet.').waitFor();
      assert.equal(await card.getByRole('button', { name: 'Message' }).count(), 0);
      await page.keyboard.press('Escape');
      assert.equal(await card.count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('names and Marks come from the public cards, live, and a card opens a direct chat', async () => {
    env.cloud.setDoc('publicCards/carded', {
      username: 'Bo Card',
      avatarUrl: null,
      marksOwned: ['crest-badge', 'night-owl', 'signal-chime', 'not-a-mark'],
      updatedAt: 1,
    });
    hub.post('lobby', { uid: 'carded', name: 'old name', text: 'cards are live' });
    const { page, context, errors, account } = await openPage(env, { bridge: { settings: { api: hub.base } } });
    try {
      hub.you(account.uid, { name: 'Me' });
      await deskShown(page);
      await page.locator('[data-guide="nav-chat"]').click();
      const feed = page.locator('[data-section="chat"] .chat-feed');
      const row = feed.locator('.chat-msg', { hasText: 'cards are live' });
      await row.locator('.chat-msg__name', { hasText: 'Bo Card' }).waitFor();

      // The user's own card is published once the profile has loaded.
      let own = null;
      for (let i = 0; i < 50 && !own; i++) {
        own = env.cloud.getDoc(`publicCards/${account.uid}`);
        if (!own) await page.waitForTimeout(100);
      }
      assert.equal(typeof own?.username, 'string');
      assert.ok(own.username.length > 0 && own.username.length <= 32);
      assert.deepEqual(own.marksOwned, []);
      assert.equal(own.avatarUrl, null);
      assert.equal(typeof own.updatedAt, 'number');

      await row.locator('.chat-msg__name').click();
      const card = page.locator('.chat-card');
      await card.waitFor();
      assert.equal(await card.locator('.chat-card__name strong').textContent(), 'Bo Card');
      assert.equal(
        await card.locator('.chat-card__crest').getAttribute('title'),
        'Crest badge: earned in the Sarnavel',
      );
      assert.deepEqual(await card.locator('.chat-card__marks li').allTextContents(), [
        '🦉 Night Owl',
        '◆ Signal chime',
      ]);
      await page.screenshot({ path: '/tmp/sarnavel-chat-card.png' });

      // A changed card shows at once, without another sync.
      env.cloud.setDoc('publicCards/carded', { username: 'Bo Prime', avatarUrl: null, marksOwned: [], updatedAt: 2 });
      await card.getByText('No Marks on display yet.').waitFor();
      await row.locator('.chat-msg__name', { hasText: 'Bo Prime' }).waitFor();

      await card.getByRole('button', { name: 'Message' }).click();
      await page.getByText('Direct chat with Bo Prime.').waitFor();
      assert.equal(await page.locator('[data-section="chat"] .chat').getAttribute('data-chat-room'), 'dm-carded');
      const dm = hub.requests().find((r) => r.method === 'POST' && r.path === '/dm');
      assert.equal(dm.body.targetUid, 'carded');
      assert.equal(await card.count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
