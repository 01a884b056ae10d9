// Treasury: money rules laid over Autotrade (stake sizing from the balance,
// daily target and loss limit, a safety floor, trading hours, a cool-down
// after a wipe, risk spread over at most two chains) and a book of its trades.
// It is switched off: the page root's watcher undoes any switch-on at once, so
// the gate, the book and the sizing never act on a trade. The place routine
// still asks it on every place, and the server Treasury poll still runs.
import { countText, numberText } from '../shell/format';

export interface TreasuryProfile {
  id: string;
  label: string;
  tagline: string;
  chainRiskPct: number;
  losingDepth: number;
}

export const TREASURY_PROFILES: readonly TreasuryProfile[] = [
  {
    id: 'guardian',
    label: 'Guardian',
    tagline: 'Protect a large balance. Tiny steps, very early stops.',
    chainRiskPct: 1.5,
    losingDepth: 1,
  },
  {
    id: 'steady',
    label: 'Steady',
    tagline: 'Slow, consistent gains with tight limits.',
    chainRiskPct: 3,
    losingDepth: 2,
  },
  {
    id: 'balanced',
    label: 'Balanced',
    tagline: 'Steady growth with clear daily limits.',
    chainRiskPct: 5,
    losingDepth: 3,
  },
  {
    id: 'growth',
    label: 'Growth',
    tagline: 'Push a mid balance up faster. Bigger swings.',
    chainRiskPct: 8,
    losingDepth: 4,
  },
  {
    id: 'aggressive',
    label: 'Aggressive',
    tagline: 'Chase growth on a small balance. High risk.',
    chainRiskPct: 12,
    losingDepth: 5,
  },
  {
    id: 'extreme',
    label: 'Extreme',
    tagline: 'Aim to double a tiny balance in a day. Can lose a third of it.',
    chainRiskPct: 18,
    losingDepth: 5,
  },
];

export const profileOf = (id: unknown): TreasuryProfile =>
  TREASURY_PROFILES.find((p) => p.id === id) ?? TREASURY_PROFILES[2];

export interface TreasuryConfig {
  enabled: boolean;
  mode: string;
  studioBots: Record<string, boolean>;
  capital: number | null;
  dailyTargetPct: number;
  dailyLossPct: number;
  maxDrawdownPct: number;
  maxStakePct: number;
  maxTradesPerDay: number;
  hoursFrom: string;
  hoursTo: string;
  bots: Record<string, boolean>;
  finishChains: boolean;
  cooldownAfterWipeMin: number;
  autoArm: boolean;
  keepAwake: boolean;
  goalMode: 'daily' | 'goal';
  smartBots: boolean;
}

export const defaultTreasuryConfig = (): TreasuryConfig => ({
  enabled: false,
  mode: 'balanced',
  studioBots: {},
  capital: null,
  dailyTargetPct: 10,
  dailyLossPct: 6,
  maxDrawdownPct: 20,
  maxStakePct: 2.5,
  maxTradesPerDay: 60,
  hoursFrom: '00:00',
  hoursTo: '00:00',
  bots: { VOREL: true, TANIS: true, QOR: true, studio: true },
  finishChains: true,
  cooldownAfterWipeMin: 30,
  autoArm: true,
  keepAwake: true,
  goalMode: 'daily',
  smartBots: true,
});

export interface TreasuryDay {
  dayKey: string;
  startBalance: number | null;
  realized: number;
  trades: number;
  wins: number;
  losses: number;
  curve: { at: number; pnl: number }[];
  stoppedReason: string | null;
}

export interface TreasuryLog {
  at: number;
  kind: 'info' | 'block' | 'stop' | 'win' | 'loss';
  text: string;
}

export interface OpenTrade {
  id: string;
  amount: number;
  at: number;
  attempt: number;
  botKey: string;
  botId: string;
  pair: string | null;
  side: 'BUY' | 'SELL' | null;
  endsAt: number | null;
}

