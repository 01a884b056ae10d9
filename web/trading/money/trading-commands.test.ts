import { expect, test } from 'vitest';
import type { PlaceOrderRequest } from './place-order';
import {
  houseBotKey,
  nativeBotId,
  tradingCommands,
  type DealSettled,
  type HouseDealSettled,
  type Invoke,
  type LatePlacedEvent,
  type Listen,
} from './trading-commands';

test.each([
  [{ botId: 'bot2', dealId: null, attempt: 1, amount: 5, orderRef: 'order-7' }, 'TANIS', 'order-7'],
  [{ botId: 'global:g1', dealId: 'd9', attempt: 2, amount: 2, orderRef: 'order-8' }, null, 'order-8'],
  // A core that names no orders.
  [{ botId: 'bot1', dealId: 'd1', attempt: 1, amount: 1 }, 'VOREL', null],
  [{ botId: 'bot1', attempt: 1, amount: 1, orderRef: '' }, 'VOREL', null],
])('a late placement %j carries its house bot and the order’s name', async (payload, house, orderRef) => {
  let handler: ((e: { payload: unknown }) => void) | null = null;
  const listen = (async (_event: string, h: (e: { payload: unknown }) => void) => {
    handler = h;
    return () => {};
  }) as Listen;
  const seen: LatePlacedEvent[] = [];
  await tradingCommands(async () => null as never, listen).onLatePlaced((e) => seen.push(e));
  handler!({ payload });
  expect(seen).toEqual([{ ...payload, house, orderRef }]);
});

test.each([
  [{ botId: 'bot1', dealId: 'd1', outcome: 'win', profit: 0.9, attempt: 1, amount: 1, orderRef: 'pg-1' }, 'pg-1'],
  [{ botId: 'global:g1', dealId: 'd2', outcome: 'loss', profit: -1, attempt: 2, amount: 2, orderRef: null }, null],
])('a settlement %j carries the order’s name', async (payload, orderRef) => {
  let handler: ((e: { payload: unknown }) => void) | null = null;
  const listen = (async (_event: string, h: (e: { payload: unknown }) => void) => {
    handler = h;
    return () => {};
  }) as Listen;
  const seen: DealSettled[] = [];
  await tradingCommands(async () => null as never, listen).onAnyDealSettled((d) => seen.push(d));
  handler!({ payload });
  expect(seen).toEqual([{ ...payload, orderRef }]);
});

test('the page hands its order name to po_place, and names withdrawals and the session end', async () => {
  const calls: [string, unknown][] = [];
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return cmd === 'po_place' ? { success: true } : true;
  }) as Invoke;
  const listen = (async () => () => {}) as Listen;
  const c = tradingCommands(invoke, listen);
  await c.placeCommand({ botId: 'VOREL', account: 'demo', currency: 'X', side: 'BUY', amount: 1, orderRef: 'pg-4' });
  expect(await c.withdrawPlace('pg-4')).toBe(true);
  expect(await c.endSession()).toBe(true);
  expect(calls[0]).toEqual(['po_place', expect.objectContaining({ botId: 'bot1', orderRef: 'pg-4' })]);
  expect(calls.slice(1)).toEqual([
    ['po_place_withdraw', { orderRef: 'pg-4' }],
    ['po_session_end', undefined],
  ]);
});

test.each([
  ['VOREL', 'VOREL'],
  [' bot2 ', 'TANIS'],
  ['Qor', 'QOR'],
  [1, 'VOREL'],
  ['2', 'TANIS'],
  [3, 'QOR'],
  ['bot4', null],
  [null, null],
])('%j names the house bot %s', (text, bot) => {
  expect(houseBotKey(text)).toBe(bot);
});

test.each([
  ['VOREL', 'bot1'],
  ['TANIS', 'bot2'],
  ['QOR', 'bot3'],
  ['studio-7', 'studio-7'],
])('the core knows %s as %s', (bot, id) => {
  expect(nativeBotId(bot)).toBe(id);
});

/** A bridge that records its calls and answers each command as told (a thrown value: a refusal). */
function bridge(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = [];
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (a instanceof Error) throw a;
    return a;
  }) as Invoke;
  const handlers: [string, (e: { payload: unknown }) => void][] = [];
  const listen = (async (event: string, h: (e: { payload: unknown }) => void) => {
    handlers.push([event, h]);
    return () => {};
  }) as Listen;
  return {
    calls,
    commands: tradingCommands(invoke, listen),
    emit: (event: string, payload: unknown) => handlers.forEach(([e, h]) => e === event && h({ payload })),
  };
}

