// What each notice says. Pure, so every kind's lines are tested as a table;
// the page sets the results as text.
import { countdown, money, pairLabel, payoutText, signedMoney } from './format';
import type { IslandDeal, IslandSignal, IslandTrade } from './types';

export type Tone = 'up' | 'down' | '';

export interface NoticeText {
  tag: string;
  /** The first word of the main line, coloured by `wordTone`. */
  word: string;
  wordTone: Tone;
  rest: string;
  figure: string;
  figureTone: Tone;
}

export type NoticeData =
  | { kind: 'signal'; bot: string; signal: IslandSignal }
  | { kind: 'win'; bot: string; wins: number; streak: number }
  | { kind: 'loss'; bot: string; wipes: number }
  | { kind: 'placed'; trade: IslandTrade }
  | { kind: 'deal'; deal: IslandDeal; pair: string | null; marks: number }
  | { kind: 'link'; linked: boolean; account: 'demo' | 'real' | null; balance: number | null };

const side = (buy: boolean) => (buy ? '▲ Buy' : '▼ Sell');

export function noticeText(d: NoticeData, now: number, currency: string | null): NoticeText {
  switch (d.kind) {
    case 'signal': {
      const pay = payoutText(d.signal.payout);
      const buy = d.signal.direction !== 'SELL';
      return {
        tag: `${d.bot} · new signal${pay ? ` · ${pay}` : ''}`,
        word: side(buy),
        wordTone: buy ? 'up' : 'down',
        rest: ` ${pairLabel(d.signal.symbol)}`,
        figure: countdown(d.signal.endsAtMs - now),
        figureTone: '',
      };
    }
    case 'win':
      return {
        tag: `${d.bot} · chain closed`,
        word: 'Won',
        wordTone: 'up',
        rest: d.streak > 1 ? ` · ${d.streak} in a row` : '',
        figure: `${d.wins}W`,
        figureTone: 'up',
      };
    case 'loss':
      return {
        tag: `${d.bot} · chain closed`,
        word: 'Lost',
        wordTone: 'down',
        rest: ' · chain wiped',
        figure: `${d.wipes}L`,
        figureTone: 'down',
      };
    case 'placed': {
      const t = d.trade;
      const buy = t.side !== 'SELL';
      return {
        tag: `You're in · ${t.bot} · ${money(t.amount, currency)}`,
        word: t.pair ? side(buy) : '',
        wordTone: t.pair ? (buy ? 'up' : 'down') : '',
        rest: t.pair ? ` ${pairLabel(t.pair)}` : 'trade placed',
        figure: t.endsAt ? countdown(t.endsAt - now) : '',
        figureTone: '',
      };
    }
    case 'deal': {
      const { deal } = d;
      const word = deal.outcome === 'win' ? 'Won' : deal.outcome === 'loss' ? 'Lost' : 'Refund';
      const tone: Tone = deal.outcome === 'win' ? 'up' : deal.outcome === 'loss' ? 'down' : '';
      const value =
        deal.profit !== null ? deal.profit : deal.outcome === 'loss' && deal.amount !== null ? -deal.amount : null;
      return {
        tag: `${deal.bot} · trade closed${d.marks > 0 ? ` · +${d.marks} Marks ✦` : ''}`,
        word,
        wordTone: tone,
        rest: d.pair ? ` · ${pairLabel(d.pair)}` : '',
        figure: value === null ? '' : signedMoney(value, currency),
        figureTone: tone,
      };
    }
    case 'link':
      return {
        tag: 'Pocket Option',
        word: d.linked ? 'Linked' : 'Disconnected',
        wordTone: d.linked ? 'up' : 'down',
        rest: d.linked ? ` · ${d.account === 'real' ? 'Real' : 'Demo'} account` : ' · link your SSID',
        figure: d.linked && d.balance !== null ? money(d.balance, currency) : '',
        figureTone: '',
      };
  }
}
