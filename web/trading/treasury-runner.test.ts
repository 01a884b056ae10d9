// The Treasury's runner as rules, over a fake clock and a fake bridge behind
// the page's own clients (the vault client, the trading commands), with the
// real arm registry and money rules.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createSsidVaultClient, emptyVaultStatus, type VaultStatus } from '../vault/ssid-vault-client';
import { ArmRegistry } from './money/arm-registry';
import { tradingCommands } from './money/trading-commands';
import { defaultTreasuryConfig, TREASURY_KEY, TreasuryRules, type TreasuryConfig } from './treasury';
import {
  TREASURY_BALANCE_REFRESH_MS,
  TreasuryRunnerRules,
  type TreasuryNotice,
  type TreasuryOverride,
  type TreasuryStudioArm,
  type TreasuryStudioBot,
} from './treasury-runner';

const HOUSE = ['VOREL', 'TANIS', 'QOR'];

const linkedVault = (balance: number | null = 1000): VaultStatus => ({
  ...emptyVaultStatus,
  hasDemo: true,
  account: 'demo',
  demoBalance: balance,
});

const STUDIO: TreasuryStudioBot[] = [
  { id: 'b1', name: 'Fader', status: 'live', martingale: [1, 2, 4], maxAttempts: 2, payoutMin: null, expiry: null },
  { id: 'b2', name: 'Unpicked', status: 'live', martingale: [1], maxAttempts: 1, payoutMin: 91, expiry: '5m' },
  { id: 'b3', name: 'Resting', status: 'idle', martingale: [1], maxAttempts: 1, payoutMin: 91, expiry: '5m' },
];

interface WorldOptions {
  /** The Treasury as the last page left it in storage. */
  stored?: Partial<TreasuryConfig> & { halted?: string };
  studio?: TreasuryStudioBot[];
  /** The start check the re-arm waits for (the watcher's, unless a test plays it). */
  startChecked?: () => boolean;
  bridgeFails?: boolean;
}

function world({ stored, studio = STUDIO, startChecked, bridgeFails = false }: WorldOptions = {}) {
  const items = new Map<string, string>();
  if (stored) {
    const { halted, ...config } = stored;
    items.set(TREASURY_KEY, JSON.stringify({ config, halted: halted ?? null }));
  }
  // The fake bridge: every command recorded, the vault answering a linked demo account.
  const bridge: [string, Record<string, unknown> | undefined][] = [];
  let vault = linkedVault();
  const invoke = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    bridge.push([cmd, args]);
    if (bridgeFails) throw new Error('bridge down');
    if (cmd === 'ssid_refresh_balance' || cmd === 'ssid_status') return vault as T;
    return true as T;
  };
  const commands = tradingCommands(invoke, async () => () => {});
  const vaultClient = createSsidVaultClient({ invoke, now: () => Date.now() });

  const registry = new ArmRegistry(() => Date.now());
  // Every moment a bot stood armed by the Treasury, whoever armed it.
  const treasuryArmed: string[] = [];
  registry.onArmChange(() => {
    for (const b of registry.armedBots()) if (registry.armSource(b) === 'treasury') treasuryArmed.push(b);
  });
  let studioDisarms = 0;
  const rules = new TreasuryRules({
    now: () => Date.now(),
    readItem: (k) => items.get(k) ?? null,
    writeItem: (k, v) => void items.set(k, v),
    armSource: (b) => registry.armSource(b),
    disarmTreasuryBots: () => registry.disarmTreasuryBots(),
    disarmAllStudioBots: () => void (studioDisarms += 1),
    hub: async () => ({ run: null }),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  });
  const overrides = new Map<string, TreasuryOverride>();
  const studioArms: TreasuryStudioArm[] = [];
  const notices: TreasuryNotice[] = [];
  let pokes = 0;
  let studioList: () => Promise<readonly TreasuryStudioBot[]> = async () => studio;
  const runner = new TreasuryRunnerRules({
    rules,
    houseBots: HOUSE,
    setArmed: (bot, on, source) => registry.setArmed(bot, on, source),
    disarmTreasuryBots: () => registry.disarmTreasuryBots(),
    houseLadder: () => [1, 2, 4, 10, 20],
    setOverride: (bot, o) => void overrides.set(bot, o),
    studioBots: () => studioList(),
    armStudioBot: (arm) => void studioArms.push(arm),
    disarmAllStudioBots: () => void (studioDisarms += 1),
    warmBroker: (account) => commands.warmBroker(account, null),
    pokeHoldKeeper: () => void (pokes += 1),
    pushNotice: (n) => void notices.push(n),
    refreshBalance: () => vaultClient.refreshBalance(null),
    setKeepAwake: (on) => invoke('set_keep_awake', { on }),
    startChecked: startChecked ?? (() => rules.switchOffChecked()),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t as ReturnType<typeof setInterval>),
  });
  return {
    rules,
    runner,
    registry,
    treasuryArmed,
    overrides,
    studioArms,
    notices,
    bridge,
    cmds: (cmd: string) => bridge.filter(([c]) => c === cmd).map(([, a]) => a),
    pokes: () => pokes,
    studioDisarms: () => studioDisarms,
    setVault: (v: VaultStatus) => void (vault = v),
    setStudioList: (fn: typeof studioList) => void (studioList = fn),
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const enabled = (over: Partial<TreasuryConfig> = {}) => ({ ...defaultTreasuryConfig(), enabled: true, ...over });
const noWatcher = () => true;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 16, 9));
});
afterEach(() => vi.useRealTimers());

