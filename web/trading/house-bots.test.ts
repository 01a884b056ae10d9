import { describe, expect, test } from 'vitest';
import {
  clearHandled,
  defaultExpiryOf,
  formatMmSs,
  formatPrice,
  houseBotIdOf,
  markHandled,
  parseBoard,
  parseChainEnd,
  parseDurationSec,
  parseSignal,
  parseTimeMs,
  remainingExpirySec,
  shouldReplaceSignal,
  signalExpirySec,
  stepLabel,
  wasHandled,
  type FeedSignal,
} from './house-bots';

const NOW = 1_760_000_000_000;

describe('house bot table', () => {
  test.each([
    ['VOREL', 'bot1', 300],
    ['TANIS', 'bot2', 180],
    ['QOR', 'bot3', 600],
    ['OTHER', 'bot3', 60],
  ])('%s → %s, %i s', (id, native, expiry) => {
    expect(houseBotIdOf(id)).toBe(native);
    expect(defaultExpiryOf(id)).toBe(expiry);
  });
});

describe('parseTimeMs', () => {
  test.each<[unknown, number | null]>([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000.4, 1_700_000_000_400],
    [1_700_000_000_123, 1_700_000_000_123],
    [500.6, 501],
    [0, null],
    [-5, null],
    [Number.NaN, null],
    ['1700000000', 1_700_000_000_000],
    ['1700000000123', 1_700_000_000_123],
    ['  ', null],
    ['N/A', null],
    ['na', null],
    ['2025-03-01 14:05', new Date(2025, 2, 1, 14, 5).getTime()],
    ['2025-03-01T14:05:09.250', new Date(2025, 2, 1, 14, 5, 9).getTime()],
    ['2025-03-01T14:05:09Z', Date.UTC(2025, 2, 1, 14, 5, 9)],
    ['soon', null],
    [null, null],
    [{}, null],
  ])('%j → %j', (input, want) => {
    expect(parseTimeMs(input)).toBe(want);
  });
});

describe('parseDurationSec', () => {
  test.each<[unknown, number | null]>([
    [60, 60],
    [59.6, 60],
    [0, null],
    [-3, null],
    ['3m', 180],
    ['2 min', 120],
    ['1.5 mins', 90],
    ['45 sec', 45],
    ['30s', 30],
    [' 90 ', 90],
    ['0', null],
    ['1e2', 100],
    ['fast', null],
    ['', null],
  ])('%j → %j', (input, want) => {
    expect(parseDurationSec(input)).toBe(want);
  });
});

describe('signalExpirySec', () => {
  test.each<[string, Record<string, unknown>, number]>([
    ['TANIS', { duration: 60, expiry: '3m' }, 180],
    ['TANIS', { duration: 30 }, 30],
    ['TANIS', { duration: 100, expiry: 40 }, 40],
    ['TANIS', { duration: 160 }, 160],
    ['TANIS', {}, 180],
    ['QOR', { durationSec: 1000 }, 600],
    ['QOR', { durationSec: '2 min' }, 60],
    ['QOR', { duration: 45 }, 60],
    ['QOR', { duration: 240 }, 180],
    ['QOR', { duration: 450 }, 300],
    ['QOR', { duration: 750 }, 600],
    ['QOR', { duration: 10, expiry: '15m' }, 900],
    ['QOR', { expirySec: 20 }, 20],
    ['VOREL', { duration: 120 }, 120],
    ['VOREL', { duration: 30, expiry: '4m' }, 240],
    ['VOREL', { duration: 400 }, 300],
    ['OTHER', { duration: 60 }, 60],
  ])('%s %j → %i', (bot, message, want) => {
    expect(signalExpirySec(bot, message)).toBe(want);
  });
});

