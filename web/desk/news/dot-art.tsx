// Dot-matrix pictures: a shape is painted into an off-screen canvas, then
// drawn again as one dot per cell, sized and faded by the cell's brightness.
import { useEffect, useRef } from 'react';

export type DotShape = 'coin' | 'crown';

type Paint = (g: CanvasRenderingContext2D, w: number, h: number, t: number) => void;

const paintCoin: Paint = (g, w, h, t) => {
  const period = 7200;
  const phase = ((t % period) / period) * Math.PI * 2;
  const cx = w / 2;
  const cy = h / 2 + Math.sin(phase) * h * 0.01;
  const r = Math.min(w, h) * 0.36;
  const squash = Math.max(0.08, Math.abs(Math.cos(phase)));
  g.save();
  g.translate(cx, cy);
  g.rotate(0.36);
  g.scale(squash, 1);
  g.fillStyle = 'rgb(150,150,150)';
  g.beginPath();
  g.arc(0, 0, r * 1.06, 0, Math.PI * 2);
  g.fill();
  const face = g.createLinearGradient(-r, -r, r, r);
  face.addColorStop(0, 'rgb(250,250,250)');
  face.addColorStop(1, 'rgb(120,120,120)');
  g.fillStyle = face;
  g.beginPath();
  g.arc(0, 0, r, 0, Math.PI * 2);
  g.fill();
  g.strokeStyle = 'rgb(90,90,90)';
  g.lineWidth = r * 0.06;
  g.beginPath();
  g.arc(0, 0, r * 0.78, 0, Math.PI * 2);
  g.stroke();
  g.fillStyle = 'rgb(70,70,70)';
  g.font = `bold ${Math.round(r)}px Geist, sans-serif`;
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText('S', 0, r * 0.05);
  const sweep = Math.cos(phase) * r;
  const shine = g.createLinearGradient(sweep - r * 0.3, 0, sweep + r * 0.3, 0);
  shine.addColorStop(0, 'rgba(255,255,255,0)');
  shine.addColorStop(0.5, 'rgba(255,255,255,0.7)');
  shine.addColorStop(1, 'rgba(255,255,255,0)');
  g.fillStyle = shine;
  g.beginPath();
  g.arc(0, 0, r, 0, Math.PI * 2);
  g.fill();
  g.restore();
};

const paintCrown: Paint = (g, w, h, t) => {
  const cy = h / 2 + Math.sin(t / 2600) * h * 0.015;
  const s = Math.min(w, h) * 0.8;
  const x0 = w / 2 - s / 2;
  const y0 = cy - s * 0.3;
  const pts = [
    [0, 0.55],
    [0.12, 0.05],
    [0.37, 0.4],
    [0.5, 0],
    [0.63, 0.4],
    [0.88, 0.05],
    [1, 0.55],
  ];
  g.fillStyle = 'rgb(220,220,220)';
  g.beginPath();
  g.moveTo(x0, y0 + s * 0.55);
  for (const [px, py] of pts) g.lineTo(x0 + px * s, y0 + py * s * 0.6);
  g.lineTo(x0 + s, y0 + s * 0.55);
  g.closePath();
  g.fill();
  g.fillStyle = 'rgb(160,160,160)';
  g.fillRect(x0, y0 + s * 0.5, s, s * 0.14);
  const jewels: [number, string][] = [
    [0.12, 'rgb(80,230,120)'],
    [0.5, 'rgb(240,90,80)'],
    [0.88, 'rgb(80,230,120)'],
    [0.37, 'rgb(90,120,250)'],
  ];
  for (const [px, colour] of jewels) {
    g.fillStyle = colour;
    g.beginPath();
    g.arc(x0 + px * s, y0 + (px === 0.37 ? 0.4 : px === 0.5 ? 0 : 0.05) * s * 0.6, s * 0.05, 0, Math.PI * 2);
    g.fill();
  }
  const period = 6720;
  const sx = x0 - s * 0.3 + ((t % period) / period) * s * 1.6;
  const shine = g.createLinearGradient(sx - s * 0.15, 0, sx + s * 0.15, 0);
  shine.addColorStop(0, 'rgba(255,255,255,0)');
  shine.addColorStop(0.5, 'rgba(255,255,255,0.8)');
  shine.addColorStop(1, 'rgba(255,255,255,0)');
  g.globalCompositeOperation = 'source-atop';
  g.fillStyle = shine;
  g.fillRect(x0, y0, s, s);
  g.globalCompositeOperation = 'source-over';
};

