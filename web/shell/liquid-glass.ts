// Refracting glass for the desk's panels: each panel's backdrop is bent by an
// SVG displacement filter made for its size and corner radius. Sizes are
// quantised to 8 px so panels of nearly one size share a filter, and at most
// 80 filters are made per page life. Chromium-family engines only.
export const GLASS_SELECTORS = [
  '.home .card',
  '.dock',
  '.pairs',
  '.ui-panel',
  '.block',
  '.skin-card',
  '.bt-modal__panel',
  '.qev-confirm__card',
  '.ncenter__panel',
  '.mantine-Menu-dropdown',
  '.mantine-Popover-dropdown',
  '.mantine-Modal-content',
].join(', ');

export const GLASS_FILTER_LIMIT = 80;
const QUANTUM = 8;
const SVG_NS = 'http://www.w3.org/2000/svg';

export interface GlassSize {
  width: number;
  height: number;
  radius: number;
  key: string;
}

/**
 * The quantised size of a panel, or null when it is too small or too large for
 * a filter. The limits apply to the measured size: a 20 px panel is too small
 * even though it rounds up to 24.
 */
export function glassSize(width: number, height: number, cornerRadius: number): GlassSize | null {
  if (!(width >= 24 && height >= 16 && width <= 1600 && height <= 1600)) return null;
  const w = Math.ceil(width / QUANTUM) * QUANTUM;
  const h = Math.ceil(height / QUANTUM) * QUANTUM;
  const r = Math.min(
    Number.isFinite(cornerRadius) ? Math.max(0, Math.round(cornerRadius)) : 0,
    Math.floor(Math.min(w, h) / 2),
  );
  return { width: w, height: h, radius: r, key: `${w}x${h}r${r}` };
}

const unit = (x: number) => Math.pow(1 - Math.pow(1 - x, 4), 1 / 4);

/** Displacement along the bezel, one value per whole pixel from the edge, and its largest magnitude. */
export function bezelProfile(width: number, height: number): { bezel: number; profile: number[]; max: number } {
  const bezel = Math.min(14, Math.max(6, Math.min(width, height) * 0.1));
  const thickness = 2.4 * bezel;
  const profile: number[] = [];
  for (let i = 0; i <= Math.ceil(bezel); i++) {
    const x = Math.min(1, Math.max(0.0005, i / bezel));
    const lo = Math.max(0, x - 0.001);
    const hi = Math.min(1, x + 0.001);
    const slope = ((unit(hi) - unit(lo)) / (hi - lo)) * (thickness / bezel);
    const a = Math.atan(slope);
    const r = Math.asin(Math.sin(a) / 1.5);
    profile.push(thickness * unit(x) * Math.tan(a - r));
  }
  const max = profile.reduce((m, d) => Math.max(m, Math.abs(d)), 0);
  return { bezel, profile, max };
}

/** RGBA pixels of the displacement map and the specular rim, W x H each. */
export function glassMaps(
  size: GlassSize,
): { displacement: Uint8ClampedArray; specular: Uint8ClampedArray; scale: number } | null {
  const { width: W, height: H, radius } = size;
  const { bezel, profile, max } = bezelProfile(W, H);
  if (max === 0) return null;
  const a = Math.min(radius, W / 2, H / 2);
  const displacement = new Uint8ClampedArray(W * H * 4);
  const specular = new Uint8ClampedArray(W * H * 4);
  const light = [Math.cos((-60 * Math.PI) / 180), Math.sin((-60 * Math.PI) / 180)];
  for (let py = 0; py < H; py++) {
    for (let px = 0; px < W; px++) {
      const dx = px + 0.5 - W / 2;
      const dy = py + 0.5 - H / 2;
      let f: number;
      let nx = 0;
      let ny = 0;
      if (Math.abs(dx) > W / 2 - a && Math.abs(dy) > H / 2 - a) {
        const cx = Math.sign(dx) * (W / 2 - a);
        const cy = Math.sign(dy) * (H / 2 - a);
        const dist = Math.hypot(dx - cx, dy - cy);
        f = a - dist;
        if (dist > 0) {
          nx = (dx - cx) / dist;
          ny = (dy - cy) / dist;
        }
      } else {
        const fx = W / 2 - Math.abs(dx);
        const fy = H / 2 - Math.abs(dy);
        if (fx < fy) {
          f = fx;
          nx = Math.sign(dx);
        } else {
          f = fy;
          ny = Math.sign(dy);
        }
      }
      let c = 0;
      let alpha = 0;
      if (f >= 0 && f < bezel) {
        c = (profile[Math.min(profile.length - 1, Math.round(f))] ?? 0) / max;
        alpha = Math.pow(Math.abs(nx * light[0] + ny * light[1]), 2.2) * Math.max(0, 1 - f / 2.2) * 0.75;
      }
      const o = (py * W + px) * 4;
      displacement[o] = 128 - nx * c * 127;
      displacement[o + 1] = 128 - ny * c * 127;
      displacement[o + 2] = 128;
      displacement[o + 3] = 255;
      specular[o] = 255;
      specular[o + 1] = 255;
      specular[o + 2] = 255;
      specular[o + 3] = Math.round(alpha * 255);
    }
  }
  return { displacement, specular, scale: 2 * Math.round(max) };
}

