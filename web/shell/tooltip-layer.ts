// One floating tip for the whole page, driven by delegated listeners. Elements
// take part through `title` (moved to `data-tip` on first contact so the
// engine's own tooltip never shows) or `data-tip`.
export const TIP_SHOW_DELAY_MS = 380;
export const TIP_QUICK_WINDOW_MS = 600;
const GAP = 8;
const MARGIN = 6;

declare global {
  interface Window {
    __qevTips?: boolean;
  }
}

export interface TipPlacement {
  left: number;
  top: number;
  side: 'above' | 'below';
}

/** Above the target when it fits, else below; centred and kept inside the viewport. */
export function placeTip(
  target: { left: number; top: number; bottom: number; width: number },
  tip: { width: number; height: number },
  viewportWidth: number,
): TipPlacement {
  let top = target.top - GAP - tip.height;
  let side: TipPlacement['side'] = 'above';
  if (top < MARGIN) {
    top = target.bottom + GAP;
    side = 'below';
  }
  const centred = target.left + target.width / 2 - tip.width / 2;
  const left = Math.min(Math.max(centred, MARGIN), Math.max(MARGIN, viewportWidth - MARGIN - tip.width));
  return { left: Math.round(left), top: Math.round(top), side };
}

function tipped(node: EventTarget | null): HTMLElement | null {
  if (!(node instanceof Element)) return null;
  return node.closest<HTMLElement>('[title], [data-tip]');
}

function adoptTitle(el: HTMLElement): void {
  const title = el.getAttribute('title');
  if (title == null) return;
  el.removeAttribute('title');
  el.setAttribute('data-tip', title);
  if (!el.hasAttribute('aria-label') && !(el.textContent ?? '').trim()) el.setAttribute('aria-label', title);
}

export function installTooltipLayer(win: Window = window): void {
  if (win.__qevTips) return;
  win.__qevTips = true;
  const doc = win.document;
  let tip: HTMLDivElement | null = null;
  let current: HTMLElement | null = null;
  let timer: number | undefined;
  let lastHide = -Infinity;

  const element = () => {
    if (!tip) {
      tip = doc.createElement('div');
      tip.className = 'qev-tip';
      tip.setAttribute('role', 'tooltip');
      tip.style.position = 'fixed';
      tip.style.left = '0';
      tip.style.top = '0';
      doc.body.appendChild(tip);
    }
    return tip;
  };

  const hide = () => {
    win.clearTimeout(timer);
    timer = undefined;
    if (tip && tip.classList.contains('is-on')) {
      tip.classList.remove('is-on');
      lastHide = win.performance.now();
    }
    current = null;
  };

  const show = (el: HTMLElement) => {
    const text = el.getAttribute('data-tip') ?? '';
    if (!text) return;
    current = el;
    const t = element();
    t.textContent = text;
    t.classList.remove('is-on');
    const zoom = parseFloat(win.getComputedStyle(doc.documentElement).zoom || '1') || 1;
    const r = el.getBoundingClientRect();
    const place = placeTip(
      { left: r.left / zoom, top: r.top / zoom, bottom: r.bottom / zoom, width: r.width / zoom },
      { width: t.offsetWidth, height: t.offsetHeight },
      win.innerWidth / zoom,
    );
    t.setAttribute('data-side', place.side);
    t.style.transform = `translate(${place.left}px, ${place.top}px)`;
    win.requestAnimationFrame(() => {
      if (current === el) t.classList.add('is-on');
    });
  };

  doc.addEventListener(
    'pointerover',
    (e) => {
      const el = tipped(e.target);
      if (!el || el === current) return;
      adoptTitle(el);
      hide();
      win.clearTimeout(timer);
      const quick = win.performance.now() - lastHide < TIP_QUICK_WINDOW_MS;
      timer = win.setTimeout(() => show(el), quick ? 0 : TIP_SHOW_DELAY_MS);
    },
    true,
  );
  doc.addEventListener(
    'pointerout',
    (e) => {
      const el = tipped(e.target);
      if (!el) return;
      const to = e.relatedTarget;
      if (to instanceof Node && el.contains(to)) return;
      win.clearTimeout(timer);
      timer = undefined;
      if (el === current) hide();
    },
    true,
  );
  doc.addEventListener('focusin', (e) => {
    const target = e.target;
    if (!(target instanceof Element) || !target.matches(':focus-visible')) return;
    const el = tipped(target);
    if (!el) return;
    adoptTitle(el);
    hide();
    show(el);
  });
  doc.addEventListener('focusout', hide);
  doc.addEventListener('pointerdown', hide, true);
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') hide();
  });
  doc.addEventListener('scroll', hide, true);
  win.addEventListener('blur', hide);
}
