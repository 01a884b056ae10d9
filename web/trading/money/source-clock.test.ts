import { describe, expect, test } from 'vitest';
import { readArrival } from './feed-messages';
import { CLOCK_SAMPLES_KEPT, CLOCK_SAMPLE_SPAN_MS, SourceClock } from './source-clock';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

describe('a server clock learned from what arrives', () => {
  // [what, samples as [stamped by the server, arrived by the page], the page's lead it reads]
  test.each<[string, [number, number][], number]>([
    ['nothing yet: the page clock', [], 0],
    [
      'the least gap: the quickest delivery',
      [
        [T0, T0 + 90_400],
        [T0 + 5_000, T0 + 95_050],
        [T0 + 9_000, T0 + 99_900],
      ],
      90_050,
    ],
    [
      'the page behind the server',
      [
        [T0, T0 - 299_800],
        [T0 + 1_000, T0 - 298_900],
      ],
      -299_900,
    ],
    [
      'a late or replayed message does not move it',
      [
        [T0, T0 + 2_100],
        [T0 - 60_000, T0 + 2_300],
      ],
      2_100,
    ],
    [
      'a row read again on every poll is one message, not a sample each time',
      [
        [T0, T0 + 500],
        ...Array.from({ length: 40 }, (_, i): [number, number] => [T0 - 30_000, T0 + 1_000 + i * 2_500]),
      ],
      500,
    ],
    [
      'unusable stamps are no samples',
      [
        [Number.NaN, T0],
        [0, T0],
        [-5, T0],
        [T0, T0 + 3_000],
      ],
      3_000,
    ],
    [
      'only what arrived near the newest counts',
      [
        [T0, T0 + 1_000],
        [T0 + CLOCK_SAMPLE_SPAN_MS + 1, T0 + 2 * CLOCK_SAMPLE_SPAN_MS + 10_000],
      ],
      CLOCK_SAMPLE_SPAN_MS + 9_999,
    ],
  ])('%s', (_what, samples, lead) => {
    const clock = new SourceClock();
    for (const [remote, at] of samples) clock.observe(remote, at);
    expect(clock.offsetMs()).toBe(lead);
    expect(clock.toRemote(T0 + lead)).toBe(T0);
    expect(clock.toLocal(T0)).toBe(T0 + lead);
  });

  test('the oldest of the kept samples gives way', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 500);
    for (let i = 1; i <= CLOCK_SAMPLES_KEPT; i++) clock.observe(T0 + i * 1_000, T0 + i * 1_000 + 800);
    expect(clock.offsetMs()).toBe(800);
  });
});

describe('the door for the bot server messages', () => {
  const signal = (fields: Record<string, unknown>) => ({
    phase: 'signal',
    bot: 'TANIS',
    selectedCurrency: 'EURUSD_otc',
    action: 'BUY',
    duration: 15,
    ...fields,
  });

  // A signal may be sent long after it opened: only a send time says when it left.
  test.each<[string, Record<string, unknown>, number]>([
    ['a send time teaches it', { sentAtMs: T0 }, 10_000],
    ['so does a timestamp', { timestamp: T0 }, 10_000],
    ['an opening does not', { openedAtMs: T0 }, 0],
  ])('%s', (_what, fields, lead) => {
    const clock = new SourceClock();
    const { signal: s } = readArrival(signal(fields), clock, T0 + 10_000);
    expect(s?.phase).toBe('Signal');
    expect(clock.offsetMs()).toBe(lead);
  });

  test('a message with no time is read as opened at the server time now, and a chain end by its send time', () => {
    const clock = new SourceClock();
    readArrival(signal({ sentAtMs: T0 }), clock, T0 + 90_000);
    const { signal: s } = readArrival(signal({}), clock, T0 + 95_000);
    expect(s).toMatchObject({ openedAtMs: T0 + 5_000, sentAtMs: null, timing: 'none' });
    const end = readArrival(
      { phase: 'chain complete', bot: 'TANIS', chainWon: true, timestamp: T0 + 6_000 },
      clock,
      T0 + 96_000,
    );
    expect(end).toEqual({ signal: null, chainEnd: { bot: 'TANIS', won: true, sentAtMs: T0 + 6_000 } });
  });
});

describe('what a server clock takes as a sample', () => {
  test.each<[string, unknown, number, boolean]>([
    ['a stamp in text', String(T0), T0 + 1_000, false],
    ['a stamp that is not finite', Number.POSITIVE_INFINITY, T0 + 1_000, false],
    ['a stamp of 0', 0, T0 + 1_000, false],
    ['an arrival that is not finite', T0, Number.NaN, false],
    ['a stamp just after 0', 1, T0, true],
  ])('%s: learned %s', (_what, remote, arrivedAt, learned) => {
    const clock = new SourceClock();
    clock.observe(remote as number, arrivedAt);
    expect([clock.known(), clock.offsetMs()]).toEqual([learned, learned ? arrivedAt - 1 : 0]);
  });

  test('a message with no usable stamp or a broken arrival time, however late, neither teaches nor unlearns', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 1_000);
    const late = T0 + 2 * CLOCK_SAMPLE_SPAN_MS;
    clock.observe(undefined, late);
    clock.observe(null, late);
    clock.observe(Number.POSITIVE_INFINITY, late);
    clock.observe(Number.NaN, late);
    clock.observe(T0 + 5_000, Number.NaN);
    expect([clock.known(), clock.offsetMs()]).toEqual([true, 1_000]);
  });

  test('exactly the span before the newest still counts; a sample equal to the least changes nothing', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 1_000);
    clock.observe(T0 + CLOCK_SAMPLE_SPAN_MS, T0 + CLOCK_SAMPLE_SPAN_MS + 1_000);
    clock.observe(T0 + CLOCK_SAMPLE_SPAN_MS, T0 + CLOCK_SAMPLE_SPAN_MS + 1_500);
    expect(clock.offsetMs()).toBe(1_000);
  });

  test('the quickest message exactly the span before the newest still sets the offset', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 500);
    clock.observe(T0 + CLOCK_SAMPLE_SPAN_MS - 1_000, T0 + CLOCK_SAMPLE_SPAN_MS + 500);
    expect(clock.offsetMs()).toBe(500);
    clock.observe(T0 + CLOCK_SAMPLE_SPAN_MS, T0 + CLOCK_SAMPLE_SPAN_MS + 501);
    expect(clock.offsetMs()).toBe(501);
  });

  test('it keeps exactly its number of samples', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 500);
    for (let i = 1; i < CLOCK_SAMPLES_KEPT; i++) clock.observe(T0 + i * 1_000, T0 + i * 1_000 + 800);
    expect(clock.offsetMs()).toBe(500);
  });

  test('a reset forgets what was learned', () => {
    const clock = new SourceClock();
    clock.observe(T0, T0 + 500);
    clock.reset();
    expect([clock.known(), clock.offsetMs()]).toEqual([false, 0]);
    clock.observe(T0, T0 + 700);
    expect(clock.offsetMs()).toBe(700);
  });
});
