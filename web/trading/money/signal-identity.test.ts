import { describe, expect, test } from 'vitest';
import { sameSignal, SignalRuns, type EventFacts, type SignalFacts, type SignalRun } from './signal-identity';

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

/** A result or a cancellation of the VOREL Entry that opened at T0. */
const event = (over: Partial<EventFacts> = {}): EventFacts => ({
  bot: 'VOREL',
  symbol: 'EURUSD',
  attempt: 1,
  signalId: null,
  openedAtMs: T0,
  timing: 'opened',
  ...over,
});

type Item =
  | (Partial<SignalFacts> & { heardAt?: number })
  | { win: Partial<EventFacts>; heardAt?: number }
  | { loss: Partial<EventFacts>; heardAt?: number }
  | { cancel: Partial<EventFacts>; heardAt?: number }
  | { chainEnd: number; sent?: number };

/**
 * Feeds a stream to one run keeper. Each Signal answers the index of its run
 * (by first appearance), with "*" when it is a run that has ended; each event
 * answers the index of the run it is about ("-" for none) and "!" when it is
 * that run's first such event; a chain end answers whether it was taken.
 * The feed's time is T0 unless an event says when it was heard.
 */
function walk(stream: Item[]): string[] {
  let now = T0;
  const runs = new SignalRuns(() => now);
  const names: string[] = [];
  const name = (r: SignalRun | null) => {
    if (!r) return '-';
    if (!names.includes(r.identity)) names.push(r.identity);
    return String(names.indexOf(r.identity));
  };
  return stream.map((m) => {
    if ('chainEnd' in m) return runs.chainEnd('VOREL', m.chainEnd, m.sent ?? null) ? 'end' : 'no end';
    const about = (a: { run: SignalRun | null; first: boolean }) => name(a.run) + (a.first ? '!' : '');
    if ('heardAt' in m) now = m.heardAt ?? now;
    if ('win' in m) return about(runs.result(event(m.win), 'WIN'));
    if ('loss' in m) return about(runs.result(event(m.loss), 'LOSS'));
    if ('cancel' in m) return about(runs.cancel(event(m.cancel)));
    const { heardAt: _heard, ...facts } = m;
    const run = runs.take(msg(facts));
    return run ? name(run) + (run.end ? '*' : '') : '—';
  });
}

