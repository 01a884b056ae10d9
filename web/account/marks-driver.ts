// Feeds the Marks ledger from the engine's settlements: only deals of a house
// bot armed for Autotrade while the vault trades on the real account count.
import type { AwardAnswer, DealKind, MarksLedger } from './marks';

export interface SettledDeal {
  botId: unknown;
  dealId: unknown;
  outcome: unknown;
  profit: unknown;
  attempt: unknown;
}

export interface VaultView {
  hasDemo: boolean;
  hasReal: boolean;
  account: string | null;
  realBalance: number | null;
}

export type MarksNotice =
  | { kind: 'earn'; bot: string; grant: number; message: string; balance: number | null }
  | { kind: 'note'; message: string }
  | { kind: 'unlock'; badge: string };

export interface MarksDriverDeps {
  ledger: Pick<MarksLedger, 'awardMarks' | 'checkBalanceBadges'>;
  /** Whether the house bot (by its name) is armed for Autotrade. */
  isArmed(botName: string): boolean;
  readVault(): Promise<VaultView>;
  notify(notice: MarksNotice): void;
  now(): number;
}

const BOT_BY_NAME: Record<string, { id: string; name: string }> = {
  VOREL: { id: 'bot1', name: 'VOREL' },
  BOT1: { id: 'bot1', name: 'VOREL' },
  TANIS: { id: 'bot2', name: 'TANIS' },
  BOT2: { id: 'bot2', name: 'TANIS' },
  QOR: { id: 'bot3', name: 'QOR' },
  BOT3: { id: 'bot3', name: 'QOR' },
};

const WIN = new Set(['win', 'won', 'w']);
const LOSS = new Set(['loss', 'lose', 'lost', 'loose', 'l', 'fail']);

export function dealOutcome(profit: unknown, outcome: unknown): 'win' | 'loss' | 'draw' | null {
  if (typeof profit === 'number' && Number.isFinite(profit)) return profit > 0 ? 'win' : profit < 0 ? 'loss' : 'draw';
  const t = String(outcome ?? '')
    .trim()
    .toLowerCase();
  if (WIN.has(t)) return 'win';
  if (LOSS.has(t)) return 'loss';
  if (['draw', 'tie', 'equal', 'refund'].includes(t)) return 'draw';
  return null;
}

/**
 * The kind and de-duplication key of a settled deal, or null when it earns
 * nothing. A deal without an id is keyed by its arrival time as well, so
 * such deals do not all share one key.
 */
export function dealKey(
  bot: string,
  deal: Pick<SettledDeal, 'dealId' | 'outcome' | 'profit' | 'attempt'>,
  arrivedMs: number,
): { kind: DealKind; key: string } | null {
  const outcome = dealOutcome(deal.profit, deal.outcome);
  if (outcome !== 'win' && outcome !== 'loss') return null;
  const n = Math.floor(Number(deal.attempt));
  const attempt = Number.isFinite(n) && n >= 1 ? n : 1;
  const id = String(deal.dealId ?? '').trim();
  const dealPart = id || `x@${arrivedMs}`;
  if (outcome === 'loss' && attempt >= 5) return { kind: 'wipe', key: `wipe|${bot}|${dealPart}|a${attempt}` };
  const win = `${bot}|${dealPart}|${attempt}`;
  return outcome === 'win' ? { kind: 'win', key: win } : { kind: 'loss', key: `loss|${win}` };
}

const realLinkedOf = (v: VaultView) => v.hasReal || v.account === 'real' || typeof v.realBalance === 'number';

export function earnMessage(kind: DealKind, answer: AwardAnswer): string {
  if (kind === 'wipe') return 'Wipe consolation';
  const rest = answer.message.replace(/^\+\d+ Marks/, '').replace(/^ · /, '');
  return rest || 'Real Auto Trade win';
}

export function createMarksDriver(deps: MarksDriverDeps) {
  const inFlight = new Set<string>();

  async function onSettled(deal: SettledDeal): Promise<void> {
    const arrived = deps.now();
    const bot =
      BOT_BY_NAME[
        String(deal.botId ?? '')
          .trim()
          .toUpperCase()
      ];
    if (!bot || !deps.isArmed(bot.name)) return;
    let vault: VaultView;
    try {
      vault = await deps.readVault();
    } catch {
      return;
    }
    if (vault.account !== 'real' || !vault.hasReal) return;
    const keyed = dealKey(bot.id, deal, arrived);
    if (!keyed || inFlight.has(keyed.key)) return;
    inFlight.add(keyed.key);
    try {
      const answer = await deps.ledger.awardMarks(keyed.kind, keyed.key);
      if (answer.duplicate) return;
      if (answer.grant > 0) {
        deps.notify({
          kind: 'earn',
          bot: bot.name,
          grant: answer.grant,
          message: earnMessage(keyed.kind, answer),
          balance: answer.balance,
        });
      } else if (answer.message) deps.notify({ kind: 'note', message: answer.message });
      for (const badge of answer.unlocked) deps.notify({ kind: 'unlock', badge });
    } catch {
      // nothing was written: a later replay of the same key may still earn it
    } finally {
      inFlight.delete(keyed.key);
    }
  }

  /** The balance-badge check, on the vault status given (a fresh probe's answer) or a fresh read. */
  async function checkBadges(given?: VaultView): Promise<void> {
    try {
      const vault = given ?? (await deps.readVault());
      if (!vault.hasDemo && !vault.hasReal) return;
      const unlocked = await deps.ledger.checkBalanceBadges(realLinkedOf(vault), vault.realBalance);
      for (const badge of unlocked) deps.notify({ kind: 'unlock', badge });
    } catch {
      // tried again on the next round
    }
  }

  return { onSettled, checkBadges };
}
