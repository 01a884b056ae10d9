// The Treasury's runner, as rules over the page's registry, Studio runner,
// vault and bridge: it arms the bots the Treasury trades with its stake plan,
// re-arms them once after a restart, disarms them and tells the user on every
// stop, refreshes the balance while it runs and keeps the system awake when
// asked. The Treasury is switched off, so none of it ever arms a bot: every
// arming path checks `enabled` at the moment it would arm, and the restart
// re-arm waits for the switch-off watcher's mount check.
import { profileOf, stakePlan, type TreasuryRules } from './treasury';

export const TREASURY_BALANCE_REFRESH_MS = 180_000;
export const STUDIO_DEFAULT_LADDER: readonly number[] = [1, 2, 4, 10, 20];
export const STUDIO_DEFAULT_PAYOUT_MIN = 90;
export const STUDIO_DEFAULT_EXPIRY = '1m';

/** What the Treasury leaves in a house bot's settings while it has armed it. */
export interface TreasuryOverride {
  baseStake: number;
  savingEnabled: boolean;
}

/** One of the user's Studio bots as the hub lists them. */
export interface TreasuryStudioBot {
  id: string;
  name: string;
  status: string;
  martingale?: readonly number[] | null;
  maxAttempts?: number | null;
  payoutMin?: number | null;
  expiry?: string | null;
}

/** How the Treasury arms a Studio bot in the Studio runner. */
export interface TreasuryStudioArm {
  mode: 'own';
  botId: string;
  name: string;
  stake: number;
  ladder: number[];
  maxAttempts: number;
  payoutMin: number;
  expiry: string;
}

/** What the runner reads of the vault's status. */
export interface VaultReading {
  hasDemo: boolean;
  hasReal: boolean;
  account: string | null;
  demoBalance: number | null;
  realBalance: number | null;
}

export interface TreasuryNotice {
  kind: 'system';
  title: string;
  body: string;
}

export interface TreasuryRunnerDeps {
  rules: TreasuryRules;
  houseBots: readonly string[];
  setArmed(bot: string, on: boolean, source: 'treasury'): void;
  disarmTreasuryBots(): void;
  /** A house bot's Saving ladder, every step. */
  houseLadder(bot: string): readonly number[];
  setOverride(bot: string, override: TreasuryOverride): void;
  /** The user's Studio bots; rejects when the hub cannot be read. */
  studioBots(): Promise<readonly TreasuryStudioBot[]>;
  armStudioBot(arm: TreasuryStudioArm): void;
  disarmAllStudioBots(): void;
  warmBroker(account: string | null): Promise<unknown>;
  pokeHoldKeeper(): void;
  pushNotice(notice: TreasuryNotice): void;
  refreshBalance(): Promise<VaultReading>;
  setKeepAwake(on: boolean): Promise<unknown>;
  /** Whether the start check before any re-arm has run (the watcher's mount check). */
  startChecked(): boolean;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(timer: unknown): void;
}

export class TreasuryRunnerRules {
  private linked = false;
  private account: string | null = null;
  private balanceKnown = false;
  private resumed = false;
  private refreshTimer: unknown = null;
  private keepAwake: boolean | null = null;

  constructor(private readonly deps: TreasuryRunnerDeps) {}

  private enabled = (): boolean => this.deps.rules.treasuryState().config.enabled;

  /** Subscribes the stop and change listeners while the page lives; answers the unsubscribe. */
  start(): () => void {
    const { rules } = this.deps;
    const stopStop = rules.onTreasuryStop((reason) => {
      this.deps.disarmTreasuryBots();
      this.deps.disarmAllStudioBots();
      this.deps.pushNotice({ kind: 'system', title: 'Treasury stopped', body: reason });
    });
    const stopChange = rules.onTreasuryChange(() => this.follow());
    this.follow();
    return () => {
      stopStop();
      stopChange();
      this.setRefresh(false);
    };
  }

  /** The vault's status as the page last read it. */
  vaultChanged(status: VaultReading): void {
    const linked = status.hasDemo || status.hasReal;
    this.linked = linked;
    this.account = status.account;
    this.deps.rules.treasuryLinkChanged({ linked });
    const balance = status.account === 'real' ? status.realBalance : status.demoBalance;
    this.balanceKnown = typeof balance === 'number' && Number.isFinite(balance);
    this.deps.rules.setTreasuryBalance(this.balanceKnown ? balance : null);
    this.follow();
  }