describe('streams of feed events', () => {
  const s1 = { attempt: 2, openedAtMs: T0 + 301_000 };
  test.each<[string, Item[], string[]]>([
    // Each repeat is within 1.5 s of the one before it, not of the first: still one signal.
    [
      'repeats 1.4 s apart for 7 s',
      [0, 1, 2, 3, 4, 5].map((i) => ({ openedAtMs: T0 + i * 1_400 })),
      '000000'.split(''),
    ],
    [
      'a repeat in every shape',
      [{}, { signalId: 'v1', openedAtMs: T0 + 600 }, { openedAtMs: T0 - 1_000, timed: true }, { signalId: 'v1' }],
      ['0', '0', '0', '0'],
    ],
    // A lost step's repeat is that step, never a new signal; so is one after the next step began.
    [
      'a repeat after its LOSS, then the next step, then the Entry again',
      [{}, { loss: {} }, { openedAtMs: T0 + 300_500 }, s1, { openedAtMs: T0 + 301_500 }, s1],
      ['0', '0!', '0*', '1', '0*', '1'],
    ],
    ['a repeat after its cancellation', [{}, { cancel: {} }, { openedAtMs: T0 + 2_000 }], ['0', '0!', '0*']],
    // A message with no time after the step lost is tied to it by pair and step alone: the id it carries
    // may be the bot's next Entry's, which comes with a send time well after the end.
    [
      "an id heard first without a time after the Entry lost, then sent again: the bot's next Entry",
      [
        { timed: true, sentAtMs: T0 },
        { loss: { sentAtMs: T0 + 300_000 }, heardAt: T0 + 300_000 },
        { openedAtMs: T0 + 420_000, signalId: 'v9', timeless: true },
        { openedAtMs: T0 + 430_000, sentAtMs: T0 + 430_000, signalId: 'v9' },
      ],
      ['0', '0!', '0*', '1'],
    ],
    // A WIN or a chain end closes the chain: the next Entry on the same pair is a new signal.
    ['the next Entry after a WIN', [{}, { win: {} }, { openedAtMs: T0 + 301_000 }], ['0', '0!', '1']],
    [
      'the next Entry after a chain end',
      [{}, { loss: {} }, { chainEnd: T0 + 300_500 }, { openedAtMs: T0 + 301_000 }],
      ['0', '0!', 'end', '1'],
    ],
    // An event that overtakes its signal still ends it.
    [
      'a cancellation that comes before its signal, and the next Entry',
      [
        { cancel: { sentAtMs: T0 + 20_000 } },
        { openedAtMs: T0 + 20_500, sentAtMs: T0 },
        { openedAtMs: T0 + 40_000, sentAtMs: T0 + 40_000 },
      ],
      ['-', '0*', '1'],
    ],
    // A late repeat of a closed chain is its run only by its id, its own opening, or a send time before the end.
    [
      'a repeat sent before the WIN that comes after it, then the next Entry',
      [
        { sentAtMs: T0 },
        { win: { sentAtMs: T0 + 300_000 } },
        { openedAtMs: T0 + 300_600, sentAtMs: T0 + 299_000 },
        { openedAtMs: T0 + 301_000, sentAtMs: T0 + 301_000 },
      ],
      ['0', '0!', '0*', '1'],
    ],
    [
      'a late repeat of a won Entry by its id',
      [{ signalId: 'v1' }, { win: { signalId: 'v1' } }, { signalId: 'v1', openedAtMs: T0 + 3_000 }],
      ['0', '0!', '0*'],
    ],
    [
      'a late repeat of a won Entry by its opening',
      [{ timed: true }, { win: {} }, { timed: true, openedAtMs: T0 + 500 }],
      ['0', '0!', '0*'],
    ],
    // The WIN of the step's signal the bot sent again after a cancellation closes the chain, also
    // when it comes before that signal; one sent before the cancellation, or of a signal that opened
    // before the cancelled one, is about nothing.
    ...(
      [
        ['another id', { signalId: 'v2', symbol: 'GBPUSD', sentAtMs: T0 + 320_000 }, '-!'],
        [
          'another id, opened long before (an old one replayed)',
          { signalId: 'v2', symbol: 'GBPUSD', timing: 'opened', openedAtMs: T0 - 720_000, sentAtMs: T0 + 320_000 },
          '-',
        ],
        [
          'no id, sent after the cancellation',
          { timing: 'sent', sentAtMs: T0 + 320_000, openedAtMs: T0 + 320_000, symbol: 'GBPUSD' },
          '-!',
        ],
        [
          'no id, sent before the cancellation',
          { timing: 'sent', sentAtMs: T0 + 5_000, openedAtMs: T0 + 5_000, symbol: 'GBPUSD' },
          '-',
        ],
      ] as const
    ).map(([what, win, w]): [string, Item[], string[]] => [
      `a WIN of the Entry's step after its cancellation, ${what}, then an Entry`,
      [
        { signalId: 'v1', sentAtMs: T0 },
        { cancel: { signalId: 'v1', sentAtMs: T0 + 10_000 } },
        { win: { timing: 'sent', ...win } },
        { openedAtMs: T0 + 330_000, sentAtMs: T0 + 330_000 },
      ],
      ['0', '0!', w, '1'],
    ]),
    // A signal sent after its step's cancellation is the bot's next one for that step: where the
    // cancellation did not say when it was sent, once it was heard (give or take the clock's lag).
    ...(
      [
        ['3 s', T0 + 53_000, '1'],
        ['1 s', T0 + 51_000, '0*'],
      ] as const
    ).map(([what, sent, next]): [string, Item[], string[]] => [
      `an Entry sent ${what} after a cancellation without its send time was heard`,
      [
        { signalId: 'v1', timed: true },
        { cancel: { timing: 'opened' }, heardAt: T0 + 50_000 },
        { sentAtMs: sent, openedAtMs: sent },
      ],
      ['0', '0!', next],
    ]),
    // The cancellation names the signal's id: a late repeat with it is that signal, whenever sent.
    [
      'a repeat with the id a cancellation named, sent in the same instant',
      [
        { sentAtMs: T0 },
        { cancel: { timing: 'sent', signalId: 'v1', sentAtMs: T0 + 35_000, openedAtMs: T0 + 35_000 } },
        { signalId: 'v1', sentAtMs: T0 + 35_000, openedAtMs: T0 + 35_000 },
      ],
      ['0', '0!', '0*'],
    ],
    // The Entry is first heard by its send time only; the bot's next Entry, sent after it was cancelled
    // unheard, first comes by its id and send time and is taken for a repeat; then it names its opening,
    // 12 s after the first one was sent: a signal opens when it is first sent, so it is another.
    [
      'the next Entry naming an opening after the first one was sent, its id lent to that one',
      [
        { sentAtMs: T0 },
        { signalId: 'v2', sentAtMs: T0 + 12_000, openedAtMs: T0 + 12_000 },
        { signalId: 'v2', timed: true, openedAtMs: T0 + 12_000, sentAtMs: T0 + 23_000 },
      ],
      ['0', '0', '1'],
    ],
    // The bot's next Entry, sent before the last one's cancellation came, is first taken for its repeat and
    // lends it its id; the cancellation names the last one's own id and opening: it is about that run, and
    // the next Entry, sent after the cancellation was, is another signal.
    [
      "a cancellation naming the Entry's opening and its own id, after the next Entry lent it another",
      [
        { timed: true, sentAtMs: T0 },
        { signalId: 'v2', sentAtMs: T0 + 40_000, openedAtMs: T0 + 40_000 },
        { cancel: { signalId: 'v1', timing: 'opened', sentAtMs: T0 + 38_000 } },
        { signalId: 'v2', sentAtMs: T0 + 40_000, openedAtMs: T0 + 40_000 },
      ],
      ['0', '0', '0!', '1'],
    ],
    // The Entry is taken up on a message naming only its send time; a late message of the signal cancelled
    // before it names an earlier opening and joins it. The Entry's own opening, named later, still fits the
    // first message: it is the run taken up, not another signal.
    [
      'the Entry naming its opening after a late message of the one before lent the run another',
      [
        { sentAtMs: T0 + 20_000, openedAtMs: T0 + 20_000 },
        { signalId: 'v1', timed: true, openedAtMs: T0, sentAtMs: T0 + 5_000 },
        { signalId: 'v2', timed: true, openedAtMs: T0 + 19_500, sentAtMs: T0 + 40_000 },
      ],
      ['0', '0', '0'],
    ],
    // S1's cancellation is replayed with a send time of when it was sent again, after S1 sent again opened:
    // that signal's repeat naming its opening is still that signal.
    [
      "S1 sent again, its repeat after a replay of the last one's cancellation stamped later",
      [
        { signalId: 'v1', timed: true },
        { loss: { signalId: 'v1' } },
        { ...s1, signalId: 'v2', timed: true },
        { cancel: { signalId: 'v2', attempt: 2, timing: 'sent', sentAtMs: T0 + 330_000 } },
        { attempt: 2, signalId: 'v3', timed: true, openedAtMs: T0 + 326_000 },
        { attempt: 2, timed: true, openedAtMs: T0 + 326_000 },
      ],
      ['0', '0!', '1', '1!', '2', '2'],
    ],
    // The Entry is cancelled; the bot's next Entry on the same pair and side is cancelled too before any
    // message of it came: that cancellation, sent 15 s after the first, ends the next one, seen late.
    [
      'the next Entry on the same pair and side, its cancellation ahead of it',
      [
        { signalId: 'v1', timed: true },
        { cancel: { signalId: 'v1', sentAtMs: T0 + 40_000 } },
        { cancel: { timing: 'sent', sentAtMs: T0 + 55_000, openedAtMs: T0 + 55_000 } },
        { timed: true, openedAtMs: T0 + 46_000, sentAtMs: T0 + 46_000 },
      ],
      ['0', '0!', '-', '1*'],
    ],
    // The Entry won; the next chain's Entry, on the same pair but the other side, is cancelled: the
    // cancellation names only its send time and side, and is about the running Entry, not the one that won.
    [
      'a cancellation of the next Entry on the pair, the other side, naming only its send time',
      [
        { signalId: 'v1', timed: true },
        { win: { signalId: 'v1' } },
        { direction: 'SELL', sentAtMs: T0 + 320_000, openedAtMs: T0 + 320_000 },
        { cancel: { timing: 'sent', direction: 'SELL', sentAtMs: T0 + 340_000, openedAtMs: T0 + 340_000 } },
      ],
      ['0', '0!', '1', '1!'],
    ],
    // The same where the first cancellation did not say when it was sent: it was sent by when it was heard.
    [
      'the next Entry on the same pair and side, its cancellation ahead of it, the first one heard unstamped',
      [
        { signalId: 'v1', timed: true },
        { cancel: { signalId: 'v1', timing: 'none' }, heardAt: T0 + 40_000 },
        { cancel: { timing: 'sent', sentAtMs: T0 + 55_000, openedAtMs: T0 + 55_000 }, heardAt: T0 + 55_000 },
        { timed: true, openedAtMs: T0 + 46_000, sentAtMs: T0 + 46_000 },
      ],
      ['0', '0!', '-', '1*'],
    ],
    // The Entry lost; the next chain's Entry on the same pair and side is cancelled before any message of
    // it came, the cancellation naming its id and send time: it ended that Entry, not the one that lost.
    [
      'the next Entry on the pair and side, its cancellation ahead of it, after the last one lost',
      [
        { timed: true, endsAtMs: T0 + 15_000 },
        { loss: {} },
        { cancel: { timing: 'sent', signalId: 'v2', sentAtMs: T0 + 50_000, openedAtMs: T0 + 50_000 } },
        { sentAtMs: T0 + 44_000, openedAtMs: T0 + 44_000, endsAtMs: T0 + 59_000 },
      ],
      ['0', '0!', '-', '1*'],
    ],
    // A 15 s Entry first heard by its send time; its cancellation names its id and opening, and a send
    // time in whole seconds; then a repeat sent just before the cancellation comes again, its send time
    // to the millisecond later than the cancellation's whole second: it is the cancelled Entry.
    [
      'a repeat of a 15 s Entry sent just before its cancellation stamped in whole seconds, heard after it',
      [
        { sentAtMs: T0, endsAtMs: T0 + 15_000 },
        { sentAtMs: T0 + 10_740, openedAtMs: T0 + 10_740, endsAtMs: T0 + 25_740 },
        { cancel: { signalId: 'v1', sentAtMs: T0 + 10_000, endsAtMs: T0 + 15_000 } },
        { sentAtMs: T0 + 10_740, openedAtMs: T0 + 10_740, endsAtMs: T0 + 25_740 },
      ],
      ['0', '0', '0!', '0*'],
    ],
    // The Entry lost and S1 runs (its cancellation never came); the bot's next chain begins: its Entry on
    // the same pair and side names its id and a send time after the lost Entry's time, no opening.
    [
      "the next chain's Entry on the lost Entry's pair and side, sent after its time, while S1 seems to run",
      [
        { timed: true },
        { loss: {} },
        { ...s1, signalId: 'v2', timed: true },
        { signalId: 'v3', sentAtMs: T0 + 330_000, openedAtMs: T0 + 330_000 },
      ],
      ['0', '0!', '1', '2'],
    ],
    // S1 is heard by its send time only; a cancellation naming the other side and an opening it could have
    // had is not about it: S1 still runs, and its own repeat naming it with its id is its.
    [
      'a cancellation of the other side while S1 heard by its send time runs',
      [
        { signalId: 'v1', timed: true },
        { loss: { signalId: 'v1' } },
        { attempt: 2, direction: 'SELL', sentAtMs: T0 + 330_000, openedAtMs: T0 + 330_000 },
        { cancel: { attempt: 2, signalId: 'v2', direction: 'BUY', openedAtMs: T0 + 300_000, sentAtMs: T0 + 331_000 } },
        { attempt: 2, direction: 'SELL', signalId: 'v3', timed: true, openedAtMs: T0 + 330_000 },
      ],
      ['0', '0!', '1', '-', '1'],
    ],
    // S1 is heard by its send time only; then the cancellation of the S1 the bot sent before it, sent
    // before S1's first message was: it is not about S1, which runs on, its repeats its own.
    [
      "a cancellation sent before S1's first message, naming an opening S1 could have had",
      [
        { signalId: 'v1', timed: true, endsAtMs: T0 + 15_000 },
        { loss: { signalId: 'v1' } },
        { attempt: 2, sentAtMs: T0 + 23_000, openedAtMs: T0 + 23_000, endsAtMs: T0 + 38_000 },
        { cancel: { attempt: 2, signalId: 'v2', openedAtMs: T0 + 17_000, sentAtMs: T0 + 21_000 } },
        { attempt: 2, timed: true, openedAtMs: T0 + 23_000, sentAtMs: T0 + 33_000, endsAtMs: T0 + 38_000 },
      ],
      ['0', '0!', '1', '-', '1'],
    ],
    // The Entry is heard by its send time only; its cancellation names its opening, not when it was sent;
    // long after, the Entry is sent afresh naming that opening and a send time of now: it is the Entry.
    [
      'a cancelled Entry sent afresh with the opening its first message was sent at',
      [
        { sentAtMs: T0 },
        { cancel: { signalId: 'v1', timing: 'opened' }, heardAt: T0 + 30_000 },
        { timed: true, openedAtMs: T0, sentAtMs: T0 + 50_000 },
      ],
      ['0', '0!', '0*'],
    ],
    // The same where the first message's send time is in whole seconds and the opening to the millisecond
    // within that second.
    [
      'a cancelled Entry sent afresh, its opening within the whole second its first message was stamped',
      [
        { sentAtMs: T0 },
        { cancel: { signalId: 'v1', timing: 'none' }, heardAt: T0 + 30_000 },
        { timed: true, openedAtMs: T0 + 499, sentAtMs: T0 + 36_000 },
      ],
      ['0', '0!', '0*'],
    ],
    // A lost Entry's message that comes once its time is over, while S1 runs, is over: the chain goes on.
    [
      "a lost Entry's late message after its time, while S1 runs",
      [
        { signalId: 'v1', timed: true },
        { loss: { signalId: 'v1' } },
        { ...s1, signalId: 'v2', timed: true },
        { timed: true, symbol: 'GBPUSD', openedAtMs: T0 + 280_000, endsAtMs: T0 + 310_000, heardAt: T0 + 320_000 },
        { ...s1, signalId: 'v2', timed: true },
      ],
      ['0', '0!', '1', '2*', '1'],
    ],
    // Stamped in the same instant as its cancellation (stamps in whole seconds), a late message with an id
    // the page never saw may still be the cancelled signal's: it is not taken for the bot's next one.
    [
      'a late repeat stamped in the same second as the cancellation, with an id not seen before',
      [
        { timed: true, openedAtMs: T0, sentAtMs: T0 },
        { cancel: { timing: 'sent', sentAtMs: T0 + 18_000, openedAtMs: T0 + 18_000 } },
        { signalId: 'v1', sentAtMs: T0 + 18_000, openedAtMs: T0 + 18_000 },
      ],
      ['0', '0!', '0*'],
    ],
    // An end heard without its send time was sent by the time it was heard: a signal of the step sent
    // well after that is the bot's next one, also once another came between; so is the WIN of one.
    [
      'the Entry sent a third time on its first pair, after a cancellation without its send time',
      [
        { signalId: 'v1', timed: true, sentAtMs: T0 },
        { cancel: { timing: 'opened' }, heardAt: T0 + 2_000 },
        { signalId: 'v2', symbol: 'GBPUSD', timed: true, openedAtMs: T0 + 8_000, sentAtMs: T0 + 8_000 },
        { cancel: { signalId: 'v2', symbol: 'GBPUSD', openedAtMs: T0 + 8_000, sentAtMs: T0 + 12_000 } },
        { openedAtMs: T0 + 22_000, sentAtMs: T0 + 22_000 },
      ],
      ['0', '0!', '1', '1!', '2'],
    ],
    // A result comes when its signal's time is up: a repeat sent before that is the signal's, however
    // early by the page's reading of the feed's clock the result was heard.
    [
      "a late repeat of a lost Entry, sent while it ran, its LOSS heard early by the clock's reading",
      [
        { signalId: 'v1', timed: true, endsAtMs: T0 + 60_000, sentAtMs: T0 },
        { loss: {}, heardAt: T0 + 20_000 },
        { sentAtMs: T0 + 53_000, openedAtMs: T0 + 53_000, endsAtMs: T0 + 113_000 },
      ],
      ['0', '0!', '0*'],
    ],
    [
      'the WIN of the Entry sent again after a cancellation without its send time',
      [
        { signalId: 'v1', timed: true, sentAtMs: T0 },
        { cancel: { timing: 'opened' }, heardAt: T0 + 60_000 },
        { win: { symbol: 'GBPUSD', openedAtMs: T0 + 66_600, sentAtMs: T0 + 97_700 } },
      ],
      ['0', '0!', '-!'],
    ],
    // A signal an event heard ahead of it ended is that signal: by its id or opening even while the
    // one sent in its place runs, and only if it could have run when the event says it opened.
    [
      "a cancelled Entry's late signal while its replacement runs, then the replacement named",
      [
        { cancel: { signalId: 'v1', sentAtMs: T0 + 20_000 } },
        { openedAtMs: T0 + 24_000, sentAtMs: T0 + 24_000 },
        { signalId: 'v1', timed: true, sentAtMs: T0 },
        { signalId: 'v2', timed: true, openedAtMs: T0 + 24_000, sentAtMs: T0 + 49_000 },
      ],
      ['-', '0', '1*', '0'],
    ],
    [
      'an Entry sent just before an old cancellation of its pair, with no duration, was replayed',
      [
        {
          cancel: {
            signalId: 'gone',
            openedAtMs: T0 - 240_000,
            endsAtMs: T0 + 360_000,
            sentAtMs: T0 + 73_000,
          },
        },
        { openedAtMs: T0 + 72_000, endsAtMs: T0 + 102_000, sentAtMs: T0 + 72_000 },
      ],
      ['-', '0'],
    ],
    [
      'a cancelled Entry sent afresh, naming its opening and a send time after the cancellation',
      [
        { sentAtMs: T0 },
        { cancel: { timing: 'sent', signalId: 'v1', sentAtMs: T0 + 20_000, openedAtMs: T0 + 20_000 } },
        { timed: true, sentAtMs: T0 + 25_000 },
      ],
      ['0', '0!', '0*'],
    ],
    // Sent in a cancelled signal's place, a signal opened after that cancellation was sent: a late
    // message naming the cancelled one's opening is that one's.
    [
      "a cancelled Entry's late message naming its opening, while the one sent in its place runs",
      [
        { signalId: 'v1', sentAtMs: T0, endsAtMs: T0 + 20_000 },
        { cancel: { timing: 'sent', sentAtMs: T0 + 16_000, openedAtMs: T0 + 16_000 } },
        { signalId: 'v2', openedAtMs: T0 + 18_000, endsAtMs: T0 + 38_000, sentAtMs: T0 + 18_000 },
        { timed: true, endsAtMs: T0 + 20_000, sentAtMs: T0 },
        { timed: true, openedAtMs: T0 + 18_000, endsAtMs: T0 + 38_000, sentAtMs: T0 + 25_000 },
      ],
      ['0', '0!', '1', '0*', '1'],
    ],
    // Two openings the feed named apart are two signals, also where a message between lent the first
    // the second's id.
    [
      "the next Entry, first heard by id and send time just after the last one's time, then naming its opening",
      [
        { timed: true, endsAtMs: T0 + 60_000, sentAtMs: T0 },
        { signalId: 'v2', openedAtMs: T0 + 62_700, endsAtMs: T0 + 122_700, sentAtMs: T0 + 62_700 },
        { signalId: 'v2', timed: true, openedAtMs: T0 + 62_700, endsAtMs: T0 + 122_700, sentAtMs: T0 + 63_800 },
      ],
      ['0', '0', '1'],
    ],
    // A signal that opened before the bot's chain began is of an earlier chain: it is no step of this one.
    [
      "an earlier chain's S3 sent again while the Entry runs, then the Entry cancelled and sent again",
      [
        { timed: true, openedAtMs: T0 + 50_000, sentAtMs: T0 + 50_000 },
        { attempt: 4, timed: true, sentAtMs: T0 + 68_500 },
        { cancel: { openedAtMs: T0 + 50_000, sentAtMs: T0 + 69_000 } },
        { signalId: 'v2', openedAtMs: T0 + 73_600, sentAtMs: T0 + 73_600 },
      ],
      ['0', '1*', '0!', '2'],
    ],
    [
      "a step's late first message after the signal sent in its place runs, on the other side",
      [
        { timed: true, sentAtMs: T0 },
        { attempt: 2, timed: true, openedAtMs: T0 + 10_000, sentAtMs: T0 + 10_000 },
        { attempt: 2, direction: 'SELL', timed: true, openedAtMs: T0 + 4_000, sentAtMs: T0 + 14_000 },
      ],
      ['0', '1', '2*'],
    ],
    // A result is taken once, at once, and stays taken, whichever order things come in.
    [
      'a result delivered twice, and again once the next step runs',
      [{}, { loss: {} }, { loss: {} }, s1, { loss: {} }, { win: {} }],
      ['0', '0!', '0', '1', '0', '0'],
    ],
    [
      "the last chain's WIN replayed once the next Entry runs",
      [{}, { win: {} }, { openedAtMs: T0 + 301_000 }, { win: {} }, { openedAtMs: T0 + 302_000 }],
      ['0', '0!', '1', '0', '1'],
    ],
    [
      'a result of another pair, another step, another id or nothing known',
      [
        { signalId: 'v1' },
        { loss: { symbol: 'GBPUSD' } },
        { loss: { attempt: 2 } },
        { loss: { signalId: 'v9' } },
        { loss: { bot: 'TANIS' } },
        { loss: { openedAtMs: T0 + 400_000 } },
      ],
      ['0', '-', '-', '-', '-', '-'],
    ],
    // Naming no time, an event is about the run its place in the stream names: its step's signal.
    [
      'a result with no time, of its step or of another',
      [
        { signalId: 'v1' },
        { loss: { timing: 'none', attempt: 2 } },
        { loss: { timing: 'none' } },
        { loss: { timing: 'none' } },
      ],
      ['0', '-', '0!', '0'],
    ],
    [
      'a cancellation of another pair, then one of the signal',
      [{}, { cancel: { symbol: 'GBPUSD' } }, { openedAtMs: T0 + 1_000 }, { cancel: {} }, { cancel: {} }],
      ['0', '-', '0', '0!', '0'],
    ],
    [
      'a result that only says when it was sent',
      [{}, { loss: { timing: 'sent', openedAtMs: T0 + 300_400 } }],
      ['0', '0!'],
    ],
    // A chain end is about the open chain only once it has a result or its step ran out.
    [
      'a chain end repeated, or replayed while the next Entry runs',
      [
        {},
        { win: {} },
        { chainEnd: T0 + 300_500 },
        { openedAtMs: T0 + 301_000 },
        { chainEnd: T0 + 302_000 },
        { chainEnd: T0 + 700_000 },
      ],
      ['0', '0!', 'no end', '1', 'no end', 'end'],
    ],
    ...(
      [
        ['by its first send time', { sentAtMs: T0 }],
        ['by the opening it names, not saying when it was sent', { timed: true }],
      ] as const
    ).map(([what, entry]): [string, Item[], string[]] => [
      `a chain end replayed that was sent before the chain began, ${what}`,
      [entry, { loss: {} }, { chainEnd: T0 + 300_500, sent: T0 - 60_000 }],
      ['0', '0!', 'no end'],
    ]),
  ])('%s', (_what, stream, want) => {
    expect(walk(stream)).toEqual(want);
  });

  test('a chain end where no chain of the bot is known is taken as it says', () => {
    expect(new SignalRuns().chainEnd('VOREL', T0)).toBe(true);
  });

  test('a keeper made anew (the desk mounted again) never names a signal as an earlier one did', () => {
    expect(new SignalRuns().take(msg())?.identity).not.toBe(new SignalRuns().take(msg())?.identity);
  });

  test('a repeat takes the first opening the feed names itself', () => {
    const runs = new SignalRuns();
    runs.take(msg({ openedAtMs: T0 + 3_000 }));
    const run = runs.take(msg({ openedAtMs: T0, timed: true }))!;
    expect([run.openedAtMs, run.endsAtMs, run.timed]).toEqual([T0, T0 + 300_000, true]);
    expect(runs.take(msg({ openedAtMs: T0 + 1_000, timed: true }))?.openedAtMs).toBe(T0);
  });
});

