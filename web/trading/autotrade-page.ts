// The page's one Autotrade: the arm registry, the chain gates, the settings,
// the place routine, the broker hold keeper and the switched-off Treasury,
// built on the page's bridge, clock, timers and storage and on the house
// bots' feed and history.
import { feedNow } from './clocks';
import { hubRequest } from '../account/hub';
import { pushNotice } from '../account/notices';
import { invoke as bridgeInvoke, listen as bridgeListen } from '../shell/bridge';
import { readItem, removeItem, writeItem } from '../shell/storage';
import { createStore } from '../shell/store';
import { SsidVaultClient } from '../vault/ssid-vault-client';
import { ArmRegistry, type ArmSource } from './money/arm-registry';
import { AutotradeEngine, takeVaultAccount as bindAccount, type AutotradeSignal } from './money/autotrade-engine';
import { AutotradeSettingsStore, ladderOf, type AutotradeSettings } from './money/autotrade-settings';
import { chainStepForSignal } from './bot-history';
import { ChainGateStore } from './money/chain-gate';
import { ChainOrders, type OrderNames } from './money/chain-orders';
import { BrokerHoldKeeper, type AccountSource } from './hold-keeper';
import { houseBotIds, isHouseBotId, remainingExpirySec } from './house-bots';
import { historyStore, maxChainSteps } from './page';
import { placeOrder as placeOrderWith, type PlaceOrderRequest, type PlaceResult } from './money/place-order';
import { setWarmOnPreparing } from './signal-feed';
import { tradingCommands, type Invoke, type Listen } from './money/trading-commands';
import { TreasuryRules } from './treasury';
import {
  TreasuryRunnerRules,
  type TreasuryOverride,
  type TreasuryStudioArm,
  type TreasuryStudioBot,
} from './treasury-runner';

const invoke: Invoke = (cmd, args) => bridgeInvoke(cmd, args);
const listen: Listen = (event, handler) => bridgeListen(event, handler);
const timers = {
  setTimeout: (fn: () => void, ms: number): unknown => globalThis.setTimeout(fn, ms),
  clearTimeout: (t: unknown) => globalThis.clearTimeout(t as ReturnType<typeof setTimeout>),
};

export const commands = tradingCommands(invoke, listen);
export const armRegistry = new ArmRegistry(() => Date.now());
export const chainGates = new ChainGateStore({ readItem, writeItem: (k, v) => void writeItem(k, v), removeItem });
/** Every order the house bots' and the Studio bots' chains sent, by name and deal. */
export const chainOrders = new ChainOrders(() => Date.now());
const settingsStore = new AutotradeSettingsStore({ readItem, writeItem: (k, v) => void writeItem(k, v) });

// Who stops the Studio bots: the Studio runner plugs itself in here.
let studioDisarm: () => void = () => {};
export function setStudioDisarm(fn: () => void): void {
  studioDisarm = fn;
}
export const disarmAllStudioBots = (): void => studioDisarm();

// What the Treasury needs of the Studio: the user's bots as the hub lists
// them, and arming one in the runner. The Studio plugs itself in here too.
let studioTreasury: {
  ownBots(): Promise<readonly TreasuryStudioBot[]>;
  arm(arm: TreasuryStudioArm): void;
} = { ownBots: async () => [], arm: () => {} };
export function setStudioTreasury(hooks: typeof studioTreasury): void {
  studioTreasury = hooks;
}

// The Treasury's hub calls answer the body; tests may put another hub in.
let hubCall: (method: 'GET' | 'DELETE', path: string) => Promise<unknown> = async (method, path) =>
  (await hubRequest(method, path)).data;
export function setTreasuryHub(fn: typeof hubCall): void {
  hubCall = fn;
}

export const treasury = new TreasuryRules({
  now: () => Date.now(),
  readItem,
  writeItem: (k, v) => void writeItem(k, v),
  armSource: (bot) => armRegistry.armSource(bot),
  disarmTreasuryBots: () => armRegistry.disarmTreasuryBots(),
  disarmAllStudioBots,
  hub: (method, path) => hubCall(method, path),
  setTimeout: timers.setTimeout,
});

