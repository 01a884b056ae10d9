import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const root = fileURLToPath(new URL('.', import.meta.url));
const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The pages run under a content policy that admits scripts only by hash or
// from 'self', so an inline script in a built page would simply not run. Fail
// the build instead of shipping a page that silently breaks.
function noInlineScripts(): Plugin {
  return {
    name: 'sarnavel:no-inline-scripts',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.html')) continue;
        const html = String(file.source);
        for (const tag of html.match(/<script\b[^>]*>/gi) ?? []) {
          if (!/\ssrc=/i.test(tag)) this.error(`${file.fileName} has an inline script: ${tag}`);
        }
        if (/\son[a-z]+\s*=/i.test(html.replace(/<script\b[\s\S]*?<\/script>/gi, ''))) {
          this.error(`${file.fileName} has an inline event handler`);
        }
      }
    },
  };
}

// The cloud client: the Firebase SDK in the release bundle, the fake cloud's
// client in the test build (mode "test": the test preset, the page tests and
// Vitest). Each bundle is checked to carry only its own.
const cloudImpl = (mode: string) => page(mode === 'test' ? 'account/cloud-fake.ts' : 'account/cloud-firebase.ts');

function oneCloudOnly(mode: string): Plugin {
  const foreign = mode === 'test' ? /[\\/]node_modules[\\/](@firebase|firebase)[\\/]/ : /cloud-fake\.ts$/;
  return {
    name: 'sarnavel:one-cloud-only',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'chunk') continue;
        const bad = file.moduleIds.find((id) => foreign.test(id));
        if (bad) this.error(`${file.fileName} carries ${bad}, which does not belong in a ${mode} bundle`);
      }
    },
  };
}

export default defineConfig(({ mode }) => ({
  root,
  resolve: { alias: { '#cloud-impl': cloudImpl(mode) } },
  base: '/',
  publicDir: 'public',
  plugins: [react(), noInlineScripts(), oneCloudOnly(mode)],
  // Module workers, named like every other chunk.
  worker: {
    format: 'es',
    rolldownOptions: { output: { entryFileNames: 'assets/[hash].js', chunkFileNames: 'assets/[hash].js' } },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Chromium-family and WebKit web views only; they all load module preloads natively.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: page('index.html'),
        toast: page('toast.html'),
        mini: page('mini.html'),
      },
      output: {
        entryFileNames: 'assets/[hash].js',
        chunkFileNames: 'assets/[hash].js',
        assetFileNames: 'assets/[hash][extname]',
      },
    },
  },
  test: {
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['dist/**', 'node_modules/**'],
    environment: 'node',
    restoreMocks: true,
    // Day boundaries must not depend on the machine's zone: the day tests run
    // again under zones on both sides of Berlin.
    projects: [
      { extends: true, test: { name: 'unit' } },
      ...['America/Los_Angeles', 'Pacific/Auckland'].map((tz) => ({
        test: {
          name: `days ${tz}`,
          root,
          include: ['trading/berlin-day.test.ts', 'trading/bot-history.test.ts'],
          environment: 'node',
          env: { TZ: tz },
        },
      })),
    ],
  },
}));
