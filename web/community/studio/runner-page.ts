// The page's one Studio runner, built on the shared hub client, the shared
// place routine and the notification list. It loads with the page (not with
// the Studio section), so that armed bots keep placing in every section and
// every stop of Autotrade reaches them too.
import { useSyncExternalStore } from 'react';
import { hubRequest } from '../../account/hub';
import { hubClock } from '../../trading/clocks';
import { pushNotice } from '../../account/notices';
import { readItem, removeItem, writeItem } from '../../shell/storage';
import {
  chainOrders,
  commands,
  onSessionIdChange,
  placeOrder,
  setStudioAfterRace,
  setStudioDisarm,
  setStudioTreasury,
  vaultLink,
  warmBroker,
} from '../../trading/autotrade-page';
import { isNoDealId, mayBeOpen, notSentForGood, refusedForGood } from '../../trading/money/place-order';
import type { TreasuryStudioBot } from '../../trading/treasury-runner';
import { setVaultLinkHooks } from '../../vault';
import { normalizeStudioBot, type DailyLimits } from './bot';
import {
  StudioRunner,
  type ArmRequest,
  type StudioArmedEntry,
  type StudioMode,
} from '../../trading/money/studio-runner';
import { createStudioHub } from './studio-hub';

export const studioHub = createStudioHub({ request: hubRequest });

export const studioRunner = new StudioRunner({
  now: () => Date.now(),
  hubClock,
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (t) => globalThis.clearInterval(t as ReturnType<typeof setInterval>),
  getBotDesk: studioHub.getBotDesk,
  getGlobalBotDesk: studioHub.getGlobalBotDesk,
  pingGlobalPresence: studioHub.pingGlobalPresence,
  placeOrder: (order, stillWanted) => placeOrder(order, stillWanted),
  withdrawPlace: commands.withdrawPlace,
  orders: chainOrders,
  warmBroker: (account, currency) => warmBroker(account, currency),
  mayBeOpen,
  isNoDealId,
  refusedForGood,
  notSentForGood,
  pushNotice: (n) => void pushNotice(n),
  readItem,
  writeItem: (k, v) => void writeItem(k, v),
  removeItem,
});

export const armStudioBot = (entry: ArmRequest): void => studioRunner.arm(entry);
export const disarmStudioBot = (mode: StudioMode, botId: string): void => studioRunner.disarm(mode, botId);
export const disarmAllStudioBots = (): void => studioRunner.disarmAll();
/** A user session ends: every Studio bot off, its polls and pending results dropped. */
export const endStudioSession = (): void => studioRunner.endSession();
export const setStudioStake = (mode: StudioMode, botId: string, stake: number): void =>
  studioRunner.setStake(mode, botId, stake);
export const setStudioStaking = (mode: StudioMode, botId: string, plan: unknown): void =>
  studioRunner.setStaking(mode, botId, plan);
export const setStudioLimits = (mode: StudioMode, botId: string, limits: DailyLimits): void =>
  studioRunner.setLimits(mode, botId, limits);
export const getStudioLimits = (mode: StudioMode, botId: string): DailyLimits => studioRunner.getLimits(mode, botId);
export const setStudioVaultAccount = (account: string | null): void => studioRunner.setVaultAccount(account);
export const onStudioRunnerChange = (listener: () => void): (() => void) => studioRunner.onChange(listener);
export const studioRunnerSnapshot = (): readonly StudioArmedEntry[] => studioRunner.snapshot();
export const studioRunnerSummary = () => studioRunner.summary();
/** The island's view of the armed Studio bots. */
export const liveStudioBots = studioRunnerSummary;

/** The armed entries, re-rendering on every change. */
export function useArmedStudioBots(): readonly StudioArmedEntry[] {
  return useSyncExternalStore(studioRunner.onChange, studioRunner.snapshot);
}

// The section tells the runner the vault's account; so does Autotrade's own
// read of the vault, so that the runner follows a change made while the
// section is not showing.
vaultLink.subscribe(() => {
  const { linked, account } = vaultLink.get();
  setStudioVaultAccount(linked ? account : null);
});

// The panel promises the bots turn off when their session id is unlinked.
setVaultLinkHooks({ ssidCleared: (kind) => studioRunner.ssidCleared(kind) });
onSessionIdChange(() => studioRunner.sessionIdChanged());

// The broker may say it opened an order it refused or has not answered yet, or
// answer after the page stopped waiting; and the account's deals settle.
commands.onLatePlaced((e) => studioRunner.latePlaced(e)).catch(() => {});
setStudioAfterRace((order, result) => studioRunner.answerAfterRace(order, result));
commands.onAnyDealSettled((d) => studioRunner.dealSettled(d)).catch(() => {});

// Autotrade's page-hide handler and the Treasury's stops reach the runner here.
setStudioDisarm(disarmAllStudioBots);

// The Treasury (switched off) arms the user's live bots it has selected here:
// as the hub lists them, with no payout floor or expiry where the bot has none.
function treasuryStudioBot(raw: unknown): TreasuryStudioBot {
  const bot = normalizeStudioBot(raw);
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    id: bot.id,
    name: bot.name,
    status: bot.status,
    martingale: bot.martingale,
    maxAttempts: bot.maxAttempts,
    payoutMin: typeof r.payoutMin === 'number' ? bot.payoutMin : null,
    expiry: typeof r.expiry === 'string' && r.expiry.trim() ? bot.expiry : null,
  };
}
setStudioTreasury({
  ownBots: async () => (await studioHub.listStudioBots()).map(treasuryStudioBot),
  arm: (arm) => armStudioBot(arm),
});
