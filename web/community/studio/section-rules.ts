// The Studio section's pure rules: the publish bar, the names of copies and
// a community desk's bot.
import { hasScorecard, newStudioBot, normalizeStudioBot, type StudioBot } from './bot';

export const NAME_MAX = 40;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export interface GateNumbers {
  trades: number;
  bestStreak: number;
  wipeRate: number;
}

export function gateNumbers(gate: unknown): GateNumbers {
  const g = isObject(gate) ? gate : {};
  return { trades: num(g.trades), bestStreak: num(g.bestStreak), wipeRate: num(g.wipeRate) };
}

/** Whether a bot's live tape may be shared on Global, and why not. */
export function publishGate(bot: { status?: string } | null | undefined, numbers: unknown) {
  const n = gateNumbers(numbers);
  const reasons: string[] = [];
  if (bot?.status !== 'live') reasons.push('Bot must be live on your desk first.');
  if (n.trades < 25) reasons.push(`Need at least 25 live trades (have ${n.trades}).`);
  if (n.bestStreak < 10) reasons.push(`Need a live streak of 10+ (best ${n.bestStreak}).`);
  if (n.wipeRate > 20) reasons.push('Wipe rate must stay at or under 20%.');
  return { ok: reasons.length === 0, reasons };
}

/** The name of a copy: " copy", then " copy 2", " copy 3" … while taken; at most 40 characters. */
export function duplicateName(name: string, taken: readonly string[]): string {
  const base = (name.trim() || 'My bot').replace(/ copy( \d+)?$/, '') || 'My bot';
  const names = new Set(taken);
  for (let n = 1; ; n++) {
    const suffix = n === 1 ? ' copy' : ` copy ${n}`;
    const candidate = base.slice(0, Math.max(0, NAME_MAX - suffix.length)) + suffix;
    if (!names.has(candidate)) return candidate;
  }
}

/** An exact copy of a bot under a new id, private and idle. */
export function copyOfBot(bot: StudioBot, name: string, now: number): StudioBot {
  const copy = JSON.parse(JSON.stringify(bot)) as Record<string, unknown>;
  return normalizeStudioBot(
    {
      ...copy,
      id: newStudioBot(null, now).id,
      name,
      status: 'idle',
      published: false,
      globalId: '',
      createdAt: now,
      updatedAt: now,
    },
    now,
  );
}

/** A community desk's bot, with the card's ladder when it has one. */
export function globalDeskBot(bot: unknown, card: unknown): StudioBot {
  const b = normalizeStudioBot(bot);
  const ladder = isObject(card) && Array.isArray(card.ladder) ? card.ladder.filter((v) => num(v) > 0) : [];
  if (!ladder.length) return b;
  return normalizeStudioBot({ ...b, martingale: ladder, ladderMode: 'custom', maxAttempts: ladder.length });
}

export type NextAction = 'builder' | 'backtest' | 'desk';

export function nextAction(bot: StudioBot, armed: boolean): { label: string; hint: string; opens: NextAction } {
  if (!bot.cookComplete) return { label: 'Finish building', hint: 'Some steps are not done yet.', opens: 'builder' };
  if (!hasScorecard(bot.lastCheck)) {
    return { label: 'Run backtest', hint: 'Prove it on past candles before it goes live.', opens: 'backtest' };
  }
  if (bot.status !== 'live') return { label: 'Go live', hint: 'Tested. Open the desk and put it live.', opens: 'desk' };
  return armed
    ? { label: 'Open desk', hint: 'Live and placing trades on your account.', opens: 'desk' }
    : { label: 'Open desk', hint: 'Live and scanning. Arm Autotrade to place trades.', opens: 'desk' };
}
