// The card templates: the two poster tones and the eleven stats styles with
// their colours and background painters.
import type { ArtTone } from './share-art';

type Ctx = CanvasRenderingContext2D;
const W = 1080;
const H = 1350;

export interface StatsColours {
  text: string;
  dim: string;
  accent: string;
  up: string;
  down: string;
  tileFill: string;
  tileStroke: string;
}

export interface ShareTemplate {
  id: string;
  name: string;
  /** Poster templates draw the black-and-white poster in this tone. */
  poster?: ArtTone;
  animated: boolean;
  colours?: StatsColours;
  /** Stats templates: paints the background at `t` seconds. */
  paint?: (ctx: Ctx, t: number) => void;
}

function glow(ctx: Ctx, x: number, y: number, r: number, rgb: string, alpha: number): void {
  const g = ctx.createRadialGradient(x, y, 0, x, y, r);
  g.addColorStop(0, `rgba(${rgb},${alpha})`);
  g.addColorStop(1, `rgba(${rgb},0)`);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
}

function flat(ctx: Ctx, colour: string): void {
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, W, H);
}

function linear(ctx: Ctx, x0: number, y0: number, x1: number, y1: number, stops: [number, string][]): void {
  const g = ctx.createLinearGradient(x0, y0, x1, y1);
  for (const [at, colour] of stops) g.addColorStop(at, colour);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
}

const paintDesk = (ctx: Ctx) => {
  flat(ctx, '#050506');
  glow(ctx, 842, 120, 820, '255,255,255', 0.09);
  ctx.fillStyle = 'rgba(255,255,255,0.07)';
  for (let y = 30; y < H; y += 36) {
    for (let x = 30; x < W; x += 36) {
      ctx.beginPath();
      ctx.arc(x, y, 1.6, 0, Math.PI * 2);
      ctx.fill();
    }
  }
};

const paintGold = (ctx: Ctx) => {
  flat(ctx, '#0a0907');
  glow(ctx, 918, 80, 760, '201,164,92', 0.28);
  glow(ctx, 80, 1290, 620, '201,164,92', 0.12);
};

const paintGlass = (ctx: Ctx) => {
  linear(ctx, 0, 0, W, H, [
    [0, '#0d1330'],
    [1, '#1a0e2c'],
  ]);
  glow(ctx, 200, 260, 560, '98,140,255', 0.42);
  glow(ctx, 960, 837, 620, '190,96,255', 0.34);
};

const paintPaper = (ctx: Ctx) => flat(ctx, '#f5f1ea');

const paintNeon = (ctx: Ctx) => {
  flat(ctx, '#05060a');
  ctx.strokeStyle = 'rgba(62,240,200,0.07)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 0; x <= W; x += 54) {
    ctx.moveTo(x + 0.5, 0);
    ctx.lineTo(x + 0.5, H);
  }
  for (let y = 0; y <= H; y += 54) {
    ctx.moveTo(0, y + 0.5);
    ctx.lineTo(W, y + 0.5);
  }
  ctx.stroke();
  glow(ctx, W, 0, 700, '255,79,216', 0.22);
  glow(ctx, 0, H, 700, '62,240,200', 0.18);
};

const paintAurora = (ctx: Ctx, t: number) => {
  flat(ctx, '#0b0620');
  const glows: [number, number, number, string][] = [
    [0.2, 0.18, 720, '255,120,210'],
    [0.8, 0.28, 760, '150,90,255'],
    [0.7, 0.85, 800, '80,220,255'],
    [0.15, 0.8, 640, '255,160,90'],
  ];
  glows.forEach(([fx, fy, r, rgb], i) => {
    const phase = t * 0.35 + i * 1.7;
    glow(ctx, fx * W + Math.cos(phase) * 120, fy * H + Math.sin(phase) * 110, r, rgb, 0.55);
  });
  flat(ctx, 'rgba(6,4,16,0.28)');
};

