import { describe, expect, test } from 'vitest';
import type { FeedSignal, SignalSource } from './feed-messages';
import { FeedRouter, type MoneySink } from './feed-router';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

/** A TANIS message on EURUSD, 30 s long, opened at T0 and sent then. */
const feed = (over: Partial<FeedSignal> = {}): FeedSignal => {
  const openedAtMs = over.openedAtMs ?? T0;
  return {
    bot: 'TANIS',
    phase: 'Signal',
    symbol: 'EURUSD_OTC',
    direction: 'BUY',
    expirySec: 30,
    payout: 92,
    result: null,
    attempt: 1,
    openedAtMs,
    sentAtMs: openedAtMs,
    closedAtMs: null,
    openingPrice: null,
    closingPrice: null,
    signalId: null,
    endsAtMs: openedAtMs + 30_000,
    timing: 'opened',
    ...over,
  };
};
const loss = (over: Partial<FeedSignal> = {}) => feed({ phase: 'Result', result: 'LOSS', ...over });
const cancel = (over: Partial<FeedSignal> = {}) => feed({ phase: 'Cancelled', ...over });

/** Routes a stream and tells what reached Autotrade: "place", "note <phase> <result>", "ended". */
function route(stream: (FeedSignal | [FeedSignal, SignalSource] | { chainEnd: boolean })[]) {
  const seen: string[] = [];
  const identities: (string | undefined)[] = [];
  const notes: FeedSignal[] = [];
  const sink: MoneySink = {
    placeSignal: (s) => void (seen.push(`place S${s.attempt - 1}`), identities.push(s.identity)),
    noteBotSignal: (s) =>
      void (seen.push(['note', s.phase, s.result, `S${s.attempt - 1}`].filter(Boolean).join(' ')), notes.push(s)),
    botChainEnded: (bot, won) => void seen.push(`ended ${bot} ${won ? 'won' : 'lost'}`),
  };
  const router = new FeedRouter(sink, () => T0 + 60_000);
  const routed = stream.map((m) => {
    if ('chainEnd' in m) {
      router.chainEnded('TANIS', m.chainEnd, T0 + 40_000);
      return null;
    }
    const [message, source] = Array.isArray(m) ? m : [m, 'ws' as const];
    return router.route(message, source);
  });
  return { seen, identities, notes, routed };
}

describe('the money side of the feed', () => {
  test.each<[string, (FeedSignal | [FeedSignal, SignalSource] | { chainEnd: boolean })[], string[]]>([
    // Autotrade takes each run up once; the router hands on each repeat that runs, under its run.
    ['an Entry and its repeat', [feed(), feed({ sentAtMs: T0 + 1_000 })], ['place S0', 'place S0']],
    ['the tape only shows a signal', [[feed(), 'tape']], []],
    [
      'a repeat after its loss is stale',
      [feed(), loss(), feed({ sentAtMs: T0 + 2_000 })],
      ['place S0', 'note Result LOSS S0'],
    ],
    [
      'the next step says the step before lost',
      [feed(), feed({ attempt: 2, openedAtMs: T0 + 31_000 })],
      ['place S0', 'note Result LOSS S0', 'place S1'],
    ],
    [
      'the next step after a loss heard notes nothing more',
      [feed(), loss(), feed({ attempt: 2, openedAtMs: T0 + 31_000 })],
      ['place S0', 'note Result LOSS S0', 'place S1'],
    ],
    ['a result is noted once', [feed(), loss(), loss({ sentAtMs: T0 + 31_000 })], ['place S0', 'note Result LOSS S0']],
    ['a result from the tape too', [feed(), [loss(), 'tape']], ['place S0', 'note Result LOSS S0']],
    ['a result without its outcome moves nothing', [feed(), feed({ phase: 'Result', result: null })], ['place S0']],
    ['a result about nothing known', [loss()], []],
    ['a cancellation is noted once', [feed(), cancel(), cancel()], ['place S0', 'note Cancelled S0']],
    [
      'a chain end about the open chain',
      [feed(), loss(), { chainEnd: true }],
      ['place S0', 'note Result LOSS S0', 'ended TANIS won'],
    ],
    [
      'a chain end repeated is about none',
      [feed(), loss(), { chainEnd: false }, { chainEnd: false }],
      ['place S0', 'note Result LOSS S0', 'ended TANIS lost'],
    ],
    ['a message with no time that names no signal is nothing', [feed({ timing: 'none', sentAtMs: null })], []],
  ])('%s', (_what, stream, want) => {
    expect(route(stream).seen).toEqual(want);
  });

  test('what is placed and noted carries its run: its identity, times and the lost step’s own fields', () => {
    const entry = feed({ signalId: 't1', symbol: 'EURUSD_OTC' });
    const s1 = feed({ attempt: 2, openedAtMs: T0 + 31_000, signalId: 't2', symbol: 'GBPJPY_OTC' });
    const { identities, notes, routed } = route([entry, feed({ openedAtMs: T0 + 1_000, timing: 'sent' }), s1]);
    expect(identities).toHaveLength(3);
    expect(identities[1]).toBe(identities[0]);
    expect(identities[2]).not.toBe(identities[0]);
    // A repeat that says only when it was sent takes the run's own opening, named as the Entry named it.
    expect(routed[1]).toMatchObject({
      stale: false,
      message: { identity: identities[0], openedAtMs: T0, endsAtMs: T0 + 30_000, timing: 'opened' },
    });
    expect(notes).toEqual([
      {
        ...s1,
        phase: 'Result',
        result: 'LOSS',
        symbol: 'EURUSD_OTC',
        attempt: 1,
        openedAtMs: T0,
        endsAtMs: T0 + 30_000,
        signalId: 't1',
        identity: identities[0],
      },
    ]);
    // The tape's signal is only shown: it names no run.
    expect(route([[entry, 'tape']]).routed[0]).toEqual({ message: entry, stale: false });
  });

  test('a message with no time that names no signal is a stale repeat: the desk neither shows nor chimes it', () => {
    const timeless = feed({ timing: 'none', sentAtMs: null });
    expect(route([timeless]).routed[0]).toEqual({ message: timeless, stale: true });
  });

  test('a result and a cancellation are named by the run they are about; a stale repeat says it is', () => {
    const { identities, routed } = route([
      feed(),
      loss({ sentAtMs: T0 + 30_500 }),
      feed({ sentAtMs: T0 + 3_000 }),
      loss({ symbol: 'GBPJPY_OTC' }),
    ]);
    expect(routed[1]?.message.identity).toBe(identities[0]);
    expect(routed[2]).toMatchObject({ stale: true, message: { identity: identities[0] } });
    expect(routed[3]?.message.identity).toBeUndefined();
    const cancelled = route([feed(), cancel()]);
    expect(cancelled.routed[1]?.message.identity).toBe(cancelled.identities[0]);
    expect(cancelled.notes[0].identity).toBe(cancelled.identities[0]);
  });
});
