// Lint for the front-end (TypeScript + React) and the Node test code (.mjs).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const CLOUD_ONLY_THROUGH_ADAPTER = {
  group: ['firebase', 'firebase/*', '@firebase/*'],
  message: 'Reach the cloud through web/account/cloud.ts.',
};
// The alias that picks the cloud's implementation (Firebase or the fake) per build.
const CLOUD_IMPL_ONLY_IN_ADAPTER = {
  regex: '^#cloud-impl(/|$)',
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

/**
 * The relative paths the folder check above cannot read: a step into a folder
 * and back out (`../shell/../community`, `.././..`), and a climb out of web/
 * that comes back in (`../../web/community`) or goes past the repository.
 */
function roundaboutRegex(depth) {
  const detour = '(^|/)(?!\\.\\.(/|$))[^/]+/\\.\\.(/|$)|.+/\\.(/|$)|//';
  const outAndBack = `^(\\./)?(\\.\\./){${depth + 2}}web(/|$)|^(\\./)?(\\.\\./){${depth + 3}}`;
  return `${detour}|${outAndBack}`;
}

function layerPatterns(layer, depth) {
  const later = laterLayers(layer, depth);
  return [later, { regex: roundaboutRegex(depth), message: 'Write a relative import by its shortest path.' }];
}

function layerRules() {
  return LAYERS.filter((layer) => layer !== 'desk').flatMap((layer) =>
    Array.from({ length: MAX_DEPTH + 1 }, (_, depth) => {
      const patterns = layerPatterns(layer, depth);
      // esquery's regular expressions cannot hold a slash; \x2F stands for it.
      const restricted = patterns.map(({ regex, message }) => [regex.replaceAll('/', '\\x2F'), message]);
      return {
        files: [`web/${layer}/${'*/'.repeat(depth)}*.{ts,tsx}`],
        ignores: ['web/**/*.test.{ts,tsx}'],
        rules: {
          'no-restricted-imports': [
            'error',
            { patterns: [CLOUD_ONLY_THROUGH_ADAPTER, CLOUD_IMPL_ONLY_IN_ADAPTER, ...patterns] },
          ],
          'no-restricted-syntax': [
            'error',
            { selector: 'ImportExpression > TemplateLiteral', message: 'Import a module by a plain string.' },
            ...restricted.flatMap(([regex, message]) => [
              { selector: `ImportExpression[source.value=/${regex}/]`, message },
              { selector: `TSImportType[source.value=/${regex}/]`, message },
            ]),
          ],
        },
      };
    }),
  );
}

// The money path (feed messages and their identity, Autotrade, the Studio
// runner, the place routine) has a folder of its own below the trading views
// and page wiring: it imports only from itself and the layers before trading.
const MONEY = 'web/trading/money';

function moneyPattern(depth) {
  return {
    regex: `^(\\./)?(\\.\\./){${depth + 1}}(?!\\.\\./(shell|vault|account)(/|$))`,
    message: `${MONEY}/ imports only from itself, web/shell/, web/vault/ and web/account/.`,
  };
}

function moneyRules() {
  return Array.from({ length: MAX_DEPTH }, (_, depth) => {
    const patterns = [moneyPattern(depth), ...layerPatterns('trading', depth + 1)];
    const restricted = patterns.map(({ regex, message }) => [regex.replaceAll('/', '\\x2F'), message]);
    return {
      files: [`${MONEY}/${'*/'.repeat(depth)}*.{ts,tsx}`],
      // A test kit is test code: it wires the page as the tests do.
      ignores: ['web/**/*.test.{ts,tsx}', 'web/**/*.test-kit.ts'],
      rules: {
        'no-restricted-imports': [
          'error',
          { patterns: [CLOUD_ONLY_THROUGH_ADAPTER, CLOUD_IMPL_ONLY_IN_ADAPTER, ...patterns] },
        ],
        'no-restricted-syntax': [
          'error',
          { selector: 'ImportExpression > TemplateLiteral', message: 'Import a module by a plain string.' },
          ...restricted.flatMap(([regex, message]) => [
            { selector: `ImportExpression[source.value=/${regex}/]`, message },
            { selector: `TSImportType[source.value=/${regex}/]`, message },
          ]),
        ],
      },
    };
  });
}

export default tseslint.config(
  { ignores: ['**/dist/**', 'build/**', 'node_modules/**', 'test-results/**', 'reports/**', '.stryker-tmp/**'] },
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
    // Every cloud call goes through the cloud adapter (web/account/cloud.ts):
    // only its Firebase implementation may import the SDK, and only the
    // adapter itself imports the implementation (the #cloud-impl alias).
    files: ['web/**/*.{ts,tsx}'],
    ignores: ['web/account/cloud-firebase.ts'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [CLOUD_ONLY_THROUGH_ADAPTER, CLOUD_IMPL_ONLY_IN_ADAPTER] }],
    },
  },
  // The front-end's folders in order: each imports only the folders before it.
  ...layerRules(),
  ...moneyRules(),
  {
    files: ['web/account/cloud-firebase.ts'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [CLOUD_IMPL_ONLY_IN_ADAPTER, ...layerPatterns('account', 0)] }],
    },
  },
  {
    files: ['web/account/cloud.ts'],
    rules: {
      'no-restricted-imports': ['error', { patterns: [CLOUD_ONLY_THROUGH_ADAPTER, ...layerPatterns('account', 0)] }],
    },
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
