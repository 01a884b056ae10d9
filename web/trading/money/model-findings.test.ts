// Streams the randomised money-path model found the page getting wrong, each
// replayed through the page's own wiring: the feed client on a fake socket,
// the live layer, the Autotrade engine with its real gate, order book and
// place routine, and a fake core that takes every order. Each row is what the
// bot server sent and what the broker did, and the orders that were due.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ChainOrders } from './chain-orders';
import { isNoDealId, mayBeOpen, notSentForGood, refusedForGood, type PlaceResult } from './place-order';
import { SourceClock } from './source-clock';
import { StudioRunner, type ArmRequest } from './studio-runner';
import type { BotDesk } from './studio-day';
import { moneyDesk, play as playSteps, type Answers, type Step } from './money-desk.test-kit';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

/** How far the feed's clock is ahead of the trader's, for the stream at hand. */
let feedAheadMs = 0;
const feedTime = () => Date.now() + feedAheadMs;

const refused: Partial<PlaceResult> = {
  success: false,
  dealId: null,
  error: 'PO refused the order (asset closed)',
  mayBeOpen: false,
};

const V = 'VOREL';
/** A VOREL signal (300 s) on EURUSD, naming its opening `openedS` seconds after T0 and its send time. */
const signal = (openedS: number, fields: Record<string, unknown> = {}) => ({
  phase: 'signal',
  bot: V,
  selectedCurrency: 'EURUSD_otc',
  action: 'BUY',
  duration: 300,
  attempt: 1,
  openedAtMs: T0 + feedAheadMs + openedS * 1000,
  sentAtMs: feedTime(),
  ...fields,
});

/** What happened, what was due, and how far the feed's clock is ahead of the trader's. */
type Stream = [string, Step[], string[], number?, Answers?];

