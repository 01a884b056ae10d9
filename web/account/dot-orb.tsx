import { useEffect, useRef } from 'react';

const DOTS = 1600;
const RING_MS = 2400;
const BURST_MS = 1100;

/** Start offsets from a fixed linear congruential sequence (seed 7), so the orb looks the same every time. */
function scatter(count: number): number[] {
  const out: number[] = [];
  let x = 7;
  for (let i = 0; i < count; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out.push(x / 2 ** 32);
  }
  return out;
}

/** 1,600 dots on a golden-angle sphere that drift with the pointer, ring on each pulse and burst when the screen leaves. */
export function DotOrb({ pulse, leaving }: { pulse: number; leaving: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const pulseAt = useRef(-Infinity);
  const leftAt = useRef(-Infinity);

  useEffect(() => {
    if (pulse > 0) pulseAt.current = performance.now();
  }, [pulse]);
  useEffect(() => {
    if (leaving) leftAt.current = performance.now();
  }, [leaving]);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const offsets = scatter(DOTS);
    const golden = Math.PI * (3 - Math.sqrt(5));
    const points = offsets.map((o, i) => {
      const y = 1 - (i / (DOTS - 1)) * 2;
      const r = Math.sqrt(1 - y * y);
      const a = golden * i;
      return { x: Math.cos(a) * r, y, z: Math.sin(a) * r, o };
    });
    const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    let pointer = { x: 0, y: 0 };
    const onMove = (e: PointerEvent) => {
      pointer = { x: e.clientX / window.innerWidth - 0.5, y: e.clientY / window.innerHeight - 0.5 };
    };
    window.addEventListener('pointermove', onMove);
    let raf = 0;
    const draw = (now: number) => {
      const w = (el.width = el.clientWidth * devicePixelRatio);
      const h = (el.height = el.clientHeight * devicePixelRatio);
      ctx.clearRect(0, 0, w, h);
      const light = document.documentElement.dataset.theme === 'light';
      const spin = still ? 0 : now / 9000 + pointer.x * 0.8;
      const tilt = still ? 0.3 : 0.3 + pointer.y * 0.5;
      const radius = Math.min(w, h) * 0.36;
      const ring = (now - pulseAt.current) / RING_MS;
      const burst = Math.min(1, Math.max(0, (now - leftAt.current) / BURST_MS));
      for (const p of points) {
        const cs = Math.cos(spin + p.o * 0.02);
        const sn = Math.sin(spin + p.o * 0.02);
        const x = p.x * cs - p.z * sn;
        const z0 = p.x * sn + p.z * cs;
        const y = p.y * Math.cos(tilt) - z0 * Math.sin(tilt);
        const z = p.y * Math.sin(tilt) + z0 * Math.cos(tilt);
        const spread = 1 + burst * (1.5 + p.o);
        const lit = ring >= 0 && ring <= 1 && Math.abs((y + 1) / 2 - ring) < 0.05 ? 0.6 : 0;
        const alpha = (0.12 + ((z + 1) / 2) * 0.6) * (1 - burst) + lit;
        ctx.fillStyle = light ? `rgba(20,20,24,${alpha})` : `rgba(255,255,255,${alpha})`;
        ctx.fillRect(
          w / 2 + x * radius * spread,
          h / 2 + y * radius * spread,
          2 * devicePixelRatio,
          2 * devicePixelRatio,
        );
      }
      if (!still) raf = requestAnimationFrame(draw);
    };
    raf = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('pointermove', onMove);
    };
  }, []);

  return <canvas ref={canvas} className="signin__orb" aria-hidden="true" />;
}
