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
