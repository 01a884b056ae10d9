import { describe, expect, test } from 'vitest';
import {
  botOf,
  defaultExpiryOf,
  houseBotIdOf,
  isHouseBotId,
  parseChainEnd,
  parseDurationSec,
  parseSignal,
  parseTimeMs,
  readArrival,
  remainingExpirySec,
  resultOf,
  sendTimeOf,
  signalExpirySec,
  snapQorExpiry,
  snapRemaining,
  stepLabel,
  symbolsCompatible,
  type FeedSignal,
} from './feed-messages';
import { SourceClock } from './source-clock';

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);

describe('times and durations as the feed writes them', () => {
  test.each<[string, unknown, number | null]>([
    ['milliseconds', T0, T0],
    ['seconds', T0 / 1000, T0],
    ['a fraction of a millisecond', T0 + 0.6, T0 + 1],
    ['1e9 is still milliseconds', 1e9, 1e9],
    ['1e12 is milliseconds', 1e12, 1e12],
    ['0', 0, null],
    ['below 0', -5, null],
    ['not finite', Number.POSITIVE_INFINITY, null],
    ['ten digits: seconds', String(T0 / 1000), T0],
    ['thirteen digits: milliseconds', ` ${T0} `, T0],
    ['a local date and time', '2026-12-16 10:00', new Date(2026, 11, 16, 10, 0, 0).getTime()],
    ['with seconds and a fraction', '2026-12-16T10:00:05.250', new Date(2026, 11, 16, 10, 0, 5).getTime()],
    ['a date with its zone', '2026-12-16T10:00:00Z', T0],
    ['a date and time with its offset, not local', '2026-12-16 10:00:00+01:00', T0 - 3_600_000],
    ['blank', '  ', null],
    ['n/a', 'N/A', null],
    ['na', 'na', null],
    ['words', 'soon', null],
    ['n/a within words', 'ban/ana', null],
    ['digits among words', 'at 1797552000000', null],
    ['digits then words', '1797552000000 ms', null],
    ['a local date with one-digit fields', '2026-1-5 9:05', new Date(2026, 0, 5, 9, 5, 0).getTime()],
    [
      'a local date and time with a fraction of a second',
      '2026-12-16 10:00:05.5',
      new Date(2026, 11, 16, 10, 0, 5).getTime(),
    ],
    ['not a time at all', true, null],
  ])('the time %s', (_what, value, ms) => {
    expect(parseTimeMs(value)).toBe(ms);
  });

  test.each<[unknown, number | null]>([
    [30, 30],
    [29.6, 30],
    [0, null],
    [-3, null],
    [Number.POSITIVE_INFINITY, null],
    ['3m', 180],
    ['45 sec', 45],
    ['20 SECS', 20],
    ['1.5 min', 90],
    ['2mins', 120],
    ['.5m', 30],
    ['0s', null],
    ['0.4', null],
    [' 90 ', 90],
    [' 3m ', 180],
    ['0e1', null],
    ['1e2', 100],
    ['', null],
    ['  ', null],
    ['1.25m', 75],
    ['.25 min', 15],
    ['0', null],
    ['-5', null],
    ['soon', null],
    [null, null],
  ])('the duration %j is %s s', (value, sec) => {
    expect(parseDurationSec(value)).toBe(sec);
  });
});