/** Size key → filter id, bounded; a key that could not be made is remembered as null. */
export class GlassFilterCache {
  private readonly ids = new Map<string, string | null>();
  private made = 0;

  filterFor(size: GlassSize, make: (id: string) => boolean): string | null {
    const known = this.ids.get(size.key);
    if (known !== undefined) return known;
    if (this.made >= GLASS_FILTER_LIMIT) return null;
    const id = `lg-${this.made}-${size.key}`;
    const ok = make(id);
    if (ok) this.made++;
    this.ids.set(size.key, ok ? id : null);
    return ok ? id : null;
  }
}

function pngUrl(doc: Document, pixels: Uint8ClampedArray, width: number, height: number): string | null {
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const image = ctx.createImageData(width, height);
  image.data.set(pixels);
  ctx.putImageData(image, 0, 0);
  return canvas.toDataURL('image/png');
}

function svg<K extends keyof SVGElementTagNameMap>(doc: Document, tag: K, attrs: Record<string, string | number>) {
  const el = doc.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

function makeFilter(doc: Document, defs: SVGDefsElement, id: string, size: GlassSize): boolean {
  const maps = glassMaps(size);
  if (!maps) return false;
  const { width: W, height: H } = size;
  const displacement = pngUrl(doc, maps.displacement, W, H);
  const specular = pngUrl(doc, maps.specular, W, H);
  if (!displacement || !specular) return false;
  const filter = svg(doc, 'filter', {
    id,
    x: 0,
    y: 0,
    width: W,
    height: H,
    filterUnits: 'userSpaceOnUse',
    primitiveUnits: 'userSpaceOnUse',
    'color-interpolation-filters': 'sRGB',
  });
  const image = (href: string, result: string) =>
    svg(doc, 'feImage', { href, x: 0, y: 0, width: W, height: H, preserveAspectRatio: 'none', result });
  filter.append(
    image(displacement, 'map'),
    svg(doc, 'feDisplacementMap', {
      in: 'SourceGraphic',
      in2: 'map',
      scale: maps.scale,
      xChannelSelector: 'R',
      yChannelSelector: 'G',
      result: 'bent',
    }),
    image(specular, 'spec'),
    svg(doc, 'feComposite', { in: 'spec', in2: 'bent', operator: 'over' }),
  );
  defs.appendChild(filter);
  return true;
}

let glassInstalled = false;

export function installLiquidGlass(win: Window = window): void {
  if (glassInstalled || !('userAgentData' in win.navigator)) return;
  glassInstalled = true;
  const doc = win.document;
  doc.documentElement.setAttribute('data-liquid', 'on');

  const host = svg(doc, 'svg', { width: 0, height: 0, 'aria-hidden': 'true' });
  host.style.position = 'absolute';
  host.style.pointerEvents = 'none';
  const defs = svg(doc, 'defs', {});
  host.appendChild(defs);
  doc.body.appendChild(host);

  const cache = new GlassFilterCache();
  const lastKey = new WeakMap<Element, string>();

  const resize = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const el = entry.target as HTMLElement;
      const box = entry.borderBoxSize?.[0];
      const width = box ? box.inlineSize : el.offsetWidth;
      const height = box ? box.blockSize : el.offsetHeight;
      const radius = parseFloat(win.getComputedStyle(el).borderTopLeftRadius) || 0;
      const size = glassSize(width, height, radius);
      if (!size) {
        el.style.removeProperty('--lg');
        lastKey.set(el, '');
        continue;
      }
      if (lastKey.get(el) === size.key) continue;
      lastKey.set(el, size.key);
      const id = cache.filterFor(size, (newId) => makeFilter(doc, defs, newId, size));
      if (id) el.style.setProperty('--lg', `url(#${id})`);
      else el.style.removeProperty('--lg');
    }
  });

  let scheduled = false;
  const scan = () => {
    scheduled = false;
    for (const el of doc.querySelectorAll(GLASS_SELECTORS)) {
      if (lastKey.has(el)) continue;
      lastKey.set(el, 'pending');
      resize.observe(el);
    }
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    win.requestAnimationFrame(scan);
  };
  new MutationObserver(schedule).observe(doc.body, { childList: true, subtree: true });
  schedule();
}
