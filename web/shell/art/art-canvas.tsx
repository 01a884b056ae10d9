import { useEffect, useRef } from 'react';
import { artField, dotShape, glyphFor, type ArtShape } from './art';

const FRAME_MS = 60;

function sameField(a: Float32Array, b: Float32Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function accentOf(el: Element): string {
  return getComputedStyle(el).getPropertyValue('--accent').trim() || '#c9a45c';
}

/** Animated character art in the accent colour; it animates only while active (and never under reduced motion). */
export function ArtCanvas({
  shape,
  cell = 10,
  active,
  seed = 1,
  className,
}: {
  shape: ArtShape;
  cell?: number;
  active: boolean;
  seed?: number;
  className?: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let raf = 0;
    let shown = true;
    let last: { field: Float32Array; key: string } | null = null;
    const draw = (now: number) => {
      const ratio = window.devicePixelRatio || 1;
      const w = el.clientWidth;
      const h = el.clientHeight;
      const cols = Math.max(1, Math.floor(w / cell));
      const rows = Math.max(1, Math.floor(h / (cell * 1.6)));
      const field = artField(shape, cols, rows, now / 1000, seed);
      const colour = accentOf(el);
      const key = `${w}x${h}@${ratio} ${colour}`;
      // Most frames of the candles and bars, and every frame of a picture
      // that stands still, repeat the last one: those are not drawn again.
      if (last && last.key === key && sameField(last.field, field)) return;
      last = { field, key };
      if (el.width !== Math.round(w * ratio) || el.height !== Math.round(h * ratio)) {
        el.width = Math.round(w * ratio);
        el.height = Math.round(h * ratio);
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, w, h);
      ctx.fillStyle = colour;
      ctx.font = `${cell * 1.3}px var(--font-mono, monospace)`;
      ctx.textBaseline = 'top';
      for (let y = 0; y < rows; y++) {
        for (let x = 0; x < cols; x++) {
          const v = field[y * cols + x];
          if (v <= 0.05) continue;
          ctx.globalAlpha = 0.25 + 0.75 * v;
          ctx.fillText(glyphFor(v), x * cell, y * cell * 1.6);
        }
      }
      ctx.globalAlpha = 1;
    };
    // A frame every FRAME_MS, drawn in the next animation frame, and only
    // while the canvas is on screen: a picture in a hidden section or
    // scrolled away costs nothing.
    const stop = () => {
      clearTimeout(timer);
      cancelAnimationFrame(raf);
      timer = undefined;
    };
    const schedule = () => {
      timer = setTimeout(() => {
        raf = requestAnimationFrame((now) => {
          draw(now);
          if (shown) schedule();
        });
      }, FRAME_MS);
    };
    const animate = active && !still;
    draw(animate ? performance.now() : 0);
    if (!animate) return;
    let seen: IntersectionObserver | null = null;
    if (typeof IntersectionObserver === 'undefined') schedule();
    else {
      seen = new IntersectionObserver((entries) => {
        shown = entries[entries.length - 1].isIntersecting;
        if (!shown) stop();
        else if (timer === undefined) schedule();
      });
      seen.observe(el);
    }
    return () => {
      shown = false;
      seen?.disconnect();
      stop();
    };
  }, [shape, cell, active, seed]);

  return <canvas ref={canvas} className={className ?? 'art-canvas'} aria-hidden="true" />;
}

/** Draws a named dot picture centred on the canvas; answers false for an unknown name. */
export function dotArt(canvas: HTMLCanvasElement, name: string, cell: number, colour?: string): boolean {
  const rows = dotShape(name);
  const ctx = canvas.getContext('2d');
  if (!rows || !ctx) return false;
  const width = rows[0].length * cell;
  const height = rows.length * cell;
  const ox = (canvas.width - width) / 2;
  const oy = (canvas.height - height) / 2;
  ctx.fillStyle = colour ?? accentOf(canvas);
  rows.forEach((row, y) =>
    [...row].forEach((c, x) => {
      if (c !== '#') return;
      ctx.beginPath();
      ctx.arc(ox + x * cell + cell / 2, oy + y * cell + cell / 2, cell * 0.34, 0, Math.PI * 2);
      ctx.fill();
    }),
  );
  return true;
}
