import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ArmRegistry } from './arm-registry';
import { AutotradeEngine, PLACE_TIMER_MS, takeVaultAccount, type AutotradeSignal } from './autotrade-engine';
import { defaultAutotradeSettings, type AutotradeSettings } from './autotrade-settings';
import { ChainGateStore, freshGate } from './chain-gate';
import { ChainOrders } from './chain-orders';
import { remainingExpirySec } from './feed-messages';
import { placeOrder, type PlaceOrderRequest, type PlaceResult } from './place-order';

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);

const ok = (over: Partial<PlaceResult> = {}): PlaceResult => ({
  success: true,
  dealId: 'd1',
  error: null,
  amount: 1,
  side: 'BUY',
  currency: 'USD',
  latencyMs: 40,
  via: 'worker',
  ...over,
});
const refused = (error: string): PlaceResult => ({ ...ok(), success: false, dealId: null, error });

type Answer = PlaceResult | 'hang' | Error | { delayMs: number; result: PlaceResult };

function harness(
  opts: { settings?: Partial<AutotradeSettings>; max?: number; chainStep?: number; feedExpiry?: boolean } = {},
) {
  const registry = new ArmRegistry(() => Date.now());
  const items = new Map<string, string>();
  const gates = new ChainGateStore(
    {
      readItem: (k) => items.get(k) ?? null,
      writeItem: (k, v) => void items.set(k, v),
      removeItem: (k) => void items.delete(k),
    },
    () => Date.now(),
  );
  const sent: PlaceOrderRequest[] = [];
  const warms: (string | null)[][] = [];
  const answers: Answer[] = [];
  let settings: AutotradeSettings = { ...defaultAutotradeSettings(), ...opts.settings };
  const placeCommand = (order: PlaceOrderRequest): Promise<PlaceResult> => {
    sent.push(order);
    const a = answers.shift() ?? ok({ amount: order.amount });
    if (a === 'hang') return new Promise(() => {});
    if (a instanceof Error) return Promise.reject(a.message);
    if ('delayMs' in a) return new Promise((r) => setTimeout(() => r(a.result), a.delayMs));
    return Promise.resolve(a);
  };
  const warmBroker = async (account: string | null, currency: string | null) => {
    warms.push([account, currency]);
    return true;
  };
  const off = {
    serverTreasuryRuns: () => false,
    treasuryRunsBot: () => false,
    treasuryGate: () => ({ ok: true }),
    bookPlaced: () => {},
    bookRefusal: () => {},
  };
  const orders = new ChainOrders(() => Date.now(), 'pg');
  const withdrawn: string[] = [];
  const engine = new AutotradeEngine({
    registry,
    gates,
    orders,
    withdrawPlace: async (ref) => {
      withdrawn.push(ref);
      return true;
    },
    settings: () => settings,
    maxChainSteps: () => opts.max ?? 5,
    chainStepFor: (_bot, s) => opts.chainStep ?? s.attempt,
    historyUpdatedAt: () => null,
    remainingExpirySec: opts.feedExpiry ? remainingExpirySec : (_bot, s) => s.expirySec,
    smartMinPayout: () => null,
    placeOrder: (order, stillWanted) =>
      placeOrder(
        {
          placeCommand,
          warmBroker,
          setTimeout: (fn, ms) => setTimeout(fn, ms),
          clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
          stillWanted,
          answerAfterRace: (o, r) => engine.answerAfterRace(o.botId, o.orderRef ?? '', r),
          treasury: off,
        },
        order,
      ),
    warmBroker,
    pokeHoldKeeper: () => {},
    houseBots: ['VOREL', 'TANIS', 'QOR'],
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  });
  engine.setVaultAccount('demo');
  let n = 0;
  const signal = (over: Partial<AutotradeSignal> = {}): AutotradeSignal => {
    const openedAtMs = over.openedAtMs ?? Date.now();
    const expirySec = over.expirySec ?? 300;
    return {
      bot: 'VOREL',
      phase: 'Signal',
      symbol: 'EURUSD_OTC',
      direction: 'BUY',
      expirySec,
      payout: 92,
      result: null,
      attempt: 1,
      openedAtMs,
      sentAtMs: openedAtMs,
      endsAtMs: openedAtMs + expirySec * 1000,
      signalId: `s${++n}`,
      ...over,
    };
  };
  const arm = (bot = 'VOREL', live: AutotradeSignal | null = null) => {
    registry.setArmed(bot, true);
    engine.armChanged(bot, live, true);
  };
  return {
    registry,
    gates,
    orders,
    withdrawn,
    engine,
    sent,
    warms,
    answers,
    signal,
    arm,
    notice: (bot = 'VOREL') => registry.getBotNotice(bot)?.text ?? null,
    setSettings: (next: Partial<AutotradeSettings>) => (settings = { ...settings, ...next }),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('placeSignal', () => {
  test('an Entry becomes exactly one order with the chain fields, then the chain follows the settlement', async () => {
    const h = harness();
    h.arm();
    await vi.advanceTimersByTimeAsync(1000);
    const entry = h.signal();
    h.engine.placeSignal(entry);
    h.engine.placeSignal(entry);
    await flush();
    expect(h.sent).toEqual([
      {
        botId: 'VOREL',
        account: 'demo',
        currency: 'EURUSD_OTC',
        side: 'BUY',
        amount: 1,
        duration: 300,
        attempt: 1,
        minPayout: 90,
        signalPayout: null,
        listPayout: null,
        coverLoss: null,
        coverBase: null,
        orderRef: 'pg-1',
      },
    ]);
    expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  300s');
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(1);

    h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'd1', outcome: 'loss', profit: -1, attempt: 1, amount: 1 });
    expect(h.notice()).toBe('Loss. Next Saving is S1.');
    h.engine.placeSignal(h.signal({ attempt: 2, direction: 'SELL' }));
    await flush();
    expect(h.sent[1]).toMatchObject({ amount: 2, attempt: 2, minPayout: 80, listPayout: 92, side: 'SELL' });
    expect(h.notice()).toBe('Placed SELL EURUSD_OTC  $2  S1  300s');
    expect(h.gates.loadGate('VOREL')).toMatchObject({ ssidPlacedAttempt: 2, confirmedLosses: 1 });
  });

  test.each([
    ['a live S1 at arming', 'live'],
    ['an S1 after arming', 'fresh'],
  ])('joining mid chain (%s) places nothing until the next Entry', async (_n, how) => {
    const h = harness();
    const s1 = h.signal({ attempt: 2 });
    if (how === 'live') h.arm('VOREL', s1);
    else {
      h.arm();
      h.engine.placeSignal(s1);
    }
    await vi.advanceTimersByTimeAsync(500);
    h.engine.placeSignal(h.signal({ attempt: 3 }));
    await flush();
    expect(h.sent).toHaveLength(0);
    expect(h.gates.loadGate('VOREL').waitForNewChain).toBe(true);
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(1);
    expect(h.sent[0].attempt).toBe(1);
  });

  test('an Entry the tape puts mid chain is not placed', async () => {
    const h = harness({ chainStep: 3 });
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(0);
    expect(h.notice()).toBe('Joined mid chain. Waiting for the next Entry.');
  });

  test.each([
    [2400, 0, 'Signal too late to place. Waiting for the next one.'],
    [2600, 1, 'Placed BUY EURUSD_OTC  $1  Entry  60s'],
  ])('%i ms left → %i orders', async (left, orders, text) => {
    const h = harness();
    h.arm();
    await vi.advanceTimersByTimeAsync(60_000);
    h.engine.placeSignal(h.signal({ expirySec: 60, openedAtMs: Date.now() - 60_000 + left }));
    await flush();
    expect(h.sent).toHaveLength(orders);
    expect(h.notice()).toBe(text);
  });

  test('a signal that opened before arming is joined, not placed', async () => {
    const h = harness();
    const opened = Date.now();
    await vi.advanceTimersByTimeAsync(1000);
    h.arm();
    h.engine.placeSignal(h.signal({ openedAtMs: opened }));
    await flush();
    expect(h.sent).toHaveLength(0);
    expect(h.notice()).toBe('Joined mid signal. Waiting for the next Entry.');
  });

  test('the signal joined midway, heard again by its send time alone, is not placed; the next one is', async () => {
    const h = harness();
    const opened = Date.now();
    await vi.advanceTimersByTimeAsync(10_000);
    h.arm();
    h.engine.placeSignal(h.signal({ openedAtMs: opened, timing: 'opened' }));
    await vi.advanceTimersByTimeAsync(10_000);
    // A message of it naming only when it was sent, taken for a signal of its own.
    const sent = Date.now();
    h.engine.placeSignal(h.signal({ openedAtMs: sent, sentAtMs: sent, signalId: null, timing: 'sent' }));
    await flush();
    expect(h.sent).toHaveLength(0);
    // The bot's next Entry on the same pair and side, opened once that one's time was up.
    await vi.advanceTimersByTimeAsync(300_000);
    const next = Date.now();
    h.engine.placeSignal(h.signal({ openedAtMs: next, sentAtMs: next, signalId: null, timing: 'sent' }));
    await flush();
    expect(h.sent).toHaveLength(1);
  });

  test('once the signal joined midway is cancelled, the next one on its pair and side is placed', async () => {
    const h = harness();
    const opened = Date.now();
    await vi.advanceTimersByTimeAsync(10_000);
    h.arm();
    h.engine.placeSignal(h.signal({ openedAtMs: opened, timing: 'opened' }));
    h.engine.noteBotSignal(h.signal({ phase: 'Cancelled', openedAtMs: opened, signalId: null, identity: 'r1' }));
    await vi.advanceTimersByTimeAsync(5_000);
    const next = Date.now();
    h.engine.placeSignal(h.signal({ openedAtMs: next, sentAtMs: next, signalId: null, timing: 'sent' }));
    await flush();
    expect(h.sent).toHaveLength(1);
  });

  test('a second signal while a place is in flight waits', async () => {
    const h = harness();
    h.arm();
    h.answers.push('hang');
    h.engine.placeSignal(h.signal());
    h.engine.placeSignal(h.signal({ symbol: 'AUDCAD' }));
    await flush();
    expect(h.sent).toHaveLength(1);
    expect(h.notice()).toBe('Previous place still in flight. Waiting…');
  });
});