  // Keep-awake, the balance refresh and the restart re-arm follow every
  // change; none of them follows an enabled Treasury before the start check.
  private follow(): void {
    const { config } = this.deps.rules.treasuryState();
    const running = config.enabled && this.deps.startChecked();
    const awake = running && config.keepAwake;
    if (awake !== this.keepAwake) {
      this.keepAwake = awake;
      this.deps.setKeepAwake(awake).catch(() => {});
    }
    this.setRefresh(running && this.linked);
    void this.resumeAfterRestart();
  }

  private setRefresh(on: boolean): void {
    if (on === (this.refreshTimer !== null)) return;
    if (!on) {
      this.deps.clearInterval(this.refreshTimer);
      this.refreshTimer = null;
      return;
    }
    this.refreshTimer = this.deps.setInterval(() => {
      // Only a reading of a linked vault counts here: a failed read answers an
      // empty status, and the vault's own reads report a real unlink.
      this.deps.refreshBalance().then(
        (status) => (status.hasDemo || status.hasReal) && this.vaultChanged(status),
        () => {},
      );
    }, TREASURY_BALANCE_REFRESH_MS);
  }

  /**
   * Once per page, after the start check, when the vault is linked, the
   * balance known and the Treasury enabled: the restart stop when
   * "Resume after a restart" is off, else the Treasury's bots armed again.
   */
  private async resumeAfterRestart(): Promise<void> {
    if (this.resumed || !this.deps.startChecked()) return;
    if (!this.linked || !this.balanceKnown || !this.enabled()) return;
    this.resumed = true;
    if (!this.deps.rules.treasuryState().config.autoArm) {
      this.deps.rules.treasuryRestartStop();
      return;
    }
    const armed = await this.armForTreasury();
    // "Bots re-armed" is only said when one was: with no feasible plan, or a
    // switch-off during the arming, the notice would tell the user something false.
    if (armed > 0 && this.enabled()) {
      this.deps.pushNotice({ kind: 'system', title: 'Treasury resumed', body: 'Bots re-armed after restart.' });
    }
  }

  /**
   * Arms what the Treasury trades with its stake plan: each house bot it has
   * on, with the plan's stake and Saving as an override, and each selected
   * live Studio bot in the Studio runner; then warms the broker. A plan that
   * is not feasible arms nothing. Answers how many bots were armed.
   */
  async armForTreasury(): Promise<number> {
    const { rules } = this.deps;
    let armed = 0;
    if (!this.enabled()) return armed;
    const house = rules.treasuryState();
    const profile = profileOf(house.config.mode);
    for (const bot of this.deps.houseBots) {
      if (house.config.bots[bot] === false) continue;
      const row = house.form.find((r) => r.key === bot);
      const depth = house.config.smartBots ? (row?.depth ?? 5) : 5;
      const plan = stakePlan(profile, rules.capital(), this.deps.houseLadder(bot).slice(0, depth));
      if (!plan.feasible) continue;
      if (!this.enabled()) return armed;
      this.deps.setOverride(bot, { baseStake: plan.stake, savingEnabled: plan.saving });
      this.deps.setArmed(bot, true, 'treasury');
      armed += 1;
    }
    if (house.config.bots.studio) {
      const listed = await this.deps.studioBots().catch(() => [] as readonly TreasuryStudioBot[]);
      for (const b of listed) {
        // The list came from the hub: what was true before it may not be now.
        const { config } = rules.treasuryState();
        if (b.status !== 'live' || !config.bots.studio || !config.studioBots[b.id]) continue;
        const full = b.martingale?.length ? [...b.martingale] : [...STUDIO_DEFAULT_LADDER];
        const ladder = full.slice(0, Math.max(1, b.maxAttempts ?? full.length));
        const plan = stakePlan(profileOf(config.mode), rules.capital(), ladder);
        if (!plan.feasible) continue;
        if (!this.enabled()) return armed;
        const steps = plan.saving ? ladder : [1];
        this.deps.armStudioBot({
          mode: 'own',
          botId: b.id,
          name: b.name,
          stake: plan.stake,
          ladder: steps,
          maxAttempts: steps.length,
          payoutMin: b.payoutMin ?? STUDIO_DEFAULT_PAYOUT_MIN,
          expiry: b.expiry || STUDIO_DEFAULT_EXPIRY,
        });
        armed += 1;
      }
    }
    if (armed > 0 && this.enabled()) {
      this.deps.warmBroker(this.account).catch(() => {});
      this.deps.pokeHoldKeeper();
    }
    return armed;
  }
}
