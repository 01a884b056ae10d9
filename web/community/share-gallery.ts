// The card gallery's operations: posting a card (its photo uploaded to the
// site's share-art store first), listing the newest cards, deleting one, and
// the author's public name. The cloud, fetch and the clock are passed in, so the same rules run against the fake cloud in tests; the
// site address is the share module's, the one its art addresses are checked
// against.
import type { CloudData, CloudImpl, DocRef } from '../account/cloud-types';
import { isPhotoDataUrl, isShareArtUrl, isStoredArtRef, shareArtBase, shrinkShareArt } from './share-art';
import { sanitizeShareCardData, type ShareCardData } from './share-data';
import { DEFAULT_TEMPLATE_ID, isTemplateId } from './share-templates';

export const SIGN_IN_FIRST = 'Sign in first.';
export const UPLOAD_FAILED = 'Could not upload the photo. Try again.';

export const SHARE_CARDS = 'shareCards';
export const PUBLIC_CARDS = 'publicCards';
export const GALLERY_SIZE = 40;
const MAX_CAPTION = 80;
const MAX_OWNER = 32;
const UPLOAD_TIMEOUT_MS = 30_000;
const DELETE_TIMEOUT_MS = 10_000;
const OWNER_TIMEOUT_MS = 8_000;

/** A card as the gallery lists it. */
export interface ShareCard {
  id: string;
  uid: string;
  template: string;
  art?: string;
  data: ShareCardData;
  createdAt: number;
}

export type GalleryCloud = Pick<
  CloudImpl,
  'currentUser' | 'doc' | 'collection' | 'query' | 'orderBy' | 'limit' | 'getDoc' | 'getDocs' | 'addDoc' | 'deleteDoc'
>;

export interface ShareGalleryDeps {
  cloud: GalleryCloud;
  fetch: typeof fetch;
  now: () => number;
  /** Shrinks a photo's data URL for upload; the share module's by default. */
  shrink?: (dataUrl: string) => Promise<string>;
}

function base64Bytes(b64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** A fetch that gives up after `ms`. */
async function fetchWithin(f: typeof fetch, url: string, init: RequestInit, ms: number): Promise<Response> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ms);
  try {
    return await f(url, { ...init, signal: abort.signal });
  } finally {
    clearTimeout(timer);
  }
}