describe('remainingExpirySec', () => {
  test.each<[string, Record<string, unknown>, number]>([
    ['opened 200 s ago: 100 s left, snapped down', { openedAtMs: NOW - 200_000 }, 90],
    ['opened 10 s ago', { openedAtMs: NOW - 10_000 }, 300],
    ['no opening time', {}, 300],
    ['sentAtMs stands in', { sentAtMs: NOW - 200_000 }, 90],
    ['almost over', { openedAtMs: NOW - 297_000 }, 5],
    ['long over', { openedAtMs: NOW - 900_000 }, 5],
    ['11 s left', { openedAtMs: NOW - 289_000 }, 10],
  ])('VOREL %s', (_name, message, want) => {
    expect(remainingExpirySec('VOREL', message, NOW)).toBe(want);
  });
});

const raw = (fields: Record<string, unknown> = {}) => ({
  bot: 'vorel ',
  phase: ' Signal',
  selectedCurrency: ' eurusd_otc ',
  action: 'put',
  duration: 120,
  openedAtMs: NOW,
  ...fields,
});

describe('parseSignal', () => {
  test('a full message', () => {
    expect(
      parseSignal(raw({ payout: 92, attempt: 2.7, signalId: 77, openingPrice: '1.1', closedAtMs: NOW + 5 }), NOW),
    ).toEqual({
      bot: 'VOREL',
      phase: 'Signal',
      symbol: 'EURUSD_OTC',
      direction: 'SELL',
      expirySec: 120,
      payout: 92,
      result: null,
      attempt: 2,
      openedAtMs: NOW,
      // An opening is no send time: a message that does not say when it was sent has none.
      sentAtMs: null,
      closedAtMs: NOW + 5,
      openingPrice: 1.1,
      closingPrice: null,
      signalId: '77',
      endsAtMs: NOW + 120_000,
      timing: 'opened',
      sideNamed: true,
    });
  });

  test.each<[string, Record<string, unknown>, Partial<FeedSignal>]>([
    ['result phase', { phase: 'Trading Result', result: ' win' }, { phase: 'Result', result: 'WIN' }],
    ['result only for results', { result: 'WIN' }, { result: null }],
    ['canceled', { phase: 'canceled' }, { phase: 'Cancelled' }],
    ['side stands in for action', { action: undefined, side: 'down' }, { direction: 'SELL' }],
    ['anything else buys', { action: 'call' }, { direction: 'BUY' }],
    ['no side: buys, unnamed', { action: undefined }, { direction: 'BUY', sideNamed: false }],
    ['symbol falls back', { selectedCurrency: undefined, currency: 'btc' }, { symbol: 'BTC' }],
    ['no symbol', { selectedCurrency: undefined }, { symbol: '—' }],
    ['bad attempt', { attempt: 'x' }, { attempt: 1 }],
    ['attempt at least 1', { attempt: -2 }, { attempt: 1 }],
    ['opening in seconds', { openedAtMs: undefined, openingTime: 1_700_000_000 }, { openedAtMs: 1_700_000_000_000 }],
    ['no opening: parse time', { openedAtMs: undefined }, { openedAtMs: NOW, sentAtMs: null, timing: 'none' }],
    ['sent, as sentAtMs', { sentAtMs: NOW + 3_000 }, { openedAtMs: NOW, sentAtMs: NOW + 3_000, timing: 'opened' }],
    [
      'sent, as timestamp',
      { openedAtMs: undefined, timestamp: NOW + 3 },
      { openedAtMs: NOW + 3, sentAtMs: NOW + 3, timing: 'sent' },
    ],
    ['price stands in', { price: 2.5 }, { openingPrice: 2.5 }],
    ['payout must be finite', { payout: '92' }, { payout: null }],
  ])('%s', (_name, fields, want) => {
    expect(parseSignal(raw(fields), NOW)).toMatchObject(want);
  });

  test.each<[string, unknown]>([
    ['a pong', { type: 'pong', ...raw() }],
    ['a clear', raw({ clear: true })],
    ['another bot', raw({ bot: 'ZED' })],
    ['another phase', raw({ phase: 'preparing' })],
    ['not an object', 'signal'],
    ['an array', [raw()]],
  ])('null for %s', (_name, message) => {
    expect(parseSignal(message, NOW)).toBeNull();
  });
});

