import { describe, expect, test, vi } from 'vitest';
import {
  describePlaceError,
  isNoDealId,
  isWorkerError,
  mayBeOpen,
  notSentForGood,
  pageResult,
  placeOrder,
  placeRaced,
  placeWithRetry,
  PLACE_RACE_MS,
  refusedForGood,
  retryRefOf,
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

// What the core answers: its PlaceResult, with or without the keys of a newer core.
const answer = (over: Partial<PlaceResult>): PlaceResult => ({
  success: false,
  dealId: null,
  error: null,
  amount: null,
  side: null,
  currency: null,
  latencyMs: null,
  via: 'worker',
  ...over,
});

describe('the retry rule', () => {
  const TIMEOUT = 'worker timeout (not retried — check PO opened)';
  const CLOSED = 'websocket connection closed (not retried — check PO opened)';
  const NOT_SENT = 'order not sent: the request had already timed out';
  const CAP = 'Stake 5000.00 is above the 1000 safety cap; not placed.';
  const LIMIT = 'More than 20 trades in a minute; paused as a safety stop.';
  // answer → [may be open (never sent again), refused for good (not tried again), worker error (one more try)]
  test.each<[string, Partial<PlaceResult>, [boolean, boolean, boolean]]>([
    // A placed order is open; the rule is about answers that did not place it.
    ['placed', { success: true, dealId: '7', mayBeOpen: true }, [false, false, false]],
    ['no answer in time', { error: TIMEOUT, mayBeOpen: true }, [true, false, false]],
    ['taken without a deal id', { error: 'PO returned no deal id', mayBeOpen: true }, [true, false, false]],
    ['closed after the order left', { error: CLOSED, mayBeOpen: true }, [true, false, false]],
    [
      'a refusal naming no order',
      { error: 'IncorrectExpTime', lateWatch: true, mayBeOpen: true },
      [true, false, false],
    ],
    ['a refusal of this order', { error: 'IncorrectExpTime', mayBeOpen: false }, [false, false, false]],
    ['not sent before its window closed', { error: NOT_SENT, mayBeOpen: false }, [false, false, false]],
    // Not sent because its session, its bot or its session id went: never sent again.
    ...[
      'order not sent: the session ended before it left',
      'order not sent: its bot was switched off before it left',
      'order not sent: the session id changed before it left',
      'order not sent: the session id was cleared before it left',
    ].map((error): [string, Partial<PlaceResult>, [boolean, boolean, boolean]] => [
      error,
      { error, mayBeOpen: false },
      [false, true, false],
    ]),
    // The key decides, whatever the text says.
    ['closed before the order left', { error: 'websocket connection closed', mayBeOpen: false }, [false, false, false]],
    ['a plain text that may be open', { error: 'Server busy', mayBeOpen: true }, [true, false, false]],
    ['a worker error', { error: 'engine worker not running', mayBeOpen: false }, [false, false, true]],
    ['a worker error that may be open', { error: 'worker exited', mayBeOpen: true }, [true, false, false]],
    // The page's own answers.
    [
      'the page race',
      pageResult('timeout', 'Pocket Option took too long. Check Opened on PO.', true),
      [true, false, false],
    ],
    ['a rejected command: the stake cap', pageResult('error', CAP, false), [false, true, false]],
    ['a rejected command: the rate limit', pageResult('error', LIMIT, false), [false, false, false]],
    ['a rejected command: a bad side', pageResult('error', 'side must be BUY or SELL', false), [false, true, false]],
    [
      'a rejected command: no session id',
      pageResult('error', 'No demo SSID saved — connect in header', false),
      [false, false, false],
    ],
    // An older core without the key: its texts and lateWatch, as it wrote them.
    ['older core: no answer in time', { error: TIMEOUT }, [true, false, false]],
    ['older core: did not answer', { error: 'PO did not answer the order in time' }, [true, false, false]],
    ['older core: closed', { error: CLOSED }, [true, false, false]],
    ['older core: no deal id', { error: 'PO returned no deal id' }, [true, false, false]],
    ['older core: late watch', { error: 'Server busy', lateWatch: true }, [true, false, false]],
    ['older core: a refusal', { error: 'Server busy' }, [false, false, false]],
    ['older core: not sent', { error: NOT_SENT }, [false, false, false]],
    ['older core: a worker error', { error: 'session invalidated' }, [false, false, true]],
    ['older core: the page race', { via: 'timeout', error: '' }, [true, false, false]],
  ])('%s', (_, over, [open, forGood, worker]) => {
    const r = answer(over);
    expect([mayBeOpen(r), refusedForGood(r) || notSentForGood(r), isWorkerError(r)]).toEqual([open, forGood, worker]);
  });

  test.each([
    [{ error: 'PO returned no deal id', mayBeOpen: true }, true],
    [{ error: 'PO returned no deal id' }, true],
    [{ success: true, error: 'PO returned no deal id' }, false],
    [{ error: 'PO did not answer the order in time', mayBeOpen: true }, false],
    [{ error: null }, false],
  ])('%j: taken without a deal id %s', (over, taken) => expect(isNoDealId(answer(over))).toBe(taken));

  test('the page race answers that the order may be open; a rejected command that it is not', async () => {
    vi.useFakeTimers();
    try {
      const deps = {
        placeCommand: () => new Promise<PlaceResult>(() => {}),
        warmBroker: async () => true,
        setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
        clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
      };
      const order = { botId: 'VOREL', account: 'demo', currency: 'EURUSD_otc', side: 'BUY', amount: 1 };
      const raced = placeRaced(deps, order);
      await vi.advanceTimersByTimeAsync(PLACE_RACE_MS);
      expect(await raced).toMatchObject({ via: 'timeout', mayBeOpen: true, orderRef: null });
      const rejected = await placeRaced({ ...deps, placeCommand: () => Promise.reject('amount must be > 0') }, order);
      expect(rejected).toMatchObject({ via: 'error', error: 'amount must be > 0', mayBeOpen: false });
    } finally {
      vi.useRealTimers();
    }
  });

  test.each<[string, () => Promise<PlaceResult>, Partial<PlaceResult>]>([
    ['placed', async () => answer({ success: true, dealId: '7' }), { success: true, dealId: '7' }],
    ['refused', async () => answer({ error: 'Server busy', mayBeOpen: false }), { mayBeOpen: false }],
    ['rejected', () => Promise.reject('No demo SSID saved'), { via: 'error', mayBeOpen: false, orderRef: 'pg-1' }],
  ])('an answer after the race (%s) still reaches the order’s owner', async (_, late, want) => {
    vi.useFakeTimers();
    try {
      const after: [string | null | undefined, PlaceResult][] = [];
      const deps = {
        placeCommand: () => new Promise<void>((r) => setTimeout(r, PLACE_RACE_MS + 1_000)).then(late),
        warmBroker: async () => true,
        setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
        clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
        answerAfterRace: (o: PlaceOrderRequest, r: PlaceResult) => void after.push([o.orderRef, r]),
      };
      const order = { botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1, orderRef: 'pg-1' };
      const raced = placeRaced(deps, order);
      await vi.advanceTimersByTimeAsync(PLACE_RACE_MS);
      expect(await raced).toMatchObject({ via: 'timeout', mayBeOpen: true, orderRef: 'pg-1' });
      expect(after).toEqual([]);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(after).toHaveLength(1);
      expect(after[0][0]).toBe('pg-1');
      expect(after[0][1]).toMatchObject(want);
    } finally {
      vi.useRealTimers();
    }
  });

  test('a worker error’s one retry goes out under the order’s retry name', async () => {
    const names: (string | null | undefined)[] = [];
    const deps = {
      placeCommand: async (o: PlaceOrderRequest) => {
        names.push(o.orderRef);
        return answer({ error: 'engine worker not running', mayBeOpen: false });
      },
      warmBroker: async () => true,
      setTimeout: (fn: () => void) => setTimeout(fn, 0),
      clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
    };
    await placeWithRetry(deps, {
      botId: 'VOREL',
      account: 'demo',
      currency: 'X',
      side: 'BUY',
      amount: 1,
      orderRef: 'pg-3',
    });
    expect(names).toEqual(['pg-3', retryRefOf('pg-3')]);
  });
});

describe('placeOrder and the money rules', () => {
  const order: PlaceOrderRequest = { botId: 'VOREL', account: 'demo', currency: 'EURUSD_otc', side: 'BUY', amount: 1 };
  const base = {
    placeCommand: async () => answer({ success: true, dealId: '7', mayBeOpen: false }),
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
        placeCommand: async () => (sent++, answer({})),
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
        placeCommand: async () => answer({ error: 'PO returned no deal id', mayBeOpen: true }),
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
    expect(r).toMatchObject({ success: false, error: 'side must be BUY or SELL', via: 'error', mayBeOpen: false });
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
