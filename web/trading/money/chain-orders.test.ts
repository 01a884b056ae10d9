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

describe('the order book, owner by owner', () => {
  const book = () => new ChainOrders(() => 9, 'pg');

  test('an order is recorded with its chain, its step and its signal', () => {
    const b = book();
    b.endChain('VOREL');
    b.endChain('VOREL');
    b.endSession();
    expect(b.send('VOREL', { attempt: 2, step: 3, stake: 4, signal: 'run-1' })).toEqual({
      ref: 'pg-1',
      owner: 'VOREL',
      session: 1,
      chain: 2,
      attempt: 2,
      step: 3,
      stake: 4,
      signal: 'run-1',
      dealId: null,
      fate: 'flight',
      at: 9,
    });
    expect(b.send('TANIS', { attempt: 1, step: 1, stake: 1 })).toMatchObject({ ref: 'pg-2', chain: 0, signal: null });
    expect([b.chainOf('VOREL'), b.chainOf('QOR'), b.currentSession]).toEqual([2, 0, 1]);
  });

  test('in flight: the owner’s own orders not yet answered', () => {
    const b = book();
    const a = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    const c = b.send('VOREL', { attempt: 2, step: 2, stake: 2 });
    b.send('TANIS', { attempt: 1, step: 1, stake: 1 });
    b.mayBeOpen(c);
    expect(b.inFlight('VOREL')).toEqual([a]);
    b.notOpen(a);
    expect([a.fate, b.inFlight('VOREL')]).toEqual(['notOpen', []]);
  });

  test('the order a signal has in the current chain: the last that may have opened, of its own owner', () => {
    const b = book();
    const first = b.send('VOREL', { attempt: 1, step: 1, stake: 1, signal: 'run-1' });
    const retry = b.send('VOREL', { attempt: 1, step: 1, stake: 1, signal: 'run-1' });
    b.send('VOREL', { attempt: 1, step: 1, stake: 1, signal: 'run-2' });
    b.send('TANIS', { attempt: 1, step: 1, stake: 1, signal: 'run-1' });
    expect(b.chainOrderFor('VOREL', 'run-1')).toBe(retry);
    b.notOpen(retry);
    expect(b.chainOrderFor('VOREL', 'run-1')).toBe(first);
    expect(b.chainOrderFor('QOR', 'run-1')).toBeNull();
    b.endChain('VOREL');
    expect([b.chainOrderFor('VOREL', 'run-1'), b.inCurrentChain(first)]).toEqual([null, false]);
    expect(b.chainOrderFor('TANIS', 'run-1')?.owner).toBe('TANIS');
    b.endSession();
    expect(b.chainOrderFor('TANIS', 'run-1')).toBeNull();
  });

  test('the latest of a chain is of that owner, session and chain only', () => {
    const b = book();
    const vorel = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.send('TANIS', { attempt: 1, step: 1, stake: 1 });
    expect(b.standing(vorel)).toBe('latest');
    b.endChain('VOREL');
    const next = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    expect([b.standing(vorel), b.standing(next)]).toEqual(['endedChain', 'latest']);
  });

  test.each<[string, unknown, boolean]>([
    ['a deal id as text', 'd7', true],
    ['a deal id as a number', 7, true],
    ['an empty text', '', false],
    ['a number that is not finite', Number.NaN, false],
    ['anything else', { id: 7 }, false],
  ])('an acceptance with %s names its deal: %s', (_what, dealId, named) => {
    const b = book();
    const o = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.opened(o, dealId);
    expect(o.dealId).toBe(named ? String(dealId) : null);
    expect(b.find({ dealId })).toBe(named ? o : null);
  });

  test('an order keeps the first deal it was named by', () => {
    const b = book();
    const o = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.opened(o, 'd1');
    b.opened(o, 'd2');
    expect([o.dealId, b.find({ dealId: 'd1' }), b.find({ dealId: 'd2' })]).toEqual(['d1', o, null]);
    // A deal this book does not know leaves the name to decide.
    expect(b.find({ dealId: 'd9', orderRef: o.ref })).toBe(o);
    expect(b.find({ orderRef: 7 })).toBeNull();
  });

  test('the book keeps its latest 500 orders, with their deals', () => {
    const b = book();
    const first = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    b.opened(first, 'd-first');
    const second = b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    for (let i = 0; i < 498; i++) b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    expect(b.find({ orderRef: first.ref })).toBe(first);
    b.send('VOREL', { attempt: 1, step: 1, stake: 1 });
    expect([b.find({ orderRef: first.ref }), b.find({ dealId: 'd-first' }), b.find({ orderRef: second.ref })]).toEqual([
      null,
      null,
      second,
    ]);
  });
});
