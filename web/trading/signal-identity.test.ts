import { describe, expect, test } from 'vitest';
import { sameSignal, SignalRuns, type SignalFacts } from './signal-identity';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

/** A VOREL Entry on EURUSD, 300 s long, first seen at T0 without an opening of its own. */
const msg = (over: Partial<SignalFacts> = {}): SignalFacts => {
  const openedAtMs = over.openedAtMs ?? T0;
  return {
    bot: 'VOREL',
    symbol: 'EURUSD',
    direction: 'BUY',
    attempt: 1,
    signalId: null,
    openedAtMs,
    endsAtMs: openedAtMs + 300_000,
    timed: false,
    ...over,
  };
};

describe('two messages: the same signal or not', () => {
  test.each<[string, Partial<SignalFacts>, Partial<SignalFacts>, boolean]>([
    ['a repeat 0.6 s later', {}, { openedAtMs: T0 + 600 }, true],
    ['a repeat that gained an id', {}, { openedAtMs: T0 + 600, signalId: 'v1' }, true],
    [
      'a repeat that gained its opening, 4 s before it was first seen',
      {},
      { openedAtMs: T0 - 4_000, timed: true },
      true,
    ],
    ['a message with another id while it runs', { signalId: 'v1' }, { openedAtMs: T0 + 900, signalId: 'v2' }, false],
    ['a repeat that lost its id', { signalId: 'v1' }, { openedAtMs: T0 + 900 }, true],
    [
      'the same id, whatever its times',
      { signalId: 'v1', timed: true },
      { openedAtMs: T0 + 400_000, signalId: 'v1' },
      true,
    ],
    ['a repeat a minute past its end (no opening of its own)', {}, { openedAtMs: T0 + 359_000 }, true],
    ['a message past that minute', {}, { openedAtMs: T0 + 361_000 }, false],
    ['a message that says it opened after the end', { timed: true }, { openedAtMs: T0 + 301_000, timed: true }, false],
    ['a message that says it opened well before', { timed: true }, { openedAtMs: T0 - 2_000, timed: true }, false],
    ['another step', {}, { attempt: 2 }, false],
    ['another step with the same id', { signalId: 'v1' }, { attempt: 2, signalId: 'v1' }, false],
    ['another pair', {}, { symbol: 'GBPUSD' }, false],
    ['an unknown pair', {}, { symbol: '—' }, true],
    ['another direction', {}, { direction: 'SELL' }, false],
    ['another bot', {}, { bot: 'TANIS' }, false],
  ])('%s: %s', (_what, a, b, same) => {
    expect(sameSignal(msg(a), msg(b))).toBe(same);
  });
});

describe('streams of messages', () => {
  /** Feeds a stream to one run keeper; answers the identity each Signal got, "end" for a result. */
  const identities = (stream: (Partial<SignalFacts> | 'end')[]) => {
    const runs = new SignalRuns();
    const out: string[] = [];
    for (const m of stream) {
      if (m === 'end') runs.end('VOREL');
      else out.push(runs.take(msg(m)).identity);
    }
    return out;
  };

  test.each<[string, (Partial<SignalFacts> | 'end')[], number[]]>([
    // Each repeat is within 1.5 s of the one before it, not of the first: still one signal.
    [
      'repeats 1.4 s apart for 7 s',
      [0, 1, 2, 3, 4, 5].map((i) => ({ openedAtMs: T0 + i * 1_400 })),
      [0, 0, 0, 0, 0, 0],
    ],
    [
      'a repeat in every shape',
      [{}, { signalId: 'v1', openedAtMs: T0 + 600 }, { openedAtMs: T0 - 1_000, timed: true }, { signalId: 'v1' }],
      [0, 0, 0, 0],
    ],
    // A result ends the signal: the next Entry on the same pair is never swallowed.
    ['the next Entry after a result', [{}, 'end', { openedAtMs: T0 + 2_000 }], [0, 1]],
    [
      'the next step, then the next Entry',
      [{}, { attempt: 2, openedAtMs: T0 + 1_000 }, { openedAtMs: T0 + 2_000 }],
      [0, 1, 2],
    ],
    // A late repeat of an ended signal is that signal, by its id or its own opening.
    [
      'a late repeat of an ended Entry by its id',
      [{ signalId: 'v1' }, { attempt: 2, openedAtMs: T0 + 1_000 }, { signalId: 'v1', openedAtMs: T0 + 3_000 }],
      [0, 1, 0],
    ],
    [
      'a late repeat of an ended Entry by its opening',
      [{ timed: true }, 'end', { timed: true, openedAtMs: T0 + 500 }],
      [0, 0],
    ],
  ])('%s', (_what, stream, want) => {
    const got = identities(stream);
    const names = [...new Set(got)];
    expect(got.map((g) => names.indexOf(g))).toEqual(want);
  });

  test('a repeat takes the first opening the feed names itself', () => {
    const runs = new SignalRuns();
    runs.take(msg({ openedAtMs: T0 + 3_000 }));
    const run = runs.take(msg({ openedAtMs: T0, timed: true }));
    expect([run.openedAtMs, run.endsAtMs, run.timed]).toEqual([T0, T0 + 300_000, true]);
    expect(runs.take(msg({ openedAtMs: T0 + 1_000, timed: true })).openedAtMs).toBe(T0);
  });
});
