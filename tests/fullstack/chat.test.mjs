// Chat in the real app: the dock opens the section, which syncs World from
// the hub routes of the fake maker's site and sends a message through them;
// names and Marks come from the public cards of the fake cloud.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, stopAll } from './harness.mjs';

// Screenshots of the real window are taken only when asked for (a folder in
// CHAT_SHOTS): a WebKit snapshot can stall for minutes on a loaded machine.
const SHOTS = process.env.CHAT_SHOTS;
async function shoot(app, name) {
  if (!SHOTS) return;
  const png = await app.wd('GET', `/session/${app.id}/screenshot`);
  writeFileSync(join(SHOTS, name), Buffer.from(png, 'base64'));
}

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
    app.peers.cloud.setDoc('publicCards/other', {
      username: 'Bo Card',
      avatarUrl: null,
      marksOwned: ['crest-badge', 'night-owl'],
      updatedAt: Date.now(),
    });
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
    await shoot(app, 'sarnavel-chat-app.png');
  });

  test('a name opens the public card with its Marks, and the user has published a card', async () => {
    await app.waitFor(
      'return [...document.querySelectorAll(".chat-msg__name")].some((e) => e.textContent === "Bo Card")',
      { timeoutMs: 20000 },
    );
    // Notices (cashback, what is new) may have come up meanwhile; they are not what this test looks at.
    for (let i = 0; i < 4; i++) {
      const closed = await app.exec(
        'const b = [...document.querySelectorAll("button")].find((e) => e.textContent === "Later" || e.textContent === "Got it");' +
          'b?.click(); return !!b',
      );
      if (!closed) break;
      await new Promise((r) => setTimeout(r, 400));
    }
    await app.exec(
      'const name = [...document.querySelectorAll(".chat-msg__name")].find((e) => e.textContent === "Bo Card");' +
        'name.click(); return true',
    );
    await app.waitFor('return !!document.querySelector(".chat-card")');
    const card = await app.exec(
      'const c = document.querySelector(".chat-card"); return {' +
        ' name: c.querySelector(".chat-card__name strong").textContent,' +
        ' crest: c.querySelector(".chat-card__crest")?.title ?? null,' +
        ' marks: [...c.querySelectorAll(".chat-card__marks li")].map((e) => e.textContent),' +
        ' message: [...c.querySelectorAll("button")].some((b) => b.textContent === "Message") }',
    );
    assert.deepEqual(card, {
      name: 'Bo Card',
      crest: 'Crest badge: earned in the Sarnavel',
      marks: ['🦉 Night Owl'],
      message: true,
    });
    await shoot(app, 'sarnavel-chat-card-app.png');
    const own = app.peers.cloud.getDoc(`publicCards/${app.account.uid}`);
    assert.equal(typeof own?.username, 'string');
    assert.ok(own.username.length > 0);
    assert.deepEqual(own.marksOwned, []);
  });
});
