// The gallery's card operations against the fake cloud service, with the
// site's share-art store as a recording stand-in for fetch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signedInClient, startFakeCloud } from '../account/fake-cloud-service';
import { createCloud } from '../account/cloud-fake';
import { shareArtBase } from './share-art';
import { buildShareCardData, type ShareCardData } from './share-data';
import { createShareGallery, UPLOAD_FAILED } from './share-gallery';

let service: Awaited<ReturnType<typeof startFakeCloud>>;
beforeAll(async () => {
  service = await startFakeCloud();
});
afterAll(() => service.close());

const configure = (patch: Record<string, unknown>) =>
  (service as unknown as { configure(p: Record<string, unknown>): void }).configure(patch);

const ART_URL = `${shareArtBase()}u0123456789/${'ab'.repeat(16)}.jpg`;
const PHOTO = `data:image/jpeg;base64,${btoa('\xff\xd8\xff\xe0 poster photo')}`;

interface Sent {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: Uint8Array | null;
}

type Reply = { status?: number; json?: unknown; text?: string } | 'network-error';

/** A fetch that records what is sent and answers uploads from a list (the last repeating). */
function shareArtSite(uploads: Reply[] = [{ json: { ok: true, url: ART_URL } }]) {
  const sent: Sent[] = [];
  let next = 0;
  const record: typeof fetch = async (input, init) => {
    sent.push({
      method: init?.method ?? 'GET',
      url: String(input),
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: init?.body instanceof Uint8Array ? init.body : null,
    });
    if (init?.method === 'DELETE') return new Response('{"ok":true}', { status: 200 });
    const reply = uploads[Math.min(next++, uploads.length - 1)];
    if (reply === 'network-error') throw new TypeError('Failed to fetch');
    const body = reply.text ?? JSON.stringify(reply.json ?? {});
    return new Response(body, { status: reply.status ?? 200 });
  };
  return { fetch: record, sent };
}

const CARD: ShareCardData = {
  ...buildShareCardData(
    'Still Water',
    '7d',
    {
      netUnits: 8.4,
      chains: 64,
      equity: [
        [0, 0],
        [1, 8.4],
      ],
    },
    'stoa',
  ),
  caption: 'x'.repeat(120),
};

async function member(site = shareArtSite(), clock = { t: 1_000 }) {
  const cloud = await signedInClient(service, `m${Math.random().toString(36).slice(2)}@example.test`);
  const gallery = createShareGallery({ cloud, fetch: site.fetch, now: () => clock.t });
  return { cloud, gallery, site, uid: cloud.uid, clock };
}