describe('answers and retries', () => {
  test('a worker error warms and tries once more after 350 ms', async () => {
    const h = harness();
    h.arm();
    h.warms.length = 0;
    h.answers.push(refused('engine worker not running'));
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(1);
    expect(h.warms).toEqual([['demo', 'EURUSD_OTC']]);
    await vi.advanceTimersByTimeAsync(349);
    expect(h.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent).toHaveLength(2);
    expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  300s');
  });

  test.each<[string, (h: ReturnType<typeof harness>) => void]>([
    [
      'a disarm',
      (h) => {
        h.registry.setArmed('VOREL', false);
        h.engine.armChanged('VOREL', null, false);
      },
    ],
    ['an unlink', (h) => h.engine.setVaultAccount(null)],
    ['another session id', (h) => h.engine.sessionIdChanged()],
  ])('%s during the worker-retry wait sends nothing more', async (_, during) => {
    const h = harness();
    h.arm();
    h.answers.push(refused('engine worker not running'));
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(100);
    during(h);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent).toHaveLength(1);
    expect(h.registry.isPlacing('VOREL')).toBe(false);
  });

  test.each([
    ['worker timeout (not retried — check PO opened)'],
    ['websocket connection closed'],
    ['PO did not answer the order in time'],
  ])('"%s" is never sent again', async (error) => {
    const h = harness();
    h.arm();
    h.answers.push(refused(error));
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.sent).toHaveLength(1);
    expect(h.registry.getBotNotice('VOREL')?.kind).toBe('error');
  });

  test('an order the broker took without a deal id is never sent again; the bot’s own result moves the chain', async () => {
    const h = harness();
    h.arm();
    h.answers.push(refused('PO returned no deal id'));
    const entry = h.signal();
    h.engine.placeSignal(entry);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.sent).toHaveLength(1);
    expect(h.registry.getBotNotice('VOREL')).toMatchObject({
      kind: 'error',
      text: 'The broker took the order but sent no deal id. It may be open — check Pocket Option.',
    });
    expect(h.gates.loadGate('VOREL')).toMatchObject({ ssidPlacedAttempt: 1, confirmedLosses: 0 });
    // No deal watch follows it: the feed's result of the Entry counts instead.
    h.engine.noteBotSignal({ ...entry, phase: 'Result', result: 'LOSS' });
    h.engine.placeSignal(h.signal({ attempt: 2 }));
    await flush();
    expect(h.sent.map((o) => [o.attempt, o.amount])).toEqual([
      [1, 1],
      [2, 2],
    ]);
  });

  test('the late answer of an earlier place leaves a newer place its own 45 s', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ delayMs: 10_000, result: ok() });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(1_000);
    h.registry.setArmed('VOREL', false);
    h.engine.armChanged('VOREL', null, false);
    h.arm();
    await vi.advanceTimersByTimeAsync(1_000);
    // The newer place gets a worker error, then hangs: only its 45 s frees the bot.
    h.answers.push({ delayMs: 20_000, result: refused('worker exited') }, 'hang');
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(PLACE_TIMER_MS - 1);
    expect(h.registry.isPlacing('VOREL')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.registry.isPlacing('VOREL')).toBe(false);
    expect(h.notice()).toBe('Place timed out. Next Entry can fire again.');
  });

  test('the page race answers the time-out text after 26 s and is not retried', async () => {
    const h = harness();
    h.arm();
    h.answers.push('hang');
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(26_000);
    expect(h.notice()).toBe('Pocket Option took too long. Check Opened on PO.');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.sent).toHaveLength(1);
  });

  test('other failures are shown and retried up to four times, 1.5 s apart', async () => {
    const h = harness();
    h.arm();
    const limit = 'More than 20 trades in a minute; paused as a safety stop.';
    for (let i = 0; i < 6; i++) h.answers.push(refused(limit));
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.notice()).toBe(`${limit} Trying again…`);
    for (let i = 1; i <= 4; i++) {
      await vi.advanceTimersByTimeAsync(1499);
      expect(h.sent).toHaveLength(i);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.sent).toHaveLength(i + 1);
    }
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent).toHaveLength(5);
    expect(h.notice()).toBe(limit);
  });

  test('a retry asks the expiry the signal has left as its latest message tells it', async () => {
    const h = harness({ feedExpiry: true });
    h.arm('TANIS');
    await vi.advanceTimersByTimeAsync(10_000);
    h.answers.push({ delayMs: 200, result: refused('Server busy') });
    // First heard by its send time in whole seconds, 0.7 s before it really opened: 11.1 s left of 15.
    const seen = Date.now() - 3_900;
    const signal = { bot: 'TANIS', expirySec: 15, identity: 'r1', signalId: null };
    h.engine.placeSignal(h.signal({ ...signal, openedAtMs: seen, sentAtMs: seen, timing: 'sent' }));
    await flush();
    // While that place is out, its next message names its opening, 0.7 s later than it was first read.
    h.engine.placeSignal(h.signal({ ...signal, openedAtMs: seen + 700, sentAtMs: null, timing: 'opened' }));
    await vi.advanceTimersByTimeAsync(1_700);
    // At the retry 10.1 s are left: a 10 s contract (read from the first message, 9.4 s: a 5 s one).
    expect(h.sent.map((o) => o.duration)).toEqual([10, 10]);
  });

  // answer → orders sent for one signal, and the notice (without " Trying again…" once the tries are spent)
  test.each<[string, PlaceResult, number, string]>([
    [
      'no answer in time',
      { ...refused('worker timeout (not retried — check PO opened)'), mayBeOpen: true },
      1,
      'Pocket Option took too long. Check Opened on PO.',
    ],
    [
      'closed after the order left',
      { ...refused('websocket connection closed (not retried — check PO opened)'), mayBeOpen: true },
      1,
      'Connection to PO closed. Check Opened on PO.',
    ],
    ['a refusal naming no order', { ...refused('Server busy'), lateWatch: true, mayBeOpen: true }, 1, 'Server busy'],
    ['a refusal the core says may be open', { ...refused('Server busy'), mayBeOpen: true }, 1, 'Server busy'],
    [
      'closed before the order left',
      { ...refused('websocket connection closed'), mayBeOpen: false },
      5,
      'Connection to PO closed. Check Opened on PO.',
    ],
    [
      'not sent',
      { ...refused('order not sent: the request had already timed out'), mayBeOpen: false },
      5,
      'order not sent: the request had already timed out',
    ],
    ['an older core’s refusal', refused('Server busy'), 5, 'Server busy'],
    [
      'an older core’s time-out',
      refused('worker timeout (not retried — check PO opened)'),
      1,
      'Pocket Option took too long. Check Opened on PO.',
    ],
  ])('%s: the retry rule reads whether the order may be open', async (_, answer, orders, shown) => {
    const h = harness();
    h.arm();
    for (let i = 0; i < 6; i++) h.answers.push(answer);
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.sent).toHaveLength(orders);
    expect(h.notice()).toBe(shown);
  });

  test('a stake above the safety cap is refused once and not tried again, and the notice keeps its full text', async () => {
    const h = harness({ settings: { baseStake: 5000 } });
    h.arm();
    const cap = 'Stake 5000.00 is above the 1000 safety cap; not placed.';
    for (let i = 0; i < 6; i++) h.answers.push(new Error(cap));
    const s = h.signal();
    h.engine.placeSignal(s);
    await vi.advanceTimersByTimeAsync(20_000);
    // A repeat of the same signal is not placed either.
    h.engine.placeSignal(s);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.sent.map((o) => o.amount)).toEqual([5000]);
    expect(h.notice()).toBe(cap);
  });

  test.each([
    ['this order’s', 'pg-2', 2],
    ['an earlier order’s', 'pg-1', 3],
  ])('%s late acceptance before the refusal of a new Entry', async (_, lateRef, orders) => {
    const h = harness();
    h.arm();
    // The first Entry is left unanswered; it may still open.
    h.answers.push({ ...refused('worker timeout (not retried — check PO opened)'), mayBeOpen: true, orderRef: 'r1' });
    h.engine.placeSignal(h.signal());
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    // The next Entry, of the same step and stake, is refused for certain while an acceptance comes.
    h.answers.push({ delayMs: 500, result: { ...refused('Server busy'), mayBeOpen: false, orderRef: 'r2' } });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(100);
    h.engine.latePlaced('VOREL', { house: 'VOREL', orderRef: lateRef });
    await vi.advanceTimersByTimeAsync(400);
    h.answers.push(ok({ orderRef: 'r3' }));
    await vi.advanceTimersByTimeAsync(10_000);
    // Only an acceptance of this order stands for it; an earlier order's leaves this one to its retry.
    expect(h.sent).toHaveLength(orders);
  });

  test('the placed notice names the expiry the broker accepted', async () => {
    const h = harness();
    h.arm();
    h.answers.push(ok({ durationSec: 5 }));
    h.engine.placeSignal(h.signal({ expirySec: 15 }));
    await flush();
    expect(h.sent[0].duration).toBe(15);
    expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  5s');
  });

  test('an expiry refusal waits for the next signal, as its text says', async () => {
    const h = harness();
    h.arm();
    h.answers.push(refused('IncorrectExpTime'), refused('IncorrectExpTime'));
    const s = h.signal();
    h.engine.placeSignal(s);
    await flush();
    expect(h.notice()).toBe('PO rejected expiry time. Will retry on next signal.');
    await vi.advanceTimersByTimeAsync(10_000);
    h.engine.placeSignal(s);
    await flush();
    expect(h.sent).toHaveLength(1);
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(2);
  });

  test.each([
    ['this order', 'pg-1', 1, 1],
    ['an order this page does not know', 'pg-99', 2, 0],
  ])('a late placement of %s after its refusal', async (_n, orderRef, orders, placed) => {
    const h = harness();
    h.arm();
    h.answers.push(refused('Server busy'));
    const s = h.signal();
    h.engine.placeSignal(s);
    await flush();
    expect(h.notice()).toBe('Server busy Trying again…');
    h.engine.latePlaced('VOREL', { house: 'VOREL', orderRef });
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(placed);
    await vi.advanceTimersByTimeAsync(10_000);
    // A repeat of the signal is not placed again either once its order has opened.
    h.engine.placeSignal(s);
    await flush();
    expect(h.sent).toHaveLength(orders);
  });

  test('a refusal the broker may still take back is never sent again; its acceptance seconds later places the step', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ ...refused('Server busy'), lateWatch: true });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.sent).toHaveLength(1);
    expect(h.notice()).toBe('Server busy');
    // It may be open: the chain counts its step as placed, and the next step is staked past it.
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(1);
    h.engine.latePlaced('VOREL', { house: 'VOREL', orderRef: h.sent[0].orderRef, dealId: null });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent).toHaveLength(1);
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(1);
    expect(h.notice()).toBe('Pocket Option was slow, but the trade opened. Following it.');
  });

  test('a late placement that comes before its own refusal: the refusal sends nothing again', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ delayMs: 500, result: refused('Server busy') });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(100);
    h.engine.latePlaced('VOREL', { house: 'VOREL', orderRef: h.sent[0].orderRef });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent).toHaveLength(1);
    expect(h.notice()).toBe('Pocket Option was slow, but the trade opened. Following it.');
    expect(h.registry.isPlacing('VOREL')).toBe(false);
  });

  test('a retry that has become too late is dropped', async () => {
    const h = harness();
    h.arm();
    await vi.advanceTimersByTimeAsync(60_000);
    h.answers.push(refused('Not enough balance'));
    h.engine.placeSignal(h.signal({ expirySec: 60, openedAtMs: Date.now() - 56_500 }));
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.sent).toHaveLength(1);
    expect(h.notice()).toBe('Signal too late to place. Waiting for the next one.');
  });

  test('a place that never answers frees the bot after 45 s, and nothing is retried after that', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ delayMs: 20_000, result: refused('worker exited') }, 'hang');
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(PLACE_TIMER_MS);
    expect(h.sent).toHaveLength(2);
    expect(h.registry.isPlacing('VOREL')).toBe(false);
    expect(h.notice()).toBe('Place timed out. Next Entry can fire again.');
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(3);
    expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  300s');
    // The first place's late race answer belongs to an older place: ignored.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  300s');
    expect(h.sent).toHaveLength(3);
  });

  test('an answer that comes after the 45 s free schedules no retry', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ delayMs: 20_000, result: refused('worker exited') });
    h.answers.push({ delayMs: 25_000, result: refused('Not enough balance') });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(PLACE_TIMER_MS + 1_000);
    expect(h.sent).toHaveLength(2);
    expect(h.notice()).toBe('Not enough balance for this stake.');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent).toHaveLength(2);
  });
});

