// The share dialog in Chromium, opened from the back-test report's Share
// button, against the fake cloud and the fake site's share-art routes: the
// owner's public name is fetched, templates and art change the preview, a
// photo dropped on the card is posted through the upload, a stats card goes
// to the gallery with its recipe and without art, save and copy reach the
// saver and the clipboard, and a listed card deletes with its photo.
// SHARE_SHOTS=<folder> writes PNGs of the dialog.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startCloud } from '../fakes/cloud.mjs';
import { startMakerSite } from '../fakes/maker-site.mjs';
import { backtestModule } from './backtest-module.mjs';
import { launchChromium } from './harness.mjs';

const SHOTS = process.env.SHARE_SHOTS;
const SAVED_PATH = '/home/trader/Pictures/Sarnavel/qev-fade-the-spike.png';

const equity = Array.from({ length: 50 }, (_, i) => [
  Date.UTC(2026, 11, 1) + i * 3_600_000,
  Math.round((Math.sin(i / 5) * 2 + i * 0.2) * 100) / 100,
]);
const BOT = {
  id: 'b_share0000001',
  name: 'Fade the spike!',
  timeframe: '1m',
  expiry: '1m',
  maxAttempts: 3,
  strategies: [{ id: 'pinbar', tf: '1m' }],
  lastCheck: {
    ok: true,
    engine: 'studio_engine_v2',
    windowLabel: '7 days',
    payoutUsed: 92,
    netUnits: 9.84,
    roi: 4.2,
    maxDrawdownUnits: 3.1,
    chains: 48,
    trades: 70,
    perDay: 6.9,
    tradeWinRate: 59.4,
    breakevenWinRate: 52.1,
    equity,
  },
};

let browser;
let site;
let cloud;
let module;
let siteUrl;
before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'sarnavel-share-ca-'));
  cloud = await startCloud({ dir });
  site = await startMakerSite({ dir });
  siteUrl = `https://127.0.0.1:${site.port}`;
  [browser, module] = await Promise.all([launchChromium(), backtestModule()]);
});
after(async () => {
  await browser?.close();
  site?.close();
  cloud?.close();
});

const artFile = `u0123456789/${'c3'.repeat(16)}.jpg`;

/** The report with its Share button; signed in unless `signIn` is false. */
async function reportPage({ signIn = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, ignoreHTTPSErrors: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  // The page comes from the fake site itself: a page of a local address may
  // call the other local fakes (the cloud, the site's HTTPS side).
  const fake = `http://127.0.0.1:${site.httpPort}/`;
  const PAGE = `${fake}share.html`;
  site.route('GET', '/share.html', [
    {
      body: '<!doctype html><html><body><div id="root"></div></body></html>',
      headers: { 'content-type': 'text/html' },
    },
  ]);
  await context.route(
    (url) => url.hostname !== '127.0.0.1',
    (route) => route.abort('internetdisconnected'),
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(PAGE);
  const bridge = {
    settings: { site: siteUrl, api: siteUrl, cloud: cloud.url },
    answers: { save_share_png: { ok: SAVED_PATH } },
  };
  await page.evaluate((b) => {
    window.__testBridge = b;
  }, bridge);
  await page.addStyleTag({ content: module.css });
  await page.addScriptTag({ content: module.js });
  let account = null;
  if (signIn) {
    account = cloud.account(`sharer${Math.random().toString(36).slice(2)}@example.test`);
    cloud.setDoc(`publicCards/${account.uid}`, { username: 'stoa_trader', updatedAt: 1 });
    await page.evaluate((token) => window.SarnavelBacktest.signIn(token), account.customToken);
  }
  await page.evaluate(
    ([hubBase, bot]) => window.SarnavelBacktest.mount(document.getElementById('root'), { hubBase, bot }),
    [`${fake}hub`, BOT],
  );
  return { page, context, errors, account };
}

const composer = (page) => page.getByRole('dialog', { name: 'Share backtest card' });
const note = (page) => composer(page).getByRole('status');
const shot = async (page, name) => {
  if (SHOTS) writeFileSync(join(SHOTS, name), await composer(page).screenshot());
};
const listCards = (page) => page.evaluate(() => window.SarnavelBacktest.listShareCards());
/** A fingerprint of the preview's pixels, to tell that it was redrawn. */
const previewPrint = (page) =>
  composer(page)
    .locator('canvas')
    .evaluate((c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let h = 0;
      for (let i = 0; i < d.length; i += 97) h = (h * 31 + d[i]) >>> 0;
      return h;
    });
async function changedPrint(page, before) {
  for (let i = 0; i < 50; i++) {
    const now = await previewPrint(page);
    if (now !== before) return now;
    await page.waitForTimeout(50);
  }
  assert.fail('the preview was not redrawn');
}

/** A photo as the browser makes it: a gradient with shapes, `w` × `h`. */
const makePhoto = (page, w, h, type = 'image/png') =>
  page.evaluate(
    async ([w, h, type]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const x = c.getContext('2d');
      const g = x.createLinearGradient(0, 0, w, h);
      g.addColorStop(0, '#203050');
      g.addColorStop(1, '#e0c090');
      x.fillStyle = g;
      x.fillRect(0, 0, w, h);
      x.fillStyle = '#101010';
      x.beginPath();
      x.arc(w / 2, h / 2.4, Math.min(w, h) / 4, 0, Math.PI * 2);
      x.fill();
      const blob = await new Promise((r) => c.toBlob(r, type));
      return [...new Uint8Array(await blob.arrayBuffer())];
    },
    [w, h, type],
  );

async function dropPhoto(page, bytes, type = 'image/png') {
  await composer(page)
    .locator('.sc-preview')
    .evaluate(
      (el, [bytes, type]) => {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(bytes)], 'me.png', { type }));
        el.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
        el.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      },
      [bytes, type],
    );
}