describe('posting and listing', () => {
  it('posts a stats card with its caption cut to 80 and lists it first, newest on top', async () => {
    const { gallery, uid, clock, site } = await member();
    clock.t = 5_000_000_000_000;
    await gallery.postShareCard(uid, 'aurora', { ...CARD, botName: 'Older' });
    clock.t += 1;
    const recipe = {
      strategies: [{ name: 'Pin bar', tf: '1m' }],
      mode: 'any' as const,
      timeframe: '1m',
      expiry: '1m',
      ladder: [1, 2],
    };
    await gallery.postShareCard(uid, 'gold', { ...CARD, recipe });
    const [newest, older] = await gallery.listShareCards();
    expect(newest).toMatchObject({ uid, template: 'gold', createdAt: clock.t });
    expect(newest.art).toBeUndefined();
    expect(newest.data.caption).toBe('x'.repeat(80));
    expect(newest.data.recipe).toEqual(recipe);
    expect(newest.data.botName).toBe('Still Water');
    expect(older.data.botName).toBe('Older');
    expect(site.sent).toEqual([]); // no art, no upload
  });

  it('uploads a photo first and stores its share-art URL, never the data URL', async () => {
    const { gallery, uid, clock, site, cloud } = await member();
    clock.t = 6_000_000_000_000;
    await gallery.postShareCard(uid, 'noir', CARD, PHOTO);
    expect(site.sent).toHaveLength(1);
    const [upload] = site.sent;
    expect(upload.method).toBe('POST');
    expect(upload.url).toBe(shareArtBase().replace(/share-art\/$/, 'api/share-art'));
    expect(upload.headers['Content-Type']).toBe('image/jpeg');
    expect(upload.headers.Authorization).toBe(`Bearer ${await cloud.currentUser()!.getIdToken()}`);
    expect(Buffer.from(upload.body!).toString('latin1')).toBe('\xff\xd8\xff\xe0 poster photo');
    const [card] = await gallery.listShareCards();
    expect(card.art).toBe(ART_URL);
  });

  it('keeps a built-in art id or the scribble as it is', async () => {
    const { gallery, uid, clock, site } = await member();
    for (const [i, art] of ['ronin', 'scribble'].entries()) {
      clock.t = 7_000_000_000_000 + i;
      await gallery.postShareCard(uid, 'ink', CARD, art);
      expect((await gallery.listShareCards())[0].art).toBe(art);
    }
    expect(site.sent).toEqual([]);
  });

  it.each<[string, Reply, string]>([
    [
      'a refusal with its message',
      { status: 413, json: { ok: false, message: 'That photo is too large.' } },
      'That photo is too large.',
    ],
    ['a refusal without one', { status: 500, json: {} }, UPLOAD_FAILED],
    ['a 200 that is not ok', { json: { ok: false, url: ART_URL, message: 'Blocked picture.' } }, 'Blocked picture.'],
    [
      'an address off the share-art store',
      { json: { ok: true, url: 'https://elsewhere.example/x.jpg' } },
      UPLOAD_FAILED,
    ],
    ['a file name one digit short', { json: { ok: true, url: ART_URL.replace('ab.jpg', 'a.jpg') } }, UPLOAD_FAILED],
    ['an answer that is not JSON', { text: '<html>busy</html>' }, UPLOAD_FAILED],
    ['no answer at all', 'network-error', UPLOAD_FAILED],
  ])('a failed upload (%s) fails the post with "%s" and posts nothing', async (_, reply, text) => {
    const { gallery, uid, clock } = await member(shareArtSite([reply]));
    clock.t = 8_000_000_000_000;
    await expect(gallery.postShareCard(uid, 'noir', CARD, PHOTO)).rejects.toThrow(text);
    expect((await gallery.listShareCards()).some((c) => c.uid === uid)).toBe(false);
  });

  it('removes the just-uploaded photo when the gallery write fails, then shows the write error', async () => {
    const { gallery, uid, site } = await member();
    configure({ denyWrites: ['shareCards/'] });
    try {
      await expect(gallery.postShareCard(uid, 'noir', CARD, PHOTO)).rejects.toThrow(/insufficient permissions/);
    } finally {
      configure({ denyWrites: [] });
    }
    expect(site.sent.map((s) => `${s.method} ${s.url}`)).toEqual([
      `POST ${shareArtBase().replace(/share-art\/$/, 'api/share-art')}`,
      `DELETE ${shareArtBase().replace(/share-art\/$/, 'api/share-art')}/u0123456789/${'ab'.repeat(16)}.jpg`,
    ]);
  });

  it('cannot upload or post without a signed-in user', async () => {
    const signedOut = createCloud({} as never, service.url);
    const site = shareArtSite();
    const gallery = createShareGallery({ cloud: signedOut, fetch: site.fetch, now: () => 0 });
    await expect(gallery.uploadShareArt(PHOTO)).rejects.toThrow('Sign in first.');
    expect(site.sent).toEqual([]);
  });
});

