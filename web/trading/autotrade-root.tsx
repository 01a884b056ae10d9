// React wiring of Autotrade: the root the desk mounts (vault account, gate
// hooks, hold keeper), the Treasury's runner and switch-off watcher, and the
// settings hook the views use. The logic lives in the modules.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { markUsageStep } from '../account/usage-tracker';
import { setVaultLinkHooks } from '../vault/link-hooks';
import { useSsidVault } from '../vault/use-ssid-vault';
import type { BotNotice } from './money/arm-registry';
import type { AutotradeSignal } from './money/autotrade-engine';
import {
  armRegistry,
  autotrade,
  commands,
  effectiveAutotradeSettings,
  loadAutotradeSettings,
  pokeHoldKeeper,
  registerHoldKeeper,
  saveAutotradeSettings,
  sessionIdChanged,
  takeVaultAccount,
  treasury,
  treasuryRunner,
  vaultLink,
  warmBroker,
} from './autotrade-page';
import { normalizeCustomLadder, roundCents, type AutotradeSettings, type SavingMode } from './money/autotrade-settings';
import { houseBotIds } from './house-bots';
import { profileOf, smartFormRow, SWEEP_EVERY_MS } from './treasury';
import { shiftDayKey, berlinDayKey } from './berlin-day';
import { historyStore, maxChainSteps } from './page';
import { ladderOf } from './money/autotrade-settings';
import { useShownStore } from './desk-widgets';

export const VAULT_READ_EVERY_MS = 10_000;
export const SMART_FORM_EVERY_MS = 3_600_000;

/** A house bot's live signal as the house-bots state holds it, if it is a full feed signal. */
export function asAutotradeSignal(value: unknown): AutotradeSignal | null {
  if (!value || typeof value !== 'object') return null;
  const s = value as Partial<AutotradeSignal>;
  return typeof s.bot === 'string' && typeof s.phase === 'string' && typeof s.openedAtMs === 'number'
    ? (s as AutotradeSignal)
    : null;
}

/** One house bot's gate hook: arm changes, late answers and settlements move its chain. */
export function AutotradeGateHook({ botId, signal }: { botId: string; signal: AutotradeSignal | null }) {
  const live = useRef(signal);
  useEffect(() => {
    live.current = signal;
  }, [signal]);

  useEffect(() => {
    let wasArmed = armRegistry.isArmed(botId);
    const stopArm = armRegistry.onArmChange(() => {
      const armed = armRegistry.isArmed(botId);
      const justArmed = armed && !wasArmed;
      wasArmed = armed;
      autotrade.armChanged(botId, live.current, justArmed);
    });
    let gone = false;
    const unlisten: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (u) => (gone ? u() : unlisten.push(u)),
        () => {},
      );
    keep(commands.onLatePlaced((e) => e.house === botId && autotrade.latePlaced(botId, e)));
    keep(commands.onDealSettled((d) => d.botId === botId && autotrade.dealSettled(botId, d)));
    return () => {
      gone = true;
      stopArm();
      for (const u of unlisten.splice(0)) u();
    };
  }, [botId]);
  return null;
}

/**
 * Mounted once with the desk: publishes the vault's chosen account to the
 * place routine (and into each bot's settings), mounts the gate hooks and
 * registers the broker hold keeper.
 */
export function AutotradeRoot({ liveSignals }: { liveSignals: Record<string, unknown> }) {
  const vault = useSsidVault();
  const account = vault.status?.account ?? null;
  const linked = !!(vault.status?.hasDemo || vault.status?.hasReal);
  const { refresh } = vault;

  useEffect(() => {
    const current = vaultLink.get();
    if (current.linked !== linked || current.account !== account) vaultLink.set({ linked, account });
  }, [linked, account]);

  useEffect(() => takeVaultAccount(account), [account]);

  useEffect(() => {
    // A link, a pick or a clear elsewhere (the pill) shows here at once.
    setVaultLinkHooks({
      reevaluateBrokerHold: (next) => {
        autotrade.setVaultAccount(next);
        pokeHoldKeeper();
        void refresh();
      },
      ssidChanged: () => sessionIdChanged(),
    });
    const timer = window.setInterval(() => void refresh(), VAULT_READ_EVERY_MS);
    const stopHold = registerHoldKeeper(() => autotrade.account());
    return () => {
      window.clearInterval(timer);
      stopHold();
      setVaultLinkHooks({ reevaluateBrokerHold: () => {}, ssidChanged: () => {} });
    };
  }, [refresh]);

  return (
    <>
      {houseBotIds.map((bot) => (
        <AutotradeGateHook key={bot} botId={bot} signal={asAutotradeSignal(liveSignals[bot])} />
      ))}
    </>
  );
}

/**
 * The Treasury's runner: settlement listener, sweep and smart form here; the
 * stop listener, balance, keep-awake and restart re-arm in the runner's rules.
 */