export interface SmartFormRow {
  key: string;
  trades: number;
  entryWinPct: number | null;
  wipes: number;
  losing: string | null;
  depth: number;
  ev: number | null;
  minPayout: number | null;
}

export interface TreasuryState {
  config: TreasuryConfig;
  day: TreasuryDay;
  baseline: number | null;
  totalPnl: number;
  halted: string | null;
  cooldownUntil: number;
  openExposure: number;
  balance: number | null;
  log: TreasuryLog[];
  curve: { at: number; pnl: number }[];
  lastStop: { at: number; reason: string } | null;
  form: SmartFormRow[];
  errorStreak: number;
}

export const TREASURY_KEY = 'qev-treasury-v1';
export const TREASURY_TRADES_KEY = 'qev-treasury-trades-v1';
const LOG_MAX = 200;
const CURVE_MAX = 1000;
const DAY_CURVE_MAX = 500;
const SETTLED_IDS_KEPT = 500;
export const SWEEP_EVERY_MS = 60_000;
const STALE_TRADE_MS = 12 * 60_000;
const MAX_CHAINS = 2;

const money = (n: number) => numberText(n, 2);
const cents = (n: number) => Math.round(n * 100) / 100;
const two = (n: number) => String(n).padStart(2, '0');

export const localDayKey = (ms: number): string => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

/** Bot key for the rules: house names as they are, "bot1".."bot3" as the names, anything else "studio". */
export function treasuryBotKey(botId: string): string {
  const t = botId.trim();
  const u = t.toUpperCase();
  if (u === 'VOREL' || u === 'TANIS' || u === 'QOR') return u;
  if (t === 'bot1') return 'VOREL';
  if (t === 'bot2') return 'TANIS';
  if (t === 'bot3') return 'QOR';
  return 'studio';
}

// ── Pure money maths ───────────────────────────────────────────────────────

export interface StakePlan {
  stake: number;
  saving: boolean;
  feasible: boolean;
  chainCost?: number;
  note: string;
}

export function stakePlan(profile: TreasuryProfile, capital: number | null, ladder: readonly number[]): StakePlan {
  if (capital === null || !(capital > 0))
    return { stake: 0, saving: true, feasible: false, note: 'Waiting for your balance.' };
  const units = ladder.reduce((a, b) => a + b, 0) || 1;
  const budget = (capital * profile.chainRiskPct) / 100;
  const stake = Math.floor((budget / units) * 100) / 100;
  if (stake >= 1) {
    return {
      stake,
      saving: true,
      chainCost: cents(stake * units),
      feasible: true,
      note: `$${money(stake)} entry · saving on`,
    };
  }
  const amount = Math.ceil((units * 100) / profile.chainRiskPct);
  return { stake: 0, saving: false, feasible: false, note: `Needs at least $${countText(amount)}` };
}

/** Chain statistics: Entry wins, S1..S4 wins and wipes. */
export interface ChainStats {
  wins: number[];
  wipes: number;
}

export function chainExpectation(
  stats: ChainStats,
  ladder: readonly number[],
  q = 0.88,
): { depth: number; ev: number; sample: number } | null {
  const n = stats.wins.reduce((a, b) => a + b, 0) + stats.wipes;
  if (n < 30 || ladder.length === 0) return null;
  let best: { depth: number; ev: number; sample: number } | null = null;
  for (let d = 1; d <= Math.min(5, ladder.length); d++) {
    let sum = 0;
    let winsWithin = 0;
    let before = 0;
    for (let k = 0; k < d; k++) {
      const w = stats.wins[k] ?? 0;
      sum += w * (ladder[k] * q - before);
      winsWithin += w;
      before += ladder[k];
    }
    const ev = (sum - (n - winsWithin) * before) / n;
    if (!best || ev > best.ev) best = { depth: d, ev: Math.round(ev * 1000) / 1000, sample: n };
  }
  return best;
}