describe('arming for the Treasury (no watcher mounted)', () => {
  test('house bots with the plan as override and selected live Studio bots in the runner, then a warm-up', async () => {
    const w = world({ stored: enabled({ bots: { TANIS: false }, studioBots: { b1: true, b3: true } }) });
    w.runner.vaultChanged(linkedVault(1000));
    expect(await w.runner.armForTreasury()).toBe(3);
    expect(HOUSE.map((b) => w.registry.armSource(b))).toEqual(['treasury', undefined, 'treasury']);
    expect(Object.fromEntries(w.overrides)).toEqual({
      VOREL: { baseStake: 1.35, savingEnabled: true },
      QOR: { baseStake: 1.35, savingEnabled: true },
    });
    // b1: ladder 1, 2 (two tries), 50 of budget over 3 units; its floor and expiry by default.
    expect(w.studioArms).toEqual([
      {
        mode: 'own',
        botId: 'b1',
        name: 'Fader',
        stake: 16.66,
        ladder: [1, 2],
        maxAttempts: 2,
        payoutMin: 90,
        expiry: '1m',
      },
    ]);
    expect(w.cmds('po_warm')).toEqual([{ account: 'demo', currency: null }]);
    expect(w.pokes()).toBe(1);
  });

  test('a plan that is not feasible arms nothing and warms nothing', async () => {
    const w = world({ stored: enabled({ studioBots: { b1: true } }) });
    w.runner.vaultChanged(linkedVault(500));
    w.setStudioList(async () => [{ ...STUDIO[0], martingale: [1, 2, 4, 10, 20], maxAttempts: 5 }]);
    expect(await w.runner.armForTreasury()).toBe(0);
    expect(w.registry.armedBots()).toEqual([]);
    expect(w.studioArms).toEqual([]);
    expect(w.cmds('po_warm')).toEqual([]);
  });

  test('switched off while the Studio list is on its way: no Studio bot is armed and nothing is warmed', async () => {
    const w = world({
      stored: enabled({ bots: { VOREL: false, TANIS: false, QOR: false }, studioBots: { b1: true } }),
    });
    w.runner.vaultChanged(linkedVault(1000));
    let answer: (bots: TreasuryStudioBot[]) => void = () => {};
    w.setStudioList(() => new Promise((ok) => (answer = ok)));
    const arming = w.runner.armForTreasury();
    w.rules.setTreasuryConfig({ enabled: false });
    answer(STUDIO);
    expect(await arming).toBe(0);
    expect(w.studioArms).toEqual([]);
    expect(w.cmds('po_warm')).toEqual([]);
  });

  // The per-bot check stops a switch-off partway through the house bots; the
  // opening check keeps a switched-off routine from even asking the hub.
  test.each<[string, Partial<TreasuryConfig>, 'before' | 'VOREL', string[]]>([
    [
      'before the routine, with only the Studio bots on',
      { bots: { VOREL: false, TANIS: false, QOR: false } },
      'before',
      [],
    ],
    ['once VOREL is armed', {}, 'VOREL', ['VOREL']],
  ])('switched off %s: nothing further is armed, overridden, listed or warmed', async (_name, over, when, armed) => {
    const w = world({ stored: enabled({ ...over, studioBots: { b1: true } }) });
    w.runner.vaultChanged(linkedVault(1000));
    let reads = 0;
    w.setStudioList(async () => (reads++, STUDIO));
    if (when === 'before') w.rules.setTreasuryConfig({ enabled: false });
    w.registry.onArmChange(() => w.registry.isArmed(when) && w.rules.setTreasuryConfig({ enabled: false }));
    expect(await w.runner.armForTreasury()).toBe(armed.length);
    expect(w.registry.armedBots()).toEqual(armed);
    expect([...w.overrides.keys()]).toEqual(armed);
    expect(reads).toBe(0);
    expect(w.studioArms).toEqual([]);
    expect(w.cmds('po_warm')).toEqual([]);
    expect(w.pokes()).toBe(0);
  });
});

