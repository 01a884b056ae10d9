import { expect, test } from 'vitest';
import { tradingCommands, type LatePlacedEvent, type Listen } from './trading-commands';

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
