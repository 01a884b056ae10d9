// Small drawings for the builder: a strategy's sketch (candles from fixed
// sample data shaped by its family), the ladder bars. They carry no behaviour.
import { presetById } from './catalogue';

function seeded(text: string) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 16777619);
  return () => {
    h = Math.imul(h ^ (h >>> 15), 2246822507) ^ Math.imul(h ^ (h >>> 13), 3266489909);
    return ((h >>> 0) % 1000) / 1000;
  };
}

const SHAPES: Record<string, (t: number) => number> = {
  Fade: (t) => (t < 0.7 ? t * 1.3 : 0.91 - (t - 0.7) * 2.2),
  Trend: (t) => t * 0.9 + Math.sin(t * 9) * 0.06,
  Range: (t) => 0.45 + Math.sin(t * 11) * 0.3,
  Candle: (t) => (t < 0.6 ? 0.8 - t : 0.2 + (t - 0.6) * 1.4),
  Momentum: (t) => (t < 0.6 ? 0.3 + Math.sin(t * 20) * 0.04 : 0.3 + (t - 0.6) * 1.6),
  Custom: (t) => 0.5 + Math.sin(t * 6) * 0.2,
};

export function StrategySketch({ id, size = 44 }: { id: string; size?: number }) {
  const preset = presetById(id);
  const shape = SHAPES[preset.family] ?? SHAPES.Custom;
  const rand = seeded(id);
  const n = 9;
  const w = 60;
  const hgt = 40;
  const closes = Array.from({ length: n + 1 }, (_, i) => shape(i / n) + (rand() - 0.5) * 0.12);
  const y = (v: number) => hgt - 4 - Math.min(1, Math.max(0, v)) * (hgt - 8);
  return (
    <svg
      className={`bb-sketch fam-${preset.family.toLowerCase()}`}
      viewBox={`0 0 ${w} ${hgt}`}
      width={size}
      height={(size * hgt) / w}
      aria-hidden="true"
    >
      {closes.slice(1).map((c, i) => {
        const o = closes[i];
        const x = 4 + i * ((w - 8) / n) + 1.5;
        const top = Math.max(o, c) + rand() * 0.08;
        const bottom = Math.min(o, c) - rand() * 0.08;
        return (
          <g key={i} className={c >= o ? 'g' : 'r'}>
            <line x1={x + 1.5} x2={x + 1.5} y1={y(top)} y2={y(bottom)} />
            <rect x={x} width={3} y={y(Math.max(o, c))} height={Math.max(1, Math.abs(y(o) - y(c)))} />
          </g>
        );
      })}
    </svg>
  );
}

export function LadderBars({ ladder }: { ladder: readonly number[] }) {
  const top = Math.max(...ladder, 1);
  return (
    <div className="bb-bars" aria-hidden="true">
      {ladder.map((m, i) => (
        <i key={i} style={{ height: `${Math.max(8, (m / top) * 100)}%` }} title={`${m}×`} />
      ))}
    </div>
  );
}