const paintHolo = (ctx: Ctx, t: number) => {
  flat(ctx, '#e9e6f5');
  const shift = ((t * 0.18) % 1) * W;
  const colours = ['#ffd6e8', '#ffe9c7', '#fdffc9', '#d2ffe1', '#cdeeff', '#dcd3ff', '#f7d1ff'];
  const g = ctx.createLinearGradient(-W + shift, 0, W + shift, H);
  for (let k = 0; k < 2; k++) {
    colours.forEach((c, i) => g.addColorStop((k * colours.length + i) / (2 * colours.length - 1), c));
  }
  ctx.globalAlpha = 0.85;
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, W, H);
  ctx.globalAlpha = 1;
  ctx.strokeStyle = 'rgba(255,255,255,0.35)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let d = -H; d < W; d += 18) {
    ctx.moveTo(d, 0);
    ctx.lineTo(d + H, H);
  }
  ctx.stroke();
  glow(ctx, W / 2 + Math.sin(t * 0.9) * 300, H * 0.35, 520, '255,255,255', 0.55);
};

const paintSunset = (ctx: Ctx) => {
  linear(ctx, 0, 0, 0, H, [
    [0, '#2b1240'],
    [0.42, '#a8325e'],
    [0.7, '#ff7a59'],
    [1, '#ffc46b'],
  ]);
  glow(ctx, W * 0.78, H * 0.78, 520, '255,200,120', 0.45);
  flat(ctx, 'rgba(20,6,24,0.22)');
};

const paintCandy = (ctx: Ctx) => {
  linear(ctx, 0, 0, W, H, [
    [0, '#ff9ad5'],
    [0.5, '#c8a6ff'],
    [1, '#8fd8ff'],
  ]);
  ctx.fillStyle = 'rgba(255,255,255,0.28)';
  for (let i = 0; i < 26; i++) {
    ctx.beginPath();
    ctx.arc((i * 397) % W, (i * 613) % H, 10 + ((i * 7) % 36), 0, Math.PI * 2);
    ctx.fill();
  }
};

const paintSilk = (ctx: Ctx, t: number) => {
  flat(ctx, '#021208');
  glow(ctx, W * 0.25, H * 0.2, 700, '40,200,110', 0.3);
  glow(ctx, W * 0.8, H * 0.75, 760, '20,150,90', 0.26);
  for (let i = 0; i < 7; i++) {
    const x = ((t * 40 + i * 240) % (W + 600)) - 300;
    const g = ctx.createLinearGradient(x - 120, 0, x + 120, 0);
    g.addColorStop(0, 'rgba(141,255,182,0)');
    g.addColorStop(0.5, `rgba(141,255,182,${0.05 + (i % 3) * 0.02})`);
    g.addColorStop(1, 'rgba(141,255,182,0)');
    ctx.save();
    ctx.translate(x, H / 2);
    ctx.rotate(0.35);
    ctx.translate(-x, -H / 2);
    ctx.fillStyle = g;
    ctx.fillRect(x - 120, -H, 240, H * 3);
    ctx.restore();
  }
  flat(ctx, 'rgba(0,10,4,0.3)');
};

