import { expect, test } from 'vitest';
import { tradingCommands, type DealSettled, type Invoke, type LatePlacedEvent, type Listen } from './trading-commands';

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