describe('stakes and payout floors', () => {
  const lostEntry = async (h: ReturnType<typeof harness>) => {
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'd1', outcome: 'loss', profit: -1, attempt: 1, amount: 1 });
  };

  test('a payout that cannot cover the losses skips the step', async () => {
    const h = harness();
    await lostEntry(h);
    h.engine.placeSignal(h.signal({ attempt: 2, payout: 45 }));
    await flush();
    expect(h.sent).toHaveLength(1);
    expect(h.notice()).toBe("Payout 45% won't cover losses (need ≥50%). Skipped.");
  });

  test('with smart stake the step goes out with the cover figures instead', async () => {
    const h = harness({ settings: { smartStake: true } });
    await lostEntry(h);
    h.engine.placeSignal(h.signal({ attempt: 2, payout: 45 }));
    await flush();
    expect(h.sent[1]).toMatchObject({ amount: 2, coverLoss: 1, coverBase: 1, listPayout: 45 });
  });

  test('the vault unlinked: the signal waits, and is placed when it repeats after linking', async () => {
    const h = harness();
    h.arm();
    h.engine.setVaultAccount(null);
    const s = h.signal();
    h.engine.placeSignal(s);
    expect(h.notice()).toBe("Pocket Option isn't linked. Autotrade resumes when it is.");
    h.engine.setVaultAccount('demo');
    h.engine.placeSignal(s);
    await flush();
    expect(h.sent).toHaveLength(1);
  });
});

