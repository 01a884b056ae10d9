// Images for chat: an upload to the site's image store, with a small inline
// JPEG as the fallback, and the addresses the page may show.
import { useEffect } from 'react';
import { currentCloudUser } from '../../account/cloud';
import { serviceSettings } from '../../shell/bridge';
import { acceptedUploadUrl, shownImageKind, type ImageHosts } from './chat-text';

const settings = serviceSettings();
export const chatImageHosts: ImageHosts = {
  site: settings?.site ?? 'https://sarnavel.com',
  api: settings?.api ?? 'https://api.sarnavel.com',
};

const UPLOAD_MAX_BYTES = 2_936_012.8;
const UPLOAD_SIDE = 2_560;
const UPLOAD_MIN_SIDE = 900;
const INLINE_SIDE = 1_280;
const INLINE_MAX_CHARS = 180_000;
const UPLOAD_TIMEOUT_MS = 20_000;

async function loadBitmap(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw new Error('bad_image');
  }
}

function draw(img: ImageBitmap, side: number): HTMLCanvasElement {
  const scale = Math.min(1, side / Math.max(img.width, img.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(img.width * scale));
  canvas.height = Math.max(1, Math.round(img.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('bad_image');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas;
}

const toJpeg = (canvas: HTMLCanvasElement, quality: number) =>
  new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('bad_image'))), 'image/jpeg', quality),
  );

/** A JPEG of at most 2.8 MiB: the side shrinks by a fifth until one of three qualities fits. */
export async function chatJpeg(file: Blob): Promise<Blob> {
  const img = await loadBitmap(file);
  let side = Math.min(UPLOAD_SIDE, Math.max(img.width, img.height));
  for (;;) {
    const canvas = draw(img, side);
    for (const q of [0.92, 0.86, 0.8]) {
      const jpeg = await toJpeg(canvas, q);
      if (jpeg.size <= UPLOAD_MAX_BYTES) return jpeg;
    }
    side = Math.round(side * 0.8);
    if (side < UPLOAD_MIN_SIDE) throw new Error('image_too_large');
  }
}

/** A small JPEG data URL for the message itself. */
export async function inlineChatImage(file: Blob): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('bad_image');
  const img = await loadBitmap(file);
  let canvas = draw(img, INLINE_SIDE);
  let q = 0.82;
  let url = canvas.toDataURL('image/jpeg', q);
  while (url.length > INLINE_MAX_CHARS && q > 0.4) {
    q -= 0.08;
    url = canvas.toDataURL('image/jpeg', q);
  }
  if (url.length > INLINE_MAX_CHARS) {
    const side = Math.max(canvas.width, canvas.height) * Math.sqrt(INLINE_MAX_CHARS / url.length) * 0.92;
    canvas = draw(img, side);
    url = canvas.toDataURL('image/jpeg', 0.7);
  }
  if (url.length > INLINE_MAX_CHARS) throw new Error('image_too_large');
  return url;
}

/** Uploads a picture; on any failure of the upload the inline form is used. */
export async function uploadChatImage(file: Blob): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('bad_image');
  const user = currentCloudUser();
  if (!user) return inlineChatImage(file);
  try {
    const jpeg = await chatJpeg(file);
    const token = await user.getIdToken();
    const answer = await fetch(`${chatImageHosts.site}/api/chat-img`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'image/jpeg' },
      body: jpeg,
      signal: AbortSignal.timeout(UPLOAD_TIMEOUT_MS),
    });
    const data: unknown = answer.ok ? await answer.json() : null;
    const url =
      data && typeof data === 'object' && (data as { ok?: unknown }).ok === true
        ? acceptedUploadUrl((data as { url?: unknown }).url, chatImageHosts.site)
        : null;
    if (url) return url;
  } catch (e) {
    if (e instanceof Error && e.message === 'bad_image') throw e;
  }
  return inlineChatImage(file);
}

/** The first pasted image file, if any. */
export function chatImageFromPaste(e: { clipboardData: DataTransfer | null }): File | null {
  for (const item of Array.from(e.clipboardData?.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) return item.getAsFile();
  }
  return null;
}

/** How many converted inline images are kept beyond the ones on screen. */
export const SHOWN_IMAGE_CACHE = 200;

/**
 * Blob URLs of inline pictures, converted once per data URL. The cache is
 * bounded: past `limit` entries the least recently used ones that nothing on
 * screen holds are dropped and their blob URLs revoked.
 *
 * A picture is asked for while its component renders and held only by the
 * effect that runs after it shows, so nothing is dropped in `get`: the trim
 * waits until holds or let-gos have run (`schedule`, a microtask on the page)
 * and spares what was asked for since the trim before, which a render that
 * has not shown yet may still be putting on screen.
 */
export function createImageBlobCache(deps: {
  limit: number;
  create(dataUrl: string): string | null;
  revoke(blobUrl: string): void;
  schedule?(run: () => void): void;
}) {
  const entries = new Map<string, { url: string; holds: number }>(); // least recently used first
  const asked = new Set<string>();
  const schedule = deps.schedule ?? queueMicrotask;
  let queued = false;
  const trim = () => {
    queued = false;
    for (const [key, e] of entries) {
      if (entries.size <= deps.limit) break;
      if (e.holds > 0 || asked.has(key)) continue;
      entries.delete(key);
      deps.revoke(e.url);
    }
    asked.clear();
  };
  const trimSoon = () => {
    if (queued) return;
    queued = true;
    schedule(trim);
  };
  return {
    get(dataUrl: string): string | null {
      const known = entries.get(dataUrl);
      if (known) {
        entries.delete(dataUrl);
        entries.set(dataUrl, known);
        asked.add(dataUrl);
        return known.url;
      }
      const url = deps.create(dataUrl);
      if (!url) return null;
      entries.set(dataUrl, { url, holds: 0 });
      asked.add(dataUrl);
      return url;
    },
    /** Marks the picture as on screen until the returned function is called. */
    hold(dataUrl: string): () => void {
      const e = entries.get(dataUrl);
      if (!e) return () => {};
      e.holds += 1;
      trimSoon();
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        e.holds -= 1;
        trimSoon();
      };
    },
    size: () => entries.size,
  };
}

function blobOfDataUrl(url: string): string | null {
  try {
    const [head, body] = url.split(',', 2);
    const type = /^data:([^;,]+)/.exec(head)?.[1] ?? 'image/jpeg';
    const bytes = head.includes(';base64')
      ? Uint8Array.from(atob(body), (c) => c.charCodeAt(0))
      : new TextEncoder().encode(decodeURIComponent(body));
    return URL.createObjectURL(new Blob([bytes], { type }));
  } catch {
    return null;
  }
}

const shownBlobs = createImageBlobCache({
  limit: SHOWN_IMAGE_CACHE,
  create: blobOfDataUrl,
  revoke: (blobUrl) => URL.revokeObjectURL(blobUrl),
});

/** The address to put in an img element, or null when the image may not be shown. */
export function shownImageUrl(url: string | null | undefined): string | null {
  const kind = shownImageKind(url, chatImageHosts);
  if (!kind || !url) return null;
  if (kind !== 'data') return url.trim();
  return shownBlobs.get(url);
}

/** `shownImageUrl` for a picture on screen: its converted blob stays while the component shows it. */
export function useShownImageUrl(url: string | null | undefined): string | null {
  const shown = shownImageUrl(url);
  const data = !!url && shownImageKind(url, chatImageHosts) === 'data';
  useEffect(() => (data && url ? shownBlobs.hold(url) : undefined), [data, url]);
  return shown;
}
