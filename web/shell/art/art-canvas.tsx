import { useEffect, useRef } from 'react';
import { artField, dotShape, glyphFor, type ArtShape } from './art';

const FRAME_MS = 60;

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
    let raf = 0;
    let last = 0;
    const draw = (now: number) => {
      const ratio = window.devicePixelRatio || 1;
      const w = el.clientWidth;
      const h = el.clientHeight;
      if (el.width !== Math.round(w * ratio) || el.height !== Math.round(h * ratio)) {
        el.width = Math.round(w * ratio);
        el.height = Math.round(h * ratio);
      }
      const cols = Math.max(1, Math.floor(w / cell));
      const rows = Math.max(1, Math.floor(h / (cell * 1.6)));
      const field = artField(shape, cols, rows, now / 1000, seed);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, w, h);
      ctx.fillStyle = accentOf(el);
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
    const loop = (now: number) => {
      if (now - last >= FRAME_MS) {
        last = now;
        draw(now);
      }
      raf = requestAnimationFrame(loop);
    };
    if (active && !still) raf = requestAnimationFrame(loop);
    else draw(0);
    return () => cancelAnimationFrame(raf);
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