describe('the gate hook', () => {
  test('a settlement of a step this account did not place is ignored', async () => {
    const h = harness();
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'x', outcome: 'loss', profit: -4, attempt: 3, amount: 4 });
    expect(h.gates.loadGate('VOREL')).toMatchObject({ confirmedLosses: 0, ssidPlacedAttempt: 1 });
  });

  test.each([
    ["the feed's WIN", 'win', 1, 'Bot win. Waiting for the next Entry.'],
    ["the feed's WIN", 'loss', -1, 'Bot win. Waiting for the next Entry.'],
    ["the bot's chain end", 'win', 0.9, 'Bot win. Waiting for the next Entry.'],
  ])(
    'after %s, a %s settlement of the placed Entry replaces "Placed…" with why the gate waits, and leaves the gate alone',
    async (first, outcome, profit, text) => {
      const h = harness();
      h.arm();
      const entry = h.signal();
      h.engine.placeSignal(entry);
      await flush();
      expect(h.notice()).toBe('Placed BUY EURUSD_OTC  $1  Entry  300s');
      if (first === "the feed's WIN") h.engine.noteBotSignal({ ...entry, phase: 'Result', result: 'WIN' });
      else h.engine.botChainEnded('VOREL', true);
      const ended = h.gates.loadGate('VOREL');
      expect(ended).toMatchObject({ waitForNewChain: true, endedChain: true, ssidPlacedAttempt: 0 });

      h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'd1', outcome, profit, attempt: 1, amount: 1 });
      expect(h.notice()).toBe(text);
      expect(h.gates.loadGate('VOREL')).toEqual(ended);

      // The chain moved once: the next Entry is placed as an Entry.
      h.engine.noteBotSignal(h.signal());
      h.engine.placeSignal(h.signal());
      await flush();
      expect(h.sent.map((o) => o.attempt)).toEqual([1, 1]);
    },
  );

  test('a stale settlement on a fresh gate keeps the notice as it is', () => {
    const h = harness();
    h.arm();
    h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'old', outcome: 'win', profit: 1, attempt: 1, amount: 1 });
    expect(h.notice()).toBe('Autotrade on. Waiting for the next Entry.');
    expect(h.gates.loadGate('VOREL')).toMatchObject({
      waitForNewChain: false,
      chainFreeze: false,
      ssidPlacedAttempt: 0,
    });
  });

  test.each([
    ['refund', 0, { chainFreeze: true }],
    ['pending', 0, { chainFreeze: false, ssidPlacedAttempt: 1 }],
    ['', 0.9, { chainFreeze: true }],
    ['', -1, { confirmedLosses: 1 }],
  ])('outcome "%s" with profit %d', async (outcome, profit, want) => {
    const h = harness();
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    h.engine.dealSettled('VOREL', { botId: 'VOREL', dealId: 'd1', outcome, profit, attempt: 1, amount: 1 });
    expect(h.gates.loadGate('VOREL')).toMatchObject(want);
  });

  test('a late placement of an order this page never sent moves nothing and says nothing', () => {
    const h = harness();
    h.arm();
    h.engine.latePlaced('VOREL', { house: 'VOREL', attempt: 2, orderRef: 'order-7', dealId: 'x' });
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(0);
    expect(h.notice()).toBe('Autotrade on. Waiting for the next Entry.');
  });

  test('the vault switching to Real disarms bots armed on Demo, not those armed on Real', () => {
    const h = harness();
    h.arm('VOREL');
    h.engine.setVaultAccount('real');
    expect(h.registry.isArmed('VOREL')).toBe(false);
    h.engine.setVaultAccount('demo');
    h.arm('TANIS');
    h.engine.setVaultAccount('real');
    expect(h.registry.isArmed('TANIS')).toBe(false);
    h.arm('QOR');
    h.engine.setVaultAccount('real');
    expect(h.registry.isArmed('QOR')).toBe(true);
  });

  test('the settings take the vault account only after the binding rule has disarmed bots armed elsewhere', () => {
    const h = harness();
    const bots = ['VOREL', 'TANIS', 'QOR'];
    const stored = new Map<string, 'demo' | 'real'>(bots.map((b) => [b, 'demo']));
    const armedWhenSaved: string[][] = [];
    const store = {
      load: (bot: string) => ({ account: stored.get(bot) ?? ('demo' as const) }),
      save: (bot: string, patch: { account: 'demo' | 'real' }) => {
        armedWhenSaved.push(h.registry.armedBots());
        stored.set(bot, patch.account);
      },
    };
    h.arm('VOREL');
    takeVaultAccount(h.engine, store, bots, 'real');
    expect(h.registry.isArmed('VOREL')).toBe(false);
    expect(armedWhenSaved).toEqual([[], [], []]);
    expect(Object.fromEntries(stored)).toEqual({ VOREL: 'real', TANIS: 'real', QOR: 'real' });

    // Armed on Real (after its confirmation), a bot stays armed when the settings follow again.
    h.arm('QOR');
    takeVaultAccount(h.engine, store, bots, 'real');
    expect(h.registry.armedBots()).toEqual(['QOR']);
    // An unknown account leaves the settings as they are; back on Demo they follow.
    takeVaultAccount(h.engine, store, bots, null);
    expect(stored.get('TANIS')).toBe('real');
    takeVaultAccount(h.engine, store, bots, 'demo');
    expect(Object.fromEntries(stored)).toEqual({ VOREL: 'demo', TANIS: 'demo', QOR: 'demo' });
    // A bot armed before the account was known is disarmed by a move to Real as well.
    takeVaultAccount(h.engine, store, bots, null);
    h.arm('TANIS');
    takeVaultAccount(h.engine, store, bots, 'real');
    expect(h.registry.isArmed('TANIS')).toBe(false);
  });

  test('disarming stores the fresh gate and clears the bot', async () => {
    const h = harness();
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    h.registry.setArmed('VOREL', false);
    h.engine.armChanged('VOREL', null, false);
    expect(h.gates.loadGate('VOREL')).toEqual(freshGate());
    expect(h.notice()).toBeNull();
  });

  test('the bot ending its chain, and a new Entry after a feed outage', async () => {
    const h = harness();
    h.arm();
    h.engine.placeSignal(h.signal());
    await flush();
    h.engine.botChainEnded('VOREL', false);
    expect(h.notice()).toBe('Bot ended the chain. Waiting for the next Entry.');

    const g = harness();
    g.arm();
    g.engine.placeSignal(g.signal());
    await flush();
    g.engine.feedOnlineChanged(false);
    g.engine.feedOnlineChanged(true);
    expect(g.gates.loadGate('VOREL').recheckSince).toBe(Date.now());
    g.engine.placeSignal(g.signal());
    await flush();
    expect(g.sent).toHaveLength(2);
    expect(g.gates.loadGate('VOREL').recheckSince).toBeUndefined();
  });
});

