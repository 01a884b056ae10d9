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

  test('a direct chat with oneself is refused, and a new group opens with its invite', async () => {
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
      // The member list shows the user first; messaging oneself is refused.
      await page.screenshot({ path: '/tmp/sarnavel-chat-group.png' });
      await page.locator('.chat-person').first().click();
      await page.getByText('Pick someone else to message.').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
