// Drawing a share card on a 1080 × 1350 canvas: the black-and-white poster
// and the colour stats cards, their animation, clips and PNG export.
import { serviceSettings } from '../shell/bridge';
import { CARD_HEIGHT, CARD_WIDTH, type ArtTone } from './share-art';
import type { ShareCardData } from './share-data';
import { templateById, type StatsColours } from './share-templates';

type Ctx = CanvasRenderingContext2D;

export const SERIF = "Georgia, 'Times New Roman', serif";
export const SANS = "'Segoe UI', 'SF Pro Display', system-ui, sans-serif";

export const SHARE_QUOTES: readonly string[] = [
  'Trade the plan, not the feeling.',
  'Patience pays. Panic costs.',
  'No setup, no trade.',
  'The market rewards discipline, not hope.',
  'Small losses. Clear head.',
  'Every loss is tuition.',
  'Wait for your candle.',
  'Calm hands, sharp entries.',
];

export const CLIPS_UNSUPPORTED = 'Clips are not supported here.';
export const CLIP_EMPTY = 'Could not record the clip. Try again.';
const CLIP_TYPES = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];
const CLIP_SLICE_MS = 250;
const CLIP_HEAD_BYTES = 256;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The maker's site address as a card prints it. */
export function siteAddress(): string {
  const host = serviceSettings()?.siteHost;
  return host && host !== '127.0.0.1' ? host : 'sarnavel.com';
}

// ── pure helpers ─────────────────────────────────────────────────────────────

/** 32-bit FNV-1a of a text's UTF-16 code units. */
export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

/** A seeded generator of numbers in [0, 1). */
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface Candle {
  open: number;
  close: number;
  high: number;
  low: number;
}

/** Candles from an equity curve; a short curve gives five points built from the net. */
export function equityCandles(equity: readonly number[], net: number): Candle[] {
  const points = equity.length > 3 ? equity : [0, 0.3 * net, 0.1 * net, 0.6 * net, net];
  const n = points.length;
  const g = Math.max(2, Math.round(n / 28));
  const out: Candle[] = [];
  for (let start = 0; start + 1 < n; start += g) {
    const group = points.slice(start, start + g + 1);
    out.push({
      open: group[0],
      close: group[group.length - 1],
      high: Math.max(...group),
      low: Math.min(...group),
    });
  }
  return out;
}

/** Words wrapped to `width` by `measure`, at most `maxLines` lines. */
export function wrapLines(text: string, width: number, maxLines: number, measure: (s: string) => number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = '';
  for (const word of words) {
    const next = line ? `${line} ${word}` : word;
    if (line && measure(next) > width) {
      lines.push(line);
      if (lines.length === maxLines) return lines;
      line = word;
    } else {
      line = next;
    }
  }
  if (line && lines.length < maxLines) lines.push(line);
  return lines;
}

const fixed = (v: number, places: number) => (Number.isFinite(v) ? v : 0).toFixed(places);
const signed = (v: number, places: number) => `${v > 0 ? '+' : ''}${fixed(v, places)}`;
export const formatNet = (net: number) => `${signed(net, 2)}×`;
export const formatDrop = (drop: number) => `−${fixed(Math.abs(drop), 1)}×`;

// ── canvas helpers ───────────────────────────────────────────────────────────

/** Largest size from `start` down by `step` (not below `min`) at which `text` fits `width`. */
function fitFont(ctx: Ctx, text: string, font: (px: number) => string, start: number, min: number, width: number) {
  let px = start;
  ctx.font = font(px);
  while (px > min && ctx.measureText(text).width > width) {
    px = Math.max(min, px - 4);
    ctx.font = font(px);
  }
  return px;
}

let grainTile: HTMLCanvasElement | null = null;

// The grain is seeded so that the same card always gives the same pixels.
function grain(): HTMLCanvasElement {
  if (grainTile) return grainTile;
  const tile = document.createElement('canvas');
  tile.width = tile.height = 256;
  const ctx = tile.getContext('2d');
  if (ctx) {
    const img = ctx.createImageData(256, 256);
    const rnd = mulberry32(0x5a17);
    for (let i = 0; i < img.data.length; i += 4) {
      const v = Math.floor(rnd() * 256);
      img.data[i] = img.data[i + 1] = img.data[i + 2] = v;
      img.data[i + 3] = 255;
    }
    ctx.putImageData(img, 0, 0);
  }
  return (grainTile = tile);
}

