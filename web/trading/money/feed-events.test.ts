// Feed events through the page's own wiring: the feed client on a fake
// socket, the live layer with a fake tape, the Autotrade engine with its real
// gate, order book and place routine, and a fake core that takes every order.
// Each stream is what a trader saw, and the orders are what reached the core.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PlaceResult } from './place-order';
import { moneyDesk, play, type Answers, type Step } from './money-desk.test-kit';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

/** How far the feed's clock is ahead of the trader's (negative: behind), for the stream at hand. */
let feedAheadMs = 0;
/** The feed's time now. */
const feedTime = () => Date.now() + feedAheadMs;

/** VOREL and TANIS armed; QOR is not. */
const desk = (answers: Answers = {}) => moneyDesk({ answers, feedTime, armed: ['VOREL', 'TANIS'] });

/** Signals carry only their send time; results name their signal's opening. */
const signal = (bot: string, fields: Record<string, unknown> = {}) => ({
  phase: 'signal',
  bot,
  selectedCurrency: 'EURUSD_otc',
  action: 'BUY',
  duration: bot === 'TANIS' ? 15 : 300,
  attempt: 1,
  sentAtMs: feedTime(),
  ...fields,
});
const result = (bot: string, outcome: 'WIN' | 'LOSS', openedAtS: number, fields: Record<string, unknown> = {}) => ({
  phase: 'trading result',
  bot,
  selectedCurrency: 'EURUSD_otc',
  action: 'BUY',
  duration: bot === 'TANIS' ? 15 : 300,
  attempt: 1,
  result: outcome,
  openingTime: T0 + feedAheadMs + openedAtS * 1000,
  closingTime: feedTime(),
  ...fields,
});

const T = 'TANIS';
const entryLostAt15: Step[] = [
  [0, (d) => d.push(signal(T))],
  [1, (d) => d.push(signal(T))],
  [15, (d) => d.push(result(T, 'LOSS', 0))],
  [15.2, (d) => d.settle(1, 'loss', T)],
];

const refused = (error: string): Partial<PlaceResult> => ({ success: false, dealId: null, error, mayBeOpen: false });

const streams: [string, Step[], string[], Answers?][] = [
  [
    'a Result delivered twice, then the step it led to repeats',
    [
      ...entryLostAt15,
      [16, (d) => d.push(signal(T, { attempt: 2 }))],
      [17, (d) => d.push(result(T, 'LOSS', 0))],
      [17.5, (d) => d.push(signal(T, { attempt: 2 }))],
    ],
    ['1 BUY', '2 BUY'],
  ],
  [
    'a cancellation of another pair while the Entry repeats',
    [
      [0, (d) => d.push(signal('VOREL'))],
      [1, (d) => d.push(signal('VOREL'))],
      [2, (d) => d.push({ ...signal('VOREL', { selectedCurrency: 'GBPUSD' }), phase: 'cancelled' })],
      [3, (d) => d.push(signal('VOREL'))],
    ],
    ['1 BUY'],
  ],
  [
    'the Entry repeated just after its Result, then the next step twice',
    [
      ...entryLostAt15,
      [15.5, (d) => d.push(signal(T))],
      [16, (d) => d.push(signal(T, { attempt: 2, action: 'SELL' }))],
      [17, (d) => d.push(signal(T, { attempt: 2, action: 'SELL' }))],
    ],
    ['1 BUY', '2 SELL'],
  ],
  [
    'the Entry repeated after the next step began',
    [
      ...entryLostAt15,
      [16, (d) => d.push(signal(T, { attempt: 2 }))],
      [16.5, (d) => d.push(signal(T))],
      [17, (d) => d.push(signal(T, { attempt: 2 }))],
    ],
    ['1 BUY', '2 BUY'],
  ],
  ...(['socket', 'tape'] as const).map((from): [string, Step[], string[]] => [
    `the last chain's WIN again from the ${from}, once the next Entry was placed`,
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.settle(1, 'win', T)],
      [15.2, (d) => d.push({ phase: 'chain complete', bot: T, chainWon: true })],
      [16, (d) => d.push(signal(T))],
      [17, (d) => (from === 'socket' ? d.push(result(T, 'WIN', 0)) : d.tapeShows(result(T, 'WIN', 0)))],
      [17.5, (d) => d.push(signal(T))],
      [31, (d) => d.push(result(T, 'LOSS', 16))],
      [31.2, (d) => d.settle(2, 'loss', T)],
      [32, (d) => d.push(signal(T, { attempt: 2 }))],
    ],
    ['1 BUY', '1 BUY', '2 BUY'],
  ]),
  [
    'a chain end replayed while the next Entry runs',
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'LOSS', 0))],
      [15.1, (d) => d.settle(1, 'loss', T)],
      [16, (d) => d.push(signal(T, { attempt: 2 }))],
      [31, (d) => d.push(result(T, 'WIN', 16, { attempt: 2 }))],
      [31.1, (d) => d.settle(2, 'win', T)],
      [31.2, (d) => d.push({ phase: 'chain complete', bot: T, chainWon: true })],
      [32, (d) => d.push(signal(T))],
      [33, (d) => d.push({ phase: 'chain complete', bot: T, chainWon: true })],
      [47, (d) => d.push(result(T, 'LOSS', 32))],
      [47.1, (d) => d.settle(3, 'loss', T)],
      [48, (d) => d.push(signal(T, { attempt: 2 }))],
    ],
    ['1 BUY', '2 BUY', '1 BUY', '2 BUY'],
  ],
  // Found by the model test of the money path.
  [
    "the bot's next step before the LOSS of the step the account placed last",
    [
      ...entryLostAt15,
      [16, (d) => d.push({ ...signal(T, { attempt: 2 }), phase: 'cancelled' })],
      [20, (d) => d.push(signal(T))],
      // The bot's S1 says its Entry (the account's S1) lost before that LOSS comes: the
      // account's S2 waits for the bot's S2, and is staked as S2.
      [35, (d) => d.push(signal(T, { attempt: 2 }))],
      [35.1, (d) => d.push(result(T, 'LOSS', 20))],
      [50, (d) => d.push(signal(T, { attempt: 3 }))],
    ],
    ['1 BUY', '2 BUY', '4 BUY'],
  ],
  [
    'an Entry refused for good, its LOSS before the retry',
    [
      [0, (d) => d.push(signal(T))],
      [0.3, (d) => d.push(result(T, 'LOSS', 0))],
    ],
    ['1 BUY'],
    { 1: refused('PO refused the order (asset closed)') },
  ],
  [
    "a worker error on S1, the account's Entry won before its one retry",
    [
      ...entryLostAt15.slice(0, 3),
      [16, (d) => d.push(signal(T, { attempt: 2 }))],
      [16.1, (d) => d.settle(1, 'win', T)],
    ],
    ['1 BUY', '2 BUY'],
    { 2: refused('worker not running') },
  ],
  [
    'a LOSS of another pair, then the Entry wins',
    [
      [0, (d) => d.push(signal(T))],
      [5, (d) => d.push(result(T, 'LOSS', 0, { selectedCurrency: 'GBPUSD' }))],
      [6, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.settle(1, 'win', T)],
    ],
    ['1 BUY'],
  ],
];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  feedAheadMs = 0;
});
afterEach(() => vi.useRealTimers());

