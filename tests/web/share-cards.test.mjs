// Share cards drawn in Chromium: every template gives the same pixels on
// every run, and photos become posters. (Clips are recorded in alone/.)
// SHARE_SHOTS=<folder> writes a PNG of every card drawn.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { SAMPLE_CARD, sharePages } from './share-module.mjs';

const SHOTS = process.env.SHARE_SHOTS;

const cardPage = sharePages();

// Draws one card; answers its size, a digest of its pixels and its PNG.
function drawCard(page, card, template, art, t = 0) {
  return page.evaluate(
    async ([card, template, art, t]) => {
      const S = window.SarnavelShare;
      const image = art ? await S.loadShareArt(art) : null;
      if (art && !image) throw new Error(`art ${art} did not load`);
      const canvas = document.createElement('canvas');
      S.drawShareCard(canvas, S.sanitizeShareCardData(card), template, image, t);
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', pixels));
      const corner = Array.from(pixels.slice(0, 3));
      return {
        width: canvas.width,
        height: canvas.height,
        hash: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
        corner,
        png: canvas.toDataURL('image/png'),
      };
    },
    [card, template, art, t],
  );
}

const ARTS = ['stoic', 'thinker', 'atlas', 'statue', 'creation', 'ronin', 'marshal', 'king', 'eye'];
const STATS = ['desk', 'gold', 'glass', 'paper', 'neon', 'aurora', 'holo', 'sunset', 'candy', 'silk', 'galaxy'];
// Every poster in its art's tone, the scribble in both tones, every stats style.
const CARDS = [
  ...ARTS.map((art) => ({ name: `poster-${art}`, template: art === 'ronin' ? 'ink' : 'noir', art })),
  { name: 'poster-noir-scribble', template: 'noir', art: null },
  { name: 'poster-ink-scribble', template: 'ink', art: null },
  ...STATS.map((template) => ({ name: `stats-${template}`, template, art: null, t: 1.5 })),
];