// ── poster ───────────────────────────────────────────────────────────────────

const POSTER = {
  ink: { ground: '#e4e4e1', text: '#0c0c0d', dim: 'rgba(12,12,13,0.56)', veil: '228,228,225' },
  noir: { ground: '#070708', text: '#f2f2f3', dim: 'rgba(242,242,243,0.56)', veil: '7,7,8' },
};

function inFigure(x: number, y: number): boolean {
  const head = ((x - 540) / 175) ** 2 + ((y - 560) / 225) ** 2 < 1;
  const neck = Math.abs(x - 540) < 95 && y > 700 && y < 900;
  const body = ((x - 540) / 470) ** 2 + ((y - 1240) / 380) ** 2 < 1;
  return head || neck || body;
}

/** The generated scribble: a figure of seeded strokes over a loose ground. */
export function drawScribble(ctx: Ctx, tone: ArtTone, seed: number): void {
  const r = mulberry32(seed);
  const rgb = tone === 'ink' ? '10,10,12' : '238,238,240';
  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const stroke = (figure: boolean) => {
    let x = r() * CARD_WIDTH;
    let y = 120 + r() * 1230;
    if (figure) {
      for (let tries = 0; tries < 40 && !inFigure(x, y); tries++) {
        x = r() * CARD_WIDTH;
        y = 120 + r() * 1230;
      }
    }
    let heading = r() * Math.PI * 2;
    const bend = (r() - 0.5) * 0.5;
    const steps = figure ? 30 + r() * 50 : 40 + r() * 60;
    const length = figure ? 6 + r() * 8 : 10 + r() * 14;
    const alpha = figure ? 0.09 + r() * 0.13 : 0.04 + r() * 0.05;
    ctx.lineWidth = figure ? 0.8 + r() * 1.1 : 0.7 + r() * 0.8;
    ctx.strokeStyle = `rgba(${rgb},${alpha})`;
    ctx.beginPath();
    ctx.moveTo(x, y);
    for (let s = 0; s < steps; s++) {
      heading += bend + (r() - 0.5) * 0.35;
      x += Math.cos(heading) * length;
      y += Math.sin(heading) * length;
      ctx.lineTo(x, y);
    }
    ctx.stroke();
  };
  for (let i = 0; i < 160; i++) stroke(false);
  for (let i = 0; i < 1100; i++) stroke(true);
  ctx.restore();
}

function drawPosterCandles(ctx: Ctx, data: ShareCardData, tone: ArtTone): void {
  const candles = equityCandles(data.equity, data.net);
  if (candles.length === 0) return;
  const hi = Math.max(...candles.map((c) => c.high));
  const lo = Math.min(...candles.map((c) => c.low));
  const span = hi - lo || 1;
  const y = (v: number) => 998 - ((v - lo) / span) * (998 - 850);
  const slot = 936 / candles.length;
  const body = Math.max(4, 0.56 * slot);
  const [drawing, other] = tone === 'noir' ? ['#f4f4f5', '#0a0a0b'] : ['#0a0a0b', '#f1f1ee'];
  ctx.save();
  ctx.shadowBlur = 14;
  ctx.shadowColor = tone === 'noir' ? 'rgba(0,0,0,0.7)' : 'rgba(255,255,255,0.65)';
  candles.forEach((c, i) => {
    const cx = 72 + slot * i + slot / 2;
    ctx.fillStyle = drawing;
    ctx.fillRect(cx - 1, y(c.high) - 5, 2, y(c.low) - y(c.high) + 10);
    const top = Math.min(y(c.open), y(c.close));
    const h = Math.max(4, Math.abs(y(c.open) - y(c.close)));
    const rising = c.close >= c.open;
    ctx.fillStyle = rising === (tone === 'noir') ? drawing : other;
    ctx.fillRect(cx - body / 2, top, body, h);
    ctx.strokeStyle = drawing;
    ctx.lineWidth = 2;
    ctx.strokeRect(cx - body / 2, top, body, h);
  });
  ctx.restore();
}

