// The nine OTC setups of Learn and the pending-setup hand-over from Home.
import { setLearnTab } from '../shell/nav/learn-tab';

export type ChartType =
  'meanReversion' | 'breakout' | 'pullback' | 'fakeout' | 'impulse' | 'range' | 'rangeFlip' | 'spike' | 'squeeze';

export interface StrategySetup {
  id: string;
  name: string;
  kind: string;
  tagline: string;
  plain: string;
  timeframe: '1m';
  expiry: string;
  market: 'PO OTC';
  winPct: number | null;
  winNote: string;
  chartType: ChartType;
  chartCaption: string;
  whyItWorks: string;
  tools: string[];
  call: string[];
  put: string[];
  skipIf: string[];
}

const NEW_NOTE = 'New setup. Not backtested on OTC yet, so trade it on demo first.';
const MEASURED_NOTE = 'Measured on OTC prices in our back-tests. Past runs are no promise: size your trades small.';

const setup = (s: Omit<StrategySetup, 'timeframe' | 'market' | 'winNote'>): StrategySetup => ({
  ...s,
  timeframe: '1m',
  market: 'PO OTC',
  winNote: s.winPct === null ? NEW_NOTE : MEASURED_NOTE,
});

export const strategySetups: readonly StrategySetup[] = [
  setup({
    id: 'band-snap',
    name: 'Band Snap',
    kind: 'Fade',
    tagline: 'Fade the close outside the band when price snaps back in.',
    plain:
      'Price that closes outside the Bollinger Band tends to come back toward the middle. You wait for the close back inside and trade the snap.',
    expiry: '1–3 min',
    winPct: 66,
    chartType: 'meanReversion',
    chartCaption: 'A slide below the lower band, one reclaim candle, then a climb back to the middle.',
    whyItWorks:
      'OTC prices swing around a mean more often than they trend. Stretched closes outside the band rarely keep going for long.',
    tools: ['Bollinger Bands 20, 2'],
    call: [
      'Candle closes below the lower Bollinger Band',
      'Next candle closes back inside the band',
      'The reclaim candle is green with a small upper wick',
      'Enter CALL on that reclaim — expiry 1–3 minutes',
    ],
    put: [
      'Candle closes above the upper Bollinger Band',
      'Next candle closes back inside the band',
      'The reclaim candle is red with a small lower wick',
      'Enter PUT on that reclaim — expiry 1–3 minutes',
    ],
    skipIf: [
      'The bands are widening fast after news',
      'Three or more candles closed outside in a row',
      'The reclaim candle is a doji',
    ],
  }),
  setup({
    id: 'trap-fade',
    name: 'Trap Fade',
    kind: 'Trap',
    tagline: 'Trade against the wick that broke a level and failed.',
    plain:
      'A wick pokes through support or resistance and the candle closes back on the old side. The breakout traders are trapped, and price moves the other way.',
    expiry: '1–3 min',
    winPct: 64,
    chartType: 'fakeout',
    chartCaption: 'A wick through support, a close back above it, then a reclaim.',
    whyItWorks: 'Levels on OTC charts attract stops. A failed break shows there was no follow-through behind it.',
    tools: ['Horizontal levels'],
    call: [
      'Mark a support tested at least twice',
      'A wick breaks below support',
      'The candle closes back above support',
      'Enter CALL on the next candle — expiry 1–3 minutes',
    ],
    put: [
      'Mark a resistance tested at least twice',
      'A wick breaks above resistance',
      'The candle closes back below resistance',
      'Enter PUT on the next candle — expiry 1–3 minutes',
    ],
    skipIf: [
      'The candle closes beyond the level',
      'The level was only touched once',
      'A big body follows the wick the same way',
    ],
  }),
  setup({
    id: 'range-edge',
    name: 'Range Edge',
    kind: 'Range',
    tagline: 'Buy the floor and sell the ceiling of a clean range.',
    plain:
      'When price bounces between a clear top and bottom, the edges hold more often than they break. You trade the turn at the edge.',
    expiry: '1–3 min',
    winPct: 65,
    chartType: 'range',
    chartCaption: 'A clean range: the top holds, support holds, a hammer at support.',
    whyItWorks: 'Quiet OTC sessions often move sideways for long stretches, so the edges keep working.',
    tools: ['Horizontal levels'],
    call: [
      'Find a range with two touches on each side',
      'Price comes down to support',
      'A hammer or green candle prints at support',
      'Enter CALL — expiry 1–3 minutes',
    ],
    put: [
      'Find a range with two touches on each side',
      'Price comes up to resistance',
      'A shooting star or red candle prints at resistance',
      'Enter PUT — expiry 1–3 minutes',
    ],
    skipIf: [
      'The range is narrower than two candle bodies',
      'Price closed outside the range',
      'The candles at the edge keep growing',
    ],
  }),
  setup({
    id: 'spike-fade',
    name: 'Spike Fade',
    kind: 'Spike',
    tagline: 'Fade a sudden spike into a level when it gets rejected.',
    plain:
      'A fast spike into a level often runs out of buyers. When the next close rejects it, you trade the way back.',
    expiry: '1–3 min',
    winPct: 63,
    chartType: 'spike',
    chartCaption: 'A spike into resistance, then a rejection close.',
    whyItWorks: 'Spikes on OTC prices are usually short bursts, not new trends.',
    tools: ['EMA 50', 'Horizontal levels'],
    call: [
      'Price spikes down into support',
      'The spike candle is at least twice the usual size',
      'Next candle closes green, rejecting the low',
      'Enter CALL — expiry 1–3 minutes',
    ],
    put: [
      'Price spikes up into resistance',
      'The spike candle is at least twice the usual size',
      'Next candle closes red, rejecting the high',
      'Enter PUT — expiry 1–3 minutes',
    ],
    skipIf: [
      'The spike closes far beyond the level',
      'There is no level nearby',
      'A second spike follows the same way',
    ],
  }),
  setup({
    id: 'impulse-ride',
    name: 'Impulse Ride',
    kind: 'Impulse',
    tagline: 'Ride the follow-through after a strong bar breaks a swing.',
    plain:
      'A big bar through the last swing shows real pressure. You join on the follow-through candle, not on the big bar itself.',
    expiry: '1–3 min',
    winPct: 62,
    chartType: 'impulse',
    chartCaption: 'An impulse bar through the swing high, then follow-through.',
    whyItWorks: 'When a swing breaks with a full body, the next candle tends to continue before any pause.',
    tools: ['EMA 10', 'EMA 20'],
    call: [
      'EMA 10 is above EMA 20',
      'A large green bar closes above the last swing high',
      'The next candle opens and holds above that high',
      'Enter CALL — expiry 1–3 minutes',
    ],
    put: [
      'EMA 10 is below EMA 20',
      'A large red bar closes below the last swing low',
      'The next candle opens and holds below that low',
      'Enter PUT — expiry 1–3 minutes',
    ],
    skipIf: [
      'The impulse bar has a long opposite wick',
      'The EMAs are flat and tangled',
      'Price is already far from the EMAs',
    ],
  }),
  setup({
    id: 'trend-dip',
    name: 'Trend Dip',
    kind: 'Trend',
    tagline: 'Buy the dip to the fast EMA in a clean uptrend.',
    plain:
      'In a trend, price breathes back to the fast EMA and then carries on. You trade the turn back in the trend direction.',
    expiry: '1–3 min',
    winPct: 63,
    chartType: 'pullback',
    chartCaption: 'An uptrend, a pullback to the fast EMA, then the trend resumes.',
    whyItWorks: 'Trends on OTC are short but clean; the fast EMA marks where pullbacks usually end.',
    tools: ['EMA 20', 'EMA 100'],
    call: [
      'EMA 20 is above EMA 100 and rising',
      'Price dips to touch EMA 20',
      'A green candle closes back up from the EMA',
      'Enter CALL — expiry 1–3 minutes',
    ],
    put: [
      'EMA 20 is below EMA 100 and falling',
      'Price rallies to touch EMA 20',
      'A red candle closes back down from the EMA',
      'Enter PUT — expiry 1–3 minutes',
    ],
    skipIf: ['Price closed through EMA 100', 'The pullback is deeper than the last push', 'The EMAs just crossed'],
  }),
  setup({
    id: 'break-retest',
    name: 'Break & Retest',
    kind: 'Flip',
    tagline: 'Old resistance turns into support: trade the retest.',
    plain:
      'After price breaks a level, it often comes back to test it from the other side. When the retest holds, you trade the continuation.',
    expiry: '2–5 min',
    winPct: null,
    chartType: 'rangeFlip',
    chartCaption: 'A break, a retest, and the level holds as support.',
    whyItWorks: 'Levels that broke often flip roles, and the retest gives a clear line to trade against.',
    tools: ['Horizontal levels'],
    call: [
      'Price breaks above resistance with a full body',
      'It comes back to touch the old resistance',
      'A green candle closes above the level',
      'Enter CALL — expiry 2–5 minutes',
    ],
    put: [
      'Price breaks below support with a full body',
      'It comes back to touch the old support',
      'A red candle closes below the level',
      'Enter PUT — expiry 2–5 minutes',
    ],
    skipIf: [
      'The retest closes back through the level',
      'The break was only a wick',
      'More than ten candles passed since the break',
    ],
  }),
  setup({
    id: 'squeeze-break',
    name: 'Squeeze Break',
    kind: 'Squeeze',
    tagline: 'When the bands pinch, trade the first close outside.',
    plain:
      'Tight bands mean a quiet market that is about to move. The first close outside the pinch shows the direction.',
    expiry: '3–5 min',
    winPct: null,
    chartType: 'squeeze',
    chartCaption: 'The bands pinch, a close outside, and the range expands.',
    whyItWorks: 'Quiet stretches end with a burst; the squeeze tells you when to be ready.',
    tools: ['Bollinger Bands 20, 1.85', 'ATR'],
    call: [
      'The bands are the narrowest of the last hour',
      'A green candle closes above the upper band',
      'ATR starts to rise',
      'Enter CALL — expiry 3–5 minutes',
    ],
    put: [
      'The bands are the narrowest of the last hour',
      'A red candle closes below the lower band',
      'ATR starts to rise',
      'Enter PUT — expiry 3–5 minutes',
    ],
    skipIf: [
      'The breakout candle is mostly wick',
      'The bands were not really tight',
      'Price snaps back inside at once',
    ],
  }),
  setup({
    id: 'level-breakout',
    name: 'Level Breakout',
    kind: 'Breakout',
    tagline: 'Trade a big-body close through a tested level.',
    plain:
      'A level tested several times finally gives way. A big body closing through it with rising volume starts the move.',
    expiry: '1–3 min',
    winPct: null,
    chartType: 'breakout',
    chartCaption: 'A close through the level as volume expands.',
    whyItWorks: 'Each test of a level uses up the orders behind it; the close through shows they are gone.',
    tools: ['EMA 20', 'EMA 50', 'Volume'],
    call: [
      'Resistance was tested at least twice',
      'A big green body closes above it',
      'Volume is higher than the last few candles',
      'Enter CALL — expiry 1–3 minutes',
    ],
    put: [
      'Support was tested at least twice',
      'A big red body closes below it',
      'Volume is higher than the last few candles',
      'Enter PUT — expiry 1–3 minutes',
    ],
    skipIf: [
      'The close through is only a wick',
      'Price is far from the EMAs already',
      'The level was never tested before',
    ],
  }),
];

export const isKnownSetup = (id: string | null | undefined): boolean => !!id && strategySetups.some((s) => s.id === id);

let pendingSetup: string | null = null;

/** Home's "Setup of the day": remembers the setup and turns Learn to its Setups tab. */
export function openSetup(id: string): void {
  pendingSetup = id;
  setLearnTab('setups');
}

/** The pending setup id, taken once. */
export function takePendingSetup(): string | null {
  const id = pendingSetup;
  pendingSetup = null;
  return id;
}

/** The catalogue entry of the local day: it walks through the setups one per day. */
export function setupOfTheDay(now: Date = new Date()): StrategySetup {
  const day = Math.floor((now.getTime() - now.getTimezoneOffset() * 60_000) / 86_400_000);
  const n = strategySetups.length;
  return strategySetups[((day % n) + n) % n];
}
