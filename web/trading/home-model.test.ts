import { describe, expect, test } from 'vitest';
import { easeOutQuart } from './animated-number';
import { chartLocale, type Candle } from './candles';
import {
  curveActivity,
  featuredSignal,
  heroChange,
  homeMoney,
  homePairs,
  pairNavLabel,
  priceScale,
  splitPrice,
  weekBars,
} from './home-model';
import { emptyBoard, type FeedSignal, type HouseBotId } from './house-bots';
import type { BotLive } from './house-bots-live';

const BOTS: HouseBotId[] = ['VOREL', 'TANIS', 'QOR'];

const sig = (bot: HouseBotId, over: Partial<FeedSignal> = {}): FeedSignal => ({
  bot,
  phase: 'Signal',
  symbol: 'EURUSD_OTC',
  direction: 'BUY',
  expirySec: 300,
  payout: 90,
  result: null,
  attempt: 1,
  openedAtMs: 1000,
  sentAtMs: 1000,
  closedAtMs: null,
  openingPrice: 1.08,
  closingPrice: null,
  signalId: null,
  endsAtMs: 301_000,
  ...over,
});
const live = (signal: FeedSignal | null, lastPair: string | null = null): BotLive => ({
  signal,
  board: { ...emptyBoard(), lastPair },
  connected: true,
});

describe('Home pairs and the featured signal', () => {
  test.each([
    ['nothing known', {}, ['EUR/USD OTC']],
    [
      'live pair first, then the board, then a signal that is not live',
      {
        VOREL: live(sig('VOREL', { symbol: 'AUDCAD_OTC' }), 'GBP/JPY OTC'),
        TANIS: live(sig('TANIS', { phase: 'Result', symbol: 'CHFJPY_OTC' }), 'GBP/JPY OTC'),
      },
      ['AUDCAD_OTC', 'GBP/JPY OTC', 'CHFJPY_OTC'],
    ],
    [
      'more than four distinct cut to four',
      {
        VOREL: live(sig('VOREL', { symbol: 'A' }), 'B'),
        TANIS: live(sig('TANIS', { symbol: 'C' }), 'D'),
        QOR: live(sig('QOR', { symbol: 'E' }), 'F'),
      },
      ['A', 'B', 'C', 'D'],
    ],
  ] as const)('%s', (_name, state, want) => {
    expect(homePairs(BOTS, state as Record<string, BotLive>)).toEqual(want);
  });

  test('the nav drops a trailing " OTC" only', () => {
    expect([pairNavLabel('EUR/USD OTC'), pairNavLabel('EURUSD_OTC')]).toEqual(['EUR/USD', 'EURUSD_OTC']);
  });

  test('a live signal beats a later one that is not live; cancelled ones never feature', () => {
    const old = sig('VOREL', { openedAtMs: 1000 });
    const later = sig('TANIS', { openedAtMs: 5000, phase: 'Result', result: 'WIN' });
    const cancelled = sig('QOR', { openedAtMs: 9000, phase: 'Cancelled' });
    const state = { VOREL: live(old), TANIS: live(later), QOR: live(cancelled) };
    expect(featuredSignal(BOTS, state, (s) => s === old)).toBe(old);
    expect(featuredSignal(BOTS, state, () => false)).toBe(later);
    expect(featuredSignal(BOTS, { QOR: live(cancelled) }, () => true)).toBeNull();
  });
});

describe('Home figures', () => {
  const c = (o: number, h: number, l: number, cl: number): Candle => [0, o, h, l, cl];

  test('the hero change, price and scale', () => {
    expect(heroChange([])).toBe('Loading prices…');
    expect(heroChange([c(100, 101, 99, 100), c(100, 102, 98, 101.5)])).toBe('▲ +1.50% last 2.5 h');
    expect(heroChange([c(100, 101, 99, 100)])).toBe('▲ +0.00% last 2.5 h');
    expect(heroChange([c(100, 101, 99, 99.25)])).toBe('▼ −0.75% last 2.5 h');
    expect(splitPrice(1.08642, 5)).toEqual({ main: '1.086', tail: '42' });
    expect(splitPrice(null, 5)).toEqual({ main: '—', tail: '' });
    expect(priceScale([c(1, 1.5, 1, 1.2), c(1, 1.2, 1.0, 1.1)], 2)).toEqual([
      '1.50',
      '1.40',
      '1.30',
      '1.20',
      '1.10',
      '1.00',
    ]);
  });

  test('money text and the week bars', () => {
    expect([homeMoney(12.5), homeMoney(-3), homeMoney(0)]).toEqual(['+$12.50', '−$3.00', '$0.00']);
    const keys = ['d1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7'];
    expect(weekBars(keys, () => null)).toBeNull();
    const bars = weekBars(keys, (k) => ({ d1: 50, d3: -25 })[k] ?? null)!;
    expect(bars.map((b) => b.height)).toEqual([100, 6, 56, 6, 6, 6, 6]);
    expect(bars.map((b) => b.label).join('')).toBe('MTWTFSS');
    expect([bars[0].title, bars[1].title, bars[2].title]).toEqual(['d1: +$50.00', 'd2: not logged', 'd3: −$25.00']);
  });

  test('the dot chart counts changes of the result curve per hour', () => {
    const now = 16 * 3_600_000;
    const curve = [
      { at: 30 * 60_000, pnl: 1 },
      { at: 40 * 60_000, pnl: 1 },
      { at: 50 * 60_000, pnl: 2 },
      { at: now - 1000, pnl: 3 },
    ];
    const counts = curveActivity(curve, now);
    expect(counts).toHaveLength(16);
    expect([counts[0], counts[15], counts.reduce((a, b) => a + b, 0)]).toEqual([2, 1, 3]);
  });

  test('the animated number eases out', () => {
    expect([easeOutQuart(0), easeOutQuart(0.5), easeOutQuart(1), easeOutQuart(2)]).toEqual([0, 0.9375, 1, 1]);
  });
});

describe('chart locale', () => {
  test.each([
    ['de-DE', 'de-DE'],
    ['en', 'en'],
    ['C', 'en-US'],
    ['', 'en-US'],
    [undefined, 'en-US'],
  ])('%s → %s', (language, want) => {
    expect(chartLocale(language)).toBe(want);
  });
});
