// Lint for the front-end (TypeScript + React) and the Node test code (.mjs).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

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
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['firebase', 'firebase/*', '@firebase/*'],
              message: 'Reach the cloud through web/account/cloud.ts.',
            },
          ],
        },
      ],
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