export function smartMinPayoutOf(
  stats: ChainStats | null,
  ladder: readonly number[],
): { minPayout: number; depth: number; ev: number; sample: number } | null {
  if (!stats) return null;
  for (let p = 80; p <= 95; p++) {
    const e = chainExpectation(stats, ladder, p / 100);
    if (!e) return null;
    if (e.ev >= 0.02) return { minPayout: p, ...e };
  }
  const e = chainExpectation(stats, ladder, 0.95);
  return e ? { minPayout: 96, ...e } : null;
}

/** What a smart form row reads of a day's statistics. */
export interface DayFigures {
  entry: number;
  s1: number;
  s2: number;
  s3: number;
  s4: number;
  wins: number;
  wipes: number;
}

const chainStatsOf = (days: readonly DayFigures[]): ChainStats | null =>
  days.length
    ? {
        wins: [0, 1, 2, 3, 4].map((i) => days.reduce((a, d) => a + [d.entry, d.s1, d.s2, d.s3, d.s4][i], 0)),
        wipes: days.reduce((a, d) => a + d.wipes, 0),
      }
    : null;

/** A house bot's smart form from today's figures and those of today plus yesterday. */
export function smartFormRow(
  key: string,
  today: DayFigures | null,
  yesterday: DayFigures | null,
  ladder: readonly number[],
  profile: TreasuryProfile,
): SmartFormRow {
  const trades = today ? today.wins + today.wipes : 0;
  const smart = smartMinPayoutOf(chainStatsOf([today, yesterday].filter((d): d is DayFigures => !!d)), ladder);
  const row: SmartFormRow = {
    key,
    trades,
    entryWinPct: today && trades > 0 ? Math.round((today.entry / trades) * 100) : null,
    wipes: today?.wipes ?? 0,
    losing: null,
    depth: smart?.depth ?? 5,
    ev: smart?.ev ?? null,
    minPayout: smart?.minPayout ?? null,
  };
  if (smart && smart.minPayout > 95) {
    return {
      ...row,
      losing: `loses money at any payout Pocket Option pays (${smart.sample} chains)`,
      depth: profile.losingDepth,
      minPayout: null,
    };
  }
  return row;
}

// ── The rules with their state ─────────────────────────────────────────────

export interface TreasuryDeps {
  now(): number;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  /** The arm registry's view: who armed a house bot. */
  armSource(bot: string): string | undefined;
  disarmTreasuryBots(): void;
  disarmAllStudioBots(): void;
  /** Hub calls with the signed-in user's token; they reject on failure. */
  hub(method: 'GET' | 'DELETE', path: string): Promise<unknown>;
  setTimeout(fn: () => void, ms: number): unknown;
}

export interface ServerSnapshot {
  run: { status?: string; config?: { bots?: unknown } } | null;
  trades: unknown[];
  scout: unknown;
  judge: unknown;
  loaded: boolean;
}

type Listener = () => void;

function readConfig(value: unknown): TreasuryConfig {
  const d = defaultTreasuryConfig();
  if (!value || typeof value !== 'object') return d;
  const v = value as Partial<TreasuryConfig>;
  const bots = v.bots && typeof v.bots === 'object' ? { ...d.bots, ...v.bots } : d.bots;
  return { ...d, ...v, bots };
}

export class TreasuryRules {
  private state: TreasuryState;
  private readonly open = new Map<string, OpenTrade>();
  private readonly settledIds: string[] = [];
  private readonly listeners = new Set<Listener>();
  private readonly stopListeners = new Set<(reason: string) => void>();
  private server: ServerSnapshot = { run: null, trades: [], scout: null, judge: null, loaded: false };
  private pollStarted = false;
  private readonly depth = new Map<string, number>();
  // The switch-off watcher: while it is mounted every change is held switched
  // off before anyone hears of it.
  private watchers = 0;
  private startChecked = false;
  signedIn = false;

