import { describe, expect, test } from 'vitest';
import { noticeText, type NoticeData } from './notice-text';

const NOW = 1_000_000;
const signal = { symbol: 'EURUSD_otc', direction: 'SELL' as const, endsAtMs: NOW + 61_000, attempt: 1, payout: 91.6 };
const trade = {
  id: 't1',
  bot: 'VOREL',
  pair: 'GBPJPY',
  side: 'BUY' as const,
  amount: 1234.5,
  at: NOW,
  endsAt: NOW + 5_000,
};

describe('notice lines', () => {
  test.each<[string, NoticeData, string | null, Partial<ReturnType<typeof noticeText>>]>([
    [
      'signal',
      { kind: 'signal', bot: 'TANIS', signal },
      'USD',
      { tag: 'TANIS · new signal · 92%', word: '▼ Sell', wordTone: 'down', rest: ' EUR/USD OTC', figure: '1:01' },
    ],
    [
      'win with a streak',
      { kind: 'win', bot: 'QOR', wins: 4, streak: 3 },
      null,
      { word: 'Won', rest: ' · 3 in a row', figure: '4W' },
    ],
    ['win without a streak', { kind: 'win', bot: 'QOR', wins: 1, streak: 1 }, null, { rest: '' }],
    ['loss', { kind: 'loss', bot: 'QOR', wipes: 2 }, null, { word: 'Lost', rest: ' · chain wiped', figure: '2L' }],
    [
      'placed in euros',
      { kind: 'placed', trade },
      'EUR',
      { tag: "You're in · VOREL · €1,234.50", word: '▲ Buy', rest: ' GBP/JPY', figure: '0:05' },
    ],
    [
      'placed without a pair or end',
      { kind: 'placed', trade: { ...trade, pair: null, endsAt: null } },
      'USD',
      { word: '', rest: 'trade placed', figure: '' },
    ],
    [
      'deal lost without profit shows minus the amount',
      { kind: 'deal', deal: { id: 'd', bot: 'VOREL', outcome: 'loss', profit: null, amount: 5 }, pair: null, marks: 0 },
      'USD',
      { tag: 'VOREL · trade closed', word: 'Lost', figure: '\u2212$5.00', figureTone: 'down' },
    ],
    [
      'deal drawn shows Refund, with Marks and pair',
      {
        kind: 'deal',
        deal: { id: 'd', bot: 'VOREL', outcome: 'draw', profit: 0, amount: 5 },
        pair: 'EURUSD',
        marks: 3,
      },
      'USD',
      { tag: 'VOREL · trade closed · +3 Marks ✦', word: 'Refund', rest: ' · EUR/USD', figure: '$0.00' },
    ],
    [
      'deal won',
      { kind: 'deal', deal: { id: 'd', bot: 'VOREL', outcome: 'win', profit: 4.6, amount: 5 }, pair: null, marks: 0 },
      'GBP',
      { word: 'Won', figure: '+£4.60', figureTone: 'up' },
    ],
    [
      'link up',
      { kind: 'link', linked: true, account: 'real', balance: 10 },
      'USD',
      { tag: 'Pocket Option', word: 'Linked', rest: ' · Real account', figure: '$10.00' },
    ],
    [
      'link down',
      { kind: 'link', linked: false, account: null, balance: 10 },
      'USD',
      { word: 'Disconnected', rest: ' · link your SSID', figure: '' },
    ],
  ])('%s', (_name, data, currency, expected) => {
    expect(noticeText(data, NOW, currency)).toMatchObject(expected);
  });
});