/** Streams the page gets right. */
const streams: Stream[] = [
  [
    // The bot cancelled its Entry (the page never heard it) and sent a new one on the same pair
    // and side: another id, an opening 100 s later. The account's Entry had won meanwhile.
    'a new Entry on the same pair and side while the page still took the last one as running',
    [
      [0, (d) => d.push(signal(0))],
      [60, (d) => d.settle(1, 'win', V)],
      [100, (d) => d.push(signal(100, { signalId: 'v-2' }))],
    ],
    ['1 BUY', '1 BUY'],
  ],
  [
    // The cancellation overtook its signal and says when the signal opened, and its id, but not
    // when it was itself sent.
    'a cancellation without its send time that overtook its signal',
    [
      [
        1,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
          }),
      ],
      [2, (d) => d.push(signal(0, { signalId: 'v-1' }))],
    ],
    [],
  ],
  [
    // The Entry was cancelled (heard, with when that was sent); the bot's next Entry, on the same
    // pair and side, says only when it was sent: after the cancellation.
    'a new Entry sent after the last one was cancelled, on the same pair and side',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
            sentAtMs: feedTime(),
          }),
      ],
      [20, (d) => d.settle(1, 'win', V)],
      [40, (d) => d.push({ ...signal(0), openedAtMs: undefined })],
    ],
    ['1 BUY', '1 BUY'],
  ],
  [
    // The Entry's first message names no time (the page has not learned the feed's clock yet,
    // which is 200 s behind the trader's); a repeat then names its opening and send time.
    "an Entry first heard without any time, repeated with its opening, the feed's clock 200 s behind",
    [
      [
        10,
        (d) =>
          d.push({
            phase: 'signal',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 60,
            signalId: 'v-1',
          }),
      ],
      [30, (d) => d.push(signal(9, { duration: 60 }))],
    ],
    ['1 BUY'],
    -200_000,
  ],
  [
    // The broker refuses the Entry's order; before its retry is due, the bot cancels the Entry
    // with a message that names neither the signal nor any time (it comes in the stream's order).
    'a cancellation with no id and no time, while a refused order waits for its retry',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [0.5, (d) => d.push({ phase: 'cancelled', bot: V, selectedCurrency: 'EURUSD_otc', action: 'BUY', attempt: 1 })],
      [5, () => {}],
    ],
    ['1 BUY'],
    0,
    { 1: refused },
  ],
  [
    // An old result comes again (its signal opened 11 minutes ago) on the pair of the Entry that
    // the feed is late to deliver: the Entry, sent before that replay, comes just after it.
    'a late Entry just after an old result of its pair is replayed',
    [
      [
        30,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'SELL',
            attempt: 1,
            result: 'WIN',
            openedAtMs: T0 + feedAheadMs - 11 * 60_000,
            sentAtMs: feedTime(),
          }),
      ],
      [31, (d) => d.push(signal(0, { signalId: 'v-1', sentAtMs: T0 + feedAheadMs }))],
    ],
    ['1 BUY'],
  ],
  [
    // Every message so far took 2 s to come (the page's reading of the feed's clock lags by that
    // much). The Entry's first message names no time; a repeat then names its opening, 0.3 s
    // before the first message came.
    'an Entry first heard without any time, repeated with its opening, each message 2 s on its way',
    [
      [
        10,
        (d) =>
          d.push({
            phase: 'signal',
            bot: 'TANIS',
            selectedCurrency: 'GBPUSD_otc',
            action: 'SELL',
            duration: 15,
            attempt: 1,
            sentAtMs: feedTime() - 2_000,
          }),
      ],
      [
        20,
        (d) =>
          d.push({
            phase: 'signal',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 60,
            signalId: 'v-1',
          }),
      ],
      [30, (d) => d.push(signal(19.7, { duration: 60, sentAtMs: feedTime() - 2_000 }))],
    ],
    ['1 SELL', '1 BUY'],
  ],
  [
    // Send times in whole seconds. The Entry (named only by its send time) is refused for good;
    // the bot cancels it, naming its id; a repeat sent just before that, in the same second and
    // carrying the same id, comes late.
    'a late repeat in the same second as its cancellation, with the id the cancellation named',
    [
      [
        0,
        (d) =>
          d.push({
            phase: 'signal',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 60,
            attempt: 1,
            timestamp: Math.floor(feedTime() / 1000),
          }),
      ],
      [
        14.5,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            timestamp: Math.floor(feedTime() / 1000),
          }),
      ],
      [
        16,
        (d) =>
          d.push({
            phase: 'signal',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 60,
            attempt: 1,
            signalId: 'v-1',
            timestamp: Math.floor((feedTime() - 2_000) / 1000),
          }),
      ],
    ],
    ['1 BUY'],
    0,
    { 1: { success: false, dealId: null, error: 'amount 1 above the 0.5 safety cap', mayBeOpen: false } },
  ],
  [
    // The Entry was cancelled (heard, but the cancellation does not say when it was sent); the
    // bot's next Entry, on the same pair and side, says only when it was sent: after the
    // cancellation had come.
    'a new Entry sent after a cancellation that came without its send time, on the same pair and side',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [20, (d) => d.settle(1, 'win', V)],
      [
        30,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
          }),
      ],
      [40, (d) => d.push({ ...signal(0), openedAtMs: undefined })],
    ],
    ['1 BUY', '1 BUY'],
  ],
  [
    // The Entry (placed) is cancelled; the bot sends its Entry again on another pair, and that one
    // wins: its WIN comes before its signal. Then the bot's next chain begins.
    "the WIN of an Entry sent again after a cancellation, heard before that Entry's signal",
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
            sentAtMs: feedTime(),
          }),
      ],
      [
        320,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'GBPUSD_otc',
            action: 'SELL',
            attempt: 1,
            result: 'WIN',
            signalId: 'v-2',
            sentAtMs: feedTime(),
          }),
      ],
      [330, (d) => d.push(signal(330, { signalId: 'v-3' }))],
    ],
    ['1 BUY', '1 BUY'],
  ],
  [
    // The Entry's cancellation (id, opening, send time) overtakes the Entry; the bot sends its Entry
    // again on the same pair and side (send time only: placed). The cancelled Entry's own signal
    // comes late; then the new one names its id and opening.
    "a cancelled Entry's late signal while its replacement runs, then the replacement named",
    [
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
            sentAtMs: feedTime(),
          }),
      ],
      [12, (d) => d.push({ ...signal(0), openedAtMs: undefined })],
      [20, (d) => d.push(signal(0, { signalId: 'v-1', sentAtMs: T0 + feedAheadMs }))],
      [30, (d) => d.push(signal(12, { signalId: 'v-2' }))],
    ],
    ['1 BUY'],
  ],
  [
    // An old cancellation is replayed (another id, its signal opened 4 minutes ago, no duration);
    // a 30 s Entry on its pair, named only by its send time (half a second before the replay's),
    // comes just after it.
    'an Entry sent just before an old cancellation of its pair was replayed',
    [
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: 'QOR',
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'gone-1',
            openedAtMs: feedTime() - 240_000,
            sentAtMs: feedTime(),
          }),
      ],
      [
        11,
        (d) =>
          d.push({
            phase: 'signal',
            bot: 'QOR',
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 30,
            attempt: 1,
            sentAtMs: feedTime() - 1_500,
          }),
      ],
    ],
    ['1 BUY'],
  ],
  [
    // The placed Entry is cancelled (the cancellation does not say when it was sent) and the
    // account's order loses. The bot sends its Entry again on another pair: that one wins, and
    // its WIN (no id; its opening well after the cancellation came) comes before its signal.
    // Then the bot's next chain begins.
    'the WIN of an Entry sent again after a cancellation that did not say when it was sent',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
          }),
      ],
      [15, (d) => d.settle(1, 'loss', V)],
      [
        30,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'GBPUSD_otc',
            action: 'SELL',
            attempt: 1,
            result: 'WIN',
            openedAtMs: T0 + feedAheadMs + 20_000,
            sentAtMs: feedTime(),
          }),
      ],
      [330, (d) => d.push(signal(330, { signalId: 'v-3' }))],
    ],
    ['1 BUY', '1 BUY'],
  ],
  [
    // The placed Entry is cancelled (the cancellation names its id and opening, not when it was
    // sent); the bot sends its Entry again on another pair, and cancels that too. Its third
    // Entry, back on the first pair and side, names only its send time: 25 s after the first
    // cancellation came.
    'a third Entry on the first pair and side, sent well after its cancellation came without its send time',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        5,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            openedAtMs: T0 + feedAheadMs,
          }),
      ],
      [8, (d) => d.push(signal(8, { signalId: 'v-2', selectedCurrency: 'GBPUSD_otc' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'GBPUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-2',
            openedAtMs: T0 + feedAheadMs + 8_000,
            sentAtMs: feedTime(),
          }),
      ],
      [30, (d) => d.push({ ...signal(30), openedAtMs: undefined })],
    ],
    ['1 BUY', '2 BUY', '4 BUY'],
  ],
  [
    // The Entry loses; S1 is placed and the bot cancels it. An old WIN of another pair (another
    // id, its signal opened 12 minutes ago) is sent again; then the bot sends S1 again.
    "an old WIN of another pair sent again after S1's cancellation",
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [300, (d) => d.settle(1, 'loss', V)],
      [302, (d) => d.push(signal(302, { signalId: 'v-2', attempt: 2 }))],
      [
        310,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 2,
            signalId: 'v-2',
            openedAtMs: T0 + feedAheadMs + 302_000,
            sentAtMs: feedTime(),
          }),
      ],
      [
        312,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'NZDUSD_otc',
            action: 'BUY',
            attempt: 2,
            result: 'WIN',
            signalId: 'other-1',
            openedAtMs: feedTime() - 720_000,
            sentAtMs: feedTime(),
          }),
      ],
      [315, (d) => d.push(signal(315, { signalId: 'v-3', attempt: 2, selectedCurrency: 'GBPUSD_otc' }))],
    ],
    ['1 BUY', '2 BUY', '2 BUY'],
  ],
  [
    // Every message of the Entry (60 s) comes 39 s after it was sent, so the page reads the feed's
    // clock 39 s behind. Its first message names only its send time (placed); a repeat names its
    // id and opening. Its LOSS, naming its opening but not when it was sent, comes at once; then
    // a repeat sent while the Entry ran, named only by its send time.
    "a late repeat of a lost Entry, sent while it ran, the feed's clock read behind",
    [
      [40, (d) => d.push({ ...signal(1, { duration: 60, sentAtMs: T0 + 1_000 }), openedAtMs: undefined })],
      [47, (d) => d.push(signal(1, { duration: 60, signalId: 'v-1', sentAtMs: T0 + 8_000 }))],
      [
        61.5,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 60,
            attempt: 1,
            result: 'LOSS',
            openedAtMs: T0 + 1_000,
          }),
      ],
      [80, (d) => d.push({ ...signal(1, { duration: 60, sentAtMs: T0 + 41_000 }), openedAtMs: undefined })],
    ],
    ['1 BUY'],
  ],
  [
    // The core answers the Entry's order that its worker is not running; before the place routine
    // tries once more, the user clears the session id.
    'a worker-error retry after the session id was cleared',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        0.1,
        (d) => {
          d.engine.setVaultAccount(null);
          d.engine.sessionIdChanged();
        },
      ],
      [2, () => {}],
    ],
    ['1 BUY'],
    0,
    { 1: { success: false, dealId: null, error: 'worker not running', mayBeOpen: false } },
  ],
  [
    // The bot's first chain wins and ends (its chain complete says when it was sent). The next
    // chain's Entry names its opening but not when it was sent; it loses, as does S1. The first
    // chain's complete is sent again, as it was; then S2 comes.
    "an earlier chain's complete replayed after S1 lost, the Entry naming only its opening",
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            result: 'WIN',
            signalId: 'v-1',
            sentAtMs: feedTime(),
          }),
      ],
      [11, (d) => d.push({ phase: 'chain complete', bot: V, chainWon: true, sentAtMs: feedTime() })],
      [30, (d) => d.push({ ...signal(30, { signalId: 'v-2', duration: 5 }), sentAtMs: undefined })],
      [35.5, (d) => d.settle(2, 'loss', V)],
      [
        35.6,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            result: 'LOSS',
            signalId: 'v-2',
            sentAtMs: feedTime(),
          }),
      ],
      [40, (d) => d.push(signal(40, { signalId: 'v-3', attempt: 2, duration: 5 }))],
      [
        45.6,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 2,
            result: 'LOSS',
            signalId: 'v-3',
            sentAtMs: feedTime(),
          }),
      ],
      [50, (d) => d.push({ phase: 'chain complete', bot: V, chainWon: true, sentAtMs: T0 + 11_000 })],
      [55, (d) => d.push(signal(55, { signalId: 'v-4', attempt: 3 }))],
    ],
    ['1 BUY', '1 BUY', '2 BUY', '4 BUY'],
  ],
  [
    // The Entry is placed; the bot cancels it (the cancellation names only its send time) and sends
    // its Entry again on the same pair and side (named by id and send time: placed). A late
    // message of the cancelled Entry names its opening; then a repeat of the new one names its own.
    "a cancelled Entry's late message naming its opening, while its replacement runs",
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            sentAtMs: feedTime(),
          }),
      ],
      [12, (d) => d.push({ ...signal(12, { signalId: 'v-2' }), openedAtMs: undefined })],
      [14, (d) => d.push(signal(0, { sentAtMs: T0 + 5_000 }))],
      [20, (d) => d.push(signal(12, { sentAtMs: T0 + 19_000 }))],
    ],
    ['1 BUY', '2 BUY'],
  ],
  [
    // A 60 s Entry (opening and send time named) is placed; its cancellation never comes. The
    // bot's next Entry, on the same pair and side, first names its id and its send time, 2.5 s
    // after the first one's time was up; its next message names its id and its opening.
    "the next Entry, first heard just after the last one's time, then naming its own opening",
    [
      [0, (d) => d.push(signal(0, { duration: 60 }))],
      [63, (d) => d.push({ ...signal(62.5, { duration: 60, signalId: 'v-2' }), openedAtMs: undefined })],
      [64, (d) => d.push({ ...signal(62.5, { duration: 60, signalId: 'v-2' }), sentAtMs: undefined })],
    ],
    ['1 BUY', '2 BUY'],
  ],
  [
    // The Entry (30 s, opening and send time named) is placed. An earlier chain's S3 is sent again
    // (its opening 50 s before the Entry's, a send time now); then the Entry is cancelled and the
    // bot sends its Entry again on the same pair and side (id and send time only).
    "an earlier chain's S3 sent again while the Entry runs, then the Entry cancelled and sent again",
    [
      [0, (d) => d.push(signal(0, { duration: 30 }))],
      [18.5, (d) => d.push(signal(-50, { duration: 30, attempt: 4 }))],
      [
        19.3,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 30,
            attempt: 1,
            signalId: 'v-1',
            openingTime: (T0 + feedAheadMs) / 1000,
            timestamp: Math.floor(feedTime() / 1000),
          }),
      ],
      [23.7, (d) => d.push({ ...signal(23.7, { duration: 30, signalId: 'v-2' }), openedAtMs: undefined })],
    ],
    ['1 BUY', '2 BUY'],
  ],
  [
    // The Entry (30 s) first names only its send time (placed); the bot cancels it (the
    // cancellation names an id and its send time). The Entry is sent again, naming its opening
    // (when it was first sent) and a send time of now.
    'a cancelled Entry sent again with its opening and a send time after the cancellation',
    [
      [0, (d) => d.push({ ...signal(0, { duration: 30 }), openedAtMs: undefined })],
      [
        20,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            duration: 30,
            attempt: 1,
            signalId: 'v-1',
            sentAtMs: feedTime(),
          }),
      ],
      [25, (d) => d.push(signal(0, { duration: 30 }))],
    ],
    ['1 BUY'],
  ],
  [
    // The Entry loses. The tape shows S1 (60 s); the bot cancels it, and the cancellation never
    // reaches the page. S1 sent again, on the other side, comes by the socket (opening named:
    // placed) and on the tape. Then the cancelled S1's first socket message comes, naming its
    // opening, 18 s before the new one's.
    'a cancelled S1 the tape showed, its first socket message after its replacement',
    [
      [0, (d) => d.push(signal(0, { signalId: 'v-1' }))],
      [300, (d) => d.settle(1, 'loss', V)],
      [
        300.5,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: V,
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            result: 'LOSS',
            signalId: 'v-1',
            sentAtMs: feedTime(),
          }),
      ],
      [
        304,
        (d) =>
          void d.tapeShows(
            signal(302, {
              duration: 60,
              attempt: 2,
              signalId: 'v-2',
              action: 'SELL',
              sentAtMs: T0 + feedAheadMs + 302_000,
            }),
          ),
      ],
      [320, (d) => d.push(signal(320, { duration: 60, attempt: 2, signalId: 'v-3' }))],
      [
        322,
        (d) =>
          void d.tapeShows(
            signal(320, { duration: 60, attempt: 2, signalId: 'v-3', sentAtMs: T0 + feedAheadMs + 320_000 }),
          ),
      ],
      [
        323,
        (d) => d.push(signal(302, { duration: 60, attempt: 2, action: 'SELL', sentAtMs: T0 + feedAheadMs + 302_000 })),
      ],
    ],
    ['1 BUY', '2 BUY'],
  ],
  [
    // The Entry is placed and the bot cancels it; the account's order loses. The bot's next Entry
    // is seen on the tape only, and loses (its LOSS names only its id). S1 is placed; the bot
    // cancels it unheard. The lost Entry's own socket message comes late, its time over; then S1
    // sent again.
    "a lost Entry's socket message after its time, while S1 runs",
    [
      [0, (d) => d.push(signal(0, { bot: 'TANIS', signalId: 'v-1', duration: 30 }))],
      [
        10,
        (d) =>
          d.push({
            phase: 'cancelled',
            bot: 'TANIS',
            selectedCurrency: 'EURUSD_otc',
            action: 'BUY',
            attempt: 1,
            signalId: 'v-1',
            sentAtMs: feedTime(),
          }),
      ],
      [
        13,
        (d) =>
          void d.tapeShows(
            signal(12, {
              bot: 'TANIS',
              signalId: 'v-2',
              action: 'SELL',
              duration: 30,
              sentAtMs: T0 + feedAheadMs + 12_000,
            }),
          ),
      ],
      [31, (d) => d.settle(1, 'loss', 'TANIS')],
      [
        42.3,
        (d) =>
          d.push({
            phase: 'trading result',
            bot: 'TANIS',
            selectedCurrency: 'EURUSD_otc',
            action: 'SELL',
            attempt: 1,
            result: 'LOSS',
            signalId: 'v-2',
          }),
      ],
      [44, (d) => d.push(signal(44, { bot: 'TANIS', attempt: 2, signalId: 'v-3', duration: 30 }))],
      [
        52,
        (d) => d.push(signal(12, { bot: 'TANIS', action: 'SELL', duration: 30, sentAtMs: T0 + feedAheadMs + 12_000 })),
      ],
      [60, (d) => d.push(signal(60, { bot: 'TANIS', attempt: 2, signalId: 'v-4', action: 'SELL', duration: 30 }))],
    ],
    ['1 BUY', '2 BUY', '2 SELL'],
  ],
];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  feedAheadMs = 0;
});

