// Character art for section headers: each shape is a field of intensities
// (0..1) per cell, drawn as glyphs of rising density. Pure, so a frame depends
// only on the shape, the grid, the time and the seed.
export type ArtShape = 'globe' | 'candles' | 'coin' | 'bars';
export const ART_SHAPES: readonly ArtShape[] = ['globe', 'candles', 'coin', 'bars'];
export const ART_RAMP = ' .:-=+*#%@';

/** A small deterministic generator, so one seed always draws the same picture. */
export function seeded(seed: number): () => number {
  let s = Math.floor(Math.abs(seed) * 2654435761) % 2147483647 || 1;
  return () => (s = (s * 48271) % 2147483647) / 2147483647;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function artField(shape: ArtShape, cols: number, rows: number, t: number, seed: number): Float32Array {
  const out = new Float32Array(cols * rows);
  const rnd = seeded(seed);
  // Cells are about twice as tall as wide; correct so round shapes stay round.
  const aspect = (cols / rows) * 0.5;
  const at = (x: number, y: number, v: number) => (out[y * cols + x] = clamp01(v));

  if (shape === 'globe' || shape === 'coin') {
    const spin = shape === 'coin' ? 0.35 + 0.65 * Math.abs(Math.cos(t * 0.9 + seed)) : 1;
    for (let y = 0; y < rows; y++) {
      for (let x = 0; x < cols; x++) {
        const nx = ((x + 0.5) / cols - 0.5) * 2 * aspect;
        const ny = ((y + 0.5) / rows - 0.5) * 2;
        const r = shape === 'coin' ? (nx / spin) ** 2 + ny ** 2 : nx ** 2 + ny ** 2;
        if (r > 0.81) continue;
        const z = Math.sqrt(Math.max(0, 0.81 - r));
        const light = 0.35 + 0.65 * clamp01((-nx * 0.5 - ny * 0.6 + z * 0.8) / 0.9);
        if (shape === 'coin') {
          const rim = r > 0.6 ? 1 : 0.55 + 0.25 * Math.sin(ny * 9 + t * 2);
          at(x, y, light * rim);
        } else {
          const lon = Math.atan2(nx, z) + t * 0.35 + seed;
          const lat = Math.asin(clamp01(Math.abs(ny) / 0.9)) * Math.sign(ny);
          const grid = Math.abs(Math.cos(lon * 5)) > 0.93 || Math.abs(Math.cos(lat * 6)) > 0.93 ? 1 : 0.45;
          at(x, y, light * grid);
        }
      }
    }
    return out;
  }

  // Candles and bars: a seeded walk that scrolls with time.
  const step = shape === 'candles' ? 3 : 2;
  const count = Math.ceil(cols / step) + 2;
  const levels: number[] = [];
  let level = 0.5;
  for (let i = 0; i < count + 64; i++) {
    level = clamp01(level + (rnd() - 0.5) * 0.3);
    levels.push(level);
  }
  const shift = Math.floor(t * 2) % 64;
  for (let i = 0; i < count; i++) {
    const x0 = i * step;
    const open = levels[i + shift];
    const close = levels[i + shift + 1];
    if (shape === 'bars') {
      const height = Math.round((0.2 + 0.8 * close) * rows);
      for (let y = rows - height; y < rows; y++) if (x0 < cols) at(x0, y, 0.4 + 0.6 * ((y - (rows - height)) / height));
      continue;
    }
    const top = Math.round((1 - Math.max(open, close)) * (rows - 1));
    const bottom = Math.round((1 - Math.min(open, close)) * (rows - 1));
    const wickTop = Math.max(0, top - 1 - Math.floor(rnd() * 2));
    const wickBottom = Math.min(rows - 1, bottom + 1 + Math.floor(rnd() * 2));
    const body = close >= open ? 1 : 0.55;
    for (let y = wickTop; y <= wickBottom; y++) {
      const inBody = y >= top && y <= bottom;
      if (x0 + 1 < cols) at(x0 + 1, y, inBody ? body : 0.35);
      if (inBody && x0 < cols) at(x0, y, body * 0.8);
    }
  }
  return out;
}

export function glyphFor(intensity: number): string {
  return ART_RAMP[Math.min(ART_RAMP.length - 1, Math.round(clamp01(intensity) * (ART_RAMP.length - 1)))];
}

// Dot pictures: rows of a small bitmap, "#" for a dot.
const DOT_SHAPES: Record<string, string[]> = {
  crown: ['#...#...#', '##.###.##', '#########', '#########', '.#######.', '.#######.'],
  star: ['....#....', '...###...', '#########', '.#######.', '..#####..', '.###.###.', '##.....##'],
  bolt: ['....###', '...###.', '..###..', '.######', '...###.', '..###..', '.##....'],
};

export function dotShape(name: string): string[] | null {
  return DOT_SHAPES[name] ?? null;
}
