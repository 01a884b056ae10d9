// The drawn example of each setup: 18 bars with bands, EMAs, levels, the
// entry, its expiry box and numbered steps, as SVG text.
import type { ChartType } from './learn-setups';

export interface Bar {
  o: number;
  h: number;
  l: number;
  c: number;
  v: number;
}

interface Step {
  pick: (bars: Bar[], entry: number) => number;
  text: string;
  at: 'high' | 'low';
}

export interface SetupChartSpec {
  bars: Bar[];
  bb?: { period: number; k: number };
  emas?: { period: number; color: string; width: number }[];
  levels?: { price: number; label: string; color: string }[];
  entryIndex: number;
  side: 'BUY' | 'SELL';
  steps: Step[];
  expiryBars: number;
  legend: { label: string; color: string }[];
  title: string;
}

/** Bars from closes: each opens at the previous close, wicks 0.18 above and 0.16 below the body. */
function barsOf(
  closes: number[],
  volumes: Record<number, number> = {},
  wicks: Record<number, [number, number]> = {},
): Bar[] {
  return closes.map((c, i) => {
    const o = i === 0 ? c - 0.2 : closes[i - 1];
    const [h, l] = wicks[i] ?? [Math.max(o, c) + 0.18, Math.min(o, c) - 0.16];
    return { o, h, l, c, v: volumes[i] ?? 6 };
  });
}

const at = (i: number) => () => i;
const lowestBefore = (bars: Bar[], entry: number) => {
  let best = -1;
  for (let i = 0; i < entry; i++) if (best < 0 || bars[i].c < bars[best].c) best = i;
  return best;
};
const entryBar = (_: Bar[], entry: number) => entry;
const GOLD = '#c9a45c';
const BLUE = '#6aa7ff';
const GREY = '#9aa0aa';