describe('the end of a session', () => {
  test('drops its retries and place timers; its order in flight and its deals move nothing for the next arming', async () => {
    const h = harness();
    for (const bot of ['VOREL', 'TANIS', 'QOR']) h.arm(bot);
    await vi.advanceTimersByTimeAsync(1000);
    // VOREL placed (its deal still open), TANIS refused with a retry waiting, QOR's order in flight.
    h.answers.push(ok({ dealId: 'old-vorel' }), refused('Server busy'), {
      delayMs: 5_000,
      result: ok({ dealId: 'old-qor' }),
    });
    for (const bot of ['VOREL', 'TANIS', 'QOR']) h.engine.placeSignal(h.signal({ bot }));
    await flush();
    expect(h.sent).toHaveLength(3);
    expect(h.notice('TANIS')).toBe('Server busy Trying again…');

    h.orders.endSession();
    h.registry.disarmAll();
    h.engine.endSession();
    for (const bot of ['VOREL', 'TANIS', 'QOR']) h.engine.armChanged(bot, null, false);
    // The next user arms the same bots at once.
    for (const bot of ['VOREL', 'TANIS', 'QOR']) h.arm(bot);
    const armedNotice = 'Autotrade on. Waiting for the next Entry.';
    await vi.advanceTimersByTimeAsync(6_000);
    expect(h.sent).toHaveLength(3);
    h.engine.latePlaced('QOR', { house: 'QOR', botId: 'bot3', dealId: 'late-qor', orderRef: h.sent[2].orderRef });
    h.engine.dealSettled('QOR', { botId: 'QOR', dealId: 'late-qor', outcome: 'win', profit: 1, attempt: 1, amount: 1 });
    for (const bot of ['VOREL', 'TANIS', 'QOR']) {
      expect(h.notice(bot)).toBe(armedNotice);
      expect(h.gates.loadGate(bot)).toMatchObject(freshGate());
    }

    // The next user's own Entry on VOREL: the old deal's settlement does not settle it.
    h.engine.placeSignal(h.signal({ bot: 'VOREL' }));
    await flush();
    expect(h.sent).toHaveLength(4);
    h.engine.dealSettled('VOREL', {
      botId: 'VOREL',
      dealId: 'old-vorel',
      outcome: 'loss',
      profit: -1,
      attempt: 1,
      amount: 1,
    });
    expect(h.gates.loadGate('VOREL')).toMatchObject({ ssidPlacedAttempt: 1, confirmedLosses: 0 });
    expect(h.notice('VOREL')).toMatch(/^Placed BUY/);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.notice('TANIS')).toBe(armedNotice);
    expect(h.notice('QOR')).toBe(armedNotice);
    // The desk leaves out what it hears of the ended session's deals, and only those.
    expect(
      [
        { dealId: 'old-vorel' },
        { orderRef: h.sent[1].orderRef },
        { orderRef: h.sent[3].orderRef },
        { dealId: 'x' },
      ].map((names) => h.engine.isEndedSessionOrder(names)),
    ).toEqual([true, true, false, false]);
  });
});