describe("each bot's expiry", () => {
  test.each<[number, number]>([
    [19, 600],
    [901, 600],
    [Number.NaN, 600],
    [20, 20],
    [25, 20],
    [45, 60],
    [120, 60],
    [130, 180],
    [400, 300],
    [900, 900],
  ])('QOR snaps %s s to %s s', (sec, snapped) => {
    expect(snapQorExpiry(sec)).toBe(snapped);
  });

  test.each<[string, string, unknown, number]>([
    ['TANIS', 'its own 15 s', { duration: 15 }, 15],
    ['TANIS', 'up to 45 s', { duration: 45 }, 45],
    ['TANIS', 'or 150 to 210 s', { durationSec: 150 }, 150],
    ['TANIS', '210 s', { expirySec: 210 }, 210],
    ['TANIS', 'the first key that reads', { duration: 'x', expirySec: 30 }, 30],
    ['TANIS', '14 s: the expiry field instead', { duration: 14, expiry: '3m' }, 180],
    ['TANIS', '46 s: its default', { duration: 46 }, 180],
    ['TANIS', '211 s: its default', { duration: 211 }, 180],
    ['TANIS', 'the expiry field', { expiry: '20s' }, 20],
    ['QOR', 'snapped', { duration: 45 }, 60],
    ['QOR', 'out of range: the expiry field, snapped', { duration: 1000, expiry: 290 }, 300],
    ['QOR', 'nothing: its default', {}, 600],
    ['QOR', 'too short', { duration: 19 }, 600],
    ['VOREL', '60 s', { duration: 60 }, 60],
    ['VOREL', '330 s', { duration: 330 }, 330],
    ['VOREL', '59 s: its default', { duration: 59 }, 300],
    ['VOREL', '331 s: the expiry field', { duration: 331, expiry: 120 }, 120],
    ['VOREL', 'no message', null, 300],
  ])('%s: %s', (bot, _what, message, sec) => {
    expect(signalExpirySec(bot, message)).toBe(sec);
  });

  test.each<[number, number]>([
    [4.4, 5],
    [Number.NaN, 5],
    [5, 5],
    [14, 10],
    [15, 15],
    [44.6, 45],
    [899, 600],
    [900, 900],
    [901, 900],
    [86_400, 900],
    [86_401, 86_400],
    [Number.POSITIVE_INFINITY, 5],
  ])('%s s left is placed as %s s', (left, sec) => {
    expect(snapRemaining(left)).toBe(sec);
  });

  const tanis = (times: Record<string, unknown>) => ({ bot: 'TANIS', duration: 30, ...times });
  test.each<[string, unknown, number, number]>([
    ['no times: the whole expiry', tanis({}), T0 + 60_000, 30],
    ['2 s in: the whole expiry', tanis({ openedAtMs: T0 }), T0 + 2_000, 30],
    ['3 s in (90 % left): the whole expiry', tanis({ openedAtMs: T0 }), T0 + 3_000, 30],
    ['4 s in: what is left, snapped down', tanis({ openedAtMs: T0 }), T0 + 4_000, 20],
    ['26 s in: the least', tanis({ openedAtMs: T0 }), T0 + 26_000, 5],
    ['before it opened: the whole expiry', tanis({ openedAtMs: T0 }), T0 - 10_000, 30],
    ['measured from the send time when no opening', tanis({ sentAtMs: T0 }), T0 + 10_000, 20],
    ['the opening before the send time', tanis({ openedAtMs: T0, sentAtMs: T0 + 10_000 }), T0 + 10_000, 20],
    ['an opening of 0 is none', tanis({ openedAtMs: 0 }), T0 + 20_000, 30],
    ['QOR at 90 % left', { bot: 'QOR', openedAtMs: T0 }, T0 + 60_000, 600],
    ['QOR just under', { bot: 'QOR', openedAtMs: T0 }, T0 + 61_000, 300],
  ])('%s', (_what, message, now, sec) => {
    const bot = (message as { bot: string }).bot;
    expect(remainingExpirySec(bot, message, now)).toBe(sec);
  });

  test('the bots and their defaults', () => {
    expect(['VOREL', 'TANIS', 'QOR', 'X'].map((b) => [houseBotIdOf(b), defaultExpiryOf(b)])).toEqual([
      ['bot1', 300],
      ['bot2', 180],
      ['bot3', 600],
      ['bot3', 60],
    ]);
    expect([isHouseBotId('TANIS'), isHouseBotId('tanis'), botOf(' qor '), botOf('x'), botOf(7)]).toEqual([
      true,
      false,
      'QOR',
      null,
      null,
    ]);
    expect([resultOf(' win '), resultOf('Loss'), resultOf('draw'), resultOf(1)]).toEqual(['WIN', 'LOSS', null, null]);
  });
});

