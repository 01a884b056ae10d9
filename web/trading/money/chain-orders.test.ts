import { describe, expect, test } from 'vitest';
import { ChainOrders, effectOf, type OrderEventKind, type Standing } from './chain-orders';
import { retryRefOf } from './place-order';

describe('what an event about an order does to its chain', () => {
  test.each<[OrderEventKind, Standing, 'win' | 'loss' | 'draw' | null, string, string]>([
    ['placed', 'latest', null, 'markPlaced', 'normal'],
    ['late', 'latest', null, 'markPlaced', 'normal'],
    ['settled', 'latest', 'loss', 'settle', 'normal'],
    ['settled', 'latest', 'win', 'settle', 'normal'],
    ['settled', 'latest', 'draw', 'settle', 'normal'],
    ['late', 'earlier', null, 'markPlaced', 'normal'],
    ['settled', 'earlier', 'win', 'settle', 'normal'],
    ['settled', 'earlier', 'loss', 'none', 'silent'],
    ['placed', 'endedChain', null, 'none', 'ended'],
    ['late', 'endedChain', null, 'none', 'ended'],
    ['settled', 'endedChain', 'win', 'none', 'ended'],
    ['placed', 'endedSession', null, 'none', 'silent'],
    ['late', 'endedSession', null, 'none', 'silent'],
    ['settled', 'endedSession', 'loss', 'none', 'silent'],
    ['late', 'unknown', null, 'none', 'silent'],
    ['settled', 'unknown', 'win', 'none', 'silent'],
    ['settled', 'latest', null, 'none', 'silent'],
  ])('%s × %s (%s) → %s, %s', (kind, standing, outcome, move, tell) => {
    expect(effectOf(kind, standing, outcome)).toEqual({ move, tell });
  });
});

describe('the order book', () => {
  const book = () => new ChainOrders(() => 0, 'pg');

  test('an order stands as the latest, earlier, of an ended chain or of an ended session', () => {
    const b = book();
    const entry = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    expect(b.standing(entry)).toBe('latest');
    const s1 = b.send('VOREL', { attempt: 2, step: 2, stake: 2 });
    expect([b.standing(entry), b.standing(s1)]).toEqual(['earlier', 'latest']);
    // The latest is the last that may have opened: a certain refusal hands it back.
    b.notOpen(s1);
    expect(b.standing(entry)).toBe('latest');
    const other = b.send('TANIS', { attempt: 1, step: 1, stake: 1 });
    b.endChain('VOREL');
    expect([b.standing(entry), b.standing(other)]).toEqual(['endedChain', 'latest']);
    b.endSession();
    expect([b.standing(entry), b.standing(other), b.standing(null)]).toEqual([
      'endedSession',
      'endedSession',
      'unknown',
    ]);
  });

  test('an event finds its order by deal first, then by name or its retry name', () => {
    const b = book();
    const a = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    const c = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.opened(a, 77);
    expect(b.find({ dealId: '77', orderRef: c.ref })).toBe(a);
    expect(b.find({ orderRef: c.ref })).toBe(c);
    expect(b.find({ orderRef: retryRefOf(c.ref) })).toBe(c);
    expect(b.find({ orderRef: 'order-1' })).toBeNull();
    expect(b.find({})).toBeNull();
  });

  test('an acceptance already heard stands against a later answer', () => {
    const b = book();
    const a = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.opened(a, null);
    b.notOpen(a);
    b.mayBeOpen(a);
    expect(a.fate).toBe('open');
    expect(b.inFlight('VOREL')).toEqual([]);
  });

  test('names never repeat across page loads', () => {
    expect(new ChainOrders(() => 0).send('X', { attempt: 1, step: 1, stake: 1 }).ref).toMatch(/^pg[0-9a-z]+-1$/);
    const refs = new Set(
      [0, 1, 2].map(() => new ChainOrders(() => 0).send('X', { attempt: 1, step: 1, stake: 1 }).ref),
    );
    expect(refs.size).toBe(3);
  });
});