describe('events matched to the order they are about', () => {
  type Kind = 'answer' | 'late' | 'settled';
  type Stand = 'latest' | 'earlier' | 'ended chain' | 'ended session' | 'unknown';
  interface Want {
    /** The gate's placed step and confirmed losses after the event. */
    gate: [number, number];
    waits: boolean;
    notice: string | RegExp;
    /** The stake of the bot's next step after the event. */
    next?: number;
  }
  const settle = (h: ReturnType<typeof harness>, dealId: string, win: boolean, orderRef?: string) =>
    h.engine.dealSettled('VOREL', {
      botId: 'VOREL',
      dealId,
      orderRef,
      outcome: win ? 'win' : 'loss',
      profit: win ? 0.9 : -1,
      attempt: 1,
      amount: 1,
    });

  /**
   * VOREL's Entry A ($1), brought to the standing named, then the event about
   * A. The answer of A waits 5 s when the event is the answer; A is left "may
   * be open" when the event is its late placement; A is placed with deal
   * "dA" when the event is its settlement.
   */
  async function run(kind: Kind, stand: Stand, win = false) {
    const h = harness();
    h.arm();
    await vi.advanceTimersByTimeAsync(1_000);
    if (kind === 'answer' && stand !== 'unknown') h.answers.push({ delayMs: 5_000, result: ok({ dealId: 'dA' }) });
    else if (kind !== 'settled') h.answers.push({ ...refused('worker timeout'), mayBeOpen: true });
    else h.answers.push(ok({ dealId: 'dA' }));
    const entry = h.signal();
    h.engine.placeSignal(entry);
    await flush();
    let ref = h.sent[0].orderRef ?? '';
    let deal = 'dA';
    if (stand === 'earlier') {
      // The bot's Entry lost on the feed: the account's S1 B goes out and is placed.
      h.engine.noteBotSignal({ ...entry, phase: 'Result', result: 'LOSS' });
      h.answers.push(ok({ dealId: 'dB' }));
      h.engine.placeSignal(h.signal({ attempt: 2 }));
      await flush();
      expect(h.sent.map((o) => o.amount)).toEqual([1, 2]);
    } else if (stand === 'ended chain') {
      h.engine.noteBotSignal({ ...entry, phase: 'Result', result: 'WIN' });
    } else if (stand === 'ended session') {
      h.orders.endSession();
      h.registry.disarmAll();
      h.engine.endSession();
      h.engine.armChanged('VOREL', null, false);
      h.arm();
    } else if (stand === 'unknown') {
      ref = 'pg-elsewhere';
      deal = 'd-elsewhere';
    }
    if (kind === 'answer') {
      if (stand === 'unknown') h.engine.answerAfterRace('VOREL', ref, ok({ dealId: deal }));
      await vi.advanceTimersByTimeAsync(5_000);
    } else if (kind === 'late') {
      h.engine.latePlaced('VOREL', { house: 'VOREL', orderRef: ref, dealId: deal });
    } else {
      settle(h, deal, win, stand === 'unknown' ? ref : undefined);
    }
    return h;
  }

  const ENDED = /after its chain ended, so it moves nothing\. Bot win\. Waiting for the next Entry\.$/;
  const ARMED = 'Autotrade on. Waiting for the next Entry.';
  test.each<[Kind, Stand, boolean, Want]>([
    ['answer', 'latest', false, { gate: [1, 0], waits: false, notice: 'Placed BUY EURUSD_OTC  $1  Entry  300s' }],
    // The bot won while the answer was on its way: the placed Entry re-opens nothing.
    ['answer', 'ended chain', false, { gate: [0, 0], waits: true, notice: ENDED, next: 1 }],
    ['answer', 'ended session', false, { gate: [0, 0], waits: false, notice: ARMED }],
    // A's own answer said it may be open: its step counts as placed; the event of another order moves nothing.
    ['answer', 'unknown', false, { gate: [1, 0], waits: false, notice: /^Pocket Option took too long/ }],
    [
      'late',
      'latest',
      false,
      { gate: [1, 0], waits: false, notice: 'Pocket Option was slow, but the trade opened. Following it.' },
    ],
    ['late', 'ended chain', false, { gate: [0, 0], waits: true, notice: ENDED, next: 1 }],
    ['late', 'ended session', false, { gate: [0, 0], waits: false, notice: ARMED }],
    ['late', 'unknown', false, { gate: [1, 0], waits: false, notice: /^Pocket Option took too long/ }],
    ['settled', 'latest', false, { gate: [1, 1], waits: false, notice: 'Loss. Next Saving is S1.', next: 2 }],
    ['settled', 'latest', true, { gate: [0, 0], waits: true, notice: 'Win. Saving holds until the next Entry.' }],
    // The account's Entry won after its S1 went out: the chain ends all the same.
    ['settled', 'earlier', true, { gate: [0, 0], waits: true, notice: 'Win. Saving holds until the next Entry.' }],
    // An earlier step's loss was counted before the later step went out.
    ['settled', 'earlier', false, { gate: [2, 1], waits: false, notice: 'Placed BUY EURUSD_OTC  $2  S1  300s' }],
    [
      'settled',
      'ended chain',
      false,
      { gate: [0, 0], waits: true, notice: 'Bot win. Waiting for the next Entry.', next: 1 },
    ],
    ['settled', 'ended session', false, { gate: [0, 0], waits: false, notice: ARMED, next: 1 }],
    ['settled', 'unknown', false, { gate: [1, 0], waits: false, notice: 'Placed BUY EURUSD_OTC  $1  Entry  300s' }],
  ])('%s of an order (%s, won: %s)', async (kind, stand, win, want) => {
    const h = await run(kind, stand, win);
    const gate = h.gates.loadGate('VOREL');
    expect([gate.ssidPlacedAttempt, gate.confirmedLosses]).toEqual(want.gate);
    expect(gate.waitForNewChain || gate.chainFreeze).toBe(want.waits);
    const text = h.notice() ?? '';
    if (typeof want.notice === 'string') expect(text).toBe(want.notice);
    else expect(text).toMatch(want.notice);
    if (want.next === undefined) return;
    // The bot's next Entry (or, after a loss, its S1) goes out at the stake the chain gives.
    const sent = h.sent.length;
    await vi.advanceTimersByTimeAsync(310_000);
    h.engine.placeSignal(h.signal({ attempt: want.next === 2 ? 2 : 1 }));
    await flush();
    expect(h.sent.slice(sent).map((o) => o.amount)).toEqual([want.next]);
  });

  /** VOREL's Entry placed, and lost on the feed: the account's S1 is next. */
  async function lostOnTheFeed() {
    const h = harness();
    h.arm();
    const entry = h.signal();
    h.engine.placeSignal(entry);
    await flush();
    h.engine.noteBotSignal({ ...entry, phase: 'Result', result: 'LOSS' });
    return h;
  }

  test('the account’s WIN while S1’s answer is on its way ends the chain: S2 is not placed', async () => {
    const h = await lostOnTheFeed();
    h.answers.push({ delayMs: 3_000, result: ok({ dealId: 'dS1' }) });
    const s1 = h.signal({ attempt: 2 });
    h.engine.placeSignal(s1);
    await flush();
    // The account's own Entry settles as a WIN before S1's answer comes.
    settle(h, 'd1', true);
    expect(h.notice()).toBe('Win. Saving holds until the next Entry.');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.gates.loadGate('VOREL')).toMatchObject({ chainFreeze: true, ssidPlacedAttempt: 0 });
    expect(h.notice()).toMatch(/^S1 opened after its chain ended, so it moves nothing\. Win\./);
    // S1 loses, the bot's S2 comes: it is not placed.
    settle(h, 'dS1', false);
    h.engine.noteBotSignal({ ...s1, phase: 'Result', result: 'LOSS' });
    h.engine.placeSignal(h.signal({ attempt: 3 }));
    await flush();
    expect(h.sent.map((o) => o.amount)).toEqual([1, 2]);
  });

  test('a retry of a step whose chain the account’s WIN ended is not sent', async () => {
    const h = await lostOnTheFeed();
    h.answers.push(refused('Server busy'));
    h.engine.placeSignal(h.signal({ attempt: 2 }));
    await flush();
    expect(h.notice()).toBe('Server busy Trying again…');
    settle(h, 'd1', true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sent.map((o) => o.amount)).toEqual([1, 2]);
  });

  test('a disarm names the bot’s order in flight to the core', async () => {
    const h = harness();
    h.arm();
    h.answers.push('hang');
    h.engine.placeSignal(h.signal());
    await flush();
    h.registry.setArmed('VOREL', false);
    h.engine.armChanged('VOREL', null, false);
    expect(h.withdrawn).toEqual([h.sent[0].orderRef, `${h.sent[0].orderRef}.r`]);
  });

  test('an answer after the page gave up that says placed is the order’s late placement', async () => {
    const h = harness();
    h.arm();
    h.answers.push({ delayMs: 30_000, result: ok({ dealId: 'dLate' }) });
    h.engine.placeSignal(h.signal());
    await vi.advanceTimersByTimeAsync(26_500);
    expect(h.notice()).toBe('Pocket Option took too long. Check Opened on PO.');
    await vi.advanceTimersByTimeAsync(4_000);
    expect(h.notice()).toBe('Pocket Option was slow, but the trade opened. Following it.');
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(1);
    // Its settlement is known by its deal.
    settle(h, 'dLate', false);
    expect(h.notice()).toBe('Loss. Next Saving is S1.');
  });
});

