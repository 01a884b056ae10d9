import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { chipDots, chooseChip, newChipMemory, type ChipCandidate } from './chip';
import { idleLimits, idleStep, nextBlinkDelay, gazeTowards } from './eyes-timing';
import { PeekQueue, type EnqueueContext } from './notices';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

const cand = (id: string, inMs: number): ChipCandidate => ({
  id,
  signal: { symbol: 'EURUSD', direction: 'BUY', endsAtMs: Date.now() + inMs, attempt: 1, payout: 90 },
});

describe('chip choice', () => {
  test('a signal ending within 30 s wins, then unseen keys, then the current one', () => {
    const mem = newChipMemory();
    const a = cand('VOREL', 120_000);
    const b = cand('TANIS', 90_000);
    let c = chooseChip(mem, [a, b], Date.now());
    expect(c).toEqual({ bot: 'TANIS', changed: true, fromEmpty: true });
    // Both keys are seen now, so the current one stays.
    vi.advanceTimersByTime(5_000);
    c = chooseChip(mem, [a, b], Date.now());
    expect(c.bot).toBe('TANIS');
    expect(c.changed).toBe(false);
    // A new unseen signal takes over.
    const q = cand('QOR', 200_000);
    c = chooseChip(mem, [a, b, q], Date.now());
    expect(c).toEqual({ bot: 'QOR', changed: true, fromEmpty: false });
    // One ending soon beats everything.
    const soon = cand('VOREL', 20_000);
    c = chooseChip(mem, [soon, b, q], Date.now());
    expect(c.bot).toBe('VOREL');
  });

  test.each([
    ['rotates after 30 s with more than one', 30_000, ['VOREL', 'TANIS'], 'TANIS'],
    ['keeps the bot before 30 s', 29_000, ['VOREL', 'TANIS'], 'VOREL'],
    ['keeps a lone bot', 60_000, ['VOREL'], 'VOREL'],
    ['takes the first when the current is gone', 1_000, ['TANIS', 'QOR'], 'TANIS'],
  ])('%s', (_name, after, ids, expected) => {
    const mem = newChipMemory();
    const mk = (id: string, i: number) => cand(id, 100_000 + i * 1000);
    chooseChip(mem, [mk('VOREL', 0), mk('TANIS', 1), mk('QOR', 2)].slice(0, 2), Date.now());
    mem.bot = 'VOREL';
    mem.chosenAt = Date.now();
    vi.advanceTimersByTime(after);
    const pool = ids
      .map((id) => mk(id, ['VOREL', 'TANIS', 'QOR'].indexOf(id)))
      .map((c) => ({
        ...c,
        signal: { ...c.signal, endsAtMs: c.signal.endsAtMs - 0 },
      }));
    // Keep the keys as already seen so only the rotation rule applies.
    for (const p of pool) mem.seen.add(`${p.id}:${p.signal.endsAtMs}`);
    expect(chooseChip(mem, pool, Date.now()).bot).toBe(expected);
  });

  test('none without candidates; the seen set is emptied past 200 keys', () => {
    const mem = newChipMemory();
    expect(chooseChip(mem, [], Date.now()).bot).toBeNull();
    for (let i = 0; i < 201; i++) mem.seen.add(`X:${i}`);
    chooseChip(mem, [cand('VOREL', 90_000)], Date.now());
    expect(mem.seen.size).toBe(0);
  });

  test.each([
    [['A'], 'A', { dots: 0, lit: -1, more: '' }],
    [['A', 'B'], 'B', { dots: 2, lit: 1, more: '+1' }],
    [['A', 'B', 'C', 'D', 'E', 'F', 'G'], 'G', { dots: 5, lit: 4, more: '+6' }],
  ])('dots of %j showing %s', (ids, shown, expected) => {
    expect(chipDots(ids, shown)).toEqual(expected);
  });
});

