import { describe, expect, test } from 'vitest';
import {
  describePlaceError,
  isNoDealId,
  isTimeoutLike,
  isWorkerError,
  pageResult,
  placeOrder,
  SERVER_TREASURY_TEXT,
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';
import {
  formatStake,
  ladderOf,
  ladderSummary,
  normalizeSettings,
  stakeOfStep,
  defaultAutotradeSettings,
} from './autotrade-settings';

describe('describePlaceError', () => {
  test.each([
    ['', 'Could not place the trade.'],
    ['worker timeout (not retried — check PO opened)', 'Pocket Option took too long. Check Opened on PO.'],
    ['PO returned no deal id', 'The broker took the order but sent no deal id. It may be open — check Pocket Option.'],
    ['websocket connection closed (not retried — check PO opened)', 'Connection to PO closed. Check Opened on PO.'],
    ['No demo SSID saved — connect in header', 'SSID missing or invalid. Reconnect in the header.'],
    ['auth  –  invalid', 'SSID missing or invalid. Reconnect in the header.'],
    ['payout 78% < 90%', 'Pocket Option pays 78% on this pair right now, under the 90% floor.'],
    ['payout None% < 90%', "Couldn't read this pair's payout from Pocket Option."],
    ['no payout for EURUSD', "Couldn't read this pair's payout from Pocket Option."],
    ['IncorrectOpenTime', 'Pocket Option refused the open time.'],
    ['exp_time rejected', 'PO rejected expiry time. Will retry on next signal.'],
    ['Not enough BALANCE', 'Not enough balance for this stake.'],
    [
      'More than 20 trades in a minute; paused as a safety stop.',
      'More than 20 trades in a minute; paused as a safety stop.',
    ],
    ['x'.repeat(130), `${'x'.repeat(117)}…`],
  ])('%s', (text, shown) => expect(describePlaceError(text)).toBe(shown));
});

describe('answer classes', () => {
  const r = (error: string, via = 'worker'): PlaceResult => ({ ...pageResult(via, error) });
  test.each([
    ['worker timeout (not retried — check PO opened)', true, false],
    ['websocket connection closed', true, false],
    ['websocket connection closed (not retried — check PO opened)', true, false],
    ['Pocket Option took too long. Check Opened on PO.', true, false],
    ['engine worker not running', false, true],
    ['session invalidated', false, true],
    ['order not sent: the request had already timed out', false, false],
    ['payout 78% < 90%', false, false],
  ])('%s: timeout-like %s, worker %s', (error, timeoutLike, worker) => {
    expect(isTimeoutLike(r(error))).toBe(timeoutLike);
    expect(isWorkerError(r(error))).toBe(worker);
  });
  test.each([
    [{ success: false, error: 'PO returned no deal id' }, true],
    [{ success: true, error: 'PO returned no deal id' }, false],
    [{ success: false, error: 'PO did not answer the order in time' }, false],
    [{ success: false, error: null }, false],
  ])('%j: taken without a deal id %s', (r, taken) => expect(isNoDealId(r)).toBe(taken));
  test('a page-made time-out is time-out-like whatever its text', () =>
    expect(isTimeoutLike(r('', 'timeout'))).toBe(true));
});

describe('placeOrder and the money rules', () => {
  const order: PlaceOrderRequest = { botId: 'VOREL', account: 'demo', currency: 'EURUSD_otc', side: 'BUY', amount: 1 };
  const base = {
    placeCommand: async () => ({ ...pageResult('worker', null), success: true, dealId: '7' }),
    warmBroker: async () => true,
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
  };
  const rules = (over = {}) => ({
    serverTreasuryRuns: () => false,
    treasuryRunsBot: () => false,
    treasuryGate: () => ({ ok: true }),
    bookPlaced: () => {},
    bookRefusal: () => {},
    ...over,
  });

  test('a server Treasury running the bot answers without placing', async () => {
    let sent = 0;
    const r = await placeOrder(
      {
        ...base,
        placeCommand: async () => (sent++, pageResult('worker', null)),
        treasury: rules({ serverTreasuryRuns: () => true }),
      },
      order,
    );
    expect(r).toMatchObject({ success: false, error: SERVER_TREASURY_TEXT, via: 'treasury' });
    expect(sent).toBe(0);
  });

  test('a local Treasury gate refuses, or books the placed trade', async () => {
    const booked: unknown[] = [];
    const refused = await placeOrder(
      {
        ...base,
        treasury: rules({
          treasuryRunsBot: () => true,
          treasuryGate: () => ({ ok: false, reason: 'Outside your hours (09:00–17:00).' }),
        }),
      },
      order,
    );
    expect(refused).toMatchObject({ via: 'treasury', error: 'Outside your hours (09:00–17:00).' });
    await placeOrder(
      { ...base, treasury: rules({ treasuryRunsBot: () => true, bookPlaced: (q: unknown) => booked.push(q) }) },
      order,
    );
    expect(booked).toMatchObject([{ botId: 'VOREL', amount: 1, attempt: 1, dealId: '7' }]);
  });

  test('a local Treasury books an order the broker took without a deal id as placed', async () => {
    const booked: unknown[] = [];
    const refusals: string[] = [];
    const r = await placeOrder(
      {
        ...base,
        placeCommand: async () => pageResult('worker', 'PO returned no deal id'),
        treasury: rules({
          treasuryRunsBot: () => true,
          bookPlaced: (q: unknown) => booked.push(q),
          bookRefusal: (e: string) => refusals.push(e),
        }),
      },
      order,
    );
    expect(r).toMatchObject({ success: false, error: 'PO returned no deal id' });
    expect(booked).toMatchObject([{ botId: 'VOREL', amount: 1, dealId: null }]);
    expect(refusals).toEqual([]);
  });

  test('a failing command becomes an error result', async () => {
    const r = await placeOrder(
      { ...base, placeCommand: () => Promise.reject('side must be BUY or SELL'), treasury: rules() },
      order,
    );
    expect(r).toMatchObject({ success: false, error: 'side must be BUY or SELL', via: 'error' });
  });
});

describe('stakes and ladders', () => {
  const s = defaultAutotradeSettings();
  test('2x with base 1.5: S2 stakes 6 after 1.5 and 3', () => {
    const ladder = ladderOf(s, 5);
    expect([1, 2, 3].map((n) => stakeOfStep(1.5, ladder, n))).toEqual([1.5, 3, 6]);
    expect(ladderSummary(1.5, ladder)).toEqual({ steps: [1.5, 3, 6, 15, 30], total: 55.5, ladder: [1, 2, 4, 10, 20] });
  });
  test('4x cut to a three-step house ladder', () => {
    expect(ladderOf({ ...s, savingMode: '4x' }, 3)).toEqual([1, 4, 7]);
    expect(stakeOfStep(1, [1, 4, 7], 5)).toBe(7);
  });
  test('stored settings are normalised', () => {
    expect(
      normalizeSettings({
        savingMode: 'x',
        customLadder: [0, 600, 'x', 2.6],
        baseStake: 0.01,
        account: 'live',
        smartStake: 1,
        enabled: true,
      }),
    ).toEqual({
      ...s,
      customLadder: [1, 500, 5, 3, 25],
      baseStake: 0.1,
    });
  });
  test.each([
    [2, '2'],
    [1.5, '1.5'],
    [1.25, '1.25'],
    [0.1 + 0.2, '0.3'],
    [Number.NaN, '0'],
  ])('formatStake(%d) = %s', (n, text) => expect(formatStake(n)).toBe(text));
});