test.each<[string, Partial<PlaceOrderRequest>, Record<string, unknown>]>([
  [
    'as the page asks it',
    { duration: 14.6, attempt: 2.4, minPayout: 85, signalPayout: 90, listPayout: 88, coverLoss: 3, coverBase: 1 },
    { duration: 15, attempt: 2, minPayout: 85, signalPayout: 90, listPayout: 88, coverLoss: 3, coverBase: 1 },
  ],
  [
    'what it leaves out',
    {},
    {
      duration: 60,
      attempt: 1,
      minPayout: 92,
      signalPayout: null,
      listPayout: null,
      coverLoss: null,
      coverBase: null,
      orderRef: null,
    },
  ],
  ['no duration, no attempt', { duration: null, attempt: null }, { duration: 60, attempt: 1 }],
  ['a duration that is no number', { duration: Number.NaN }, { duration: 60 }],
  ['an attempt that is no number', { attempt: Number.NaN }, { attempt: 1 }],
  ['an attempt below 1', { attempt: -2 }, { attempt: 1 }],
  ['a payout floor of 0 is kept', { minPayout: 0 }, { minPayout: 0 }],
  ['a Studio bot keeps its id', { botId: 'sb1' }, { botId: 'sb1' }],
])('po_place: %s', async (_what, over, args) => {
  const b = bridge({ po_place: { success: true } });
  const order: PlaceOrderRequest = {
    botId: 'TANIS',
    account: 'real',
    currency: 'EURUSD_OTC',
    side: 'SELL',
    amount: 2,
    ...over,
  };
  expect(await b.commands.placeCommand(order)).toEqual({ success: true });
  expect(b.calls).toEqual([
    [
      'po_place',
      expect.objectContaining({
        botId: 'bot2',
        account: 'real',
        currency: 'EURUSD_OTC',
        side: 'SELL',
        amount: 2,
        ...args,
      }),
    ],
  ]);
});

test('warming and holding the broker name the account and pair trimmed, and are true only when the core says true', async () => {
  const b = bridge({ po_warm: true, po_hold_start: true, po_hold_stop: true });
  expect(await b.commands.warmBroker(' demo ', ' EURUSD_OTC ')).toBe(true);
  expect(await b.commands.warmBroker('  ', null)).toBe(true);
  expect(await b.commands.holdBroker(' real ')).toBe(true);
  expect(await b.commands.releaseBroker()).toBe(true);
  expect(b.calls).toEqual([
    ['po_warm', { account: 'demo', currency: 'EURUSD_OTC' }],
    ['po_warm', { account: null, currency: null }],
    ['po_hold_start', { account: 'real' }],
    ['po_hold_stop', undefined],
  ]);
  const no = bridge({
    po_warm: 'yes',
    po_hold_start: 1,
    po_hold_stop: {},
    po_place_withdraw: 'true',
    po_session_end: false,
  });
  expect(
    await Promise.all([
      no.commands.warmBroker('demo'),
      no.commands.holdBroker('demo'),
      no.commands.releaseBroker(),
      no.commands.withdrawPlace('pg-1'),
      no.commands.endSession(),
    ]),
  ).toEqual([false, false, false, false, false]);
  const refused = new Error('not running');
  const down = bridge({
    po_warm: refused,
    po_hold_start: refused,
    po_hold_stop: refused,
    po_place_withdraw: refused,
    po_session_end: refused,
  });
  expect(
    await Promise.all([
      down.commands.warmBroker('demo'),
      down.commands.holdBroker('demo'),
      down.commands.releaseBroker(),
      down.commands.withdrawPlace('pg-1'),
      down.commands.endSession(),
    ]),
  ).toEqual([false, false, false, false, false]);
});

test('settlements: a house bot’s by its name, any bot’s as the core names it, each field read as it may come', async () => {
  const settled = { dealId: 'd1', outcome: 'win', profit: 0.9, amount: 1 };
  const feed = async (payload: unknown) => {
    const b = bridge();
    const house: HouseDealSettled[] = [];
    const any: DealSettled[] = [];
    await b.commands.onDealSettled((d) => house.push(d));
    await b.commands.onAnyDealSettled((d) => any.push(d));
    b.emit('po-deal-settled', payload);
    return [house, any];
  };
  expect(await feed({ ...settled, botId: 'bot3', attempt: 2, orderRef: 'pg-2' })).toEqual([
    [{ ...settled, botId: 'QOR', attempt: 2, orderRef: 'pg-2' }],
    [{ ...settled, botId: 'bot3', attempt: 2, orderRef: 'pg-2' }],
  ]);
  expect(await feed({ ...settled, botId: 'sb1', attempt: Number.NaN, orderRef: 7 })).toEqual([
    [],
    [{ ...settled, botId: 'sb1', attempt: 1, orderRef: null }],
  ]);
  const bare = { dealId: '', outcome: 'loss', profit: undefined, attempt: 1, amount: undefined, orderRef: null };
  expect(await feed({ botId: 2, outcome: 'loss', attempt: '2' })).toEqual([
    [{ ...bare, botId: 'TANIS' }],
    [{ ...bare, botId: '2' }],
  ]);
  expect(await feed({ outcome: 'loss' })).toEqual([[], [{ ...bare, botId: '' }]]);
  expect(await feed(null)).toEqual([[], []]);
  expect(await feed('win')).toEqual([[], []]);
  expect(await feed({ ...settled, botId: 'sb1', orderRef: '' })).toEqual([
    [],
    [{ ...settled, botId: 'sb1', attempt: 1, orderRef: null }],
  ]);
});

test('a late placement with no payload names nothing', async () => {
  const b = bridge();
  const seen: LatePlacedEvent[] = [];
  await b.commands.onLatePlaced((e) => seen.push(e));
  b.emit('po-late-placed', null);
  expect(seen).toEqual([
    { botId: undefined, dealId: undefined, attempt: undefined, amount: undefined, orderRef: null, house: null },
  ]);
});
