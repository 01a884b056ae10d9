import { describe, expect, test, vi } from 'vitest';
import {
  describePlaceError,
  isExpiryRefusal,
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
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';
import {
  AUTOTRADE_SETTINGS_KEY,
  AutotradeSettingsStore,
  formatStake,
  ladderOf,
  ladderSummary,
  normalizeSettings,
  stakeOfStep,
  defaultAutotradeSettings,
  type AutotradeSettings,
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
    ['x'.repeat(120), 'x'.repeat(120)],
    ['payout  78  %  <  90  %', 'Pocket Option pays 78% on this pair right now, under the 90% floor.'],
    ['a  —  b', 'a b'],
    ['  ', 'Could not place the trade.'],
    ['\n the core is restarting \n', 'the core is restarting'],
  ])('%s', (text, shown) => expect(describePlaceError(text)).toBe(shown));

  test.each([
    [42, '42'],
    [null, 'Could not place the trade.'],
    [undefined, 'Could not place the trade.'],
  ])('%j reads %s', (text, shown) => expect(describePlaceError(text)).toBe(shown));

  test.each([
    ['IncorrectExpTime', true],
    ['bad exptime', true],
    ['exp-time', true],
    ['expiry divisor', true],
    ['IncorrectOpenTime', false],
    [null, false],
  ])('%j refuses the expiry: %s', (text, refused) => expect(isExpiryRefusal(text)).toBe(refused));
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
    // The key decides: an answer that says it is not open was not taken.
    [{ error: 'PO returned no deal id', mayBeOpen: false }, false],
  ])('%j: taken without a deal id %s', (over, taken) => expect(isNoDealId(answer(over))).toBe(taken));

  test('a refusal text of an order that may be open is not a refusal for good', () => {
    expect(refusedForGood(answer({ error: 'side must be BUY or SELL', mayBeOpen: true }))).toBe(false);
  });

  test.each<[string, unknown, string]>([
    ['a text', 'amount must be > 0', 'amount must be > 0'],
    ['an error', new Error('engine worker not running'), 'engine worker not running'],
    ['anything else', 404, '404'],
  ])('a command refused with %s answers its text', async (_what, reason, text) => {
    const deps = {
      placeCommand: () => Promise.reject(reason),
      warmBroker: async () => true,
      setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
      clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
    };
    const order = { botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1 };
    expect(await placeRaced(deps, order)).toMatchObject({ via: 'error', error: text, mayBeOpen: false });
  });

  test('a command that throws at once sent nothing: its text is the answer, with no wait for the race', async () => {
    const deps = {
      placeCommand: (): Promise<PlaceResult> => {
        throw new Error('core not ready');
      },
      warmBroker: async () => true,
      setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
      clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
    };
    const order = { botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1, orderRef: 'pg-9' };
    expect(await placeRaced(deps, order)).toMatchObject({
      via: 'error',
      error: 'core not ready',
      mayBeOpen: false,
      orderRef: 'pg-9',
    });
  });

  test('an answer in time is the answer, and goes nowhere else', async () => {
    vi.useFakeTimers();
    try {
      const after: PlaceResult[] = [];
      const deps = {
        placeCommand: async () => answer({ success: true, dealId: '7' }),
        warmBroker: async () => true,
        setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
        clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
        answerAfterRace: (_o: PlaceOrderRequest, r: PlaceResult) => void after.push(r),
      };
      const order = { botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1 };
      const raced = placeRaced(deps, order);
      await vi.advanceTimersByTimeAsync(PLACE_RACE_MS + 1_000);
      expect(await raced).toMatchObject({ success: true, dealId: '7' });
      const refused = placeRaced({ ...deps, placeCommand: () => Promise.reject('Server busy') }, order);
      await vi.advanceTimersByTimeAsync(PLACE_RACE_MS + 1_000);
      expect(await refused).toMatchObject({ via: 'error', error: 'Server busy' });
      expect(after).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  test.each<[string, boolean[], number, number]>([
    // [the owner still wants it, when asked before the warm-up and after the wait] → [warm-ups, orders sent]
    ['wanted throughout', [true, true], 1, 2],
    ['switched off before the warm-up', [false], 0, 1],
    ['switched off during the wait', [true, false], 1, 1],
  ])('a worker error: %s', async (_what, wanted, warms, sent) => {
    let asked = 0;
    let warmed = 0;
    let placed = 0;
    const deps = {
      placeCommand: async () => (placed++, answer({ error: 'engine worker not running', mayBeOpen: false })),
      // A warm-up that fails still leaves the one more try.
      warmBroker: async () => (warmed++, Promise.reject(new Error('not running'))),
      setTimeout: (fn: () => void) => setTimeout(fn, 0),
      clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
      stillWanted: () => wanted[asked++] ?? false,
    };
    const r = await placeWithRetry(deps, { botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1 });
    expect(r).toMatchObject({ error: 'engine worker not running' });
    expect([warmed, placed]).toEqual([warms, sent]);
  });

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

  test('a bot no Treasury runs is placed without its gate or its books', async () => {
    const asked: string[] = [];
    const r = await placeOrder(
      {
        ...base,
        treasury: rules({
          treasuryGate: () => (asked.push('gate'), { ok: false }),
          bookPlaced: () => void asked.push('placed'),
          bookRefusal: () => void asked.push('refusal'),
        }),
      },
      order,
    );
    expect(r).toMatchObject({ success: true, dealId: '7' });
    expect(asked).toEqual([]);
  });

  test.each<[string, Partial<PlaceOrderRequest>, Partial<PlaceResult>, string]>([
    ['placed', { attempt: 3, duration: 30 }, { success: true, dealId: '7' }, 'placed'],
    ['unanswered: it may be open', {}, { error: 'worker timeout', mayBeOpen: true }, 'placed'],
    [
      'a refusal the broker may take back',
      {},
      { error: 'IncorrectExpTime', mayBeOpen: true, lateWatch: true },
      'refusal',
    ],
    ['refused', {}, { error: 'Server busy', mayBeOpen: false }, 'refusal'],
    ['refused without a text', {}, { error: null, mayBeOpen: false }, 'refusal'],
  ])('a local Treasury books: %s', async (_what, over, answered, booked) => {
    const books: unknown[] = [];
    const gates: unknown[] = [];
    await placeOrder(
      {
        ...base,
        placeCommand: async () => answer(answered),
        treasury: rules({
          treasuryRunsBot: () => true,
          treasuryGate: (q: unknown) => (gates.push(q), { ok: true }),
          bookPlaced: (q: unknown) => void books.push(['placed', q]),
          bookRefusal: (e: string) => void books.push(['refusal', e]),
        }),
      },
      { ...order, ...over },
    );
    const attempt = over.attempt ?? 1;
    expect(gates).toEqual([{ botId: 'VOREL', amount: 1, attempt }]);
    expect(books).toEqual([
      booked === 'placed'
        ? [
            'placed',
            {
              botId: 'VOREL',
              amount: 1,
              attempt,
              dealId: answered.dealId ?? null,
              pair: 'EURUSD_otc',
              side: 'BUY',
              durationSec: over.duration ?? null,
            },
          ]
        : ['refusal', answered.error ?? 'unknown error'],
    ]);
  });

  test.each([
    [0, 1],
    [2.6, 3],
    [null, 1],
  ])('the Treasury gate counts attempt %j as step %i', async (attempt, step) => {
    const gates: { attempt: number }[] = [];
    await placeOrder(
      {
        ...base,
        treasury: rules({
          treasuryRunsBot: () => true,
          treasuryGate: (q: { attempt: number }) => (gates.push(q), { ok: true }),
        }),
      },
      { ...order, attempt },
    );
    expect(gates.map((g) => g.attempt)).toEqual([step]);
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
    expect(r).toMatchObject({
      success: false,
      error: 'Treasury runs this bot on the server.',
      via: 'treasury',
      mayBeOpen: false,
    });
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
    expect(refused).toMatchObject({ via: 'treasury', error: 'Outside your hours (09:00–17:00).', mayBeOpen: false });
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
  test.each<[string, unknown, Partial<AutotradeSettings>]>([
    ['nothing stored', null, {}],
    ['not an object', 'x', {}],
    ['4x', { savingMode: '4x' }, { savingMode: '4x' }],
    ['custom', { savingMode: 'custom' }, { savingMode: 'custom' }],
    ['Saving off', { savingEnabled: false }, { savingEnabled: false }],
    ['Saving as text', { savingEnabled: 'false' }, { savingEnabled: true }],
    ['the real account', { account: 'real' }, { account: 'real' }],
    [
      'waiting for a new chain, smart stake on',
      { waitForNewChain: true, smartStake: true },
      { waitForNewChain: true, smartStake: true },
    ],
    ['a base stake of 0', { baseStake: 0 }, { baseStake: 1 }],
    ['a base stake that is not finite', { baseStake: Number.POSITIVE_INFINITY }, { baseStake: 1 }],
    ['a base stake in text', { baseStake: '5' }, { baseStake: 1 }],
    ['a base stake kept', { baseStake: 2.5 }, { baseStake: 2.5 }],
    ['a negative base stake', { baseStake: -3 }, { baseStake: 0.1 }],
    ['a ladder that is not a list', { customLadder: 'x' }, { customLadder: [1, 2, 5, 10, 25] }],
    [
      'ladder steps that are not finite',
      { customLadder: [Number.NaN, Number.POSITIVE_INFINITY, -3] },
      { customLadder: [1, 2, 1, 10, 25] },
    ],
    ['a ladder step of 0 takes its default', { customLadder: [1, 0, 5, 0, 25] }, { customLadder: [1, 2, 5, 10, 25] }],
  ])('stored settings: %s', (_what, stored, want) => {
    expect(normalizeSettings(stored)).toEqual({ ...s, ...want });
  });

  test('the default ladder is each settings’ own', () => {
    const a = defaultAutotradeSettings();
    a.customLadder[0] = 9;
    expect(defaultAutotradeSettings().customLadder).toEqual([1, 2, 5, 10, 25]);
  });

  test('the store keeps each bot’s settings, never as enabled', () => {
    const items = new Map<string, string>();
    const store = new AutotradeSettingsStore({
      readItem: (k) => items.get(k) ?? null,
      writeItem: (k, v) => void items.set(k, v),
    });
    expect(store.save('TANIS', { baseStake: 2, enabled: true })).toMatchObject({ baseStake: 2, enabled: false });
    expect(store.load('TANIS')).toMatchObject({ baseStake: 2 });
    expect(JSON.parse(items.get(AUTOTRADE_SETTINGS_KEY)!).TANIS.enabled).toBe(false);
    expect(store.load('VOREL')).toEqual(s);
    for (const text of ['[1]', '7', 'null', '{']) {
      items.set(AUTOTRADE_SETTINGS_KEY, text);
      expect(store.load('TANIS')).toEqual(s);
    }
  });

  test.each([
    [2, '2'],
    [1.5, '1.5'],
    [1.25, '1.25'],
    [0.1 + 0.2, '0.3'],
    [Number.NaN, '0'],
    [3.001, '3'],
    [10, '10'],
  ])('formatStake(%d) = %s', (n, text) => expect(formatStake(n)).toBe(text));
});