describe('parseBoard and parseChainEnd', () => {
  test.each<[unknown, Record<string, unknown>]>([
    [null, { currentWinStreak: 0, updatedAt: 0, notice: null }],
    [{}, { currentWinStreak: 0, updatedAt: 0 }],
    [
      { currentWinStreak: 4.9, consecutiveLosses: -2, lastResult: 'loss', lastPair: ' EURUSD ' },
      { currentWinStreak: 4, consecutiveLosses: 0, lastResult: 'LOSS', lastPair: 'EURUSD', updatedAt: NOW },
    ],
    [{ notice: `  ${'x'.repeat(300)} ` }, { notice: 'x'.repeat(280) }],
    [{ currentWinStreak: 1, updatedAt: 1_700_000_000 }, { updatedAt: 1_700_000_000_000 }],
  ])('board %j', (input, want) => {
    expect(parseBoard(input, NOW)).toMatchObject(want);
  });

  test.each<[unknown, unknown]>([
    [
      { phase: 'Chain Complete', bot: 'qor', chainWon: true },
      { bot: 'QOR', won: true, sentAtMs: null },
    ],
    [
      { phase: 'chain complete', bot: 'TANIS', result: 'win', sentAtMs: NOW },
      { bot: 'TANIS', won: true, sentAtMs: NOW },
    ],
    [
      { phase: 'chain complete', bot: 'TANIS', chainWon: 'yes' },
      { bot: 'TANIS', won: false, sentAtMs: null },
    ],
    [{ phase: 'chain complete', bot: 'NOPE' }, null],
    [{ phase: 'signal', bot: 'QOR' }, null],
  ])('chain end %j', (input, want) => {
    expect(parseChainEnd(input)).toEqual(want);
  });
});

describe('formatters', () => {
  test.each<[number, string]>([
    [0, 'Entry'],
    [1, 'Entry'],
    [2, 'S1'],
    [4, 'S3'],
    [5, 'S4'],
    [9, 'S4'],
  ])('stepLabel %i → %s', (n, want) => expect(stepLabel(n)).toBe(want));

  test.each<[number | null, string]>([
    [null, '—'],
    [1234.5, '1234.50'],
    [1234.123456789, '1234.123457'],
    [1.1, '1.1000'],
    [1.123456, '1.123456'],
    [0.000123456789, '0.000123457'],
    [0.5, '0.5'],
  ])('formatPrice %j → %s', (v, want) => expect(formatPrice(v)).toBe(want));

  test.each<[number, string]>([
    [0, '00:00'],
    [65.9, '01:05'],
    [-3, '00:00'],
    [6000, '100:00'],
  ])('formatMmSs %d → %s', (v, want) => expect(formatMmSs(v)).toBe(want));
});

const sig = (fields: Partial<FeedSignal> = {}): FeedSignal => ({
  bot: 'VOREL',
  phase: 'Signal',
  symbol: 'EURUSD',
  direction: 'BUY',
  expirySec: 300,
  payout: null,
  result: null,
  attempt: 1,
  openedAtMs: NOW - 60_000,
  sentAtMs: null,
  closedAtMs: null,
  openingPrice: null,
  closingPrice: null,
  signalId: null,
  endsAtMs: (fields.openedAtMs ?? NOW - 60_000) + (fields.expirySec ?? 300) * 1000,
  ...fields,
});
const res = (fields: Partial<FeedSignal> = {}) => sig({ phase: 'Result', result: 'WIN', ...fields });