describe('share cards in Chromium', () => {
  test('every template draws 1080 × 1350 and gives identical pixels on a second run', async () => {
    const runs = [];
    for (let run = 0; run < 2; run++) {
      const { page, context, errors } = await cardPage();
      try {
        const drawn = [];
        for (const c of CARDS)
          drawn.push({ name: c.name, ...(await drawCard(page, SAMPLE_CARD, c.template, c.art, c.t)) });
        assert.deepEqual(errors, []);
        runs.push(drawn);
      } finally {
        await context.close();
      }
    }
    const [first, second] = runs;
    for (let i = 0; i < CARDS.length; i++) {
      assert.equal(first[i].width, 1080);
      assert.equal(first[i].height, 1350);
      assert.equal(second[i].hash, first[i].hash, `${CARDS[i].name} differs between runs`);
    }
    assert.equal(new Set(first.map((d) => d.hash)).size, CARDS.length, 'every card looks different');
    const byName = Object.fromEntries(first.map((d) => [d.name, d]));
    assert.ok(
      byName['poster-stoic'].corner.every((v) => v < 40),
      'a noir poster is dark',
    );
    assert.ok(
      byName['poster-ronin'].corner.every((v) => v > 150),
      'an ink poster is light',
    );
    assert.ok(
      byName['stats-paper'].corner.every((v) => v > 200),
      'the paper card is light',
    );
    if (SHOTS) {
      for (const d of first) writeFileSync(join(SHOTS, `${d.name}.png`), Buffer.from(d.png.split(',')[1], 'base64'));
    }
  });

  test('an unknown template draws the Desk card; a scribble is seeded by bot and owner', async () => {
    const { page, context } = await cardPage();
    try {
      const desk = await drawCard(page, SAMPLE_CARD, 'desk', null);
      assert.equal((await drawCard(page, SAMPLE_CARD, 'no-such-style', null)).hash, desk.hash);
      const a = await drawCard(page, SAMPLE_CARD, 'noir', null);
      const b = await drawCard(page, { ...SAMPLE_CARD, owner: 'someone' }, 'noir', null);
      assert.notEqual(a.hash, b.hash);
      // An animated style moves with time; a still one does not.
      assert.notEqual(
        (await drawCard(page, SAMPLE_CARD, 'aurora', null, 0)).hash,
        (await drawCard(page, SAMPLE_CARD, 'aurora', null, 2)).hash,
      );
      assert.equal(
        (await drawCard(page, SAMPLE_CARD, 'gold', null, 0)).hash,
        (await drawCard(page, SAMPLE_CARD, 'gold', null, 2)).hash,
      );
    } finally {
      await context.close();
    }
  });

  test('photos: a small one is refused, an 800 × 800 PNG becomes a grey 1080 × 1350 JPEG; art tones and sizes', async () => {
    const { page, context, errors } = await cardPage();
    try {
      const r = await page.evaluate(async () => {
        const S = window.SarnavelShare;
        const photo = async (w, h, type = 'image/png') => {
          const c = document.createElement('canvas');
          c.width = w;
          c.height = h;
          const ctx = c.getContext('2d');
          const g = ctx.createLinearGradient(0, 0, w, h);
          g.addColorStop(0, '#d04020');
          g.addColorStop(1, '#2040d0');
          ctx.fillStyle = g;
          ctx.fillRect(0, 0, w, h);
          ctx.fillStyle = '#ffe060';
          ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
          const blob = await new Promise((ok) => c.toBlob(ok, 'image/png'));
          return new File([blob], 'photo', { type });
        };
        const failure = (p) =>
          p.then(
            () => 'resolved',
            (e) => e.message,
          );
        const small = await failure(S.prepareSharePhoto(await photo(719, 2000)));
        const gif = await failure(S.prepareSharePhoto(await photo(800, 800, 'image/gif')));
        const url = await S.prepareSharePhoto(await photo(800, 800));
        const img = await S.loadImage(url);
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const px = ctx.getImageData(0, 0, c.width, c.height).data;
        let colour = 0;
        for (let i = 0; i < px.length; i += 4)
          colour = Math.max(colour, Math.abs(px[i] - px[i + 1]), Math.abs(px[i + 1] - px[i + 2]));
        // A photo of noise at full quality is far over the upload size.
        const noisy = document.createElement('canvas');
        noisy.width = 1080;
        noisy.height = 1350;
        const nctx = noisy.getContext('2d');
        const noise = nctx.createImageData(1080, 1350);
        for (let i = 0; i < noise.data.length; i++) noise.data[i] = (i * 2654435761) % 251;
        nctx.putImageData(noise, 0, 0);
        const big = noisy.toDataURL('image/jpeg', 1);
        const shrunk = await S.shrinkShareArt(big);
        const kept = await S.shrinkShareArt(url);
        const tones = {};
        for (const id of ['stoic', 'ronin']) tones[id] = S.detectArtTone(await S.loadShareArt(id));
        const blob = await S.cardImageBlob(c);
        const magic = Array.from(new Uint8Array(await blob.slice(0, 8).arrayBuffer()));
        return {
          small,
          gif,
          head: url.slice(0, 23),
          size: [img.naturalWidth, img.naturalHeight],
          colour,
          bigLength: big.length,
          shrunkLength: shrunk.length,
          shrunkHead: shrunk.slice(0, 23),
          keptSame: kept === url,
          tones,
          blobType: blob.type,
          magic,
        };
      });
      assert.equal(
        r.small,
        'This photo is too small (719×2000). Pick one at least 720px on the short side so the card stays sharp.',
      );
      assert.equal(r.gif, 'Use a JPG, PNG or WebP photo.');
      assert.equal(r.head, 'data:image/jpeg;base64,');
      assert.deepEqual(r.size, [1080, 1350]);
      assert.ok(r.colour <= 12, `the poster photo is grey (channels differ by ${r.colour})`);
      assert.ok(r.bigLength > 780_000);
      assert.ok(r.shrunkLength <= 780_000, `shrunk to ${r.shrunkLength}`);
      assert.equal(r.shrunkHead, 'data:image/jpeg;base64,');
      assert.equal(r.keptSame, true);
      assert.deepEqual(r.tones, { stoic: 'noir', ronin: 'ink' });
      assert.equal(r.blobType, 'image/png');
      assert.deepEqual(r.magic, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
