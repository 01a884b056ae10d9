// Share cards from the real app: a card saved into the Pictures folder of a
// fresh profile and shown in the file manager, the saver's refusals, and
// what the web view offers for recording clips.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { baseEnv, freshHome, startDisplay, startSession, stopAll } from './harness.mjs';
import { startDesktopBus } from '../fakes/desktop-bus.mjs';
import { SAMPLE_CARD, shareModuleScript, webmLastBlockSeconds } from '../web/share-module.mjs';

// Draws a small card in the page and saves it through the bridge as raw bytes.
const SAVE_PNG = `
  const [name, done] = [arguments[0], arguments[arguments.length - 1]];
  const canvas = document.createElement('canvas');
  canvas.width = 108;
  canvas.height = 135;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#070708';
  ctx.fillRect(0, 0, 108, 135);
  ctx.fillStyle = '#f2f2f3';
  ctx.fillRect(10, 100, 88, 4);
  canvas.toBlob(async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    window.__VANTLE_INTERNALS__.invoke('save_share_png', bytes, { headers: { 'x-file-name': name } })
      .then((ok) => done({ ok }), (err) => done({ err }));
  }, 'image/png');`;

const INVOKE_BYTES = `
  const [bytes, done] = [arguments[0], arguments[arguments.length - 1]];
  window.__VANTLE_INTERNALS__.invoke('save_share_png', new Uint8Array(bytes), { headers: { 'x-file-name': 'x' } })
    .then((ok) => done({ ok }), (err) => done({ err }));`;

describe('share cards in the app', () => {
  let home;
  let app;
  let bus;
  let pictures;
  before(async () => {
    await startDisplay();
    bus = await startDesktopBus(baseEnv());
    home = freshHome();
    pictures = join(home.home, 'Bilder');
    mkdirSync(join(home.home, '.config'), { recursive: true });
    writeFileSync(join(home.home, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Bilder"\n');
    app = await startSession({ env: home.env });
  });
  after(async () => {
    await app?.close();
    bus?.stop();
    stopAll();
    home?.remove();
  });

  test('a card is saved in the Pictures folder under its name, then with a counter, and shown in the file manager', async () => {
    const from = bus.events.length;
    const first = await app.execAsync(SAVE_PNG, ['qev-still-water']);
    const folder = join(pictures, 'Sarnavel');
    assert.deepEqual(first, { ok: join(folder, 'qev-still-water.png') });
    const bytes = readFileSync(first.ok);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const shown = await bus.waitEvent((e) => e.event === 'show-items', { from });
    assert.deepEqual(shown.uris, [pathToFileURL(first.ok).href]);
    assert.deepEqual(await app.execAsync(SAVE_PNG, ['qev-still-water']), {
      ok: join(folder, 'qev-still-water-2.png'),
    });
    assert.deepEqual(await app.execAsync(SAVE_PNG, ['../../escape me']), { ok: join(folder, 'escapeme.png') });
  });

  test('the saver refuses a JSON body, bytes that are no card, and any window but the main one', async () => {
    assert.deepEqual(await app.invoke('save_share_png', { bytes: [137, 80] }), { err: 'Expected image bytes' });
    assert.deepEqual(await app.execAsync(INVOKE_BYTES, [[71, 73, 70, 56, 57, 97, 0, 0, 0]]), {
      err: 'Not a valid card image',
    });
    await app.invoke('plugin:webview|create_webview_window', {
      options: { label: 'mini', url: 'mini.html', width: 320, height: 120, visible: true, decorations: false },
    });
    await app.switchTo('mini');
    try {
      assert.deepEqual(await app.execAsync(INVOKE_BYTES, [[0x1a, 0x45, 0xdf, 0xa3]]), {
        err: 'Command save_share_png not allowed by ACL',
      });
    } finally {
      await app.switchTo('main');
    }
  });

  test('clips: what the web view offers, and a recorded clip saved as WebM where it records', async (t) => {
    const offer = await app.exec(`
      const types = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm', 'video/mp4'];
      const recorder = typeof MediaRecorder !== 'undefined';
      return {
        recorder,
        captureStream: typeof HTMLCanvasElement.prototype.captureStream === 'function',
        types: recorder ? types.filter((x) => MediaRecorder.isTypeSupported(x)) : [],
        clipboardImage: typeof ClipboardItem !== 'undefined' && !!(navigator.clipboard && navigator.clipboard.write),
      };`);
    t.diagnostic(`WebKitGTK offers: ${JSON.stringify(offer)}`);
    await app.exec(`${await shareModuleScript()}\nwindow.SarnavelShare = SarnavelShare; return true;`);
    const type = await app.exec('return window.SarnavelShare.clipMimeType();');
    assert.equal(
      type !== null,
      offer.recorder && offer.captureStream && offer.types.some((x) => x.startsWith('video/webm')),
    );
    if (!type) {
      const refused = await app.execAsync(
        `const done = arguments[arguments.length - 1];
         const S = window.SarnavelShare;
         S.recordShareClip(S.sanitizeShareCardData(arguments[0]), 'aurora', 1).then(() => done('recorded'), (e) => done(e.message));`,
        [SAMPLE_CARD],
      );
      assert.equal(refused, 'Clips are not supported here.');
      return;
    }
    const saved = await app.execAsync(
      `const done = arguments[arguments.length - 1];
       const S = window.SarnavelShare;
       S.recordShareClip(S.sanitizeShareCardData(arguments[0]), 'aurora', 6)
         .then((clip) => S.saveShareImage(clip, 'Still Water'))
         .then((ok) => done({ ok }), (e) => done({ err: String(e.message || e) }));`,
      [SAMPLE_CARD],
    );
    assert.deepEqual(saved, { ok: join(pictures, 'Sarnavel', 'qev-still-water.webm') });
    const clip = readFileSync(saved.ok);
    assert.deepEqual([...clip.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    const seconds = webmLastBlockSeconds(clip);
    t.diagnostic(`WebKitGTK clip: ${clip.length} bytes, last frame at ${seconds} s`);
    assert.ok(seconds > 5 && seconds <= 6.5, `the clip lasts ${seconds} s`);
  });
});