describe('the listed cards', () => {
  it('lists damaged cards safely: unknown template as desk, art only when stored form, bad data skipped', async () => {
    const { gallery, uid } = await member();
    const base = 9_000_000_000_000;
    const plant = (id: string, doc: Record<string, unknown>) => service.setDoc(`shareCards/${id}`, doc);
    plant('z-unknown', { uid, template: 'plasma', data: CARD, createdAt: base + 5, art: 'stoic' });
    plant('z-dataurl', { uid, template: 'noir', data: CARD, createdAt: base + 4, art: PHOTO });
    plant('z-notdata', { uid, template: 'noir', data: 'hello', createdAt: base + 3 });
    plant('z-badart', {
      uid,
      template: 'ink',
      data: CARD,
      createdAt: base + 2,
      art: 'https://elsewhere.example/a.jpg',
    });
    const listed = (await gallery.listShareCards()).filter((c) => c.id.startsWith('z-'));
    expect(listed.map((c) => [c.id, c.template, c.art])).toEqual([
      ['z-unknown', 'desk', 'stoic'],
      ['z-dataurl', 'noir', undefined],
      ['z-badart', 'ink', undefined],
    ]);
    for (const id of ['z-unknown', 'z-dataurl', 'z-notdata', 'z-badart']) service.setDoc(`shareCards/${id}`, null);
  });

  it('gives the newest 40, and 0 for a missing creation time', async () => {
    const { gallery, uid } = await member();
    const base = 9_500_000_000_000;
    for (let i = 0; i < 45; i++) {
      service.setDoc(`shareCards/n${String(i).padStart(2, '0')}`, {
        uid,
        template: 'desk',
        data: CARD,
        createdAt: base + i,
      });
    }
    const listed = await gallery.listShareCards();
    expect(listed).toHaveLength(40);
    expect(listed[0].id).toBe('n44');
    expect(listed[39].id).toBe('n05');
    for (let i = 0; i < 45; i++) service.setDoc(`shareCards/n${String(i).padStart(2, '0')}`, null);
    service.setDoc('shareCards/no-time', { uid, template: 'desk', data: CARD });
    const [oldest] = (await gallery.listShareCards()).filter((c) => c.id === 'no-time');
    expect(oldest.createdAt).toBe(0);
    service.setDoc('shareCards/no-time', null);
  });
});

describe('deleting and owner names', () => {
  it('deletes a card and then its uploaded photo; another member cannot delete it', async () => {
    const author = await member();
    author.clock.t = 9_900_000_000_000;
    await author.gallery.postShareCard(author.uid, 'noir', CARD, PHOTO);
    const [card] = await author.gallery.listShareCards();
    const other = await member();
    await expect(other.gallery.deleteShareCard(card)).rejects.toThrow(/insufficient permissions/);
    await author.gallery.deleteShareCard(card);
    expect((await author.gallery.listShareCards()).some((c) => c.id === card.id)).toBe(false);
    expect(author.site.sent.at(-1)).toMatchObject({
      method: 'DELETE',
      url: `${shareArtBase().replace(/share-art\/$/, 'api/share-art')}/u0123456789/${'ab'.repeat(16)}.jpg`,
    });
  });

  it.each([
    ['a built-in art id', 'stoic'],
    ['an address that climbs out of the store', `${shareArtBase()}../../api/account/${'ab'.repeat(16)}.jpg`],
    ['another site', `https://elsewhere.example/share-art/u0123456789/${'ab'.repeat(16)}.jpg`],
  ])('sends no delete for %s', async (_, art) => {
    const { gallery, site } = await member();
    await gallery.deleteShareArt(art);
    expect(site.sent).toEqual([]);
  });

  it('fetches the owner name from the public card, cut to 32; empty when missing or unreadable', async () => {
    const { gallery } = await member();
    service.setDoc('publicCards/owner-1', { username: 'n'.repeat(40) });
    service.setDoc('publicCards/owner-2', { username: 7 });
    expect(await gallery.fetchCardOwnerName('owner-1')).toBe('n'.repeat(32));
    expect(await gallery.fetchCardOwnerName('owner-2')).toBe('');
    expect(await gallery.fetchCardOwnerName('nobody')).toBe('');
    const signedOut = createShareGallery({ cloud: createCloud({} as never, service.url), fetch, now: () => 0 });
    expect(await signedOut.fetchCardOwnerName('owner-1')).toBe('');
  });
});