const SPECS: Record<ChartType, SetupChartSpec> = {
  meanReversion: {
    bars: barsOf([10.6, 10.5, 10.3, 10.2, 9.9, 9.6, 9.3, 8.9, 9.4, 9.7, 9.9, 10.1, 10.2, 10.4, 10.5, 10.4, 10.6, 10.5]),
    bb: { period: 8, k: 2 },
    entryIndex: 8,
    side: 'BUY',
    steps: [
      { pick: lowestBefore, text: 'Closes below lower band', at: 'low' },
      { pick: entryBar, text: 'Reclaims inside', at: 'low' },
    ],
    expiryBars: 3,
    legend: [
      { label: 'Mid', color: GREY },
      { label: 'BB 2σ', color: BLUE },
    ],
    title: 'LOWER BAND  ·  CLOSE BACK INSIDE',
  },
  breakout: {
    bars: barsOf(
      [10, 10.3, 10.6, 10.9, 10.5, 10.8, 10.9, 10.6, 10.85, 11.6, 11.9, 12.1, 12.3, 12.2, 12.5, 12.4, 12.6, 12.7],
      { 9: 14, 10: 10 },
    ),
    emas: [
      { period: 5, color: GOLD, width: 1.6 },
      { period: 12, color: BLUE, width: 1.4 },
    ],
    levels: [{ price: 11, label: 'RESISTANCE', color: '#ff5a5f' }],
    entryIndex: 9,
    side: 'BUY',
    steps: [
      { pick: at(6), text: 'Level tested', at: 'high' },
      { pick: entryBar, text: 'Big body closes through', at: 'low' },
    ],
    expiryBars: 3,
    legend: [
      { label: 'EMA 20', color: GOLD },
      { label: 'EMA 50', color: BLUE },
    ],
    title: 'CLOSE THROUGH LEVEL  ·  VOLUME EXPANDS',
  },
  pullback: {
    bars: barsOf([
      9, 9.3, 9.6, 9.9, 10.3, 10.6, 10.9, 11.2, 10.9, 10.7, 11.0, 11.4, 11.7, 11.9, 12.2, 12.1, 12.4, 12.6,
    ]),
    emas: [
      { period: 5, color: GOLD, width: 1.6 },
      { period: 14, color: BLUE, width: 1.4 },
    ],
    entryIndex: 10,
    side: 'BUY',
    steps: [
      { pick: at(9), text: 'Dips to fast EMA', at: 'low' },
      { pick: entryBar, text: 'Turns back up', at: 'low' },
    ],
    expiryBars: 3,
    legend: [
      { label: 'EMA 20', color: GOLD },
      { label: 'EMA 100', color: BLUE },
    ],
    title: 'UPTREND  ·  PULLBACK TO FAST EMA  ·  RESUME',
  },
  fakeout: {
    bars: barsOf(
      [11, 10.8, 10.5, 10.2, 10.4, 10.6, 10.3, 10.15, 10.3, 10.6, 10.9, 11.1, 11.0, 11.2, 11.4, 11.3, 11.5, 11.6],
      {},
      { 7: [10.35, 9.5] },
    ),
    levels: [{ price: 10, label: 'SUPPORT', color: '#2fd18a' }],
    entryIndex: 8,
    side: 'BUY',
    steps: [
      { pick: at(7), text: 'Wick breaks support', at: 'low' },
      { pick: entryBar, text: 'Closes back above', at: 'low' },
    ],
    expiryBars: 3,
    legend: [],
    title: 'WICK THROUGH  ·  CLOSE BACK ABOVE  ·  RECLAIM',
  },
  impulse: {
    bars: barsOf(
      [10, 10.2, 10.5, 10.4, 10.7, 10.6, 10.5, 10.6, 11.5, 11.8, 12.0, 12.2, 12.1, 12.4, 12.5, 12.4, 12.6, 12.7],
      { 8: 13 },
    ),
    emas: [
      { period: 4, color: GOLD, width: 1.6 },
      { period: 9, color: BLUE, width: 1.4 },
    ],
    levels: [{ price: 10.9, label: 'SWING HIGH', color: GREY }],
    entryIndex: 8,
    side: 'BUY',
    steps: [
      { pick: entryBar, text: 'Impulse through swing', at: 'low' },
      { pick: (_, e) => e + 1, text: 'Follow-through', at: 'high' },
    ],
    expiryBars: 3,
    legend: [
      { label: 'EMA 10', color: GOLD },
      { label: 'EMA 20', color: BLUE },
    ],
    title: 'IMPULSE BAR THROUGH SWING  ·  FOLLOW THROUGH',
  },
  range: {
    bars: barsOf(
      [10.5, 11.2, 11.7, 11.3, 10.6, 10.2, 10.8, 11.5, 11.75, 11.1, 10.5, 10.3, 10.9, 11.3, 11.6, 11.4, 11.7, 11.5],
      {},
      { 11: [10.45, 9.85] },
    ),
    levels: [
      { price: 11.9, label: 'RESISTANCE', color: '#ff5a5f' },
      { price: 10, label: 'SUPPORT', color: '#2fd18a' },
    ],
    entryIndex: 11,
    side: 'BUY',
    steps: [
      { pick: at(8), text: 'Top holds', at: 'high' },
      { pick: at(5), text: 'Support holds', at: 'low' },
      { pick: entryBar, text: 'Hammer at support', at: 'low' },
    ],
    expiryBars: 3,
    legend: [],
    title: 'CLEAN RANGE  ·  HAMMER AT SUPPORT',
  },
  rangeFlip: {
    bars: barsOf([
      10, 10.4, 10.8, 10.5, 10.9, 10.6, 11.0, 11.7, 12.0, 11.6, 11.3, 11.5, 11.9, 12.2, 12.4, 12.3, 12.6, 12.7,
    ]),
    levels: [{ price: 11.1, label: 'FLIP · OLD RESISTANCE', color: GOLD }],
    entryIndex: 11,
    side: 'BUY',
    steps: [
      { pick: at(7), text: 'Breaks the level', at: 'low' },
      { pick: at(10), text: 'Retest holds', at: 'low' },
    ],
    expiryBars: 3,
    legend: [],
    title: 'BREAK  ·  RETEST  ·  HOLD AS SUPPORT',
  },
  spike: {
    bars: barsOf(
      [10, 10.1, 10.3, 10.2, 10.4, 10.5, 10.4, 11.6, 11.0, 10.7, 10.5, 10.4, 10.2, 10.3, 10.1, 10.0, 10.1, 9.9],
      { 7: 15 },
      { 7: [11.95, 10.3] },
    ),
    emas: [{ period: 10, color: BLUE, width: 1.4 }],
    levels: [{ price: 11.8, label: 'RESISTANCE', color: '#ff5a5f' }],
    entryIndex: 8,
    side: 'SELL',
    steps: [
      { pick: at(7), text: 'Spikes into level', at: 'high' },
      { pick: entryBar, text: 'Rejection close', at: 'high' },
    ],
    expiryBars: 3,
    legend: [{ label: 'EMA 50', color: BLUE }],
    title: 'SPIKE INTO LEVEL  ·  REJECTION CLOSE',
  },
  squeeze: {
    bars: barsOf(
      [10, 10.6, 9.6, 10.4, 9.8, 10.2, 9.95, 10.1, 10.0, 10.05, 10.7, 11.1, 11.4, 11.3, 11.7, 11.9, 11.8, 12.1],
      { 10: 12 },
    ),
    bb: { period: 8, k: 1.85 },
    entryIndex: 10,
    side: 'BUY',
    steps: [
      { pick: at(8), text: 'Bands pinch', at: 'low' },
      { pick: entryBar, text: 'Closes outside band', at: 'low' },
    ],
    expiryBars: 3,
    legend: [
      { label: 'Mid', color: GREY },
      { label: 'BB', color: BLUE },
    ],
    title: 'BANDS PINCH  ·  CLOSE OUTSIDE  ·  ATR EXPANDS',
  },
};