describe('a feed message as a signal, a result or a cancellation', () => {
  const signal = (over: Partial<FeedSignal>): FeedSignal => ({
    bot: 'TANIS',
    phase: 'Signal',
    symbol: 'EURUSD_OTC',
    direction: 'BUY',
    expirySec: 30,
    payout: null,
    result: null,
    attempt: 1,
    openedAtMs: T0,
    sentAtMs: null,
    closedAtMs: null,
    openingPrice: null,
    closingPrice: null,
    signalId: null,
    endsAtMs: T0 + 30_000,
    timing: 'opened',
    sideNamed: false,
    ...over,
  });
  const base = { bot: 'TANIS', phase: 'Signal', selectedCurrency: 'EURUSD_OTC', duration: 30, openedAtMs: T0 };

  test.each<[string, Record<string, unknown>, Partial<FeedSignal>]>([
    [
      'every field',
      {
        bot: ' tanis ',
        phase: ' signal ',
        selectedCurrency: ' eurusd_otc ',
        action: 'put',
        duration: 30,
        payout: 92,
        attempt: 2.7,
        openedAtMs: T0,
        sentAtMs: T0 + 1_000,
        closedAtMs: T0 + 30_000,
        openingPrice: '1.1',
        closingPrice: 1.2,
        signalId: 77,
        result: 'WIN',
      },
      {
        direction: 'SELL',
        payout: 92,
        attempt: 2,
        sentAtMs: T0 + 1_000,
        closedAtMs: T0 + 30_000,
        openingPrice: 1.1,
        closingPrice: 1.2,
        signalId: '77',
        sideNamed: true,
      },
    ],
    ['a result', { ...base, phase: 'Trading Result', result: ' win ' }, { phase: 'Result', result: 'WIN' }],
    [
      'a result of its own short name',
      { ...base, phase: 'result', result: 'loss' },
      { phase: 'Result', result: 'LOSS' },
    ],
    ['a result that names none', { ...base, phase: 'Result', result: 'draw' }, { phase: 'Result', result: null }],
    ['a cancellation', { ...base, phase: 'CANCELLED' }, { phase: 'Cancelled' }],
    ['a cancellation spelt with one l', { ...base, phase: 'canceled' }, { phase: 'Cancelled' }],
    ['no attempt is the Entry', { ...base, attempt: null }, { attempt: 1 }],
    ['attempt 0 is the Entry', { ...base, attempt: 0 }, { attempt: 1 }],
    ['a negative attempt is the Entry', { ...base, attempt: -3 }, { attempt: 1 }],
    ['an attempt that is not finite is the Entry', { ...base, attempt: Number.NaN }, { attempt: 1 }],
    ['an attempt in text is the Entry', { ...base, attempt: '2' }, { attempt: 1 }],
    ['a signal id of 0 is an id', { ...base, signalId: 0 }, { signalId: '0' }],
    ['a closing time under its other name', { ...base, closingTime: T0 + 30_000 }, { closedAtMs: T0 + 30_000 }],
    ['the symbol under its plain name', { ...base, selectedCurrency: null, symbol: 'audcad' }, { symbol: 'AUDCAD' }],
    [
      'the opening under its other name, the send time under its other name',
      { ...base, openedAtMs: undefined, openingTime: T0 / 1000, timestamp: String(T0 + 2_000) },
      { openedAtMs: T0, sentAtMs: T0 + 2_000, timing: 'opened' },
    ],
    [
      'only a send time: it opened then',
      { ...base, openedAtMs: undefined, sentAtMs: T0 + 2_000 },
      { openedAtMs: T0 + 2_000, sentAtMs: T0 + 2_000, endsAtMs: T0 + 32_000, timing: 'sent' },
    ],
    [
      'no time at all: it opened at the server time now',
      { ...base, openedAtMs: undefined },
      { openedAtMs: T0 + 5_000, sentAtMs: null, endsAtMs: T0 + 35_000, timing: 'none' },
    ],
    [
      'the pair under its other names',
      { ...base, selectedCurrency: '', symbol: null, currency: 'gbpjpy' },
      { symbol: 'GBPJPY' },
    ],
    ['no pair', { ...base, selectedCurrency: '  ' }, { symbol: '—' }],
    ['the action before the side', { ...base, action: 'buy', side: 'sell' }, { direction: 'BUY', sideNamed: true }],
    ['the side', { ...base, side: ' down ' }, { direction: 'SELL', sideNamed: true }],
    ['PUT', { ...base, side: 'PUT' }, { direction: 'SELL', sideNamed: true }],
    ['anything else buys, naming no side', { ...base, side: 7 }, { direction: 'BUY', sideNamed: false }],
    ['a blank side names none', { ...base, action: '  ' }, { direction: 'BUY', sideNamed: false }],
    ['the price when no opening price', { ...base, openingPrice: ' ', price: '1.3' }, { openingPrice: 1.3 }],
    ['an empty signal id is none', { ...base, signalId: '' }, { signalId: null }],
    ['a signal id in text', { ...base, signalId: 'q-4471' }, { signalId: 'q-4471' }],
    ['a payout in text is none', { ...base, payout: '92' }, { payout: null }],
  ])('%s', (_what, message, want) => {
    expect(parseSignal(message, T0 + 5_000)).toEqual(signal(want));
  });

  test.each<[string, unknown]>([
    ['not an object', 'signal'],
    ['nothing', null],
    ['a list', [base]],
    ['a pong', { ...base, type: 'pong' }],
    ['a clear', { ...base, clear: true }],
    ['another bot', { ...base, bot: 'ZED' }],
    ['another phase', { ...base, phase: 'preparing' }],
    ['no phase', { ...base, phase: 3 }],
  ])('not a signal: %s', (_what, message) => {
    expect(parseSignal(message, T0)).toBeNull();
  });

  test.each<[string, unknown, ReturnType<typeof parseChainEnd>]>([
    [
      'won',
      { bot: 'tanis', phase: ' Chain Complete ', chainWon: true, sentAtMs: T0 },
      { bot: 'TANIS', won: true, sentAtMs: T0 },
    ],
    [
      'won by its result',
      { bot: 'QOR', phase: 'chain complete', result: 'win' },
      { bot: 'QOR', won: true, sentAtMs: null },
    ],
    [
      'lost, sent at its timestamp',
      { bot: 'VOREL', phase: 'chain complete', chainWon: 'true', timestamp: T0 / 1000 },
      { bot: 'VOREL', won: false, sentAtMs: T0 },
    ],
    ['another bot', { bot: 'ZED', phase: 'chain complete' }, null],
    ['a signal', { ...base }, null],
    ['no phase', { bot: 'TANIS', phase: null }, null],
    ['not an object', null, null],
  ])('a chain complete: %s', (_what, message, end) => {
    expect(parseChainEnd(message)).toEqual(end);
  });

  test.each<[unknown, number | null]>([
    [{ sentAtMs: T0, timestamp: T0 + 1 }, T0],
    [{ timestamp: String(T0 / 1000) }, T0],
    [{ openedAtMs: T0 }, null],
    [null, null],
  ])('the send time of %j', (message, sent) => {
    expect(sendTimeOf(message)).toBe(sent);
  });

  test.each<[number, string]>([
    [1, 'Entry'],
    [Number.NaN, 'Entry'],
    [2, 'S1'],
    [2.5, 'S1'],
    [4, 'S3'],
    [5, 'S4'],
    [9, 'S4'],
  ])('step %s is %s', (attempt, label) => {
    expect(stepLabel(attempt)).toBe(label);
  });

  test.each<[string, string, boolean]>([
    ['EURUSD_OTC', 'EURUSD_OTC', true],
    ['EURUSD_OTC', 'GBPJPY_OTC', false],
    ['', 'GBPJPY_OTC', true],
    ['EURUSD_OTC', '', true],
    ['—', 'GBPJPY_OTC', true],
    ['EURUSD_OTC', '—', true],
  ])('%j and %j may be the same signal: %s', (a, b, same) => {
    expect(symbolsCompatible(a, b)).toBe(same);
  });
});

