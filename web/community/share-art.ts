// Poster art: the built-in pieces, the user's photo turned into the poster
// look, and the loading of any art reference a card may carry.
import { serviceSettings } from '../shell/bridge';
import atlasUrl from './art/atlas.svg?url';
import creationUrl from './art/creation.svg?url';
import eyeUrl from './art/eye.svg?url';
import kingUrl from './art/king.svg?url';
import marshalUrl from './art/marshal.svg?url';
import roninUrl from './art/ronin.svg?url';
import statueUrl from './art/statue.svg?url';
import stoicUrl from './art/stoic.svg?url';
import thinkerUrl from './art/thinker.svg?url';

export type ArtTone = 'noir' | 'ink';

export interface ShareArt {
  id: string;
  name: string;
  tone: ArtTone;
  full: string;
  /** The pieces are vector drawings: one image serves both sizes. */
  thumb: string;
}

const piece = (id: string, name: string, tone: ArtTone, url: string): ShareArt => ({
  id,
  name,
  tone,
  full: url,
  thumb: url,
});

export const SHARE_ARTS: readonly ShareArt[] = [
  piece('stoic', 'Stoic', 'noir', stoicUrl),
  piece('thinker', 'Thinker', 'noir', thinkerUrl),
  piece('atlas', 'Atlas', 'noir', atlasUrl),
  piece('statue', 'Statue', 'noir', statueUrl),
  piece('creation', 'Creation', 'noir', creationUrl),
  piece('ronin', 'Ronin', 'ink', roninUrl),
  piece('marshal', 'Marshal', 'noir', marshalUrl),
  piece('king', 'King', 'noir', kingUrl),
  piece('eye', 'Eye', 'noir', eyeUrl),
];

export const DEFAULT_ART_ID = SHARE_ARTS[0].id;
export const SCRIBBLE_ART = 'scribble';
export const CARD_WIDTH = 1080;
export const CARD_HEIGHT = 1350;
export const MIN_PHOTO_SIDE = 720;
export const MAX_ART_DATA_URL = 780_000;
const MAX_PHOTO_DATA_URL = 1_400_000;

export const NOT_AN_IMAGE = 'That file is not an image we can read.';

/** The maker's site, where uploaded art is served under "/share-art/". */
export function shareArtBase(): string {
  const site = serviceSettings()?.site ?? 'https://sarnavel.com';
  return `${site.replace(/\/+$/, '')}/share-art/`;
}

export const artById = (id: string): ShareArt | undefined => SHARE_ARTS.find((a) => a.id === id);
export const artTone = (ref: string): ArtTone | undefined => artById(ref)?.tone;

const ART_FILE = /^[A-Za-z0-9]{10,128}\/[0-9a-f]{32}\.jpg$/;

export function isShareArtUrl(ref: string): boolean {
  const base = shareArtBase();
  return ref.startsWith(base) && ART_FILE.test(ref.slice(base.length));
}

export function isPhotoDataUrl(ref: string): boolean {
  const head = 'data:image/jpeg;base64,';
  return (
    ref.length < MAX_PHOTO_DATA_URL && ref.startsWith(head) && /^[A-Za-z0-9+/]*={0,2}$/.test(ref.slice(head.length))
  );
}

/** What a stored card may carry as its art: a piece, the scribble or an uploaded photo. */
export const isStoredArtRef = (ref: unknown): ref is string =>
  typeof ref === 'string' && (artById(ref) !== undefined || ref === SCRIBBLE_ART || isShareArtUrl(ref));

/** Any art reference, a photo before its upload included. */
export const isArtRef = (ref: unknown): ref is string =>
  typeof ref === 'string' && (isStoredArtRef(ref) || isPhotoDataUrl(ref));

export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    if (/^https:/i.test(src)) img.crossOrigin = 'anonymous';
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(NOT_AN_IMAGE));
    img.src = src;
  });
}

const artCache = new Map<string, Promise<HTMLImageElement | null>>();
const MAX_CACHED_ART = 40;
const cacheKey = (ref: string) => (ref.length > 64 ? `p:${ref.length}:${ref.slice(-48)}` : ref);

/** The image of an art reference; none for the scribble, an invalid reference or a failed load. */
export function loadShareArt(ref: string): Promise<HTMLImageElement | null> {
  if (ref === SCRIBBLE_ART || !isArtRef(ref)) return Promise.resolve(null);
  const key = cacheKey(ref);
  const cached = artCache.get(key);
  if (cached) return cached;
  if (artCache.size > MAX_CACHED_ART) artCache.clear();
  const src = artById(ref)?.full ?? ref;
  const loading = loadImage(src).catch(() => {
    artCache.delete(key); // a failed load may succeed later
    return null;
  });
  artCache.set(key, loading);
  return loading;
}

function canvasOf(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Could not make the image');
  return [canvas, ctx];
}

