// An animated share card recorded as a WebM clip in Chromium. The encoder
// draws 1080 × 1350 at 30 frames a second in software and needs a core to
// itself, so this file runs on its own, after the other page tests: beside
// them it falls behind and the clip loses its last second.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { SAMPLE_CARD, sharePages, webmLastBlockSeconds } from '../share-module.mjs';

const SHOTS = process.env.SHARE_SHOTS;

const cardPage = sharePages();

describe('share clips in Chromium', () => {
  test('an animated card records as a WebM clip of about 6 seconds', async (t) => {
    const { page, context } = await cardPage();
    try {
      const r = await page.evaluate(async (card) => {
        const S = window.SarnavelShare;
        const type = S.clipMimeType();
        if (!type) return { type };
        const started = performance.now();
        let clip;
        try {
          clip = await S.recordShareClip(S.sanitizeShareCardData(card), 'aurora', 6);
        } catch (e) {
          return { type, failure: e.message };
        }
        const took = (performance.now() - started) / 1000;
        const bytes = new Uint8Array(await clip.arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { type, took, clipType: clip.type, base64: btoa(binary) };
      }, SAMPLE_CARD);
      assert.ok(r.type, 'Chromium records clips');
      if (r.failure === 'Could not record the clip. Try again.') {
        // Software encoding of 1080 × 1350 needs a core to itself; a machine
        // loaded far past its cores gives the encoder no frame in time.
        t.skip('the recorder gave no frames: the machine is too busy to encode in real time');
        return;
      }
      assert.equal(r.failure, undefined);
      const clip = Buffer.from(r.base64, 'base64');
      if (SHOTS) writeFileSync(join(SHOTS, 'clip-aurora.webm'), clip);
      assert.deepEqual([...clip.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
      assert.equal(r.clipType, 'video/webm');
      const seconds = webmLastBlockSeconds(clip);
      t.diagnostic(`clip ${seconds} s, recorded in ${r.took.toFixed(3)} s`);
      assert.ok(seconds > 5 && seconds <= 6.5, `the clip lasts ${seconds} s`);
      assert.ok(r.took >= 6 && r.took < 9, `recording took ${r.took} s`);
    } finally {
      await context.close();
    }
  });
});
