// The back-test dialog's bare-page entry (backtest-entry.mjs) built as one
// plain script (global SarnavelBacktest) with its styles, the test build's
// cloud client behind the adapter and the card art inlined.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
let built;

export function backtestModule() {
  built ??= (async () => {
    const { build } = await import('vite');
    const react = (await import('@vitejs/plugin-react')).default;
    const out = await build({
      configFile: false,
      root: join(repo, 'web'),
      publicDir: false,
      logLevel: 'warn',
      plugins: [react()],
      resolve: { alias: { '#cloud-impl': join(repo, 'web/account/cloud-fake.ts') } },
      define: { 'process.env.NODE_ENV': '"production"' },
      build: {
        write: false,
        minify: false,
        cssCodeSplit: false,
        assetsInlineLimit: Number.MAX_SAFE_INTEGER,
        lib: { entry: join(repo, 'tests/web/backtest-entry.mjs'), formats: ['iife'], name: 'SarnavelBacktest' },
      },
    });
    const output = (Array.isArray(out) ? out[0] : out).output;
    return {
      js: output.find((o) => o.type === 'chunk').code,
      css: output
        .filter((o) => o.type === 'asset' && o.fileName.endsWith('.css'))
        .map((o) => String(o.source))
        .join('\n'),
    };
  })();
  return built;
}