describe('handled-signal memory', () => {
  test('the 41st key drops the oldest', () => {
    clearHandled('QOR');
    const s = (i: number) => sig({ bot: 'QOR', signalId: `s${i}` });
    for (let i = 1; i <= 41; i++) markHandled('QOR', s(i));
    expect(wasHandled('QOR', s(1))).toBe(false);
    expect(wasHandled('QOR', s(2))).toBe(true);
    expect(wasHandled('QOR', s(41))).toBe(true);
    expect(wasHandled('VOREL', s(41))).toBe(false);
    clearHandled('QOR');
    expect(wasHandled('QOR', s(41))).toBe(false);
  });
});

describe('shouldReplaceSignal', () => {
  const handledResult = res({ bot: 'TANIS', signalId: 'done' });
  markHandled('TANIS', handledResult);

  test.each<[string, FeedSignal | null, FeedSignal, 'ws' | 'tape', boolean]>([
    ['1: unknown phase', null, sig({ phase: 'Other' as never }), 'ws', false],
    ['2: nothing shown', null, sig(), 'ws', true],
    ['2: nothing shown, handled result', null, handledResult, 'ws', false],
    ['2: nothing shown, ended signal', null, sig({ openedAtMs: NOW - 400_000 }), 'ws', false],
    ['3: another bot', sig(), sig({ bot: 'QOR', openedAtMs: NOW - 900_000 }), 'ws', true],
    ['4: handled result', sig({ bot: 'TANIS' }), handledResult, 'ws', false],
    [
      '5: result of the same signal',
      sig({ signalId: 'a' }),
      res({ signalId: 'a', openedAtMs: NOW - 500_000 }),
      'ws',
      true,
    ],
    ['5: result 100 s later, same symbol', sig(), res({ openedAtMs: NOW + 40_000 }), 'ws', true],
    ['5: result 100 s later, other symbol', sig(), res({ openedAtMs: NOW + 40_000, symbol: 'GBPUSD' }), 'ws', false],
    ['5: result 150 s later of a running signal', sig(), res({ openedAtMs: NOW + 90_000 }), 'ws', true],
    [
      '5: result 150 s after a signal that ended long ago',
      sig({ openedAtMs: NOW - 500_000 }),
      res({ openedAtMs: NOW - 350_000 }),
      'ws',
      false,
    ],
    ['6: the same signal again', sig({ signalId: 'a' }), sig({ signalId: 'a' }), 'ws', false],
    ['6: a result repeated', res({ signalId: 'r' }), res({ signalId: 'r' }), 'ws', false],
    ['6: tape does not replace a signal', sig(), sig({ phase: 'Cancelled' }), 'tape', false],
    ['7: a cancellation', sig(), sig({ phase: 'Cancelled', openedAtMs: NOW - 10_000 }), 'ws', true],
    [
      '7: a cancellation of another pair',
      sig(),
      sig({ phase: 'Cancelled', openedAtMs: NOW - 10_000, symbol: 'GBPUSD' }),
      'ws',
      false,
    ],
    ['8: a new signal while one runs', sig(), sig({ openedAtMs: NOW - 5_000, symbol: 'GBPUSD' }), 'ws', false],
    [
      '8: a new signal once the old ended',
      sig({ openedAtMs: NOW - 301_000 }),
      sig({ openedAtMs: NOW - 5_000, symbol: 'GBPUSD' }),
      'ws',
      true,
    ],
    ['9: a signal after a result', res(), sig({ openedAtMs: NOW - 1_000 }), 'ws', true],
    ['9: an older signal after a result', res(), sig({ openedAtMs: NOW - 70_000 }), 'ws', false],
    ['9: an ended signal after a result', res(), sig({ openedAtMs: NOW - 400_000 }), 'ws', false],
    ['10: results on other symbols', res(), res({ symbol: 'GBPUSD', openedAtMs: NOW }), 'ws', false],
    ['11: a newer result', res(), res({ openedAtMs: NOW }), 'ws', true],
    ['11: an older result', res(), res({ openedAtMs: NOW - 120_000 }), 'ws', false],
  ])('%s', (_name, c, x, source, want) => {
    expect(shouldReplaceSignal(c, x, source, NOW)).toBe(want);
  });
});