function drawPoster(ctx: Ctx, data: ShareCardData, tone: ArtTone, art: CanvasImageSource | null): void {
  const c = POSTER[tone];
  ctx.fillStyle = c.ground;
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  if (art) {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(art, 0, 0, CARD_WIDTH, CARD_HEIGHT);
  } else {
    drawScribble(ctx, tone, fnv1a(data.botName + data.owner));
  }

  const top = ctx.createLinearGradient(0, 0, 0, 380);
  top.addColorStop(0, `rgba(${c.veil},0.72)`);
  top.addColorStop(1, `rgba(${c.veil},0)`);
  ctx.fillStyle = top;
  ctx.fillRect(0, 0, CARD_WIDTH, 380);
  const bottom = ctx.createLinearGradient(0, 750, 0, CARD_HEIGHT);
  bottom.addColorStop(0, `rgba(${c.veil},0)`);
  bottom.addColorStop(0.42, `rgba(${c.veil},0.78)`);
  bottom.addColorStop(1, `rgba(${c.veil},0.96)`);
  ctx.fillStyle = bottom;
  ctx.fillRect(0, 750, CARD_WIDTH, CARD_HEIGHT - 750);

  drawPosterCandles(ctx, data, tone);

  ctx.fillStyle = c.text;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.font = `400 46px ${SERIF}`;
  const quote = data.caption.trim() || SHARE_QUOTES[0];
  wrapLines(quote, 820, 2, (s) => ctx.measureText(s).width).forEach((line, i) =>
    ctx.fillText(line, CARD_WIDTH / 2, 196 + i * 60),
  );

  ctx.textAlign = 'left';
  fitFont(ctx, data.botName, (px) => `700 ${px}px ${SANS}`, 62, 34, 640);
  ctx.fillText(data.botName, 72, 1088);
  if (data.owner) {
    ctx.textAlign = 'right';
    ctx.font = `italic 400 36px ${SERIF}`;
    ctx.fillText(`@${data.owner}`, 1008, 1088, 300);
  }

  const figures: [string, string][] = [
    ['Net', formatNet(data.net)],
    ['Win rate', `${data.winRate}%`],
    ['Worst drop', formatDrop(data.drop)],
    ['Signals', String(data.signals)],
  ];
  ctx.textAlign = 'left';
  figures.forEach(([label, value], i) => {
    const x = 72 + i * 234;
    ctx.fillStyle = c.dim;
    ctx.font = `600 20px ${SANS}`;
    ctx.fillText(label.toUpperCase(), x, 1154);
    ctx.fillStyle = c.text;
    ctx.font = `600 42px ${SANS}`;
    ctx.fillText(value, x, 1202, 218);
  });

  ctx.fillStyle = c.dim;
  ctx.fillRect(72, 1246, 936, 1);
  ctx.fillStyle = c.text;
  ctx.font = `600 22px ${SANS}`;
  ctx.fillText('SARNAVEL', 72, 1292);
  ctx.fillStyle = c.dim;
  ctx.font = `400 22px ${SANS}`;
  ctx.textAlign = 'right';
  ctx.fillText(`${data.window} backtest · ${siteAddress()}`, 1008, 1292, 560);

  const vignette = ctx.createRadialGradient(540, 675, 472.5, 540, 675, 1053);
  vignette.addColorStop(0, 'rgba(0,0,0,0)');
  vignette.addColorStop(1, `rgba(0,0,0,${tone === 'ink' ? 0.16 : 0.5})`);
  ctx.fillStyle = vignette;
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);

  const pattern = ctx.createPattern(grain(), 'repeat');
  if (pattern) {
    ctx.save();
    ctx.globalCompositeOperation = 'overlay';
    ctx.globalAlpha = tone === 'ink' ? 0.14 : 0.1;
    ctx.fillStyle = pattern;
    ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
    ctx.restore();
  }
}

// ── stats card ───────────────────────────────────────────────────────────────