  constructor(private readonly deps: TreasuryDeps) {
    const now = deps.now();
    let stored: Partial<TreasuryState> = {};
    try {
      const parsed = JSON.parse(deps.readItem(TREASURY_KEY) ?? '{}') as unknown;
      if (parsed && typeof parsed === 'object') stored = parsed as Partial<TreasuryState>;
    } catch {
      // unreadable: defaults
    }
    this.state = {
      config: readConfig(stored.config),
      day: stored.day && typeof stored.day === 'object' ? stored.day : this.newDay(now, null),
      baseline: typeof stored.baseline === 'number' ? stored.baseline : null,
      totalPnl: typeof stored.totalPnl === 'number' ? stored.totalPnl : 0,
      halted: typeof stored.halted === 'string' ? stored.halted : null,
      cooldownUntil: typeof stored.cooldownUntil === 'number' ? stored.cooldownUntil : 0,
      openExposure: 0,
      balance: typeof stored.balance === 'number' ? stored.balance : null,
      log: Array.isArray(stored.log) ? stored.log.slice(0, LOG_MAX) : [],
      curve: Array.isArray(stored.curve) ? stored.curve.slice(-CURVE_MAX) : [],
      lastStop: stored.lastStop ?? null,
      form: [],
      errorStreak: typeof stored.errorStreak === 'number' ? stored.errorStreak : 0,
    };
  }

  treasuryState = (): Readonly<TreasuryState> => this.state;
  openTrades = (): OpenTrade[] => [...this.open.values()];
  serverSnapshot = (): Readonly<ServerSnapshot> => this.server;

  onTreasuryChange(l: Listener): () => void {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }
  onTreasuryStop(l: (reason: string) => void): () => void {
    this.stopListeners.add(l);
    return () => void this.stopListeners.delete(l);
  }

  private newDay(now: number, balance: number | null): TreasuryDay {
    return {
      dayKey: localDayKey(now),
      startBalance: balance,
      realized: 0,
      trades: 0,
      wins: 0,
      losses: 0,
      curve: [],
      stoppedReason: null,
    };
  }

