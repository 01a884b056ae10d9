// Whether a bot may go live on its latest back-test.
import { entryWinRate, hasScorecard, type Scorecard } from './bot';

export type GoLiveGate = { ok: false; hard: string } | { ok: true; soft: string[] };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function goLiveGate(bot: { lastCheck?: Scorecard | null } | null | undefined): GoLiveGate {
  const card = bot?.lastCheck;
  if (!card || !hasScorecard(card)) return { ok: false, hard: 'Test on past candles before going live.' };
  const signals = num(card.chains) ?? num(card.wr1N) ?? num(card.trades) ?? 0;
  if (!(signals > 0)) {
    return { ok: false, hard: 'No trades in this test. Loosen the rules or try a longer window, then run again.' };
  }
  const soft: string[] = [];
  if (card.thin === true || signals < 20) soft.push('Thin sample. Treat WR1 as a hint, not proof.');
  if (card.engine === 'studio_engine_v2') {
    const net = num(card.netUnits);
    if (net !== null && net < 0) soft.push(`Backtest lost ${net}× stake (${num(card.roi) ?? 0}% return).`);
  } else {
    const i = entryWinRate(card);
    if (i !== null && i < 55) soft.push(`First try win rate is ${i}%. Strict filters may help.`);
    const w = num(card.wipeRate);
    if (w !== null && w > 25) soft.push(`Wipe rate looks high (${Math.round(w)}%).`);
  }
  return { ok: true, soft };
}