export const chartSpec = (type: string): SetupChartSpec => SPECS[type as ChartType] ?? SPECS.breakout;

export function bollinger(closes: number[], period: number, k: number) {
  return closes.map((_, i) => {
    const win = closes.slice(Math.max(0, i + 1 - Math.max(3, period)), i + 1);
    const mean = win.reduce((s, v) => s + v, 0) / win.length;
    const sd = Math.sqrt(win.reduce((s, v) => s + (v - mean) ** 2, 0) / win.length);
    return { mid: mean, up: mean + k * sd, lo: mean - k * sd };
  });
}

export function ema(closes: number[], period: number): number[] {
  const a = 2 / (period + 1);
  const out: number[] = [];
  closes.forEach((c, i) => out.push(i === 0 ? c : c * a + out[i - 1] * (1 - a)));
  return out;
}

/** WIN when the close at the end of the expiry is beyond the entry close on the trade's side. */
export function expiryResult(spec: SetupChartSpec): { end: number; win: boolean } {
  const end = Math.min(spec.bars.length - 1, spec.entryIndex + spec.expiryBars);
  const diff = spec.bars[end].c - spec.bars[spec.entryIndex].c;
  return { end, win: spec.side === 'BUY' ? diff > 0 : diff < 0 };
}

const W = 720;
const H = 300;
const M = { top: 30, right: 52, bottom: 40, left: 14 };
let drawings = 0;

