// Chat in the real app: the dock opens the section, which syncs World from
// the hub routes of the fake maker's site and sends a message through them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { startSession, stopAll } from './harness.mjs';

const bo = { id: 1, uid: 'other', name: 'Bo', text: 'gm traders', createdAt: Date.now() - 60_000 };
const syncReply = (you, messages) => ({
  json: { ok: true, you: { uid: you, name: 'Me' }, rooms: [], roomsLite: [], messages, now: Date.now() },
});

describe('chat in the app', () => {
  let app;
  let site;
  before(async () => {
    app = await startSession();
    site = app.peers.fakeSite;
    site.route('GET', '/hub/sync', [syncReply(app.account.uid, [bo])]);
  });
  after(async () => {
    await app?.close();
    stopAll();
  });

  test('the dock opens Chat, World shows what others wrote, and a sent message comes back once', async () => {
    await app.exec('document.querySelector(\'[data-guide="nav-chat"]\').click(); return true');
    await app.waitFor('return !!document.querySelector(".chat-state.is-live")', { timeoutMs: 20000 });
    await app.waitFor(
      'return [...document.querySelectorAll(".chat-msg__text")].some((e) => e.textContent === "gm traders")',
    );
    const mine = { id: 2, uid: app.account.uid, name: 'Me', text: 'hello 🔥', createdAt: Date.now() };
    site.route('POST', '/hub/messages', [{ json: { ok: true, message: mine } }]);
    site.route('GET', '/hub/sync', [syncReply(app.account.uid, [bo, mine])]);
    await app.exec(
      'const el = document.querySelector(".chat-composer textarea");' +
        "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, arguments[0]);" +
        "el.dispatchEvent(new Event('input', { bubbles: true })); return true;",
      ['hello :fire:'],
    );
    await app.exec('document.querySelector(".chat-composer__send").click(); return true');
    await app.waitFor(
      'return [...document.querySelectorAll(".chat-msg__text")].filter((e) => e.textContent === "hello 🔥").length === 1' +
        ' && !document.querySelector(".chat-msg__hint")',
      { timeoutMs: 15000 },
    );
    const sent = site.requests().filter((r) => r.method === 'POST' && r.path === '/hub/messages');
    assert.equal(sent.length, 1);
    assert.equal(JSON.parse(sent[0].body).text, 'hello 🔥');
    const shown = await app.exec(
      'return { error: document.body.innerText.includes("Something went wrong"), room: document.querySelector("[data-chat-room]")?.dataset.chatRoom }',
    );
    assert.deepEqual(shown, { error: false, room: 'lobby' });
    const shot = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync('/tmp/sarnavel-chat-app.png', Buffer.from(shot, 'base64'));
  });
});
