// Lint for the front-end (TypeScript + React) and the Node test code (.mjs).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const CLOUD_ONLY_THROUGH_ADAPTER = {
  group: ['firebase', 'firebase/*', '@firebase/*'],
  message: 'Reach the cloud through web/account/cloud.ts.',
};

// The front-end's folders, lowest first. A non-test source file imports only
// from its own folder and the folders before it; tests may import across.
const LAYERS = ['shell', 'vault', 'account', 'trading', 'community', 'desk'];
// Sub-folder depths covered below a layer's folder (web/shell/theme/skins is 2).
const MAX_DEPTH = 6;

/** The relative imports that reach a later layer from a file `depth` folders below web/<layer>/. */
function laterRegex(layer, depth) {
  const later = LAYERS.slice(LAYERS.indexOf(layer) + 1);
  return `^(\\./)?(\\.\\./){${depth + 1}}(${later.join('|')})(/|$)`;
}

function laterLayers(layer, depth) {
  const before = LAYERS.slice(0, LAYERS.indexOf(layer));
  return {
    regex: laterRegex(layer, depth),
    message: `web/${layer}/ imports only from ${before.length ? before.map((l) => `web/${l}/`).join(', ') : 'itself'}.`,
  };
}

function layerRules() {
  return LAYERS.filter((layer) => layer !== 'desk').flatMap((layer) =>
    Array.from({ length: MAX_DEPTH + 1 }, (_, depth) => {
      const rule = laterLayers(layer, depth);
      // esquery's regular expressions cannot hold a slash; \x2F stands for it.
      const dynamic = rule.regex.replaceAll('/', '\\x2F');
      return {
        files: [`web/${layer}/${'*/'.repeat(depth)}*.{ts,tsx}`],
        ignores: ['web/**/*.test.{ts,tsx}'],
        rules: {
          'no-restricted-imports': ['error', { patterns: [CLOUD_ONLY_THROUGH_ADAPTER, rule] }],
          'no-restricted-syntax': [
            'error',
            { selector: `ImportExpression[source.value=/${dynamic}/]`, message: rule.message },
          ],
        },
      };
    }),
  );
}

export default tseslint.config(
  { ignores: ['**/dist/**', 'build/**', 'node_modules/**', 'test-results/**'] },
  js.configs.recommended,
  {
    files: ['web/**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Every cloud call goes through the cloud adapter (web/account/cloud.ts);
    // only its Firebase implementation may import the SDK.
    files: ['web/**/*.{ts,tsx}'],
    ignores: ['web/account/cloud-firebase.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [CLOUD_ONLY_THROUGH_ADAPTER] }] },
  },
  // The front-end's folders in order: each imports only the folders before it.
  ...layerRules(),
  {
    files: ['web/account/cloud-firebase.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [laterLayers('account', 0)] }] },
  },
  {
    files: ['web/vite.config.ts', 'web/**/*.test.{ts,tsx}'],
    languageOptions: { globals: globals.node },
  },
  {
    // Test probes hand a hook's value to the test on purpose.
    files: ['web/**/*.test.tsx'],
    rules: { 'react-hooks/globals': 'off' },
  },
  {
    files: ['**/*.{js,mjs,cjs}'],
    languageOptions: { globals: { ...globals.node }, sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    // Page tests pass functions to the browser (page.evaluate), which run with its globals.
    files: ['tests/web/**/*.{js,mjs}', 'tests/fullstack/**/*.{js,mjs}', 'tests/bench/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