describe('notice queue', () => {
  const ctx = (over: Partial<EnqueueContext> = {}): EnqueueContext => ({
    now: Date.now(),
    armed: new Set(),
    open: false,
    ...over,
  });

  test.each([
    ['a Saving-step signal', 'signal', 'VOREL', { attempt: 2 }, 'dropped'],
    ['a signal of an armed bot', 'signal', 'VOREL', { armed: new Set(['VOREL']) }, 'dropped'],
    ['a chain result of an armed bot', 'win', 'VOREL', { armed: new Set(['VOREL']) }, 'dropped'],
    ['an own notice of an armed bot', 'placed', 'VOREL', { armed: new Set(['VOREL']) }, 'queued'],
    ['anything while the panel is open', 'deal', 'VOREL', { open: true }, 'open'],
    ['a fresh signal', 'signal', 'VOREL', {}, 'queued'],
  ] as const)('%s → %s', (_name, kind, bot, over, result) => {
    const q = new PeekQueue();
    expect(q.enqueue(kind, bot, {}, ctx(over as Partial<EnqueueContext>))).toBe(result);
  });

  test('a signal within 6 s of a result of that bot is dropped', () => {
    const q = new PeekQueue();
    q.enqueue('loss', 'VOREL', {}, ctx());
    vi.advanceTimersByTime(5_999);
    expect(q.enqueue('signal', 'VOREL', {}, ctx())).toBe('dropped');
    vi.advanceTimersByTime(1);
    expect(q.enqueue('signal', 'VOREL', {}, ctx())).toBe('queued');
  });

  test('durations per kind, then a 700 ms pause before the next', () => {
    const q = new PeekQueue();
    q.enqueue('win', 'VOREL', {}, ctx());
    q.enqueue('signal', 'TANIS', {}, ctx());
    expect(q.tick(Date.now()).started?.kind).toBe('win');
    vi.advanceTimersByTime(2399);
    expect(q.tick(Date.now()).ended).toBeNull();
    vi.advanceTimersByTime(1);
    expect(q.tick(Date.now())).toMatchObject({ ended: { kind: 'win' }, started: null });
    vi.advanceTimersByTime(699);
    expect(q.tick(Date.now()).started).toBeNull();
    vi.advanceTimersByTime(1);
    const next = q.tick(Date.now()).started;
    expect(next?.kind).toBe('signal');
    expect(next!.until - Date.now()).toBe(3000);
  });

  test('an own notice goes first and cuts a showing bots peek to end within 250 ms', () => {
    const q = new PeekQueue();
    q.enqueue('signal', 'VOREL', {}, ctx());
    q.tick(Date.now());
    q.enqueue('signal', 'TANIS', {}, ctx());
    q.enqueue('placed', 'QOR', {}, ctx());
    expect(q.queue.map((p) => p.kind)).toEqual(['placed', 'signal']);
    expect(q.current!.until - Date.now()).toBe(250);
    vi.advanceTimersByTime(250);
    expect(q.tick(Date.now()).ended?.bot).toBe('VOREL');
    vi.advanceTimersByTime(700);
    expect(q.tick(Date.now()).started?.kind).toBe('placed');
  });

  test.each([
    ['the oldest signal goes', ['signal', 'win', 'signal', 'loss'], ['A1:win', 'A2:signal', 'A3:loss']],
    [
      'the last goes when no signal is queued',
      ['placed', 'deal', 'link', 'placed'],
      ['A0:placed', 'A1:deal', 'A2:link'],
    ],
  ] as const)('more than 3 queued: %s', (_name, kinds, left) => {
    const q = new PeekQueue();
    kinds.forEach((k, i) => q.enqueue(k, `A${i}`, {}, ctx()));
    expect(q.queue.map((p) => `${p.bot}:${p.kind}`)).toEqual(left);
  });

  test('a notice of the same bot and group replaces the queued one', () => {
    const q = new PeekQueue();
    q.enqueue('signal', 'VOREL', { n: 1 }, ctx());
    q.enqueue('placed', 'VOREL', { n: 2 }, ctx());
    q.enqueue('win', 'VOREL', { n: 3 }, ctx());
    expect(q.queue.map((p) => p.kind)).toEqual(['placed', 'win']);
  });

  test('stale notices (over 8 s) are dropped when the next is taken; invalid peeks end at once', () => {
    const q = new PeekQueue();
    q.enqueue('signal', 'VOREL', {}, ctx());
    vi.advanceTimersByTime(8_001);
    q.enqueue('signal', 'TANIS', {}, ctx());
    expect(q.tick(Date.now()).started?.bot).toBe('TANIS');
    expect(q.tick(Date.now() + 10, () => false).ended?.bot).toBe('TANIS');
  });

  test('the Eyes-mode purge keeps own notices and ends a showing bots peek', () => {
    const q = new PeekQueue();
    q.enqueue('signal', 'VOREL', {}, ctx());
    q.tick(Date.now());
    q.enqueue('deal', 'TANIS', {}, ctx());
    q.enqueue('win', 'QOR', {}, ctx());
    q.purgeBots(Date.now());
    expect(q.queue.map((p) => p.kind)).toEqual(['deal']);
    expect(q.tick(Date.now()).ended?.bot).toBe('VOREL');
  });
});

describe('eyes timing', () => {
  test.each([
    [0.1, 0.5, false, 260],
    [0.5, 0, false, 2800],
    [0.5, 1, false, 6400],
    [0.5, 1, true, 3800],
  ])('blink after (%s, %s, bored %s) = %s ms', (r1, r2, bored, ms) => {
    expect(nextBlinkDelay(r1, r2, bored)).toBe(ms);
  });

  test.each([
    [0, 25_000, 70_000],
    [5, 25_000, 70_000],
    [6, 45_000, 150_000],
    [23, 45_000, 150_000],
  ])('at hour %i bored after %i ms, doze after %i ms', (hour, bored, doze) => {
    expect(idleLimits(hour)).toEqual({ boredMs: bored, dozeMs: doze });
  });

  test.each([
    [0.1, false, 'glance'],
    [0.6, false, 'drift'],
    [0.75, false, 'tilt'],
    [0.85, true, 'chip'],
    [0.8, true, 'yawn'],
    [0.8, false, 'chip'],
    [0.95, false, 'none'],
  ])('idle step r=%s bored=%s is a %s', (r, bored, kind) => {
    expect(idleStep(r, 0.5, 0.5, 0.5, bored).kind).toBe(kind);
  });

  test('gaze towards the pointer is clamped', () => {
    expect(gazeTowards(300, 17, 600)).toEqual({ x: 0, y: 0 });
    expect(gazeTowards(600 + 1000, 400, 600)).toEqual({ x: 1, y: 1 });
  });
});