describe('after a restart (no watcher mounted)', () => {
  test('once the vault is linked with a balance, the bots are re-armed once and "Treasury resumed" is pushed', async () => {
    const w = world({ stored: enabled({ studioBots: { b1: true } }), startChecked: noWatcher });
    const stop = w.runner.start();
    w.runner.vaultChanged(linkedVault(null));
    await settle();
    expect(w.registry.armedBots()).toEqual([]);
    w.runner.vaultChanged(linkedVault(1000));
    await settle();
    expect(w.registry.armedBots()).toEqual(HOUSE);
    expect(w.studioArms.map((a) => a.botId)).toEqual(['b1']);
    expect(w.notices).toEqual([{ kind: 'system', title: 'Treasury resumed', body: 'Bots re-armed after restart.' }]);
    w.registry.disarmAll();
    w.runner.vaultChanged(linkedVault(1200));
    await settle();
    expect(w.registry.armedBots()).toEqual([]);
    expect(w.notices).toHaveLength(1);
    stop();
  });

  test('when no plan is feasible nothing is re-armed and no "Treasury resumed" is pushed', async () => {
    const w = world({ stored: enabled(), startChecked: noWatcher });
    const stop = w.runner.start();
    w.runner.vaultChanged(linkedVault(500));
    await settle();
    expect(w.registry.armedBots()).toEqual([]);
    expect(w.notices).toEqual([]);
    stop();
  });

  test('with "Resume after a restart" off it stops instead, disarms and says why', async () => {
    const w = world({ stored: enabled({ autoArm: false, studioBots: { b1: true } }), startChecked: noWatcher });
    const stop = w.runner.start();
    w.runner.vaultChanged(linkedVault(1000));
    await settle();
    const reason = 'The app restarted and “Resume after a restart” is off. Press Start to continue.';
    expect(w.rules.treasuryState()).toMatchObject({ halted: reason, config: { enabled: false } });
    expect(w.treasuryArmed).toEqual([]);
    expect(w.studioArms).toEqual([]);
    expect(w.studioDisarms()).toBe(1);
    expect(w.notices).toEqual([{ kind: 'system', title: 'Treasury stopped', body: reason }]);
    stop();
  });

  test('the re-arm waits for the start check', async () => {
    let checked = false;
    const w = world({ stored: enabled(), startChecked: () => checked });
    const stop = w.runner.start();
    w.runner.vaultChanged(linkedVault(1000));
    await settle();
    expect(w.registry.armedBots()).toEqual([]);
    checked = true;
    w.runner.vaultChanged(linkedVault(1000));
    await settle();
    expect(w.registry.armedBots()).toEqual(HOUSE);
    stop();
  });
});

