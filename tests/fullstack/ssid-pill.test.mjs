// The session-id pill in the real app against the fake broker: link, the
// balance the broker reports, and a clear that the balance cache must not undo.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeBroker } from '../fakes/broker/broker.mjs';
import { freshHome, startDisplay, startSession, stopAll } from './harness.mjs';

const SHOTS = process.env.SSID_SHOTS;
const DEMO_SSID = '42["auth",{"session":"a1b2c3d4e5f6a7b8c9d0e1f2","isDemo":1,"uid":1001,"platform":2}]';
const REAL_SSID = '42["auth",{"session":"f0e1d2c3b4a5f6e7d8c9b0a1","isDemo":0,"uid":1001,"platform":2}]';
const CUT_OFF = 'SSID is incomplete (cut off). Copy the FULL 42["auth",{...}] token ending with }] and paste again.';

describe('session-id pill', () => {
  let home;
  let app;
  let broker;
  let scratch;
  const sent = [];

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'sarnavel-ssid-'));
    broker = await startFakeBroker({ dir: join(scratch, 'ca'), servers: 2 });
    broker.lines.on('line', (l) => l.type === 'frame' && l.text && sent.push(l.text));
    await broker.command({ cmd: 'scenario', server: 0, name: 'accept', balance: 1000 });
    await broker.command({ cmd: 'scenario', server: 1, name: 'accept', balance: 250.5 });
    // Every other peer is a closed loopback port: nothing leaves the machine.
    const peers = join(scratch, 'peers.json');
    writeFileSync(
      peers,
      JSON.stringify({
        site: 'https://127.0.0.1:9',
        api: 'https://127.0.0.1:9',
        updates: 'https://127.0.0.1:9',
        brokerDemo: [`wss://127.0.0.1:${broker.ports[0]}`],
        brokerReal: [`wss://127.0.0.1:${broker.ports[1]}`],
        caFile: broker.caFile,
      }),
    );
    await startDisplay();
    home = freshHome();
    app = await startSession({ env: { ...home.env, SARNAVEL_TEST_PEERS: peers, LANG: 'en_US.UTF-8' } });
  });
  after(async () => {
    await app?.close();
    stopAll();
    await broker?.close();
    home?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const shot = async (name) => {
    if (!SHOTS) return;
    await new Promise((r) => setTimeout(r, 400));
    const png = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'));
  };
  const click = (selector) =>
    app.exec('const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true', [
      selector,
    ]);
  const clickText = (selector, text) =>
    app.exec(
      'const e = [...document.querySelectorAll(arguments[0])].find((b) => b.textContent.trim() === arguments[1]);' +
        'if (!e) return false; e.click(); return true',
      [selector, text],
    );
  const text = (selector) =>
    app.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null', [selector]);
  const waitText = (selector, expected, timeoutMs = 10000) =>
    app.waitFor('const e = document.querySelector(arguments[0]); return !!e && e.textContent.trim() === arguments[1]', {
      scriptArgs: [selector, expected],
      timeoutMs,
    });
  // Pastes as the browser does: the value changes and an input event follows.
  const paste = (value) =>
    app.exec(
      'const t = document.querySelector(".ssid-input");' +
        'Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(t, arguments[0]);' +
        't.dispatchEvent(new Event("input", { bubbles: true })); return true',
      [value],
    );
  const openDialog = async () => {
    assert.ok(await click('.ssid-pill'));
    await app.waitFor('return !!document.querySelector(".ssid-modal:not(.is-closing) .ssid-form")');
  };
  const closeDialog = async () => {
    assert.ok(await click('.ssid-modal__dismiss'));
    await app.waitFor('return !document.querySelector(".ssid-modal")');
  };
  const slots = () =>
    app.exec(
      'return [...document.querySelectorAll(".ssid-slot")]' +
        '.map((s) => (s.querySelector(".ssid-slot__use") ?? s).innerText.replace(/\\s+/g, " ").trim())',
    );

  test('link with a pasted id, see the broker balance, clear it for good', async () => {
    await app.waitFor(
      'return !!document.querySelector(".auth-desk:not(.is-veiled)") && !!document.querySelector("header.chrome")',
      { timeoutMs: 15000 },
    );
    assert.ok(await click('nav.dock [aria-label="Live desk"]'));
    await waitText('.ssid-pill', 'Connect SSID');

    // First opening: the warning, then the form.
    assert.ok(await click('.ssid-pill'));
    await waitText('.ssid-modal__title', 'Keep your SSID private');
    await shot('ssid-warning');
    assert.ok(await clickText('.ssid-modal button', 'I understand'));
    await waitText('.ssid-modal__title', 'Connect SSID');

    // A cut-off paste keeps the dialog open with the core's text.
    await paste(DEMO_SSID.slice(0, -2));
    assert.ok(await clickText('.ssid-modal button[type="submit"]', 'Save link'));
    await waitText('.ssid-message', CUT_OFF);
    assert.ok(await app.exec('return !!document.querySelector(".ssid-modal .ssid-form")'));
    await shot('ssid-cut-off');

    await paste(`  ${DEMO_SSID}\n`);
    assert.ok(await clickText('.ssid-modal button[type="submit"]', 'Save link'));
    await app.waitFor('return !document.querySelector(".ssid-modal")');
    await waitText('.ssid-pill', 'Demo · $1,000.00', 30000);
    assert.ok(sent.some((f) => f.startsWith('42["auth"') && f.includes('a1b2c3d4e5f6a7b8c9d0e1f2')));
    await shot('ssid-pill-linked');

    // Reopened: straight to the form, the message of the link, the slots.
    await openDialog();
    await waitText('.ssid-message', 'Demo linked for VOREL, TANIS & QOR');
    assert.equal(await app.exec('return document.querySelector(".ssid-input").value'), '');
    const [demoSlot, realSlot] = await slots();
    assert.match(demoSlot, /^Demo (USD )?\$1,000\.00 Saved · hidden$/);
    assert.equal(realSlot, 'Real Not linked');
    await shot('ssid-dialog-linked');

    // Link the real account too; the save makes it the active one.
    assert.ok(await clickText('.ssid-tab', 'Real'));
    await paste(REAL_SSID);
    assert.ok(await clickText('.ssid-modal button[type="submit"]', 'Replace SSID'));
    await app.waitFor('return !document.querySelector(".ssid-modal")');
    await waitText('.ssid-pill', 'Real · $250.50', 30000);

    // Clear demo; within the cache's 45 s a reopen still shows it gone.
    await openDialog();
    await app.waitFor('return document.querySelectorAll(".ssid-slot__use").length === 2');
    assert.ok(await click('.ssid-slot button[aria-label="Clear Demo"]'));
    await waitText('.ssid-message', 'Demo cleared');
    await closeDialog();
    await openDialog();
    await app.waitFor('return !!document.querySelector(".ssid-slot.is-empty")');
    const [clearedSlot, keptSlot] = await slots();
    assert.equal(clearedSlot, 'Demo Not linked');
    assert.match(keptSlot, /^Real (USD )?\$250\.50 Saved · hidden$/);
    assert.equal(await text('.ssid-pill'), 'Real · $250.50');
    await shot('ssid-dialog-cleared');

    // Clearing the last one leaves nothing linked.
    assert.ok(await click('.ssid-slot button[aria-label="Clear Real"]'));
    await waitText('.ssid-pill', 'Connect SSID');
    await closeDialog();
    await openDialog();
    assert.equal(await app.exec('return document.querySelectorAll(".ssid-slot").length'), 0);
    assert.equal(await text('.ssid-modal__title'), 'Connect SSID');
    // Nothing of a session id is ever on the page.
    assert.equal(
      await app.exec(
        'return document.body.innerText.includes("a1b2c3d4") || document.body.innerText.includes("f0e1d2")',
      ),
      false,
    );
  });
});