export function TreasuryRunner() {
  const vault = useSsidVault();
  const status = vault.status;

  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    commands
      .onDealSettled((d) => treasury.dealSettled(d))
      .then(
        (u) => (gone ? u() : (unlisten = u)),
        () => {},
      );
    const sweep = window.setInterval(() => treasury.sweep(), SWEEP_EVERY_MS);
    const stopRunner = treasuryRunner.start();
    return () => {
      gone = true;
      unlisten?.();
      window.clearInterval(sweep);
      stopRunner();
    };
  }, []);

  useEffect(() => {
    // The smart form of each house bot, hourly, from today and yesterday.
    let gone = false;
    const feedForm = async () => {
      const yesterday = shiftDayKey(berlinDayKey(), -1);
      await Promise.all(houseBotIds.map((b) => historyStore.refreshHistory(b, yesterday).catch(() => null)));
      if (gone) return;
      const profile = profileOf(treasury.treasuryState().config.mode);
      treasury.setSmartForm(
        houseBotIds.map((b) =>
          smartFormRow(
            b,
            historyStore.historyView(b, 'auto')?.stats ?? null,
            historyStore.historyView(b, yesterday)?.stats ?? null,
            ladderOf(loadAutotradeSettings(b), maxChainSteps()),
            profile,
          ),
        ),
      );
    };
    void feedForm();
    const hourly = window.setInterval(() => void feedForm(), SMART_FORM_EVERY_MS);
    return () => {
      gone = true;
      window.clearInterval(hourly);
    };
  }, []);

  useEffect(() => {
    if (status) treasuryRunner.vaultChanged(status);
  }, [status]);

  return null;
}

/** The switch-off watcher: the Treasury stays off, and a server run still going at start is stopped. */
export function TreasuryStartSync() {
  useEffect(() => {
    // Mounted with the signed-in desk: the server snapshot is only asked for while signed in.
    treasury.signedIn = true;
    const stop = treasury.watchSwitchedOff();
    void treasury.stopRunningServerTreasury();
    return () => {
      stop();
      treasury.signedIn = false;
    };
  }, []);
  return null;
}

// ── The settings hook of the views ─────────────────────────────────────────

export interface AutotradeSettingsApi {
  config: AutotradeSettings;
  managedByTreasury: boolean;
  notice: BotNotice | null;
  patch(p: Partial<AutotradeSettings>): void;
  setEnabled(on: boolean): void;
  setSaving(on: boolean): void;
  setBaseStake(value: unknown): void;
  setSavingMode(mode: SavingMode): void;
  setCustomLadder(ladder: unknown): void;
}

/** Listens to the registry's arm changes and bot notices. */
export function onArmOrNotice(l: () => void): () => void {
  const a = armRegistry.onArmChange(l);
  const b = armRegistry.onBotNotice(l);
  return () => {
    a();
    b();
  };
}

// What the settings view shows of the registry for one bot, as one comparable value.
function useRegistryState(bot: string): string {
  return useShownStore(onArmOrNotice, () => {
    const notice = armRegistry.getBotNotice(bot);
    return `${armRegistry.armSource(bot) ?? ''}|${notice?.at ?? ''}|${notice?.text ?? ''}`;
  });
}

/** The vault's link as Autotrade read it, for the views (held while the view is hidden). */
export const useVaultLink = (): { linked: boolean; account: string | null } =>
  useShownStore(vaultLink.subscribe, vaultLink.get);

export function useAutotradeSettings(bot: string): AutotradeSettingsApi {
  const version = useRegistryState(bot);
  const [saved, setSaved] = useState(0);
  const config = useMemo(() => {
    void version;
    void saved;
    const s = loadAutotradeSettings(bot);
    return { ...s, enabled: armRegistry.isArmed(bot) && armRegistry.armSource(bot) === 'user' };
  }, [bot, version, saved]);
  const managedByTreasury = armRegistry.armSource(bot) === 'treasury';
  const notice = armRegistry.getBotNotice(bot);

  const patch = useCallback(
    (p: Partial<AutotradeSettings>) => {
      const { enabled, ...rest } = p;
      if (enabled !== undefined && armRegistry.armSource(bot) !== 'treasury') {
        armRegistry.setArmed(bot, enabled, 'user');
        if (enabled) {
          void warmBroker();
          markUsageStep('autotrade');
          pokeHoldKeeper();
        }
      }
      if (Object.keys(rest).length) {
        saveAutotradeSettings(bot, rest);
        setSaved((n) => n + 1);
      }
    },
    [bot],
  );

  return {
    config,
    managedByTreasury,
    notice,
    patch,
    setEnabled: (on) => patch({ enabled: on }),
    setSaving: (on) => patch({ savingEnabled: on }),
    setBaseStake: (value) => {
      const n = typeof value === 'number' ? value : Number(value);
      patch({ baseStake: Number.isFinite(n) && n >= 0.1 ? roundCents(n) : 0.1 });
    },
    setSavingMode: (mode) => patch({ savingMode: mode }),
    setCustomLadder: (ladder) => patch({ customLadder: normalizeCustomLadder(ladder) }),
  };
}

export { effectiveAutotradeSettings };