describe('the edges of one signal', () => {
  // [what, the run so far, the message, the same signal]
  test.each<[string, Partial<SignalFacts>, Partial<SignalFacts>, boolean]>([
    ['two openings named 1.4 s apart', { timed: true }, { openedAtMs: T0 + 1_400, timed: true }, true],
    ['two openings named 1.5 s apart', { timed: true }, { openedAtMs: T0 + 1_500, timed: true }, false],
    ['two openings named 1.5 s apart, the other way', { timed: true }, { openedAtMs: T0 - 1_500, timed: true }, false],
    // First seen at T0, it opened no later than that and at most its length before.
    ['an opening named just before it was first seen + 1.5 s', {}, { openedAtMs: T0 + 1_499, timed: true }, true],
    ['an opening named 1.5 s after it was first seen', {}, { openedAtMs: T0 + 1_500, timed: true }, false],
    ['an opening named its length before it was first seen', {}, { openedAtMs: T0 - 300_000, timed: true }, false],
    ['an opening named just inside its length', {}, { openedAtMs: T0 - 299_000, timed: true }, true],
    // Named at T0, a repeat without an opening of its own is seen from 1.5 s before to a minute past its end.
    ['seen 1.4 s before its named opening', { timed: true }, { openedAtMs: T0 - 1_400 }, true],
    ['seen 1.5 s before its named opening', { timed: true }, { openedAtMs: T0 - 1_500 }, false],
    ['seen exactly a minute past its end', { timed: true }, { openedAtMs: T0 + 360_000 }, false],
    ['seen just inside that minute', { timed: true }, { openedAtMs: T0 + 359_999 }, true],
    // A signal of no length still spans a second.
    ['a repeat 0.9 s before a signal of no length', { endsAtMs: T0 }, { openedAtMs: T0 - 900 }, true],
    ['a repeat 1 s before it', { endsAtMs: T0 }, { openedAtMs: T0 - 1_000 }, false],
    // A message with no time at all is its step's signal by its pair and direction alone.
    ['a message with no time, hours later', { timed: true }, { openedAtMs: T0 + 3 * 3_600_000, timeless: true }, true],
    ['a message with no time, another direction', {}, { direction: 'SELL', timeless: true }, false],
    ['a message with no time, another pair', {}, { symbol: 'GBPUSD', timeless: true }, false],
    ['an id where the run has none: the times decide', {}, { signalId: 'v1', openedAtMs: T0 + 400_000 }, false],
  ])('%s: %s', (_what, a, b, same) => {
    expect(sameSignal(msg(a), msg(b))).toBe(same);
  });
});
