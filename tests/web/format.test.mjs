// Every view writes the same figure the same way whatever the system's locale:
// the one formatting module and the views' formatters, run on a bare page in
// browser contexts with different locales, give the same texts.
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium } from './harness.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

async function formatScript() {
  const { build } = await import('vite');
  const out = await build({
    configFile: false,
    root: join(repo, 'web'),
    publicDir: false,
    logLevel: 'warn',
    resolve: { alias: { '#cloud-impl': join(repo, 'web/account/cloud-fake.ts') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(repo, 'tests/web/format-entry.mjs'), formats: ['iife'], name: 'SarnavelFormat' },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk').code;
}

// Thursday 17 December 2026, 00:01:05 in the contexts' time zone (UTC).
const T = Date.UTC(2026, 11, 17, 0, 1, 5);
const DAY = 86_400_000;
const PM = Date.UTC(2026, 11, 15, 13, 5, 0);

// [call, arguments, text]
const TABLE = [
  ['moneyText', [1000], '$1,000.00'],
  ['moneyText', [1234.5, { currency: 'eur' }], '€1,234.50'],
  ['moneyText', [25, { sign: true }], '+$25.00'],
  ['moneyText', [-3, { sign: true }], '−$3.00'],
  ['moneyText', [-0.004, { sign: true }], '$0.00'],
  ['moneyText', [1250, { sign: true, places: 0 }], '+$1,250'],
  ['numberText', [1234567.891, 2], '1,234,567.89'],
  ['countText', [12345], '12,345'],
  ['percentText', [61.53, 1], '61.5%'],
  ['percentText', [-0.754, 2], '−0.75%'],
  ['percentText', [2.4, 2, true], '+2.40%'],
  ['clockText', [T], '00:01'],
  ['clockText', [T, true], '00:01:05'],
  ['clockText', [PM], '13:05'],
  ['dateText', [T], 'Dec 17'],
  ['dateText', [T, { weekday: 'long', day: 'numeric', month: 'short' }], 'Thursday, Dec 17'],
  ['dateText', [T, { month: 'long', year: 'numeric' }], 'December 2026'],
  ['dateTimeText', [PM], 'Dec 15, 13:05'],
  ['dateTimeText', [T, { year: true, seconds: true }], 'Dec 17, 2026, 00:01:05'],
  // The views' own formatters.
  ['formatMoney', [1000, null], '$1,000.00'],
  ['formatMoney', [250.5, 'usd'], '$250.50'],
  ['islandMoney', [1000, 'USD'], '$1,000.00'],
  ['islandSignedMoney', [-1500, 'EUR'], '−€1,500.00'],
  ['formatCalendarMoney', [25, 'USD'], '+$25.00'],
  ['formatCalendarMoney', [-1500, 'USD'], '−$1,500'],
  ['formatCents', [123456], '$1,234.56'],
  ['signedCents', [-500], '−$5.00'],
  ['homeMoney', [25], '+$25.00'],
  ['homeMoney', [1234.5], '+$1,234.50'],
  ['formatShortDateTime', [PM], 'Dec 15, 13:05'],
  ['messageTime', [T, T + 60_000], '00:01'],
  ['messageTime', [PM, T], 'Dec 15 13:05'],
  ['dayLabel', [T - 3 * DAY, T], 'Mon, Dec 14'],
];

const LOCALES = ['en-US', 'en-GB', 'de-DE'];

let browser;
let script;
before(async () => {
  [browser, script] = await Promise.all([launchChromium(), formatScript()]);
});
after(() => browser?.close());

describe('one way to write money and times', () => {
  for (const locale of LOCALES) {
    test(`under the ${locale} locale`, async () => {
      const context = await browser.newContext({ locale, timezoneId: 'UTC' });
      try {
        const page = await context.newPage();
        await page.setContent('<!doctype html><title>format</title>');
        await page.addScriptTag({ content: script });
        const { language, got, extra } = await page.evaluate((table) => {
          const f = window.SarnavelFormat;
          const plan = f.stakePlan({ chainRiskPct: 1 }, 10, [1, 2, 4, 8, 16]);
          return {
            language: navigator.language,
            got: table.map(([name, args]) => [name, args, f[name](...args)]),
            extra: [plan.note],
          };
        }, TABLE);
        assert.equal(language, locale);
        assert.deepEqual(got, TABLE);
        assert.deepEqual(extra, ['Needs at least $3,100']);
      } finally {
        await context.close();
      }
    });
  }
});