function within<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<T>((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

/** A card's data as it is stored: the caption cut, and no empty fields the store would refuse. */
function storedData(data: ShareCardData): CloudData {
  const out: CloudData = { ...data, caption: data.caption.slice(0, MAX_CAPTION) };
  if (out.recipe === undefined) delete out.recipe;
  return out;
}

export function createShareGallery(deps: ShareGalleryDeps) {
  const { cloud } = deps;
  const shrink = deps.shrink ?? shrinkShareArt;
  // The site's share-art store: uploads go to /api/share-art, files are served under /share-art/.
  const endpoint = () => shareArtBase().replace(/share-art\/$/, 'api/share-art');

  async function bearer(): Promise<string> {
    const user = cloud.currentUser();
    if (!user) throw new Error(SIGN_IN_FIRST);
    return `Bearer ${await user.getIdToken()}`;
  }

  /** Uploads a photo (JPEG data URL); answers its share-art URL. */
  async function uploadShareArt(dataUrl: string): Promise<string> {
    const auth = await bearer();
    const small = await shrink(dataUrl);
    const bytes = base64Bytes(small.slice(small.indexOf(',') + 1));
    let status: number;
    let answer: Record<string, unknown> | null;
    try {
      const res = await fetchWithin(
        deps.fetch,
        endpoint(),
        { method: 'POST', headers: { Authorization: auth, 'Content-Type': 'image/jpeg' }, body: bytes },
        UPLOAD_TIMEOUT_MS,
      );
      status = res.status;
      const json: unknown = await res.json().catch(() => null);
      answer = json && typeof json === 'object' ? (json as Record<string, unknown>) : null;
    } catch {
      throw new Error(UPLOAD_FAILED);
    }
    const url = answer?.url;
    if (status >= 200 && status < 300 && answer?.ok === true && typeof url === 'string' && isShareArtUrl(url)) {
      return url;
    }
    const message = answer?.message;
    throw new Error(typeof message === 'string' && message.trim() ? message : UPLOAD_FAILED);
  }

  /**
   * Removes an uploaded photo from the site. Only a well-formed share-art
   * address is sent on, so a stored reference cannot aim the delete at
   * another path of the site. Never fails.
   */
  async function deleteShareArt(ref: string | null | undefined): Promise<void> {
    if (typeof ref !== 'string' || !isShareArtUrl(ref)) return;
    const file = ref.slice(shareArtBase().length);
    try {
      const res = await fetchWithin(
        deps.fetch,
        `${endpoint()}/${file}`,
        { method: 'DELETE', headers: { Authorization: await bearer() } },
        DELETE_TIMEOUT_MS,
      );
      await res.body?.cancel().catch(() => {});
    } catch {
      // an unreferenced file on the server is all a failure leaves
    }
  }

  /** Posts a card to the gallery; a photo given as a data URL is uploaded first. */
  async function postShareCard(uid: string, template: string, data: ShareCardData, art?: string | null): Promise<void> {
    const record: CloudData = { uid, template, data: storedData(data), createdAt: deps.now() };
    let uploaded: string | null = null;
    if (art) {
      if (art.startsWith('data:')) {
        if (!isPhotoDataUrl(art)) throw new Error(UPLOAD_FAILED);
        uploaded = await uploadShareArt(art);
        record.art = uploaded;
      } else if (isStoredArtRef(art)) {
        record.art = art;
      }
    }
    try {
      await cloud.addDoc(cloud.collection(SHARE_CARDS), record);
    } catch (e) {
      await deleteShareArt(uploaded);
      throw e;
    }
  }

  /** The newest 40 gallery cards, each cleaned for drawing. */
  async function listShareCards(): Promise<ShareCard[]> {
    const snap = await cloud.getDocs(
      cloud.query(cloud.collection(SHARE_CARDS), cloud.orderBy('createdAt', 'desc'), cloud.limit(GALLERY_SIZE)),
    );
    const cards: ShareCard[] = [];
    for (const d of snap.docs) {
      const raw = d.data() ?? {};
      const data = sanitizeShareCardData(raw.data);
      if (!data) continue;
      const card: ShareCard = {
        id: d.id,
        uid: typeof raw.uid === 'string' ? raw.uid : '',
        template: isTemplateId(raw.template) ? raw.template : DEFAULT_TEMPLATE_ID,
        data,
        createdAt: typeof raw.createdAt === 'number' && Number.isFinite(raw.createdAt) ? raw.createdAt : 0,
      };
      if (isStoredArtRef(raw.art)) card.art = raw.art;
      cards.push(card);
    }
    return cards;
  }

  /** Deletes a gallery card, then its uploaded photo. */
  async function deleteShareCard(card: Pick<ShareCard, 'id'> & { art?: string | null }): Promise<void> {
    await cloud.deleteDoc(cloud.doc(SHARE_CARDS, card.id));
    await deleteShareArt(card.art);
  }

  /** The author's public user name (at most 32 characters); empty on any failure. */
  async function fetchCardOwnerName(uid: string): Promise<string> {
    if (!uid) return '';
    const read = (async () => {
      const snap = await cloud.getDoc(cloud.doc(PUBLIC_CARDS, uid) as DocRef);
      const name = snap.exists() ? snap.data()?.username : undefined;
      return typeof name === 'string' ? name.slice(0, MAX_OWNER) : '';
    })().catch(() => '');
    return within(read, OWNER_TIMEOUT_MS, '');
  }

  return { uploadShareArt, deleteShareArt, postShareCard, listShareCards, deleteShareCard, fetchCardOwnerName };
}

export type ShareGallery = ReturnType<typeof createShareGallery>;
