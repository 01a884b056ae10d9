import { useEffect, useRef } from 'react';
import {
  BURST_MS,
  nextFrameIn,
  orbDots,
  orbFrame,
  orbRaster,
  projectOrb,
  rasterOrb,
  RING_MS,
  type OrbRaster,
  type OrbView,
} from './dot-orb-model';

const DARK_DOTS = [255, 255, 255] as const;
const LIGHT_DOTS = [20, 20, 24] as const;

/**
 * 1,600 dots on a golden-angle sphere that drift with the pointer, ring on
 * each pulse and burst when the screen leaves. The sign-in screen sits idle
 * for minutes, and every frame of the orb is painted again through the page,
 * so a frame is cheap and idle frames are few: the canvas is sized only when
 * its box changes, the dots are laid into its pixels by hand and only the
 * changed box is handed back, the bare spin is drawn about twelve times a
 * second (the pointer's drift, the ring and the burst at every frame), and
 * nothing is drawn while the page is hidden.
 */
export function DotOrb({ pulse, leaving }: { pulse: number; leaving: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const pulseAt = useRef(-Infinity);
  const leftAt = useRef(-Infinity);

  // Set by the drawing loop: draws at the next animation frame when it was waiting.
  const wake = useRef<() => void>(() => {});

  useEffect(() => {
    if (pulse <= 0) return;
    pulseAt.current = performance.now();
    wake.current();
  }, [pulse]);
  useEffect(() => {
    if (!leaving) return;
    leftAt.current = performance.now();
    wake.current();
  }, [leaving]);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const dots = orbDots();
    const frame = orbFrame();
    const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    const view: OrbView = { spin: 0, tilt: 0.3, ring: -1, burst: 0 };
    let pointer = { x: 0, y: 0 };
    let movedAt = -Infinity;
    let pixels: ImageData | null = null;
    let raster: OrbRaster | null = null;
    let raf = 0;
    let timer = 0;

    const draw = (now: number) => {
      const dpr = window.devicePixelRatio || 1;
      const w = Math.floor(el.clientWidth * dpr);
      const h = Math.floor(el.clientHeight * dpr);
      // A new size reallocates the bitmap (and clears it); an unchanged one keeps it.
      if (!pixels || !raster || el.width !== w || el.height !== h) {
        el.width = w;
        el.height = h;
        pixels = w > 0 && h > 0 ? ctx.createImageData(w, h) : null;
        raster = pixels ? orbRaster(pixels.data, w, h) : null;
      }
      view.spin = still ? 0 : now / 9000 + pointer.x * 0.8;
      view.tilt = still ? 0.3 : 0.3 + pointer.y * 0.5;
      view.ring = (now - pulseAt.current) / RING_MS;
      // No burst until the screen leaves.
      view.burst = leftAt.current > -Infinity ? Math.min(1, Math.max(0, (now - leftAt.current) / BURST_MS)) : 0;
      if (!pixels || !raster) return;
      projectOrb(dots, view, frame);
      const changed = rasterOrb(raster, frame, {
        cx: w / 2,
        cy: h / 2,
        radius: Math.min(w, h) * 0.36,
        size: 2 * dpr,
        rgb: document.documentElement.dataset.theme === 'light' ? LIGHT_DOTS : DARK_DOTS,
      });
      if (changed) {
        const [x0, y0, x1, y1] = changed;
        ctx.putImageData(pixels, 0, 0, x0, y0, x1 - x0, y1 - y0);
      }
    };

    const onFrame = (now: number) => {
      raf = 0;
      draw(now);
      if (still || document.hidden) return;
      const wait = nextFrameIn(view, now - movedAt);
      if (wait === 0) raf = requestAnimationFrame(onFrame);
      else if (wait !== null) {
        timer = window.setTimeout(() => {
          timer = 0;
          raf = requestAnimationFrame(onFrame);
        }, wait);
      }
    };
    const stop = () => {
      cancelAnimationFrame(raf);
      window.clearTimeout(timer);
      raf = 0;
      timer = 0;
    };
    wake.current = () => {
      if (raf || document.hidden) return;
      window.clearTimeout(timer);
      timer = 0;
      raf = requestAnimationFrame(onFrame);
    };

    const onMove = (e: PointerEvent) => {
      pointer = { x: e.clientX / window.innerWidth - 0.5, y: e.clientY / window.innerHeight - 0.5 };
      movedAt = performance.now();
      wake.current();
    };
    window.addEventListener('pointermove', onMove);
    // Hidden pages draw nothing; the loop picks up again when the page shows.
    const onVisibility = () => (document.hidden ? stop() : wake.current());
    document.addEventListener('visibilitychange', onVisibility);
    // The still sphere is drawn again only when its box changes.
    const resized = still && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => wake.current()) : null;
    resized?.observe(el);
    wake.current();
    return () => {
      stop();
      wake.current = () => {};
      resized?.disconnect();
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pointermove', onMove);
    };
  }, []);

  return <canvas ref={canvas} className="signin__orb" aria-hidden="true" />;
}