describe("the door: a message read in its server's time", () => {
  test("a send time teaches the clock, and a message with no time opens at the server's now", () => {
    const clock = new SourceClock();
    const first = readArrival({ ...{ bot: 'TANIS', phase: 'Signal', duration: 30 }, sentAtMs: T0 }, clock, T0 + 5_000);
    expect(first.signal).toMatchObject({ openedAtMs: T0, timing: 'sent' });
    expect(clock.offsetMs()).toBe(5_000);
    const second = readArrival({ bot: 'TANIS', phase: 'Signal', duration: 30 }, clock, T0 + 8_000);
    expect(second).toEqual({
      signal: expect.objectContaining({ openedAtMs: T0 + 3_000, timing: 'none' }),
      chainEnd: null,
    });
  });

  test('an opening teaches nothing: a signal may be sent long after it opened', () => {
    const clock = new SourceClock();
    readArrival({ bot: 'TANIS', phase: 'Signal', openedAtMs: T0 }, clock, T0 + 20_000);
    expect(clock.known()).toBe(false);
  });

  test('a chain complete is no signal, and its send time teaches the clock too', () => {
    const clock = new SourceClock();
    const end = readArrival({ bot: 'TANIS', phase: 'chain complete', sentAtMs: T0 }, clock, T0 - 2_000);
    expect(end).toEqual({ signal: null, chainEnd: { bot: 'TANIS', won: false, sentAtMs: T0 } });
    expect(clock.offsetMs()).toBe(-2_000);
  });
});
