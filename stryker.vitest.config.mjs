// Vitest as the mutation run sees it: the unit settings of web/vite.config.ts,
// only the money path's own tests, and the model test at fewer histories.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import web from './web/vite.config.ts';

export default defineConfig((env) => {
  const base = web(env);
  return {
    ...base,
    test: {
      ...base.test,
      projects: undefined,
      name: 'unit',
      include: ['trading/money/*.test.ts'],
      setupFiles: [fileURLToPath(new URL('stryker.vitest.setup.mjs', import.meta.url))],
      env: { MONEY_PATH_RUNS: process.env.MONEY_PATH_RUNS ?? '100' },
    },
  };
});