async function play(steps: Step[], aheadMs = 0, answers: Answers = {}): Promise<string[]> {
  feedAheadMs = aheadMs;
  const d = moneyDesk({ answers, feedTime });
  await playSteps(d, steps, T0);
  return d.placed.map((p) => `${p.stake} ${p.side}`);
}

describe('streams the money-path model found', () => {
  test.each(streams)('%s', async (_what, steps, want, ahead, answers) => {
    expect(await play(steps, ahead, answers)).toEqual(want);
  });
});

// ── The Studio runner ──────────────────────────────────────────────────────

/** One page load's Studio runner on the storage the page loads share; its desk shows `shown`. */
function studioPage(storage: Map<string, string>, placed: string[], hangs = false) {
  let shown: unknown = null;
  const desk = async (): Promise<BotDesk> => ({
    bot: { id: 'b1' },
    signal: shown,
    history: [],
    stats: null,
    gate: null,
    liveMeta: null,
  });
  const runner = new StudioRunner({
    now: () => Date.now(),
    hubClock: new SourceClock(),
    setInterval: () => 1,
    clearInterval: () => {},
    getBotDesk: desk,
    getGlobalBotDesk: desk,
    pingGlobalPresence: async () => {},
    placeOrder: async (o) => {
      placed.push(`${o.amount} ${o.side} attempt ${o.attempt}`);
      // The core keeps the first order and answers it only much later.
      if (hangs && placed.length === 1) await new Promise((resolve) => setTimeout(resolve, 120_000));
      return {
        success: true,
        dealId: `d-${o.orderRef}`,
        error: null,
        amount: o.amount,
        side: o.side,
        currency: o.currency,
        latencyMs: 5,
        via: 'native',
      };
    },
    withdrawPlace: async () => true,
    orders: new ChainOrders(() => Date.now(), `pg${placed.length}`),
    warmBroker: async () => true,
    mayBeOpen,
    isNoDealId,
    refusedForGood,
    notSentForGood,
    pushNotice: () => {},
    readItem: (k) => storage.get(k) ?? null,
    writeItem: (k, v) => void storage.set(k, v),
    removeItem: (k) => void storage.delete(k),
  });
  runner.setVaultAccount('demo');
  return {
    runner,
    show: async (attempt: number, id: string, anchor = T0) => {
      shown = {
        phase: 'signal',
        signalId: id,
        pair: 'EURUSD_otc',
        side: 'CALL',
        attempt,
        openedAtMs: Date.now(),
        entryBarMs: Date.now(),
        chainAnchorBarMs: anchor,
        duration: 60,
      };
      await runner.poll();
    },
  };
}