/** "ink" for a light image (black drawing on light), else "noir". */
export function detectArtTone(image: CanvasImageSource): ArtTone {
  const [, ctx] = canvasOf(27, 34);
  ctx.drawImage(image, 0, 0, 27, 34);
  const px = ctx.getImageData(0, 0, 27, 34).data;
  let red = 0;
  for (let i = 0; i < px.length; i += 4) red += px[i];
  return red / (px.length / 4) > 140 ? 'ink' : 'noir';
}

/** The source window of a 1080 × 1350 cover crop: centred across, at 40 % of the spare height. */
export function coverCrop(w: number, h: number): { sx: number; sy: number; sw: number; sh: number } {
  const scale = Math.max(CARD_WIDTH / w, CARD_HEIGHT / h);
  const sw = Math.min(w, CARD_WIDTH / scale);
  const sh = Math.min(h, CARD_HEIGHT / scale);
  const sx = Math.min(Math.max((w - sw) / 2, 0), w - sw);
  const sy = Math.min(Math.max((h - sh) * 0.4, 0), h - sh);
  return { sx, sy, sw, sh };
}

/**
 * The poster look of a photo: luminance sharpened against a blurred copy,
 * stretched between the 1 % tails and lifted by a smoothstep curve. Works in
 * place on RGBA pixels; `blurred` holds the blurred copy's RGBA pixels.
 */
export function posterTone(pixels: Uint8ClampedArray, blurred: Uint8ClampedArray): void {
  const count = pixels.length / 4;
  const v = new Float32Array(count);
  const histogram = new Uint32Array(256);
  for (let i = 0; i < count; i++) {
    const o = i * 4;
    const l = 0.2126 * pixels[o] + 0.7152 * pixels[o + 1] + 0.0722 * pixels[o + 2];
    const lb = 0.2126 * blurred[o] + 0.7152 * blurred[o + 1] + 0.0722 * blurred[o + 2];
    v[i] = l + 0.85 * (l - lb);
    histogram[Math.min(255, Math.max(0, Math.round(v[i])))]++;
  }
  const tail = count * 0.01;
  let lo = 0;
  for (let run = 0; lo < 255; lo++) if ((run += histogram[lo]) > tail) break;
  let hi = 255;
  for (let run = 0; hi > 0; hi--) if ((run += histogram[hi]) > tail) break;
  const range = Math.max(24, hi - lo);
  for (let i = 0; i < count; i++) {
    const n = Math.min(1, Math.max(0, (v[i] - lo) / range));
    const g = Math.round(255 * (0.65 * n * n * (3 - 2 * n) + 0.35 * n));
    const o = i * 4;
    pixels[o] = pixels[o + 1] = pixels[o + 2] = g;
    pixels[o + 3] = 255;
  }
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(NOT_AN_IMAGE));
    reader.readAsDataURL(file);
  });
}

/** A user's photo as a 1080 × 1350 black-and-white poster JPEG (data URL). */
export async function prepareSharePhoto(file: File): Promise<string> {
  if (!['image/jpeg', 'image/png', 'image/webp'].includes(file.type)) throw new Error('Use a JPG, PNG or WebP photo.');
  const img = await loadImage(await readAsDataUrl(file));
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (Math.min(w, h) < MIN_PHOTO_SIDE) {
    throw new Error(
      `This photo is too small (${w}×${h}). Pick one at least ${MIN_PHOTO_SIDE}px on the short side so the card stays sharp.`,
    );
  }
  const { sx, sy, sw, sh } = coverCrop(w, h);
  const [crop, ctx] = canvasOf(CARD_WIDTH, CARD_HEIGHT);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, sx, sy, sw, sh, 0, 0, CARD_WIDTH, CARD_HEIGHT);
  const [, blurCtx] = canvasOf(CARD_WIDTH, CARD_HEIGHT);
  blurCtx.filter = 'blur(2.2px)';
  blurCtx.drawImage(crop, 0, 0);
  const image = ctx.getImageData(0, 0, CARD_WIDTH, CARD_HEIGHT);
  posterTone(image.data, blurCtx.getImageData(0, 0, CARD_WIDTH, CARD_HEIGHT).data);
  ctx.putImageData(image, 0, 0);
  return crop.toDataURL('image/jpeg', 0.9);
}

/** Art as a data URL of at most 780,000 characters. */
export async function shrinkShareArt(dataUrl: string): Promise<string> {
  if (dataUrl.length <= MAX_ART_DATA_URL) return dataUrl;
  const img = await loadImage(dataUrl);
  const [canvas, ctx] = canvasOf(CARD_WIDTH, CARD_HEIGHT);
  ctx.drawImage(img, 0, 0, CARD_WIDTH, CARD_HEIGHT);
  for (const quality of [0.82, 0.74, 0.66]) {
    const out = canvas.toDataURL('image/jpeg', quality);
    if (out.length <= MAX_ART_DATA_URL) return out;
  }
  return canvas.toDataURL('image/jpeg', 0.55);
}