// Who hears of an answer that came after the page stopped waiting for it, besides
// Autotrade (which hears of its own bots'): the Studio runner plugs itself in here.
let studioAfterRace: (order: PlaceOrderRequest, result: PlaceResult) => void = () => {};
export function setStudioAfterRace(fn: typeof studioAfterRace): void {
  studioAfterRace = fn;
}

function answerAfterRace(order: PlaceOrderRequest, result: PlaceResult): void {
  if (!order.orderRef) return;
  if (isHouseBotId(order.botId)) autotrade.answerAfterRace(order.botId, order.orderRef, result);
  else studioAfterRace(order, result);
}

/** The shared place routine (Autotrade and the Studio runner). */
export function placeOrder(order: PlaceOrderRequest, stillWanted?: () => boolean): Promise<PlaceResult> {
  return placeOrderWith(
    {
      placeCommand: commands.placeCommand,
      warmBroker: commands.warmBroker,
      ...timers,
      stillWanted,
      answerAfterRace,
      treasury: {
        serverTreasuryRuns: (bot) => treasury.serverTreasuryRuns(bot),
        treasuryRunsBot: (bot) => treasury.treasuryRunsBot(bot),
        treasuryGate: (q) => treasury.treasuryGate(q),
        bookPlaced: (q) => treasury.bookPlaced(q),
        bookRefusal: (e) => treasury.bookRefusal(e),
      },
    },
    order,
  );
}

export const holdKeeper = new BrokerHoldKeeper({
  anyArmed: armRegistry.anyArmed,
  anyPlacing: armRegistry.anyPlacing,
  onArmChange: (l) => armRegistry.onArmChange(l),
  warmBroker: (account) => commands.warmBroker(account, null),
  holdBroker: commands.holdBroker,
  releaseBroker: commands.releaseBroker,
  setTimeout: timers.setTimeout,
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (t) => globalThis.clearInterval(t as ReturnType<typeof setInterval>),
  onWake(listener) {
    if (typeof document === 'undefined') return () => {};
    const visible = () => {
      if (document.visibilityState === 'visible') listener();
    };
    document.addEventListener('visibilitychange', visible);
    window.addEventListener('online', listener);
    return () => {
      document.removeEventListener('visibilitychange', visible);
      window.removeEventListener('online', listener);
    };
  },
});

export const registerHoldKeeper = (source: AccountSource): (() => void) => holdKeeper.register(source);
export const pokeHoldKeeper = (): void => holdKeeper.poke();

export function loadAutotradeSettings(bot: string): AutotradeSettings {
  return { ...settingsStore.load(bot), enabled: armRegistry.isArmed(bot) };
}

export function saveAutotradeSettings(bot: string, patch: Partial<AutotradeSettings>): AutotradeSettings {
  return settingsStore.save(bot, patch);
}

// What the Treasury leaves for a bot it arms (never, while it is switched off).
const treasuryOverrides = new Map<string, TreasuryOverride>();

export function effectiveAutotradeSettings(bot: string): AutotradeSettings {
  const stored = loadAutotradeSettings(bot);
  const override = treasuryOverrides.get(bot);
  if (armRegistry.armSource(bot) === 'treasury' && override) return { ...stored, ...override, enabled: true };
  return stored;
}

const todayTrades = (bot: string) => (isHouseBotId(bot) ? (historyStore.historyEntry(bot, 'auto')?.trades ?? []) : []);

export const autotrade = new AutotradeEngine({
  registry: armRegistry,
  gates: chainGates,
  orders: chainOrders,
  settings: effectiveAutotradeSettings,
  maxChainSteps: () => maxChainSteps(),
  chainStepFor: (bot, signal) =>
    chainStepForSignal(
      todayTrades(bot),
      signal as Parameters<typeof chainStepForSignal>[1],
      0,
      maxChainSteps,
      feedNow(),
    ),
  historyUpdatedAt: (bot) => (isHouseBotId(bot) ? (historyStore.historyEntry(bot, 'auto')?.updatedAt ?? null) : null),
  remainingExpirySec: (bot, signal, now) => remainingExpirySec(bot, signal, now),
  smartMinPayout: (bot) => treasury.smartMinPayout(bot),
  placeOrder: (order, stillWanted) => placeOrder(order, stillWanted),
  withdrawPlace: commands.withdrawPlace,
  warmBroker: commands.warmBroker,
  pokeHoldKeeper,
  houseBots: houseBotIds,
  now: () => Date.now(),
  feedNow,
  ...timers,
});