describe('a new session id', () => {
  test('a signal refused under the last session id is not tried again on the new one', async () => {
    const h = harness();
    h.arm();
    h.answers.push(refused('order not sent: the request had already timed out'));
    const s = h.signal();
    h.engine.placeSignal(s);
    await flush();
    expect(h.notice()).toMatch(/Trying again…$/);
    // The trader links another session id before the retry's 1.5 s are up.
    h.engine.sessionIdChanged();
    await vi.advanceTimersByTimeAsync(10_000);
    h.engine.placeSignal(s);
    await flush();
    expect(h.sent).toHaveLength(1);
    // The next signal is placed on the new one.
    h.engine.noteBotSignal({ ...s, phase: 'Result', result: 'WIN' });
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent).toHaveLength(2);
  });
});

describe('what the feed ended and what a retry may still send', () => {
  test.each([
    ['its result', 'Result'],
    ['its cancellation', 'Cancelled'],
  ] as const)(
    'a signal whose run the feed ended (%s) is not placed, also when heard before arming',
    async (_w, phase) => {
      for (const armedFirst of [true, false]) {
        const h = harness();
        if (armedFirst) h.arm();
        const entry = h.signal({ identity: 'run-1' });
        h.engine.noteBotSignal({ ...entry, phase, result: phase === 'Result' ? 'LOSS' : null });
        if (!armedFirst) h.arm();
        h.engine.placeSignal(entry);
        await flush();
        expect(h.sent).toHaveLength(0);
        // Another run is placed as usual.
        h.engine.placeSignal(h.signal({ identity: 'run-2' }));
        await flush();
        expect(h.sent).toHaveLength(1);
      }
    },
  );

  test('a Signal noted ends nothing, and a Result of another phase moves nothing', async () => {
    const h = harness();
    h.arm();
    const entry = h.signal({ identity: 'run-1' });
    h.engine.noteBotSignal(entry);
    h.engine.placeSignal({ ...entry, phase: 'Result', result: 'WIN' });
    await flush();
    expect(h.sent).toHaveLength(0);
    h.engine.placeSignal(entry);
    await flush();
    expect(h.sent).toHaveLength(1);
  });

  test("the bot's Entry clears a chain this account has nothing in; it leaves a chain in Saving as it is", () => {
    const h = harness();
    h.arm();
    h.engine.botChainEnded('VOREL', true);
    expect(h.gates.loadGate('VOREL').waitForNewChain).toBe(true);
    h.engine.noteBotSignal(h.signal());
    expect(h.gates.loadGate('VOREL')).toEqual({ ...freshGate(), endedChain: true });
    expect(h.notice()).toBeNull();
    const saving = { ...freshGate(), ssidPlacedAttempt: 1, confirmedLosses: 1 };
    h.gates.saveGate('VOREL', saving);
    h.engine.noteBotSignal(h.signal());
    h.engine.noteBotSignal(h.signal({ attempt: 2 }));
    expect(h.gates.loadGate('VOREL')).toEqual(saving);
  });

  test('a disarmed bot notes nothing into its gate', () => {
    const h = harness();
    h.engine.noteBotSignal({ ...h.signal(), phase: 'Result', result: 'WIN' });
    h.engine.botChainEnded('VOREL', false);
    expect(h.gates.loadGate('VOREL')).toEqual(freshGate());
  });

  test.each<[string, (h: ReturnType<typeof harness>) => void, number]>([
    ['nothing in between: the retry goes', () => {}, 2],
    [
      'switched off and on in between: the new arming does not send the old arming’s retry',
      (h) => {
        h.registry.setArmed('VOREL', false);
        h.engine.armChanged('VOREL', null, false);
        vi.setSystemTime(Date.now() + 1);
        h.arm();
      },
      1,
    ],
    ['its chain ended in between', (h) => h.engine.botChainEnded('VOREL', false), 1],
    ['switched off in between', (h) => h.registry.setArmed('VOREL', false), 1],
  ])('a refused Entry: %s', async (_what, between, sent) => {
    const h = harness();
    h.arm();
    h.answers.push(refused('Server busy'));
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.notice()).toBe('Server busy Trying again…');
    between(h);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(h.sent).toHaveLength(sent);
  });

  test.each([
    [240, '240s'],
    [0, '300s'],
  ])('the placed notice takes the accepted expiry %i only when it is one', async (durationSec, shown) => {
    const h = harness();
    h.arm();
    h.answers.push(ok({ durationSec }));
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.notice()).toBe(`Placed BUY EURUSD_OTC  $1  Entry  ${shown}`);
  });

  test('an order that may be open counts as placed: the next step is staked past it', async () => {
    const h = harness();
    h.arm();
    h.answers.push(refused('worker timeout (not retried — check PO opened)'));
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.gates.loadGate('VOREL').ssidPlacedAttempt).toBe(1);
    // The bot's next Entry says that one lost: Saving goes on at S1.
    h.engine.placeSignal(h.signal());
    await flush();
    expect(h.sent.map((o) => [o.attempt, o.amount])).toEqual([
      [1, 1],
      [2, 2],
    ]);
  });
});