describe('feed events move only the signal they are about', () => {
  test.each(streams)('%s', async (_what, steps, want, answers) => {
    const d = desk(answers);
    await play(d, steps, T0);
    expect(d.placed.map((p) => `${p.stake} ${p.side}`)).toEqual(want);
  });
});

/** Signals that open on the candle: they name their opening and no send time. */
const opened = (bot: string, atS: number, fields: Record<string, unknown> = {}) => {
  const { sentAtMs: _sent, ...rest } = signal(bot, fields);
  return { ...rest, openedAtMs: T0 + feedAheadMs + atS * 1000 };
};
const chainComplete = (bot: string, won: boolean, fields: Record<string, unknown> = {}) => ({
  phase: 'chain complete',
  bot,
  chainWon: won,
  ...fields,
});
/** An Entry that wins, the next Entry that loses, then its S1: each step on time. */
const winThenLoseThenS1: Step[] = [
  [0, (d) => d.push(signal(T))],
  [15, (d) => d.push(result(T, 'WIN', 0))],
  [15.1, (d) => d.settle(1, 'win', T)],
  [15.2, (d) => d.push(chainComplete(T, true, { sentAtMs: feedTime() }))],
  [16, (d) => d.push(signal(T))],
  [31, (d) => d.push(result(T, 'LOSS', 16))],
  [31.1, (d) => d.settle(2, 'loss', T)],
  [32, (d) => d.push(signal(T, { attempt: 2 }))],
];

