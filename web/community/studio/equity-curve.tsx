import { useEffect, useMemo, useRef, useState } from 'react';
import { dateText, dateTimeText } from '../../shell/format';
import { curveScale, signed } from './backtest-view';

interface EquityCurveProps {
  points: readonly (readonly [number, number])[];
  height: number;
  title?: string;
  worstDropUnits?: number | null;
}

const MARGIN = { left: 8, right: 58, top: 14, bottom: 24 };
const UP = '#2fbf71';
const DOWN = '#e5484d';
const shortDate = (ms: number) => dateText(ms);
const shortDateTime = (ms: number) => dateTimeText(ms);

/** "Balance after each signal": the running result in Entry stakes, its worst drop shaded. */
export function EquityCurve({ points, height, title = 'Balance after each signal', worstDropUnits }: EquityCurveProps) {
  const scale = useMemo(() => curveScale(points), [points]);
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(640);
  const [hover, setHover] = useState<number | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([e]) => setWidth(Math.max(280, Math.round(e.contentRect.width))));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const geometry = useMemo(() => {
    if (!scale) return null;
    const { points: pts, byTime, min, max } = scale;
    const w = width - MARGIN.left - MARGIN.right;
    const h = height - MARGIN.top - MARGIN.bottom;
    const t0 = pts[0][0];
    const span = pts[pts.length - 1][0] - t0 || 1;
    const x = (i: number) => MARGIN.left + (byTime ? ((pts[i][0] - t0) / span) * w : (i / (pts.length - 1)) * w);
    const y = (v: number) => MARGIN.top + ((max - v) / (max - min || 1)) * h;
    return { x, y, w, h };
  }, [scale, width, height]);

  useEffect(() => {
    const c = canvas.current;
    if (!c || !scale || !geometry) return;
    const ratio = window.devicePixelRatio || 1;
    c.width = width * ratio;
    c.height = height * ratio;
    const g = c.getContext('2d');
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const { x, y } = geometry;
    const { points: pts, min, max, step, drop } = scale;
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'middle';
    for (let v = min; v <= max + step / 2; v += step) {
      const zero = Math.abs(v) < step / 1000;
      g.strokeStyle = zero ? 'rgba(160,170,190,0.7)' : 'rgba(160,170,190,0.18)';
      g.beginPath();
      g.moveTo(MARGIN.left, y(v));
      g.lineTo(width - MARGIN.right, y(v));
      g.stroke();
      g.fillStyle = 'rgba(170,180,200,0.9)';
      g.fillText(zero ? '0' : `${signed(v, 0)}×`, width - MARGIN.right + 6, y(v));
    }
    if (drop) {
      g.fillStyle = 'rgba(229,72,77,0.12)';
      g.fillRect(x(drop.from), MARGIN.top, x(drop.to) - x(drop.from), geometry.h);
    }
    const zeroY = y(0);
    for (const [colour, above] of [
      [UP, true],
      [DOWN, false],
    ] as const) {
      g.save();
      g.beginPath();
      if (above) g.rect(0, 0, width, zeroY);
      else g.rect(0, zeroY, width, height);
      g.clip();
      g.beginPath();
      pts.forEach(([, v], i) => (i ? g.lineTo(x(i), y(v)) : g.moveTo(x(i), y(v))));
      g.strokeStyle = colour;
      g.lineWidth = 2;
      g.stroke();
      g.lineTo(x(pts.length - 1), zeroY);
      g.lineTo(x(0), zeroY);
      g.closePath();
      g.fillStyle = above ? 'rgba(47,191,113,0.14)' : 'rgba(229,72,77,0.14)';
      g.fill();
      g.restore();
    }
    const peakAt = pts.findIndex(([, v]) => v === scale.peak);
    const last = pts.length - 1;
    for (const i of [peakAt, last]) {
      if (i < 0) continue;
      g.fillStyle = pts[i][1] >= 0 ? UP : DOWN;
      g.beginPath();
      g.arc(x(i), y(pts[i][1]), 3.5, 0, Math.PI * 2);
      g.fill();
    }
    if (scale.byTime) {
      g.fillStyle = 'rgba(170,180,200,0.9)';
      g.textBaseline = 'alphabetic';
      const mid = Math.round(last / 2);
      [0, mid, last].forEach((i, k) => {
        g.textAlign = k === 0 ? 'left' : k === 1 ? 'center' : 'right';
        g.fillText(shortDate(pts[i][0]), x(i), height - 6);
      });
      g.textAlign = 'left';
    }
    if (hover !== null) {
      g.strokeStyle = 'rgba(200,210,230,0.5)';
      g.beginPath();
      g.moveTo(x(hover), MARGIN.top);
      g.lineTo(x(hover), MARGIN.top + geometry.h);
      g.stroke();
    }
  }, [scale, geometry, width, height, hover]);

  if (!scale || !geometry) return null;
  const end = scale.points[scale.points.length - 1][1];
  const dropShown = worstDropUnits ?? scale.drop?.size ?? 0;
  const onMove = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const left = e.currentTarget.getBoundingClientRect().left;
    const px = e.clientX - left;
    let best = 0;
    scale.points.forEach((_, i) => {
      if (Math.abs(geometry.x(i) - px) < Math.abs(geometry.x(best) - px)) best = i;
    });
    setHover(best);
  };
  const hovered = hover === null ? null : scale.points[hover];
  return (
    <figure className="bt-curve" ref={box}>
      <figcaption>
        <span>{title}</span>
        <span className="bt-curve-legend">
          <span className="down">Worst drop {signed(-Math.abs(dropShown), 2)}×</span>
          <span className="up">Peak {signed(scale.peak, 2)}×</span>
        </span>
      </figcaption>
      <canvas
        ref={canvas}
        role="img"
        aria-label={`Balance curve, ends at ${signed(end, 2)}×`}
        style={{ width: '100%', height }}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
      />
      {hovered && (
        <div className="bt-curve-tip">
          {signed(hovered[1], 2)}× · {hover === 0 ? 'Start' : shortDateTime(hovered[0])}
        </div>
      )}
    </figure>
  );
}