setWarmOnPreparing((message) => autotrade.warmOnPreparing(message));

// The Treasury's runner (switched off with the Treasury: it never arms a bot).
export const treasuryRunner = new TreasuryRunnerRules({
  rules: treasury,
  houseBots: houseBotIds,
  setArmed: (bot, on, source) => armRegistry.setArmed(bot, on, source),
  disarmTreasuryBots: () => armRegistry.disarmTreasuryBots(),
  houseLadder: (bot) => ladderOf(settingsStore.load(bot), 5),
  setOverride: (bot, override) => void treasuryOverrides.set(bot, override),
  studioBots: () => studioTreasury.ownBots(),
  armStudioBot: (arm) => studioTreasury.arm(arm),
  disarmAllStudioBots,
  warmBroker: (account) => commands.warmBroker(account, null),
  pokeHoldKeeper,
  pushNotice: (n) => void pushNotice({ ...n }),
  refreshBalance: () => SsidVaultClient.refreshBalance(null),
  setKeepAwake: (on) => invoke('set_keep_awake', { on }),
  startChecked: () => treasury.switchOffChecked(),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (t) => globalThis.clearInterval(t as ReturnType<typeof setInterval>),
});

// ── What the views and other areas call ────────────────────────────────────

/** The vault's chosen account, into the engine and the house bots' settings, through the binding rule. */
export const takeVaultAccount = (account: string | null): void =>
  bindAccount(autotrade, { load: loadAutotradeSettings, save: saveAutotradeSettings }, houseBotIds, account);

// Who hears that a session id was saved or cleared, besides Autotrade: the Studio runner plugs itself in here.
const sessionIdListeners = new Set<() => void>();
export function onSessionIdChange(listener: () => void): () => void {
  sessionIdListeners.add(listener);
  return () => void sessionIdListeners.delete(listener);
}

/** A session id was saved or cleared: no order refused before it goes out again on another one. */
export function sessionIdChanged(): void {
  autotrade.sessionIdChanged();
  for (const l of [...sessionIdListeners]) l();
}

export const placeSignal = (signal: AutotradeSignal): void => autotrade.placeSignal(signal);
export const noteBotSignal = (signal: AutotradeSignal): void => autotrade.noteBotSignal(signal);
export const botChainEnded = (bot: string, won: boolean): void => autotrade.botChainEnded(bot, won);
export const feedOnlineChanged = (online: boolean): void => autotrade.feedOnlineChanged(online);
export const warmBroker = commands.warmBroker;

/**
 * A user session ends: the core sends no order of it that has not left yet,
 * every house bot is switched off as its switch would (the chains forgotten,
 * no retry or place timer left), the Treasury stays off and the broker hold
 * is let go. An order that had left is followed to its settlement by the
 * core alone; nothing heard of it counts for the next session.
 */
export function endAutotradeSession(): void {
  void commands.endSession();
  chainOrders.endSession();
  armRegistry.disarmAll();
  autotrade.endSession();
  chainGates.clearAllGates();
  treasury.enforceSwitchedOff();
  void commands.releaseBroker().catch(() => false);
}

/** A settled deal of an order placed in a session that has ended since (it counts for nobody now). */
export const isEndedSessionOrder = (names: OrderNames): boolean => autotrade.isEndedSessionOrder(names);

export const setArmed = (bot: string, on: boolean, source?: ArmSource): void => armRegistry.setArmed(bot, on, source);
export const disarmAll = (): void => armRegistry.disarmAll();
export const clearAllGates = (): void => chainGates.clearAllGates();
export const armedBots = (): string[] => armRegistry.armedBots();
export const openTrades = () => treasury.openTrades();
export const treasuryState = () => treasury.treasuryState();
/** House-bot settlements only, with `botId` as the house bot's name. */
export const onDealSettled = commands.onDealSettled;

/** The vault's link as Autotrade last read it (the views' switches follow it). */
export const vaultLink = createStore<{ linked: boolean; account: string | null }>({ linked: false, account: null });