function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function withAlpha(hex: string, alpha: number): string {
  const v = parseInt(hex.slice(1), 16);
  return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${alpha})`;
}

function drawStats(
  ctx: Ctx,
  data: ShareCardData,
  colours: StatsColours,
  paint: (c: Ctx, t: number) => void,
  t: number,
) {
  ctx.save();
  paint(ctx, t);
  ctx.restore();
  ctx.textBaseline = 'alphabetic';

  ctx.fillStyle = colours.accent;
  ctx.font = `700 28px ${SANS}`;
  ctx.textAlign = 'left';
  ctx.fillText('SARNAVEL', 84, 128);
  ctx.fillStyle = colours.dim;
  ctx.textAlign = 'right';
  ctx.fillText('STUDIO BACKTEST', 996, 128);

  ctx.textAlign = 'left';
  ctx.fillStyle = colours.text;
  const size = fitFont(ctx, data.botName, (px) => `700 ${px}px ${SANS}`, 88, 28, 912);
  let y = 168 + size;
  ctx.fillText(data.botName, 84, y);
  ctx.fillStyle = colours.dim;
  ctx.font = `500 32px ${SANS}`;
  const byline = [data.owner ? `by ${data.owner}` : '', data.window, `${data.payout}% payout`].filter(Boolean);
  ctx.fillText(byline.join('  ·  '), 84, y + 52);

  y += 52 + 150;
  const up = data.net >= 0;
  ctx.fillStyle = up ? colours.up : colours.down;
  ctx.font = `800 150px ${SANS}`;
  const netText = formatNet(data.net);
  ctx.fillText(netText, 78, y);
  const beside = 78 + ctx.measureText(netText).width + 24;
  ctx.fillStyle = colours.dim;
  ctx.font = `500 30px ${SANS}`;
  ctx.fillText('net result', beside, y - 64);
  ctx.fillText('in entry stakes', beside, y - 24);

  // Equity chart.
  const box = { x: 84, y: y + 56, w: 912, h: 260 };
  const points = data.equity.length > 1 ? data.equity : [0, data.net];
  const hi = Math.max(0, ...points);
  const lo = Math.min(0, ...points);
  const span = hi - lo || 1;
  const px = (i: number) => box.x + (i / (points.length - 1)) * box.w;
  const py = (v: number) => box.y + box.h - ((v - lo) / span) * box.h;
  const line = up ? colours.up : colours.down;
  ctx.save();
  ctx.setLineDash([6, 8]);
  ctx.lineWidth = 2;
  ctx.strokeStyle = colours.tileStroke;
  ctx.beginPath();
  ctx.moveTo(box.x, py(0));
  ctx.lineTo(box.x + box.w, py(0));
  ctx.stroke();
  ctx.restore();
  const fill = ctx.createLinearGradient(0, box.y, 0, box.y + box.h);
  fill.addColorStop(0, withAlpha(line, 0.32));
  fill.addColorStop(1, withAlpha(line, 0));
  ctx.beginPath();
  points.forEach((v, i) => (i === 0 ? ctx.moveTo(px(i), py(v)) : ctx.lineTo(px(i), py(v))));
  ctx.lineTo(px(points.length - 1), box.y + box.h);
  ctx.lineTo(px(0), box.y + box.h);
  ctx.closePath();
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.beginPath();
  points.forEach((v, i) => (i === 0 ? ctx.moveTo(px(i), py(v)) : ctx.lineTo(px(i), py(v))));
  ctx.lineWidth = 5;
  ctx.lineJoin = 'round';
  ctx.strokeStyle = line;
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(px(points.length - 1), py(points[points.length - 1]), 10, 0, Math.PI * 2);
  ctx.fillStyle = line;
  ctx.fill();

  // Figure tiles.
  const tilesTop = box.y + box.h + 48;
  const signals = data.perDay ? `${data.signals} · ${data.perDay}/day` : String(data.signals);
  const tiles: [string, string, string][] = [
    ['Return', `${signed(data.roi, 1)}%`, data.roi >= 0 ? colours.up : colours.down],
    ['Worst drop', formatDrop(data.drop), colours.down],
    ['Signals', signals, colours.text],
    [
      `Win rate (needs ${data.breakeven}%)`,
      `${data.winRate}%`,
      data.winRate >= data.breakeven ? colours.up : colours.down,
    ],
  ];
  tiles.forEach(([label, value, colour], i) => {
    const x = i % 2 === 0 ? 84 : 552;
    const ty = tilesTop + Math.floor(i / 2) * 144;
    roundRect(ctx, x, ty, 444, 120, 22);
    ctx.fillStyle = colours.tileFill;
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.strokeStyle = colours.tileStroke;
    ctx.stroke();
    ctx.fillStyle = colours.dim;
    ctx.font = `500 26px ${SANS}`;
    ctx.fillText(label, x + 28, ty + 44);
    ctx.fillStyle = colour;
    fitFont(ctx, value, (p) => `700 ${p}px ${SANS}`, 52, 28, 388);
    ctx.fillText(value, x + 28, ty + 100);
  });

  const caption = data.caption.trim();
  if (caption) {
    ctx.fillStyle = colours.text;
    ctx.font = `italic 500 34px ${SANS}`;
    wrapLines(`“${caption}”`, 912, 2, (s) => ctx.measureText(s).width).forEach((l, i) =>
      ctx.fillText(l, 84, tilesTop + 338 + i * 46),
    );
  }

  ctx.fillStyle = colours.accent;
  ctx.font = `700 30px ${SANS}`;
  ctx.fillText(siteAddress(), 84, 1286);
}

// ── the card operations ──────────────────────────────────────────────────────

/** Draws the card; a poster template draws the poster in its tone over `art` (or the scribble). */
export function drawShareCard(
  canvas: HTMLCanvasElement,
  data: ShareCardData,
  templateId: string,
  art: CanvasImageSource | null = null,
  t = 0,
): void {
  if (canvas.width !== CARD_WIDTH) canvas.width = CARD_WIDTH;
  if (canvas.height !== CARD_HEIGHT) canvas.height = CARD_HEIGHT;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  const template = templateById(templateId);
  if (template.poster) drawPoster(ctx, data, template.poster, art);
  else if (template.colours && template.paint) drawStats(ctx, data, template.colours, template.paint, t);
  ctx.restore();
}

export interface FrameClock {
  now(): number;
  request(frame: (time: number) => void): number;
  cancel(handle: number): void;
}

const browserClock: FrameClock = {
  now: () => performance.now(),
  request: (frame) => requestAnimationFrame(frame),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/** Redraws the card about 30 times a second with the seconds since the start; answers the stop. */
export function animateShareCard(
  canvas: HTMLCanvasElement,
  data: ShareCardData,
  templateId: string,
  clock: FrameClock = browserClock,
): () => void {
  const start = clock.now();
  let last = -Infinity;
  let handle = 0;
  let stopped = false;
  const frame = (time: number) => {
    if (stopped) return;
    if (time - last >= 33) {
      last = time;
      drawShareCard(canvas, data, templateId, null, (time - start) / 1000);
    }
    handle = clock.request(frame);
  };
  drawShareCard(canvas, data, templateId, null, 0);
  last = start;
  handle = clock.request(frame);
  return () => {
    stopped = true;
    clock.cancel(handle);
  };
}

/** Which clip type the web engine records, if any. */
export function clipMimeType(): string | null {
  if (typeof MediaRecorder === 'undefined' || typeof HTMLCanvasElement.prototype.captureStream !== 'function') {
    return null;
  }
  return CLIP_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) ?? null;
}

/** An animated card as a WebM clip of `seconds` (6 by default). */
export async function recordShareClip(data: ShareCardData, templateId: string, seconds = 6): Promise<Blob> {
  const canvas = document.createElement('canvas');
  drawShareCard(canvas, data, templateId, null, 0);
  const mimeType = clipMimeType();
  if (!mimeType) throw new Error(CLIPS_UNSUPPORTED);
  const stream = canvas.captureStream(30);
  const recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: 8_000_000 });
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) chunks.push(e.data);
  };
  const stopAnimation = animateShareCard(canvas, data, templateId);
  const done = new Promise<void>((resolve, reject) => {
    recorder.onstop = () => resolve();
    recorder.onerror = () => reject(new Error(CLIPS_UNSUPPORTED));
  });
  recorder.start(CLIP_SLICE_MS);
  await sleep(seconds * 1000);
  recorder.stop();
  try {
    await done;
  } finally {
    stopAnimation();
    stream.getTracks().forEach((track) => track.stop());
  }
  const clip = new Blob(chunks, { type: 'video/webm' });
  // An encoder that never got going leaves at most the container's head.
  if (clip.size <= CLIP_HEAD_BYTES) throw new Error(CLIP_EMPTY);
  return clip;
}

/** The canvas as a PNG blob. */
export function cardImageBlob(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('Could not make the image'))), 'image/png');
    } catch {
      reject(new Error('Could not make the image'));
    }
  });
}