describe('the runner while the page lives (no watcher mounted)', () => {
  test('every stop disarms the Treasury bots and all Studio bots and pushes "Treasury stopped"', async () => {
    const w = world({ stored: enabled(), startChecked: noWatcher });
    const stop = w.runner.start();
    w.runner.vaultChanged(linkedVault(1000));
    await settle();
    expect(w.registry.armedBots()).toEqual(HOUSE);
    w.registry.setArmed('TANIS', true, 'user');
    w.runner.vaultChanged({ ...emptyVaultStatus });
    const reason = 'Pocket Option disconnected. Link your SSID again on the Live desk, then start.';
    expect(w.registry.armedBots()).toEqual(['TANIS']);
    expect(w.studioDisarms()).toBe(1);
    expect(w.notices.at(-1)).toEqual({ kind: 'system', title: 'Treasury stopped', body: reason });
    stop();
  });

  test('the balance is refreshed every 180 s while enabled and linked, and not otherwise', async () => {
    const none = { VOREL: false, TANIS: false, QOR: false, studio: false };
    const w = world({ stored: enabled({ bots: none }), startChecked: noWatcher });
    const stop = w.runner.start();
    await vi.advanceTimersByTimeAsync(TREASURY_BALANCE_REFRESH_MS);
    expect(w.cmds('ssid_refresh_balance')).toEqual([]);
    w.runner.vaultChanged(linkedVault(1000));
    w.setVault(linkedVault(1234.5));
    await vi.advanceTimersByTimeAsync(TREASURY_BALANCE_REFRESH_MS - 1);
    expect(w.cmds('ssid_refresh_balance')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.cmds('ssid_refresh_balance')).toEqual([{ botId: 'bot1', account: null }]);
    expect(w.rules.treasuryState().balance).toBe(1234.5);
    await vi.advanceTimersByTimeAsync(TREASURY_BALANCE_REFRESH_MS);
    expect(w.cmds('ssid_refresh_balance')).toHaveLength(2);
    w.rules.setTreasuryConfig({ enabled: false });
    await vi.advanceTimersByTimeAsync(3 * TREASURY_BALANCE_REFRESH_MS);
    expect(w.cmds('ssid_refresh_balance')).toHaveLength(2);
    stop();
  });

  test('keep-awake follows enabled and keepAwake, asked once per change; bridge failures are ignored', async () => {
    const w = world({ startChecked: noWatcher });
    const stop = w.runner.start();
    w.rules.setTreasuryConfig({ enabled: true });
    w.rules.setTreasuryConfig({ dailyTargetPct: 12 });
    w.rules.setTreasuryConfig({ keepAwake: false });
    w.rules.setTreasuryConfig({ keepAwake: true, enabled: false });
    expect(w.cmds('set_keep_awake')).toEqual([{ on: false }, { on: true }, { on: false }]);
    stop();

    const failing = world({ stored: enabled(), bridgeFails: true, startChecked: noWatcher });
    const stopFailing = failing.runner.start();
    failing.runner.vaultChanged(linkedVault(1000));
    await vi.advanceTimersByTimeAsync(TREASURY_BALANCE_REFRESH_MS);
    expect(failing.cmds('set_keep_awake')).toEqual([{ on: true }]);
    expect(failing.cmds('po_warm')).toHaveLength(1);
    stopFailing();
  });
});

// With the switch-off watcher mounted, as on every page of this build.
describe('switched off: with the watcher mounted no path ever arms a bot', () => {
  type Step = (w: ReturnType<typeof world>) => void | Promise<unknown>;
  const watch: Step = (w) => void w.rules.watchSwitchedOff();
  const run: Step = (w) => void w.runner.start();
  const vault: Step = (w) => w.runner.vaultChanged(linkedVault(1000));
  const switchOn: Step = (w) => w.rules.setTreasuryConfig({ enabled: true, studioBots: { b1: true } });
  const arm: Step = (w) => w.runner.armForTreasury();
  const restartStore = enabled({ studioBots: { b1: true } });

  test.each<[string, Partial<TreasuryConfig> & { halted?: string }, Step[]]>([
    ['restart: the watcher mounts, then the runner, then the vault is read', restartStore, [watch, run, vault]],
    ['restart: the runner and the vault read come before the watcher', restartStore, [run, vault, watch]],
    ['restart with "Resume after a restart" off', { ...restartStore, autoArm: false }, [run, vault, watch]],
    ['restart from a halted Treasury', { ...restartStore, halted: 'Safety floor.' }, [run, vault, watch]],
    ['switched on after the start', defaultTreasuryConfig(), [run, watch, vault, switchOn]],
    ['switched on, then the arming routine', defaultTreasuryConfig(), [watch, run, vault, switchOn, arm]],
    ['the arming routine on a stored switch-on', restartStore, [watch, vault, arm, run]],
    ['switched on while the vault is read', defaultTreasuryConfig(), [run, watch, switchOn, vault, arm]],
  ])('%s', async (_name, stored, steps) => {
    const w = world({ stored });
    for (const step of steps) {
      await step(w);
      await settle();
    }
    await vi.advanceTimersByTimeAsync(TREASURY_BALANCE_REFRESH_MS);
    expect(w.rules.treasuryState().config.enabled).toBe(false);
    expect(w.rules.treasuryState().halted).toBeNull();
    expect(w.treasuryArmed).toEqual([]);
    expect(w.registry.armedBots()).toEqual([]);
    expect(w.overrides.size).toBe(0);
    expect(w.studioArms).toEqual([]);
    expect(w.cmds('po_warm')).toEqual([]);
    expect(w.cmds('ssid_refresh_balance')).toEqual([]);
    expect(w.cmds('set_keep_awake').every((a) => a?.on === false)).toBe(true);
    expect(w.notices).toEqual([]);
  });
});