const PAINTERS: Record<DotShape, Paint> = { coin: paintCoin, crown: paintCrown };

function rgbVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

export function DotArt({
  shape,
  active = true,
  className,
  cell = 6,
}: {
  shape: DotShape;
  active?: boolean;
  className?: string;
  cell?: number;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const off = document.createElement('canvas');
    const og = off.getContext('2d', { willReadFrequently: true });
    if (!og) return;
    let raf = 0;
    let last = 0;
    let max = 0.45;
    let inView = true;
    let colours = { up: '', down: '', accent: '', ink: '' };
    let coloursAt = -Infinity;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

    const draw = (t: number) => {
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      const w = canvas.clientWidth;
      const h = canvas.clientHeight;
      if (w < 1 || h < 1) return;
      if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
        canvas.width = Math.round(w * dpr);
        canvas.height = Math.round(h * dpr);
      }
      if (t - coloursAt > 2000) {
        coloursAt = t;
        const light = document.documentElement.dataset.theme === 'light';
        colours = {
          up: rgbVar('--c-up-rgb', '126,226,168'),
          down: rgbVar('--c-down-rgb', '255,138,128'),
          accent: rgbVar('--accent-rgb', '233,235,230'),
          ink: light ? '22,24,28' : '235,236,238',
        };
      }
      const cols = Math.max(1, Math.floor(w / cell));
      const rows = Math.max(1, Math.floor(h / cell));
      off.width = cols * 2;
      off.height = rows * 2;
      og.clearRect(0, 0, off.width, off.height);
      PAINTERS[shape](og, off.width, off.height, t);
      const data = og.getImageData(0, 0, off.width, off.height).data;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.clearRect(0, 0, w, h);
      let frameMax = 0;
      for (let y = 0; y < rows; y++) {
        for (let x = 0; x < cols; x++) {
          let r = 0;
          let gr = 0;
          let b = 0;
          let lum = 0;
          for (let dy = 0; dy < 2; dy++)
            for (let dx = 0; dx < 2; dx++) {
              const i = ((y * 2 + dy) * off.width + x * 2 + dx) * 4;
              const a = data[i + 3] / 255;
              r += data[i] * a;
              gr += data[i + 1] * a;
              b += data[i + 2] * a;
              lum += ((0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2]) / 255) * a;
            }
          lum /= 4;
          r /= 4;
          gr /= 4;
          b /= 4;
          frameMax = Math.max(frameMax, lum);
          const level = Math.round(Math.pow(Math.min(1, lum / max), 0.7) * 15);
          if (level <= 0) continue;
          const colour =
            gr - r > 22 ? colours.up : r - gr > 22 ? colours.down : b - gr > 20 ? colours.accent : colours.ink;
          ctx.fillStyle = `rgba(${colour},${0.18 + (level / 15) * 0.82})`;
          ctx.beginPath();
          ctx.arc(x * cell + cell / 2, y * cell + cell / 2, (0.45 + (level / 15) * 0.46) * cell * 0.5, 0, Math.PI * 2);
          ctx.fill();
        }
      }
      max = Math.max(0.45, max + (frameMax - max) * 0.06);
    };

    const loop = (t: number) => {
      raf = requestAnimationFrame(loop);
      if (!inView || document.hidden || t - last < 1000 / 60 - 1) return;
      last = t;
      draw(t);
    };
    const io =
      typeof IntersectionObserver !== 'undefined'
        ? new IntersectionObserver((entries) => (inView = entries.some((e) => e.isIntersecting)))
        : null;
    io?.observe(canvas);
    if (reduced || !active) {
      void document.fonts?.ready.then(() => draw(performance.now()));
    } else raf = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(raf);
      io?.disconnect();
    };
  }, [shape, active, cell]);
  return <canvas ref={ref} className={className ? `dot-art ${className}` : 'dot-art'} aria-hidden="true" />;
}