  private commit(next: Partial<TreasuryState>): void {
    this.state = { ...this.state, ...next };
    if (this.watchers > 0) this.holdSwitchedOff();
    const { openExposure: _open, form: _form, ...kept } = this.state;
    try {
      this.deps.writeItem(TREASURY_KEY, JSON.stringify(kept));
    } catch {
      // a failed write is ignored
    }
    this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch {
        // ignored
      }
    }
  }

  private log(kind: TreasuryLog['kind'], text: string): void {
    this.commit({ log: [{ at: this.deps.now(), kind, text }, ...this.state.log].slice(0, LOG_MAX) });
  }

  private newDayTest(): void {
    const now = this.deps.now();
    if (this.state.day.dayKey === localDayKey(now)) return;
    this.commit({ day: this.newDay(now, this.state.balance) });
    if (this.state.config.enabled && this.state.config.goalMode === 'daily') {
      this.log('info', 'New day. Daily target and loss limit reset.');
    }
  }

  capital(): number | null {
    const { config, baseline, day, balance } = this.state;
    if (config.capital !== null && config.capital !== undefined) return config.capital;
    if (config.goalMode === 'goal' && baseline !== null) return baseline;
    return day.startBalance ?? balance;
  }

  progress(): number {
    return this.state.config.goalMode === 'goal' ? this.state.totalPnl : this.state.day.realized;
  }

  setTreasuryConfig(patch: Partial<TreasuryConfig>): void {
    const before = this.state.config;
    const config = readConfig({ ...before, ...patch, bots: { ...before.bots, ...(patch.bots ?? {}) } });
    const clearsDay = (
      ['dailyTargetPct', 'dailyLossPct', 'maxTradesPerDay', 'capital', 'hoursFrom', 'hoursTo', 'goalMode'] as const
    ).some((k) => k in patch && patch[k] !== before[k]);
    const day = clearsDay ? { ...this.state.day, stoppedReason: null } : this.state.day;
    this.commit({ config, day });
    if (this.state.config.enabled && !before.enabled) {
      const baseline = config.capital ?? this.state.balance ?? this.state.day.startBalance;
      this.commit({ baseline, totalPnl: 0, halted: null, curve: [{ at: this.deps.now(), pnl: 0 }] });
      const runs = config.goalMode === 'goal' ? 'Runs until' : 'Each day stops at';
      const of = config.capital === null ? 'your balance' : `$${money(baseline ?? 0)}`;
      this.log('info', `Started. ${runs} +${config.dailyTargetPct}% / −${config.dailyLossPct}% of ${of}.`);
    } else if (!config.enabled && before.enabled && !this.state.halted) {
      this.log('info', 'Stopped by you.');
    }
  }

  setTreasuryBalance(balance: number | null): void {
    if (balance === this.state.balance) return;
    this.commit({ balance });
  }

  setSmartForm(rows: SmartFormRow[]): void {
    this.commit({ form: rows });
  }

  clearTreasuryHalt(): void {
    if (this.state.halted !== null) this.commit({ halted: null });
  }

  treasuryLinkChanged({ linked }: { linked: boolean }): void {
    if (!linked && this.state.config.enabled) {
      this.halt('Pocket Option disconnected. Link your SSID again on the Live desk, then start.');
    }
  }

  treasuryRestartStop(): void {
    this.halt('The app restarted and “Resume after a restart” is off. Press Start to continue.');
  }

  private halt(reason: string): void {
    const at = this.deps.now();
    this.commit({ config: { ...this.state.config, enabled: false }, halted: reason, lastStop: { at, reason } });
    this.log('stop', reason);
    for (const l of [...this.stopListeners]) {
      try {
        l(reason);
      } catch {
        // ignored
      }
    }
  }

  /**
   * The switch-off: an enabled Treasury is turned off again (its bots and
   * every Studio bot disarmed) and a halt is cleared. Run at mount and on
   * every change.
   */
  enforceSwitchedOff(): void {
    if (this.state.config.enabled) {
      this.commit({ config: { ...this.state.config, enabled: false } });
      this.deps.disarmTreasuryBots();
      this.deps.disarmAllStudioBots();
    }
    if (this.state.halted !== null) this.commit({ halted: null });
  }

  // The watcher's hold inside a change, before it is stored or heard of.
  private holdSwitchedOff(): void {
    if (this.state.config.enabled) {
      this.state = { ...this.state, config: { ...this.state.config, enabled: false } };
      this.deps.disarmTreasuryBots();
      this.deps.disarmAllStudioBots();
    }
    if (this.state.halted !== null) this.state = { ...this.state, halted: null };
  }

  /**
   * Mounts the switch-off watcher: the mount check switches an enabled
   * Treasury off, and from then on no change leaves it on, not even for the
   * listeners of that change. The restart re-arm waits for this check.
   */
  watchSwitchedOff(): () => void {
    this.watchers += 1;
    this.enforceSwitchedOff();
    this.startChecked = true;
    this.notify();
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      this.watchers -= 1;
    };
  }

  /** Whether the watcher's mount check has run on this page. */
  switchOffChecked = (): boolean => this.startChecked;

  // ── What the place routine asks ──────────────────────────────────────────

  treasuryRunsBot(botId: string): boolean {
    const { config } = this.state;
    if (!config.enabled) return false;
    const key = treasuryBotKey(botId);
    if (key === 'studio') return !!config.bots.studio && !!config.studioBots[botId.replace(/^global:/, '')];
    return this.deps.armSource(key) === 'treasury';
  }

  smartMinPayout(bot: string): number | null {
    if (!this.treasuryRunsBot(bot) || !this.state.config.smartBots) return null;
    return this.state.form.find((r) => r.key === treasuryBotKey(bot))?.minPayout ?? null;
  }

  treasuryGate({ botId, amount, attempt }: { botId: string; amount: number; attempt: number }): {
    ok: boolean;
    reason?: string;
  } {
    const { config } = this.state;
    if (!config.enabled) {
      return this.state.halted ? { ok: false, reason: `Treasury stopped: ${this.state.halted}` } : { ok: true };
    }
    this.newDayTest();
    const now = this.deps.now();
    const key = treasuryBotKey(botId);
    const openSum = [...this.open.values()].reduce((a, t) => a + t.amount, 0);
    const progress = this.progress();
    const s = progress - openSum - amount;
    const c = this.state.totalPnl - openSum - amount;
    const block = (reason: string) => {
      const newest = this.state.log[0];
      if (!(newest && newest.text === reason && now - newest.at < 60_000)) this.log('block', reason);
      return { ok: false, reason };
    };
    const stopDay = (reason: string) => {
      this.commit({ day: { ...this.state.day, stoppedReason: reason } });
      this.log('stop', reason);
      return { ok: false, reason };
    };
    const haltWith = (reason: string) => {
      this.halt(reason);
      return { ok: false, reason };
    };
    const capital = this.capital();
    if (capital === null || !(capital > 0)) return block('No balance yet. Link Pocket Option so Treasury can read it.');
    if (config.maxDrawdownPct > 0 && c < (-capital * config.maxDrawdownPct) / 100) {
      return haltWith(`Safety floor: total loss would pass ${config.maxDrawdownPct}% of $${money(capital)}.`);
    }
    const saving = attempt > 1;
    if (saving && key !== 'studio') {
      const depth = this.depth.get(key) ?? 5;
      if (attempt > depth) {
        return block(`${key}: chain stops at ${depth === 1 ? 'Entry only' : `up to S${depth - 1}`} today.`);
      }
    }
    if (saving && config.finishChains) return { ok: true };
    if (key === 'studio' && !(config.bots.studio && config.studioBots[botId.replace(/^global:/, '')])) {
      return block('This Studio bot is not selected in Treasury.');
    }
    if (key !== 'studio' && config.bots[key] === false) return block(`${key} is switched off in Treasury.`);
    if (this.state.day.stoppedReason) return block(`Done for today: ${this.state.day.stoppedReason}`);
    if (!withinHours(config.hoursFrom, config.hoursTo, new Date(now))) {
      return block(`Outside your hours (${config.hoursFrom}–${config.hoursTo}).`);
    }
    if (this.state.cooldownUntil > now) {
      const d = new Date(this.state.cooldownUntil);
      return block(`Cooling down after a wipe until ${two(d.getHours())}:${two(d.getMinutes())}.`);
    }
    if (this.state.day.trades >= config.maxTradesPerDay) {
      return stopDay(`${config.maxTradesPerDay} trades today, the most you allowed.`);
    }
    if (config.dailyTargetPct > 0 && progress >= (capital * config.dailyTargetPct) / 100) {
      const text = `Target +${config.dailyTargetPct}% reached (+$${money(progress)}).`;
      return config.goalMode === 'goal'
        ? haltWith(`${text} Goal complete. Start again for a new goal.`)
        : stopDay(`${text} Locked in the day.`);
    }
    const loss = (capital * config.dailyLossPct) / 100;
    if (progress <= -loss) {
      const text = `Loss limit −${config.dailyLossPct}% reached.`;
      return config.goalMode === 'goal'
        ? haltWith(`${text} Stopped to protect the rest of your balance.`)
        : stopDay(`${text} Resumes tomorrow.`);
    }
    if (s < -loss) {
      const room = loss + progress - openSum;
      return room <= 0
        ? block(
            `Open trades already reach your −${config.dailyLossPct}% limit if they lose. New entries wait until they settle.`,
          )
        : block(`This trade could pass your −${config.dailyLossPct}% limit ($${money(room)} room left).`);
    }
    const maxStake = (capital * config.maxStakePct) / 100;
    if (amount > maxStake) {
      return block(
        `Stake ${money(amount)} is above your ${config.maxStakePct}% max (${money(maxStake)}). Lower the base stake.`,
      );
    }
    const chains = new Set([...this.open.values()].map((t) => t.botKey));
    if (chains.size >= MAX_CHAINS && !chains.has(key)) {
      return block(`${MAX_CHAINS} chains already running. ${key} waits so risk stays spread.`);
    }
    if (!saving && key !== 'studio') {
      const row = this.state.form.find((r) => r.key === key);
      this.depth.set(key, config.smartBots ? (row?.depth ?? 5) : 5);
    }
    return { ok: true };
  }

  bookPlaced(q: {
    botId: string;
    amount: number;
    attempt: number;
    dealId: string | null;
    pair: string | null;
    side: string | null;
    durationSec: number | null;
  }): void {
    this.newDayTest();
    const now = this.deps.now();
    const id = q.dealId || `local-${now}-${Math.random().toString(36).slice(2, 6)}`;
    this.open.set(id, {
      id,
      amount: q.amount,
      at: now,
      attempt: q.attempt,
      botKey: treasuryBotKey(q.botId),
      botId: q.botId,
      pair: q.pair,
      side: q.side === 'BUY' || q.side === 'SELL' ? q.side : null,
      endsAt: q.durationSec ? now + q.durationSec * 1000 : null,
    });
    const day = q.attempt <= 1 ? { ...this.state.day, trades: this.state.day.trades + 1 } : this.state.day;
    this.commit({ errorStreak: 0, day, openExposure: this.exposure() });
  }

  bookRefusal(error: string): void {
    if (!this.state.config.enabled) return;
    if (/payout|below .*%|minimum pay/i.test(error)) return;
    const n = this.state.errorStreak + 1;
    this.commit({ errorStreak: n });
    this.log('block', `Pocket Option refused a trade: ${error}`);
    if (n >= 3)
      this.halt(`Pocket Option refused ${n} trades in a row (last: ${error}). Check your connection, then start.`);
  }

  private exposure(): number {
    return [...this.open.values()].reduce((a, t) => a + t.amount, 0);
  }

  /** A "po-deal-settled" event; only deals in the open list count, each once. */
  dealSettled(deal: { dealId: string; outcome: unknown; profit: unknown; attempt: unknown; amount: unknown }): void {
    const id = String(deal.dealId);
    if (this.settledIds.includes(id)) return;
    this.settledIds.push(id);
    if (this.settledIds.length > SETTLED_IDS_KEPT) this.settledIds.shift();
    const trade = this.open.get(id);
    if (!trade) return;
    this.open.delete(id);
    const outcome = typeof deal.outcome === 'string' ? deal.outcome.toLowerCase() : '';
    const profit =
      typeof deal.profit === 'number' && Number.isFinite(deal.profit)
        ? deal.profit
        : outcome.startsWith('win')
          ? 0.9 * trade.amount
          : outcome.startsWith('loss')
            ? -trade.amount
            : 0;
    const now = this.deps.now();
    const day = this.state.day;
    const realized = cents(day.realized + profit);
    const totalPnl = cents(this.state.totalPnl + profit);
    this.commit({
      day: {
        ...day,
        realized,
        wins: day.wins + (profit > 0 ? 1 : 0),
        losses: day.losses + (profit < 0 ? 1 : 0),
        curve: [...day.curve, { at: now, pnl: realized }].slice(-DAY_CURVE_MAX),
      },
      totalPnl,
      curve: [...this.state.curve, { at: now, pnl: totalPnl }].slice(-CURVE_MAX),
      openExposure: this.exposure(),
    });
    const step = trade.attempt > 1 ? ` S${trade.attempt - 1}` : '';
    const word = profit >= 0 ? `won +$${money(Math.abs(profit))}` : `lost −$${money(Math.abs(profit))}`;
    this.log(profit >= 0 ? 'win' : 'loss', `${trade.botKey}${step} ${word}`);
    this.appendTradeRecord({ at: now, bot: trade.botKey, attempt: trade.attempt, amount: trade.amount, profit });
    const { cooldownAfterWipeMin } = this.state.config;
    if (profit < 0 && trade.attempt >= 5 && cooldownAfterWipeMin > 0) {
      this.commit({ cooldownUntil: now + cooldownAfterWipeMin * 60_000 });
      this.log('stop', `Wipe on ${trade.botKey}. Pausing new entries for ${cooldownAfterWipeMin} min.`);
    }
  }

  private appendTradeRecord(rec: { at: number; bot: string; attempt: number; amount: number; profit: number }): void {
    let list: unknown[] = [];
    try {
      const parsed = JSON.parse(this.deps.readItem(TREASURY_TRADES_KEY) ?? '[]') as unknown;
      if (Array.isArray(parsed)) list = parsed;
    } catch {
      // unreadable: start again
    }
    const cutoff = rec.at - 32 * 86_400_000;
    const kept = list.filter((r) => r && typeof r === 'object' && ((r as { at?: number }).at ?? 0) >= cutoff);
    kept.push(rec);
    try {
      this.deps.writeItem(TREASURY_TRADES_KEY, JSON.stringify(kept.slice(-6000)));
    } catch {
      // ignored
    }
  }

  /** Every 60 s: trades that never reported are dropped; while enabled that halts. */
  sweep(): void {
    const now = this.deps.now();
    let dropped = 0;
    for (const [id, t] of this.open) {
      if (now - t.at > STALE_TRADE_MS) {
        this.open.delete(id);
        dropped += 1;
      }
    }
    if (!dropped) return;
    this.commit({ openExposure: this.exposure() });
    if (this.state.config.enabled) {
      this.halt(
        `${dropped} trade${dropped > 1 ? 's' : ''} never reported a result. Check Pocket Option, then start again.`,
      );
    }
  }

  // ── The server Treasury ──────────────────────────────────────────────────

  serverTreasuryRuns(botId: string): boolean {
    this.startServerPoll();
    const run = this.server.run;
    if (!run || run.status !== 'running') return false;
    const bots = run.config?.bots;
    const key = treasuryBotKey(botId);
    if (Array.isArray(bots)) return bots.includes(key) || bots.includes(botId);
    if (bots && typeof bots === 'object') return !!(bots as Record<string, unknown>)[key];
    return false;
  }

  async fetchServerSnapshot(): Promise<ServerSnapshot> {
    if (!this.signedIn) return this.server;
    try {
      const answer = await this.deps.hub('GET', '/treasury');
      const a = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
      this.server = {
        run: a.run && typeof a.run === 'object' ? (a.run as ServerSnapshot['run']) : null,
        trades: Array.isArray(a.trades) ? a.trades : [],
        scout: a.scout ?? null,
        judge: a.judge ?? null,
        loaded: true,
      };
    } catch {
      // hub failures are ignored
    }
    return this.server;
  }

  /** The next delay of the server poll. */
  serverPollDelay(): number {
    const now = this.deps.now();
    const trades = this.openTrades();
    if (trades.length === 0) return this.server.run?.status === 'running' ? 2_000 : 15_000;
    const soon = trades.some((t) => {
      const end = t.endsAt ?? t.at + 60_000;
      return end - now <= 5_000 && now - end < 60_000;
    });
    return soon ? 1_500 : 2_000;
  }

  private startServerPoll(): void {
    if (this.pollStarted) return;
    this.pollStarted = true;
    const tick = () => {
      void this.fetchServerSnapshot().finally(() => this.deps.setTimeout(tick, this.serverPollDelay()));
    };
    tick();
  }

  /** At start: a server run still running is stopped. */
  async stopRunningServerTreasury(): Promise<void> {
    const snap = await this.fetchServerSnapshot();
    if (snap.run?.status !== 'running') return;
    try {
      await this.deps.hub('DELETE', '/treasury');
    } catch {
      // ignored
    }
    await this.fetchServerSnapshot();
  }
}

/** Whether a time of day lies in [from, to), wrapping past midnight; from = to means always. */
export function withinHours(from: string, to: string, at: Date): boolean {
  const minutes = (t: string) => {
    const m = /^(\d{1,2}):(\d{2})$/.exec(t.trim());
    return m ? Number(m[1]) * 60 + Number(m[2]) : 0;
  };
  const f = minutes(from);
  const t = minutes(to);
  if (f === t) return true;
  const now = at.getHours() * 60 + at.getMinutes();
  return f < t ? f <= now && now < t : now >= f || now < t;
}
