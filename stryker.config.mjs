// The mutation run over the money path (npm run mutation). See the README's
// "The money path under random feeds".
/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: 'vitest',
  vitest: { configFile: 'stryker.vitest.config.mjs' },
  // The modules only: neither the tests nor the model test's helper files (*.test-*.ts).
  mutate: ['web/trading/money/*.ts', '!web/trading/money/*.test.ts', '!web/trading/money/*.test-*.ts'],
  coverageAnalysis: 'perTest',
  concurrency: 6,
  // A mutant may make the model test's histories longer (more timers, more
  // retries) without looping: a generous margin before it counts as a timeout.
  timeoutFactor: 3,
  timeoutMS: 15_000,
  ignorePatterns: ['/build', '/web/dist', '/test-results', '/reports'],
  reporters: ['progress', 'clear-text', 'html', 'json'],
  htmlReporter: { fileName: 'reports/mutation/mutation.html' },
  jsonReporter: { fileName: 'reports/mutation/mutation.json' },
  clearTextReporter: { logTests: false, allowEmojis: false },
};