const paintGalaxy = (ctx: Ctx, t: number) => {
  flat(ctx, '#03020a');
  glow(ctx, W * 0.3, H * 0.3, 700, '150,100,255', 0.3);
  glow(ctx, W * 0.75, H * 0.55, 640, '255,90,180', 0.2);
  glow(ctx, W * 0.4, H * 0.85, 700, '80,130,255', 0.22);
  ctx.fillStyle = '#ffffff';
  for (let i = 0; i < 160; i++) {
    ctx.globalAlpha = Math.abs(Math.sin(t * (0.8 + (i % 5) * 0.3) + i));
    ctx.beginPath();
    ctx.arc((i * 7919) % W, (i * 104729) % H, 1 + (i % 3) * 0.9, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
};

const stats = (
  id: string,
  name: string,
  animated: boolean,
  paint: (ctx: Ctx, t: number) => void,
  [text, dim, accent, up, down, tileFill, tileStroke]: string[],
): ShareTemplate => ({ id, name, animated, paint, colours: { text, dim, accent, up, down, tileFill, tileStroke } });

export const POSTER_TEMPLATES: readonly ShareTemplate[] = [
  { id: 'noir', name: 'Noir', poster: 'noir', animated: false },
  { id: 'ink', name: 'Ink', poster: 'ink', animated: false },
];

// prettier-ignore
export const STATS_TEMPLATES: readonly ShareTemplate[] = [
  stats('desk', 'Desk', false, paintDesk, ['#f3f3f5', 'rgba(243,243,245,0.52)', '#ffffff', '#5cb48a', '#cf645d', 'rgba(255,255,255,0.045)', 'rgba(255,255,255,0.12)']),
  stats('gold', 'Sarnavel Gold', false, paintGold, ['#f4efe6', 'rgba(244,239,230,0.58)', '#c9a45c', '#7fcf9e', '#e0776f', 'rgba(201,164,92,0.07)', 'rgba(201,164,92,0.32)']),
  stats('glass', 'Glass', false, paintGlass, ['#f3f5ff', 'rgba(243,245,255,0.6)', '#9db8ff', '#7ee0b4', '#ff8a9a', 'rgba(255,255,255,0.07)', 'rgba(255,255,255,0.18)']),
  stats('paper', 'Paper', false, paintPaper, ['#16140f', 'rgba(22,20,15,0.55)', '#16140f', '#2f8a5f', '#c2483f', 'rgba(22,20,15,0.035)', 'rgba(22,20,15,0.14)']),
  stats('neon', 'Neon', false, paintNeon, ['#eafff9', 'rgba(234,255,249,0.56)', '#3ef0c8', '#3ef0c8', '#ff4fd8', 'rgba(62,240,200,0.06)', 'rgba(62,240,200,0.35)']),
  stats('aurora', 'Aurora', true, paintAurora, ['#ffffff', 'rgba(255,255,255,0.66)', '#ffd1f1', '#7dffc4', '#ff9db3', 'rgba(255,255,255,0.12)', 'rgba(255,255,255,0.32)']),
  stats('holo', 'Holo', true, paintHolo, ['#17142b', 'rgba(23,20,43,0.6)', '#3b2fa8', '#0e8f5a', '#d0335c', 'rgba(255,255,255,0.42)', 'rgba(255,255,255,0.85)']),
  stats('sunset', 'Sunset', false, paintSunset, ['#fff7ef', 'rgba(255,247,239,0.7)', '#ffe2b8', '#b6ffd8', '#ffd0d6', 'rgba(255,255,255,0.13)', 'rgba(255,255,255,0.35)']),
  stats('candy', 'Candy', false, paintCandy, ['#2a0f3a', 'rgba(42,15,58,0.62)', '#5a1d7a', '#0a8a52', '#d1205a', 'rgba(255,255,255,0.4)', 'rgba(255,255,255,0.8)']),
  stats('silk', 'Emerald', true, paintSilk, ['#effff4', 'rgba(239,255,244,0.64)', '#8dffb6', '#8dffb6', '#ff9a8f', 'rgba(255,255,255,0.08)', 'rgba(141,255,182,0.35)']),
  stats('galaxy', 'Galaxy', true, paintGalaxy, ['#f4f0ff', 'rgba(244,240,255,0.58)', '#c9b3ff', '#7dffc4', '#ff7ab8', 'rgba(255,255,255,0.06)', 'rgba(201,179,255,0.3)']),
];

export const SHARE_TEMPLATES: readonly ShareTemplate[] = [...POSTER_TEMPLATES, ...STATS_TEMPLATES];
export const DEFAULT_TEMPLATE_ID = 'desk';

export const isTemplateId = (id: unknown): id is string =>
  typeof id === 'string' && SHARE_TEMPLATES.some((t) => t.id === id);

/** The template of an id; the Desk stats card for one that is not in the list. */
export const templateById = (id: string): ShareTemplate =>
  SHARE_TEMPLATES.find((t) => t.id === id) ?? STATS_TEMPLATES[0];