const studioBot: ArmRequest = {
  mode: 'own',
  botId: 'b1',
  name: 'Scalper',
  stake: 1,
  ladder: [1, 2, 4, 8],
  maxAttempts: 4,
  payoutMin: 90,
  expiry: '1m',
  staking: { mode: 'flat' },
};

describe('Studio streams the money-path model found', () => {
  test('an Entry after the bot was switched off and on while its last place hung', async () => {
    const placed: string[] = [];
    const page = studioPage(new Map(), placed, true);
    page.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(0);
    void page.show(1, 's1');
    await vi.advanceTimersByTimeAsync(500);
    page.runner.disarm('own', 'b1');
    page.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(7_000);
    await page.show(1, 's2', T0 + 7_500);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(placed).toEqual(['1 BUY attempt 1', '1 BUY attempt 1']);
  });

  test('a sign-out after a page load, before the Studio bot is armed again, ends its chain', async () => {
    const storage = new Map<string, string>();
    const placed: string[] = [];
    const one = studioPage(storage, placed);
    one.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(0);
    await one.show(1, 's1');
    await vi.advanceTimersByTimeAsync(61_000);
    await one.show(2, 's1');
    // The page is killed (nothing disarms), loads again, and the user signs out and in.
    await vi.advanceTimersByTimeAsync(61_000);
    const two = studioPage(storage, placed);
    two.runner.endSession();
    two.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(0);
    await two.show(3, 's1');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(placed).toEqual(['1 BUY attempt 1', '2 BUY attempt 2']);
  });

  test("the account's Entry won after a page load: the bot's S1 of that chain is not placed", async () => {
    const storage = new Map<string, string>();
    const placed: string[] = [];
    const one = studioPage(storage, placed);
    one.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(0);
    await one.show(1, 's1');
    // The page is killed while the Entry runs and loads again; the Entry's deal then settles won.
    await vi.advanceTimersByTimeAsync(20_000);
    const two = studioPage(storage, placed);
    two.runner.arm(studioBot);
    await vi.advanceTimersByTimeAsync(0);
    await two.show(1, 's1');
    await vi.advanceTimersByTimeAsync(41_000);
    two.runner.dealSettled({ orderRef: 'pg0-1', dealId: 'd-pg0-1', outcome: 'win', profit: 0.9 });
    await two.show(2, 's1');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(placed).toEqual(['1 BUY attempt 1']);
  });
});