// The trader's clock against the feed's: the feed's clock this far ahead (negative: behind).
const timeStreams: [string, number, Step[], string[]][] = [
  ...[-2_000, -10_000, -90_000, 90_000, -300_000, 300_000].map((ahead): [string, number, Step[], string[]] => [
    `the feed's clock ${Math.abs(ahead) / 1000} s ${ahead < 0 ? 'behind' : 'ahead of'} the trader's`,
    ahead,
    winThenLoseThenS1,
    ['1 BUY 15s', '1 BUY 15s', '2 BUY 15s'],
  ]),
  [
    'a WIN heard without the signal of its step',
    0,
    [
      ...entryLostAt15,
      // S1's signal is lost in a reconnect; its WIN comes, and no chain complete.
      [31, (d) => d.push(result(T, 'WIN', 16, { attempt: 2 }))],
      [32, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s', '1 BUY 15s'],
  ],
  [
    'a WIN heard before the signal of its step',
    0,
    [
      ...entryLostAt15,
      [31, (d) => d.push(result(T, 'WIN', 16, { attempt: 2 }))],
      [31.5, (d) => d.push(signal(T, { attempt: 2, sentAtMs: T0 + 16_000 }))],
      [32, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s', '1 BUY 15s'],
  ],
  [
    "a chain complete without a send time, before the Entry's delayed LOSS",
    0,
    [
      [0, (d) => d.push(signal(T))],
      [14.9, (d) => d.push(chainComplete(T, false))],
      [15.5, (d) => d.push(result(T, 'LOSS', 0))],
      [15.6, (d) => d.settle(1, 'loss', T)],
      [16, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s', '1 BUY 15s'],
  ],
  [
    "the last chain's complete, without a send time, replayed while the next chain's S1 runs",
    0,
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.settle(1, 'win', T)],
      [15.2, (d) => d.push(chainComplete(T, true))],
      [16, (d) => d.push(signal(T))],
      [31, (d) => d.push(result(T, 'LOSS', 16))],
      [31.1, (d) => d.settle(2, 'loss', T)],
      [32, (d) => d.push(signal(T, { attempt: 2 }))],
      [35, (d) => d.push(chainComplete(T, true))],
      [47, (d) => d.push(result(T, 'LOSS', 32, { attempt: 2 }))],
      [47.1, (d) => d.settle(3, 'loss', T)],
      [48, (d) => d.push(signal(T, { attempt: 3 }))],
    ],
    ['1 BUY 15s', '1 BUY 15s', '2 BUY 15s', '4 BUY 15s'],
  ],
  [
    "the same replayed 8 s into the next Entry, the feed's clock 10 s behind",
    -10_000,
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.settle(1, 'win', T)],
      [15.2, (d) => d.push(chainComplete(T, true))],
      [16, (d) => d.push(signal(T))],
      [24, (d) => d.push(chainComplete(T, true))],
      [31, (d) => d.push(result(T, 'LOSS', 16))],
      [31.1, (d) => d.settle(2, 'loss', T)],
      [32, (d) => d.push(signal(T, { attempt: 2 }))],
    ],
    ['1 BUY 15s', '1 BUY 15s', '2 BUY 15s'],
  ],
  [
    'the next Entry names its opening, on the candle the last chain completed in',
    0,
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.settle(1, 'win', T)],
      [15.3, (d) => d.push(chainComplete(T, true, { sentAtMs: feedTime() }))],
      [15.5, (d) => d.push(opened(T, 15.2))],
    ],
    ['1 BUY 15s', '1 BUY 15s'],
  ],
  [
    "switched off and on 2 s into an Entry already placed, the feed's clock 10 s ahead",
    10_000,
    [
      [0, (d) => d.push(signal(T))],
      [2, (d) => d.arm(T, false)],
      [2.1, (d) => d.arm(T, true)],
      [3, (d) => d.push(signal(T, { sentAtMs: T0 + 10_000 }))],
      [5, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s'],
  ],
  [
    "the Entry's WIN, the chain complete and the next Entry in one burst",
    0,
    [
      [0, (d) => d.push(signal(T))],
      [15, (d) => d.settle(1, 'win', T)],
      [15.1, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.push(chainComplete(T, true, { sentAtMs: feedTime() }))],
      [15.1, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s', '1 BUY 15s'],
  ],
  [
    'the next Entry sent in the same instant as the WIN of an Entry the page never saw',
    0,
    [
      [15.1, (d) => d.push(result(T, 'WIN', 0))],
      [15.1, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s'],
  ],
  [
    'switched off and on just as the Entry it placed opened',
    0,
    [
      [0, (d) => d.push(signal(T))],
      [0.05, (d) => d.arm(T, false)],
      [0.1, (d) => d.arm(T, true)],
      [0.2, (d) => d.push(signal(T, { sentAtMs: T0 }))],
      [1, (d) => d.push(signal(T))],
    ],
    ['1 BUY 15s'],
  ],
  [
    "an Entry sent just after arming, the feed's clock 10 s behind",
    -10_000,
    [
      [0, (d) => d.arm(T, false)],
      [0.1, (d) => d.push(signal('VOREL'))],
      [3, (d) => d.arm(T, true)],
      [4, (d) => d.push(signal(T))],
    ],
    ['1 BUY 300s', '1 BUY 15s'],
  ],
  [
    "an id-less Entry naming its opening, then a repeat with no time at all, the feed's clock 10 s ahead",
    10_000,
    [
      [0, (d) => d.push(opened(T, 0))],
      [3, (d) => d.push({ phase: 'signal', bot: T, selectedCurrency: 'EURUSD_otc', action: 'BUY', duration: 15 })],
      [6, (d) => d.push({ phase: 'signal', bot: T, selectedCurrency: 'EURUSD_otc', action: 'BUY', duration: 15 })],
    ],
    ['1 BUY 15s'],
  ],
];

describe("orders follow the feed, whatever the trader's clock says", () => {
  test.each(timeStreams)('%s', async (_what, ahead, steps, want) => {
    feedAheadMs = ahead;
    const d = desk();
    await play(d, steps, T0);
    expect(d.placed.map((p) => `${p.stake} ${p.side} ${p.duration}s`)).toEqual(want);
  });
});