const f = (n: number) => n.toFixed(1);
const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The SVG text of a chart type's example (an unknown type draws the breakout chart). */
export function SetupChart(type: string): string {
  const spec = chartSpec(type);
  const id = `sc${++drawings}`;
  const { bars } = spec;
  const n = bars.length;
  const step = (W - M.left - M.right) / n;
  const cw = Math.min(12, Math.max(5.2, step * 0.58));
  const closes = bars.map((b) => b.c);
  const bands = spec.bb ? bollinger(closes, spec.bb.period, spec.bb.k) : null;
  let lo = Math.min(
    ...bars.map((b) => b.l),
    ...(bands?.map((b) => b.lo) ?? []),
    ...(spec.levels?.map((l) => l.price) ?? []),
  );
  let hi = Math.max(
    ...bars.map((b) => b.h),
    ...(bands?.map((b) => b.up) ?? []),
    ...(spec.levels?.map((l) => l.price) ?? []),
  );
  const span = hi - lo || 1;
  lo -= span * 0.16;
  hi += span * 0.16;
  const top = M.top + 8;
  const bottom = H - M.bottom;
  const y = (p: number) => top + ((hi - p) / (hi - lo)) * (bottom - top);
  const x = (i: number) => M.left + step * (i + 0.5);
  const out: string[] = [];
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" class="setup-chart" role="img" aria-label="${esc(spec.title)}">`,
  );
  out.push(
    `<defs><linearGradient id="${id}-band" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${BLUE}" stop-opacity="0.16"/><stop offset="1" stop-color="${BLUE}" stop-opacity="0.04"/></linearGradient></defs>`,
  );
  for (let g = 0; g < 5; g++) {
    const p = lo + ((hi - lo) * (g + 0.5)) / 5;
    out.push(`<line x1="${M.left}" x2="${W - M.right}" y1="${f(y(p))}" y2="${f(y(p))}" class="sc-grid"/>`);
    out.push(`<text x="${W - M.right + 6}" y="${f(y(p) + 3)}" class="sc-price">${p.toFixed(2)}</text>`);
  }
  if (bands) {
    const upper = bands.map((b, i) => `${f(x(i))},${f(y(b.up))}`);
    const lower = bands.map((b, i) => `${f(x(i))},${f(y(b.lo))}`).reverse();
    out.push(`<polygon points="${[...upper, ...lower].join(' ')}" fill="url(#${id}-band)"/>`);
    out.push(`<polyline points="${upper.join(' ')}" class="sc-band" stroke="${BLUE}"/>`);
    out.push(`<polyline points="${lower.join(' ')}" class="sc-band" stroke="${BLUE}"/>`);
    out.push(
      `<polyline points="${bands.map((b, i) => `${f(x(i))},${f(y(b.mid))}`).join(' ')}" class="sc-mid" stroke="${GREY}"/>`,
    );
  }
  for (const e of spec.emas ?? []) {
    const v = ema(closes, e.period);
    let d = `M${f(x(0))},${f(y(v[0]))}`;
    for (let i = 1; i < n; i++) {
      const cx = (x(i - 1) + x(i)) / 2;
      d += ` C${f(cx)},${f(y(v[i - 1]))} ${f(cx)},${f(y(v[i]))} ${f(x(i))},${f(y(v[i]))}`;
    }
    out.push(`<path d="${d}" fill="none" stroke="${e.color}" stroke-width="${e.width}" class="sc-ema"/>`);
  }
  for (const l of spec.levels ?? []) {
    out.push(
      `<line x1="${M.left}" x2="${W - M.right}" y1="${f(y(l.price))}" y2="${f(y(l.price))}" stroke="${l.color}" stroke-dasharray="6 4" class="sc-level"/>`,
    );
    out.push(
      `<text x="${M.left + 4}" y="${f(y(l.price) - 5)}" fill="${l.color}" class="sc-label">${esc(l.label)}</text>`,
    );
  }
  const { end, win } = expiryResult(spec);
  const e = spec.entryIndex;
  out.push(
    `<rect x="${f(x(e) - step / 2)}" y="${top}" width="${f(step)}" height="${bottom - top}" class="sc-entry-col"/>`,
  );
  if (end > e) {
    const bx = x(e + 1) - step / 2;
    out.push(
      `<rect x="${f(bx)}" y="${top}" width="${f(step * (end - e))}" height="${bottom - top}" class="sc-expiry ${win ? 'is-win' : 'is-loss'}"/>`,
    );
    out.push(
      `<text x="${f(bx + 4)}" y="${top + 12}" class="sc-label">EXPIRY · ${end - e} BARS → ${win ? 'WIN' : 'LOSS'}</text>`,
    );
  }
  out.push(
    `<line x1="${f(x(e))}" x2="${W - M.right}" y1="${f(y(bars[e].c))}" y2="${f(y(bars[e].c))}" class="sc-entry-line"/>`,
  );
  const maxV = Math.max(...bars.map((b) => b.v));
  bars.forEach((b, i) => {
    const faded = i > e + spec.expiryBars ? ' opacity="0.55"' : '';
    const up = b.c >= b.o;
    const cls = up ? 'sc-up' : 'sc-down';
    const vh = (b.v / maxV) * 26;
    out.push(`<g class="${cls}"${faded}>`);
    out.push(`<rect x="${f(x(i) - cw / 2)}" y="${f(bottom - vh)}" width="${f(cw)}" height="${f(vh)}" class="sc-vol"/>`);
    out.push(`<line x1="${f(x(i))}" x2="${f(x(i))}" y1="${f(y(b.h))}" y2="${f(y(b.l))}" class="sc-wick"/>`);
    const bt = y(Math.max(b.o, b.c));
    out.push(
      `<rect x="${f(x(i) - cw / 2)}" y="${f(bt)}" width="${f(cw)}" height="${f(Math.max(1.5, y(Math.min(b.o, b.c)) - bt))}" class="sc-body"/>`,
    );
    out.push('</g>');
  });
  const mx = x(e) + 26 > W - M.right ? x(e) - 26 : x(e) + 26;
  out.push(
    `<circle cx="${f(mx)}" cy="${f(y(bars[e].c))}" r="11" class="sc-marker ${spec.side === 'BUY' ? 'is-buy' : 'is-sell'}"/>`,
  );
  out.push(`<text x="${f(mx)}" y="${f(y(bars[e].c) + 3)}" text-anchor="middle" class="sc-tag">${spec.side}</text>`);
  let lastLabel: { x: number; y: number } | null = null;
  spec.steps.forEach((s, k) => {
    const i = s.pick(bars, e);
    if (i < 0 || i >= n) return;
    const b = bars[i];
    const from = s.at === 'high' ? y(b.h) : y(b.l);
    const cy = Math.max(top + 10, Math.min(bottom - 10, s.at === 'high' ? from - 28 : from + 28));
    const cx = x(i);
    out.push(`<line x1="${f(cx)}" x2="${f(cx)}" y1="${f(from)}" y2="${f(cy)}" class="sc-step-line"/>`);
    out.push(`<circle cx="${f(cx)}" cy="${f(cy)}" r="8" class="sc-step"/>`);
    out.push(`<text x="${f(cx)}" y="${f(cy + 3)}" text-anchor="middle" class="sc-step-num">${k + 1}</text>`);
    const width = s.text.length * 6.2 + 12;
    let lx = cx - width / 2;
    let ly = s.at === 'high' ? cy - 26 : cy + 10;
    const overlaps = lastLabel && Math.abs(lastLabel.y - ly) < 18 && Math.abs(lastLabel.x - lx) < width;
    if (ly < top || ly + 16 > bottom || overlaps) {
      lx = k % 2 ? cx - 12 - width : cx + 12;
      ly = cy - 8;
    }
    lx = Math.max(M.left, Math.min(W - M.right - width, lx));
    ly = Math.max(top, Math.min(bottom - 16, ly));
    lastLabel = { x: lx, y: ly };
    out.push(`<rect x="${f(lx)}" y="${f(ly)}" width="${f(width)}" height="16" rx="4" class="sc-step-box"/>`);
    out.push(`<text x="${f(lx + 6)}" y="${f(ly + 11.5)}" class="sc-step-text">${esc(s.text)}</text>`);
  });
  let lgx = W - M.right;
  for (const l of [...spec.legend].reverse()) {
    const w = l.label.length * 6.5 + 26;
    lgx -= w;
    out.push(`<line x1="${f(lgx)}" x2="${f(lgx + 14)}" y1="16" y2="16" stroke="${l.color}" stroke-width="2"/>`);
    out.push(`<text x="${f(lgx + 18)}" y="20" class="sc-label">${esc(l.label)}</text>`);
  }
  out.push(`<text x="${M.left}" y="20" class="sc-title">${esc(spec.title)}</text>`);
  out.push('</svg>');
  return out.join('');
}