describe('a signal being prepared', () => {
  test('warms the broker for its pair, for an armed house bot only', () => {
    const h = harness();
    h.arm('TANIS');
    h.registry.setArmed('ZED', true);
    const before = h.warms.length;
    const pair = { selectedCurrency: '  ', symbol: ' gbpjpy_otc ', currency: 'AUDCAD_OTC' };
    h.engine.warmOnPreparing({ bot: ' tanis ', phase: ' Preparing ', ...pair });
    h.engine.warmOnPreparing({ bot: 'TANIS', phase: 'preparing', currency: 'AUDCAD_OTC' });
    h.engine.warmOnPreparing({ bot: 'TANIS', phase: 'preparing', ...pair, selectedCurrency: 'EURUSD_OTC' });
    // Not warmed: a bot not armed, another bot, another phase, no pair, nothing like a message.
    h.engine.warmOnPreparing({ bot: 'VOREL', phase: 'preparing', ...pair });
    h.engine.warmOnPreparing({ bot: 'ZED', phase: 'preparing', ...pair });
    h.engine.warmOnPreparing({ bot: 7, phase: 'preparing', ...pair });
    h.engine.warmOnPreparing({ bot: 'TANIS', phase: 'Signal', ...pair });
    h.engine.warmOnPreparing({ bot: 'TANIS', phase: 3, ...pair });
    h.engine.warmOnPreparing({ bot: 'TANIS', phase: 'preparing', selectedCurrency: ' ', symbol: 5 });
    h.engine.warmOnPreparing(null);
    h.engine.warmOnPreparing('preparing');
    expect(h.warms.slice(before)).toEqual([
      ['demo', 'gbpjpy_otc'],
      ['demo', 'AUDCAD_OTC'],
      ['demo', 'EURUSD_OTC'],
    ]);
  });
});

describe("the vault's account", () => {
  test('a bot armed on Real stays armed when the vault comes back to Real; one armed on Demo meanwhile does not', () => {
    const h = harness();
    h.engine.setVaultAccount('real');
    h.arm('QOR');
    h.engine.setVaultAccount('demo');
    h.arm('TANIS');
    h.engine.setVaultAccount('real');
    expect(['QOR', 'TANIS'].map((bot) => h.registry.isArmed(bot))).toEqual([true, false]);
  });

  test('only Demo or Real is an account; a new one warms the broker while a bot is armed', () => {
    const h = harness();
    const start = h.warms.length;
    h.engine.setVaultAccount('real');
    expect(h.warms.length).toBe(start);
    h.engine.setVaultAccount('demo');
    h.arm();
    const armed = h.warms.length;
    h.engine.setVaultAccount('demo');
    h.engine.setVaultAccount('paper');
    expect([h.engine.account(), h.warms.length]).toEqual([null, armed]);
    h.engine.setVaultAccount('demo');
    expect([h.engine.account(), h.warms.slice(armed)]).toEqual(['demo', [['demo', null]]]);
    // Real money is put at stake only by arming on Real: the bot armed on Demo is disarmed, nothing warmed.
    h.engine.setVaultAccount('real');
    expect([h.registry.isArmed('VOREL'), h.warms.length]).toEqual([false, armed + 1]);
  });
});
