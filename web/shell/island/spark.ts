// The day's result as a sparkline in a 100 x 28 view box.
export function sparkPaths(points: number[]): { line: string; area: string } {
  if (points.length < 2) return { line: '', area: '' };
  const lo = Math.min(0, ...points);
  const hi = Math.max(0, ...points);
  const range = hi - lo || 1;
  const n = points.length;
  const line = points
    .map((v, i) => `${i ? 'L' : 'M'}${((i / (n - 1)) * 100).toFixed(1)} ${(26 - ((v - lo) / range) * 24).toFixed(1)}`)
    .join(' ');
  return { line, area: `${line} L100 28 L0 28 Z` };
}