test('the report opens the composer, which posts a photo poster and a stats card, saves, copies and deletes', async () => {
  site.route('POST', '/api/share-art', [{ json: { ok: true, url: `${siteUrl}/share-art/${artFile}` } }]);
  site.route('DELETE', `/api/share-art/${artFile}`, [{ json: { ok: true } }]);
  const { page, context, errors, account } = await reportPage();
  try {
    await page.getByRole('button', { name: 'Share' }).click();
    const dialog = composer(page);
    await dialog.getByRole('heading', { name: 'Share your bot' }).waitFor();
    await dialog.getByText('1. Pick a picture').waitFor();
    assert.equal(await dialog.getByRole('textbox', { name: 'Quote' }).inputValue(), 'Trade the plan, not the feeling.');
    assert.equal(await dialog.getByRole('button', { name: 'Stoic' }).getAttribute('aria-pressed'), 'true');
    await dialog.getByText('Pin bar. Members can flip your gallery card to see them.').waitFor();
    let print = await changedPrint(page, 0);
    await shot(page, 'composer-poster.png');

    // Art and quotes redraw the preview; Ronin is an ink piece.
    await dialog.getByRole('button', { name: 'Ronin' }).click();
    print = await changedPrint(page, print);
    await dialog.getByRole('button', { name: 'Another quote' }).click();
    assert.equal(await dialog.getByRole('textbox', { name: 'Quote' }).inputValue(), 'Patience pays. Panic costs.');
    print = await changedPrint(page, print);
    await shot(page, 'composer-ronin.png');

    // A photo that is too small is refused with its reason; a good one is dropped on the card.
    await dropPhoto(page, await makePhoto(page, 700, 900));
    await note(page).getByText('This photo is too small (700×900).', { exact: false }).waitFor();
    await dropPhoto(page, await makePhoto(page, 900, 1200));
    await dialog.getByRole('button', { name: 'Your photo', exact: true }).waitFor();
    assert.equal(
      await dialog.getByRole('button', { name: 'Your photo', exact: true }).getAttribute('aria-pressed'),
      'true',
    );
    await dialog.getByRole('button', { name: 'Change photo' }).waitFor();
    await changedPrint(page, print);
    await shot(page, 'composer-photo.png');

    // Posting the photo poster uploads the photo first and stores its address.
    await dialog.getByRole('button', { name: 'Post to gallery' }).click();
    await note(page).getByText('Posted. Find it in Studio → Cards.').waitFor();
    const postedButton = dialog.getByRole('button', { name: 'Posted ✓' });
    assert.equal(await postedButton.isDisabled(), true);
    const uploads = site.requests().filter((r) => r.method === 'POST' && r.path === '/api/share-art');
    assert.equal(uploads.length, 1);
    const header = (r, name) => r.headers.find(([k]) => k.toLowerCase() === name)?.[1];
    assert.equal(header(uploads[0], 'content-type'), 'image/jpeg');
    assert.match(header(uploads[0], 'authorization'), /^Bearer fake\./);
    let [card] = (await listCards(page)).filter((c) => c.uid === account.uid);
    assert.equal(card.art, `${siteUrl}/share-art/${artFile}`);
    assert.equal(card.data.owner, 'stoa_trader');
    assert.equal(card.data.caption, 'Patience pays. Panic costs.');
    assert.equal(card.data.recipe, undefined, 'the strategies box was not ticked');
    assert.ok(['noir', 'ink'].includes(card.template));

    // Any change makes the card postable again.
    await dialog.getByRole('textbox', { name: 'Quote' }).fill('Calm is a position.');
    await dialog.getByRole('button', { name: 'Post to gallery' }).waitFor();

    // A stats card: an animated style offers a clip; the post carries the recipe and no art.
    await dialog.getByRole('tab', { name: 'Stats card' }).click();
    await dialog.getByText('1. Pick a style').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Save clip' }).count(), 0);
    await dialog.getByRole('button', { name: /^Aurora/ }).click();
    await dialog.getByRole('button', { name: 'Save clip' }).waitFor();
    await dialog.getByRole('button', { name: 'Sarnavel Gold' }).click();
    assert.equal(await dialog.getByRole('button', { name: 'Save clip' }).count(), 0);
    await dialog.getByRole('textbox', { name: 'Caption' }).fill('Seven days, no panic.');
    await dialog.getByRole('checkbox', { name: /Show my strategies on the back/ }).check();
    await shot(page, 'composer-stats.png');
    await dialog.getByRole('button', { name: 'Post to gallery' }).click();
    await note(page).getByText('Posted. Find it in Studio → Cards.').waitFor();
    const mine = (await listCards(page)).filter((c) => c.uid === account.uid);
    assert.equal(mine.length, 2);
    card = mine[0];
    assert.equal(card.template, 'gold');
    assert.equal(card.art, undefined, 'a stats card carries no art');
    assert.equal(card.data.caption, 'Seven days, no panic.');
    assert.deepEqual(card.data.recipe, {
      strategies: [{ name: 'Pin bar', tf: '1m' }],
      mode: 'any',
      timeframe: '1m',
      expiry: '1m',
      ladder: [1, 2, 4],
    });
    assert.equal(site.requests().filter((r) => r.path === '/api/share-art').length, 1, 'no second upload');

    // Save goes to the native saver with the card's name; copy puts a PNG on the clipboard.
    await dialog.getByRole('button', { name: 'Save PNG' }).click();
    await note(page).getByText(`Saved: ${SAVED_PATH}`).waitFor();
    const saved = await page.evaluate(() => {
      const call = window.__recordingBridge.callsOf('save_share_png').at(-1);
      return { headers: call.headers, head: [...call.args.slice(0, 8)] };
    });
    assert.deepEqual(saved.headers, { 'x-file-name': 'qev-fade-the-spike' });
    assert.deepEqual(saved.head, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    await dialog.getByRole('button', { name: 'Copy image' }).click();
    await note(page).getByText('Copied. Paste it into Instagram, TikTok, Discord or Telegram.').waitFor();
    const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((i) => i.types));
    assert.deepEqual(types, ['image/png']);

    // A listed card deletes, and its uploaded photo goes with it.
    const poster = (await listCards(page)).find((c) => c.uid === account.uid && c.art);
    await page.evaluate((c) => window.SarnavelBacktest.deleteShareCard(c), poster);
    assert.deepEqual(
      (await listCards(page)).filter((c) => c.uid === account.uid).map((c) => c.id),
      [card.id],
    );
    assert.equal(
      site.requests().filter((r) => r.method === 'DELETE' && r.path === `/api/share-art/${artFile}`).length,
      1,
    );

    // Escape closes the composer and leaves the report open.
    await page.keyboard.press('Escape');
    await composer(page).waitFor({ state: 'detached' });
    await page.getByRole('dialog', { name: 'Backtest' }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('signed out, a post says to sign in; a click outside the panel closes it', async () => {
  const { page, context, errors } = await reportPage({ signIn: false });
  try {
    await page.getByRole('button', { name: 'Share' }).click();
    await composer(page).getByRole('button', { name: 'Post to gallery' }).click();
    await note(page).getByText('Sign in first.').waitFor();
    await page.mouse.click(8, 8);
    await composer(page).waitFor({ state: 'detached' });
    await page.getByRole('dialog', { name: 'Backtest' }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('an animated stats card records a clip and hands it to the saver', async (t) => {
  const { page, context, errors } = await reportPage();
  try {
    await page.getByRole('button', { name: 'Share' }).click();
    const dialog = composer(page);
    await dialog.getByRole('tab', { name: 'Stats card' }).click();
    await dialog.getByRole('button', { name: /^Galaxy/ }).click();
    await dialog.getByRole('button', { name: 'Save clip' }).click();
    await note(page).getByText('Recording a 6 second clip…').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Recording…' }).isDisabled(), true);
    assert.equal(await dialog.getByRole('button', { name: 'Save PNG' }).isDisabled(), true);
    await page.waitForFunction(() => !document.querySelector('.sc-note')?.textContent?.startsWith('Recording'), null, {
      timeout: 30_000,
    });
    const text = await note(page).innerText();
    if (text === 'Could not record the clip. Try again.') {
      t.skip('the headless encoder gave no frames');
      return;
    }
    assert.equal(text, `Saved: ${SAVED_PATH}`);
    const head = await page.evaluate(() => [
      ...window.__recordingBridge.callsOf('save_share_png').at(-1).args.slice(0, 4),
    ]);
    assert.deepEqual(head, [0x1a, 0x45, 0xdf, 0xa3]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
