// The Studio runner: places the signals of the Studio bots the user armed
// (own bots and community bots). The hub computes their signals, so the
// runner polls each armed bot's desk, checks a fresh signal against the
// bot's limits and chain, sizes the stake from its ladder and money plan and
// places it through the page's one place routine. Each order is kept in the
// chain order book shared with Autotrade; the account's own settlements
// (matched by deal) keep the day's tally and the plan, and only events about
// an order of the bot's current chain move its chain.
import type { NoticeInput } from '../../account/notices';
import { normalizeOutcome } from './chain-gate';
import { effectOf, type ChainOrder, type ChainOrders, type OrderNames } from './chain-orders';
import { NO_DEAL_ID_TEXT, retryRefOf, type PlaceOrderRequest, type PlaceResult } from './place-order';
import { SignalRuns } from './signal-identity';
import { SourceClock } from './source-clock';
import {
  DESK_TRADE_MAX_ATTEMPT,
  dailyStopText,
  localDayKey,
  normalizeDeskTrades,
  readDailyLimits,
  readDayTally,
  recordDayResult,
  writeDailyLimits,
  type DailyLimits,
  type DayTally,
  type BotDesk,
} from './studio-day';
import {
  FRESH_PLAN_STATE,
  advancePlanState,
  cents,
  normalizeStakingPlan,
  planMultiplier,
  type PlanState,
  type StakingPlan,
} from './studio-plan';

export const DESK_POLL_MS = 2_500;
/** A signal a desk shows that the one polled this long before did not was seen as it appeared. */
const APPEARED_WITHIN_MS = 2 * DESK_POLL_MS;
export const WARM_EVERY_MS = 60_000;
export const FEED_DOWN_AFTER = 3;
export const LATE_LIMIT_MS = 12_000;
export const MIN_LEFT_MS = 3_000;
export const MATCH_WINDOW_MS = 1_500;
export const PENDING_FORGET_MS = 15 * 60_000;
export const MEMO_MAX_AGE_MS = 6 * 60 * 60_000;
export const MEMO_KEY_PREFIX = 'qev.studio.chain.';
/** Counts the user sessions ended on this device; a chain memo says which count it was stored under. */
export const ENDED_SESSIONS_KEY = 'qev.studio.sessions-ended';
export const DEFAULT_STUDIO_LADDER: readonly number[] = [1, 2, 4, 10, 20];

export type StudioMode = 'own' | 'global';
export type NoticeTone = 'info' | 'ok' | 'error';

export const NOT_LINKED = "Pocket Option isn't linked, so this signal was not placed. Link it above.";
export const TOO_LATE = 'Signal too late to place. Waiting for the next one.';
export const JOINED_MID_CHAIN = 'Joined mid chain. Waiting for the next entry.';
export const WAITING = 'Armed. Waiting for the next entry.';
export const missedStepText = (n: number) =>
  `Missed step ${n} of this chain, so it stops here. Waiting for the next entry.`;
export const pastLimitText = (attempt: number, limit: number) =>
  `Skipped step ${attempt}: past your ${limit}-try limit.`;
export const ALREADY_PLACED = 'This step was already placed. Waiting for the next one.';
export const CHAIN_ENDED = 'This chain has ended. Waiting for the next entry.';
export const endedChainText = (what: string) => `${what} after its chain ended, so it moves nothing.`;

export interface ArmRequest {
  mode: StudioMode;
  botId: string;
  name: string;
  stake: number;
  ladder?: readonly number[] | null;
  maxAttempts?: number | null;
  payoutMin?: number | null;
  expiry?: string | null;
  staking?: unknown;
}

export interface StudioSignalSummary {
  pair: string;
  side: 'BUY' | 'SELL';
  endsAtMs: number;
  attempt: number;
}

export interface StudioArmedEntry {
  key: string;
  mode: StudioMode;
  botId: string;
  name: string;
  stake: number;
  ladder: number[];
  maxAttempts: number;
  payoutMin: number | null;
  expiry: string;
  staking: StakingPlan;
  stakeState: PlanState;
  nextMult: number;
  armedAtMs: number;
  /** The vault account the bot was armed on (null: not known then). */
  account: string | null;
  notice: string;
  noticeKind: NoticeTone;
  noticeAt: number;
  placedCount: number;
  lastPlacedAt: number | null;
  limits: DailyLimits;
  tally: DayTally;
  stopped: string | null;
  feedOkAt: number | null;
  feedDown: boolean;
  signal: StudioSignalSummary | null;
}

export interface StudioRunnerSummary {
  key: string;
  botId: string;
  name: string;
  connected: boolean;
  wins: number;
  wipes: number;
  signal: StudioSignalSummary | null;
}

/** The step of a signal this key placed last: its frame may have left. */
export interface SentStep {
  signal: string;
  attempt: number;
  at: number;
  /** The order's name: its settlement may come after the page loads anew. */
  ref?: string;
}

export interface ChainMemo {
  chain: string;
  /** The chain's last step placed (0: none yet). */
  attempt: number;
  mult: number;
  at: number;
  /** The last step sent, stored before it may leave so that a reload never sends it again. */
  sent?: SentStep;
  /** The chain has ended (a win, a wipe, a disarm): no later step of it is placed. */
  ended?: boolean;
  /** The sessions ended before it was stored (none when not said): a session's end ends its chains. */
  session?: number;
}

/** One of this runner's orders, with what its answer, late placement and result need. */
interface StudioOrder {
  order: ChainOrder;
  key: string;
  handledKey: string;
  attempt: number;
  amount: number;
  /** The payout fraction assumed for a win when the settlement names no profit. */
  payout: number;
  /** The step limit the order was placed under (a loss there is a wipe). */
  limit: number;
  openedAt: number | null;
  /** The chain memo to store once it is known it may be open. */
  memo: ChainMemo;
  memoStored: boolean;
  /** Its result has been counted: a settlement heard again counts for nothing. */
  settled: boolean;
  at: number;
  /** The count of session ids saved or cleared when it was sent: it is that session id's order. */
  sessionIds: number;
}

// A key's state outlives a disarm for the rest of the page's life: the same
// signal is never placed twice, and an order placed before the disarm still
// reaches the day's tally once settled.
interface KeyState {
  mode: StudioMode;
  botId: string;
  /** The step limit it was last armed with (a loss there closes an own bot's chain). */
  maxAttempts: number;
  /** Counts disarms: a place begun under an earlier arming sends nothing more and shows nothing. */
  disarms: number;
  handled: Set<string>;
  /** A place of the current arming is out: the key places one signal at a time. */
  inFlight: boolean;
  polling: boolean;
  failures: number;
  /** Orders taken without a deal id: no settlement follows, so the desk history's trades stand in. */
  pending: StudioOrder[];
  chainProfit: number | null;
  memo: ChainMemo | null;
  /** When the last desk of this key arrived, and the signal it showed (its id and step). */
  lastDeskAt: number | null;
  lastSignal: string | null;
}

export const OPENED_LATE = 'Pocket Option was slow, but the trade opened. Following it.';
const ORDERS_KEPT = 200;
/** How many signals a key remembers having taken up. */
export const HANDLED_KEPT = 200;

/** The broker's late acceptance of an order, by the order's name (and its deal, when it has one). */
export interface StudioLatePlaced extends OrderNames {
  botId?: unknown;
}

/** A settlement of one of the account's deals. */
export interface StudioDealSettled extends OrderNames {
  outcome: unknown;
  profit: unknown;
}

export interface StudioRunnerDeps {
  now(): number;
  /** The hub's clock: every time on a desk is its (the runner's own by default). */
  hubClock?: SourceClock;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(t: unknown): void;
  getBotDesk(id: string): Promise<BotDesk>;
  getGlobalBotDesk(id: string): Promise<BotDesk>;
  pingGlobalPresence(id: string, autotrade: boolean): Promise<void>;
  placeOrder(order: PlaceOrderRequest, stillWanted?: () => boolean): Promise<PlaceResult>;
  /** Asks the core to send nothing of an order that has not left yet. */
  withdrawPlace(orderRef: string): Promise<boolean>;
  /** The order book shared with Autotrade. */
  orders: ChainOrders;
  warmBroker(account: string | null, currency: string | null): Promise<boolean>;
  /** The answer says the order may be open at the broker: it is never placed again. */
  mayBeOpen(result: PlaceResult): boolean;
  /** The broker took the order without a deal id: it counts as placed. */
  isNoDealId(result: PlaceResult): boolean;
  /** Refused so that the same order is refused again (the stake cap): not tried again. */
  refusedForGood(result: PlaceResult): boolean;
  /** Not sent because its session ended, its bot was switched off or its session id changed: not tried again. */
  notSentForGood(result: PlaceResult): boolean;
  pushNotice(notice: NoticeInput): void;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// ── Pure rules ─────────────────────────────────────────────────────────────

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const numberOf = (v: unknown): number | null => {
  const n = typeof v === 'string' && v.trim() ? Number(v) : v;
  return finite(n) ? n : null;
};

export const runnerKey = (mode: StudioMode, botId: string) => `${mode}:${botId}`;
export const nextWholeMinute = (now: number) => Math.floor(now / 60_000) * 60_000 + 60_000;

/** Seconds of an expiry: a number is seconds, a text "N", "Ns", "Nm" or "Nh"; anything else 60. */
export function expirySeconds(value: unknown): number {
  if (finite(value)) return Math.max(5, Math.round(value));
  const m = typeof value === 'string' ? /^\s*(\d+(?:\.\d+)?)\s*([smh]?)\s*$/i.exec(value) : null;
  if (!m) return 60;
  const unit = { '': 1, s: 1, m: 60, h: 3_600 }[m[2].toLowerCase()] ?? 1;
  return Math.max(5, Math.round(Number(m[1]) * unit));
}

export function signalSide(signal: Record<string, unknown>): 'BUY' | 'SELL' | null {
  const raw = String(signal.side ?? signal.action ?? '').toUpperCase();
  if (raw === 'CALL' || raw === 'BUY' || raw === 'UP') return 'BUY';
  if (raw === 'PUT' || raw === 'SELL' || raw === 'DOWN') return 'SELL';
  return null;
}

export function signalPair(signal: Record<string, unknown>): string {
  const raw = signal.pair ?? signal.symbol;
  return typeof raw === 'string' ? raw.trim() : '';
}

export const signalPhase = (signal: unknown) =>
  isObject(signal) && typeof signal.phase === 'string' ? signal.phase.toLowerCase() : '';

export const signalOpenedAt = (signal: Record<string, unknown>): number | null =>
  numberOf(signal.openedAtMs) ?? numberOf(signal.entryBarMs);

export const signalAttempt = (signal: Record<string, unknown>) =>
  Math.max(1, Math.round(numberOf(signal.attempt) ?? 1));

/** The signal's duration in seconds: its own, else its expiry's or the bot's. */
export function signalDuration(signal: Record<string, unknown>, botExpiry: string): number {
  const own = numberOf(signal.duration);
  if (own !== null && own > 0) return Math.round(own);
  return expirySeconds(signal.expiry ?? botExpiry);
}

/** What the desk shows and the island reads of a desk's signal, or null. */
export function summarizeSignal(signal: unknown, botExpiry: string, now: number): StudioSignalSummary | null {
  if (!isObject(signal)) return null;
  const phase = signalPhase(signal);
  if (phase !== 'signal' && phase !== 'preparing') return null;
  const side = signalSide(signal);
  const pair = signalPair(signal);
  if (!side || !pair) return null;
  let endsAtMs = nextWholeMinute(now);
  if (phase !== 'preparing') {
    const opened = signalOpenedAt(signal);
    if (opened !== null) endsAtMs = opened + signalDuration(signal, botExpiry) * 1000;
  }
  return { pair, side, endsAtMs, attempt: signalAttempt(signal) };
}

/** How long after its open a step may still be placed. */
export const lateLimitMs = (attempt: number, durationSec: number) =>
  attempt > 1 ? Math.max(LATE_LIMIT_MS, (durationSec * 1000) / 4) : LATE_LIMIT_MS;

export function isTooLate(now: number, openedAt: number, attempt: number, durationSec: number): boolean {
  return now - openedAt > lateLimitMs(attempt, durationSec) || openedAt + durationSec * 1000 - now < MIN_LEFT_MS;
}

/**
 * Whether the chain memo lets this step of the signal be placed; null when it
 * may, else the notice. A step already sent (the same signal's step, or this
 * chain's Saving step or a later one) is never sent again, whatever reloads or
 * re-arms came between; a Saving step follows only the step before it, and
 * none follows once the chain has ended.
 */
export function stepBlock(memo: ChainMemo | null, chain: string, attempt: number, signalId: string): string | null {
  if (memo?.sent && memo.sent.signal === signalId && memo.sent.attempt === attempt) return ALREADY_PLACED;
  if (attempt === 1) return null;
  if (memo && memo.chain === chain) {
    if (memo.ended) return CHAIN_ENDED;
    if (memo.attempt >= attempt) return ALREADY_PLACED;
    if (memo.attempt === attempt - 1) return null;
    return missedStepText(memo.attempt + 1);
  }
  return JOINED_MID_CHAIN;
}

export const stepMultiplier = (ladder: readonly number[], attempt: number, signalMult: unknown) =>
  ladder[attempt - 1] ?? numberOf(signalMult) ?? 1;

export const stakeFor = (base: number, stepMult: number, planMult: number) =>
  Math.max(1, cents(base * stepMult * planMult));

/** A typed base stake: a whole number of at least 1, else null (the stored stake stays). */
export function readWholeStake(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export function readChainMemo(raw: string | null, now: number): ChainMemo | null {
  if (!raw) return null;
  try {
    const m: unknown = JSON.parse(raw);
    if (!isObject(m) || typeof m.chain !== 'string' || !finite(m.attempt) || !finite(m.mult) || !finite(m.at)) {
      return null;
    }
    if (now - m.at > MEMO_MAX_AGE_MS) return null;
    const memo: ChainMemo = { chain: m.chain, attempt: m.attempt, mult: m.mult, at: m.at };
    if (m.ended === true) memo.ended = true;
    if (finite(m.session)) memo.session = m.session;
    const sent = m.sent;
    if (isObject(sent) && typeof sent.signal === 'string' && finite(sent.attempt) && finite(sent.at)) {
      memo.sent = { signal: sent.signal, attempt: sent.attempt, at: sent.at };
      if (typeof sent.ref === 'string') memo.sent.ref = sent.ref;
    }
    return memo;
  } catch {
    return null;
  }
}

export const moneyText = (v: number) => (Number.isInteger(v) ? String(v) : v.toFixed(2));

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

// ── The runner ─────────────────────────────────────────────────────────────

export class StudioRunner {
  private entries = new Map<string, StudioArmedEntry>();
  private states = new Map<string, KeyState>();
  private listeners = new Set<() => void>();
  private timer: unknown = null;
  private lastWarm = 0;
  private account: string | null = null;
  private snap: readonly StudioArmedEntry[] = [];
  private summarySnap: StudioRunnerSummary[] = [];
  /** Which signal each desk message is, per runner key. */
  private readonly runs = new SignalRuns();
  /** This runner's orders by name, from the moment each may leave. */
  private readonly sent = new Map<string, StudioOrder>();
  /** Counts the session ids saved or cleared; a refused signal remembers the one it was refused under. */
  private sessionIds = 0;
  private readonly refusedUnder = new Map<string, number>();

  /** The hub's clock as the desks teach it. */
  private readonly hubClock: SourceClock;

  constructor(private deps: StudioRunnerDeps) {
    this.hubClock = deps.hubClock ?? new SourceClock();
  }

  /** The hub's time now. */
  private hubNow(): number {
    return this.hubClock.toRemote(this.deps.now());
  }

  /**
   * What a desk teaches of the hub's clock: its own time, where it says, and
   * the opening of a signal seen appearing (the desk polled just before
   * showed another one or none), which opened no later than one poll ago.
   */
  private learnHubClock(state: KeyState, desk: BotDesk, arrivedAt: number): void {
    this.hubClock.observe(desk.now ?? null, arrivedAt);
    const signal = isObject(desk.signal) && signalPhase(desk.signal) === 'signal' ? desk.signal : null;
    const shown = signal ? `${String(signal.signalId ?? '')}|${signalAttempt(signal)}` : null;
    const appeared =
      shown !== null &&
      shown !== state.lastSignal &&
      state.lastDeskAt !== null &&
      arrivedAt - state.lastDeskAt <= APPEARED_WITHIN_MS;
    if (appeared && signal) this.hubClock.observe(signalOpenedAt(signal), arrivedAt);
    state.lastDeskAt = arrivedAt;
    state.lastSignal = shown;
  }

  // ── Reading ──

  onChange = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): readonly StudioArmedEntry[] => this.snap;

  summary = (): StudioRunnerSummary[] => this.summarySnap;

  entry(mode: StudioMode, botId: string): StudioArmedEntry | null {
    return this.entries.get(runnerKey(mode, botId)) ?? null;
  }

  vaultAccount(): string | null {
    return this.account;
  }

  private notify() {
    this.snap = [...this.entries.values()];
    this.summarySnap = this.snap.map((e) => ({
      key: e.key,
      botId: e.mode === 'global' ? `global:${e.botId}` : e.botId,
      name: e.name,
      connected: !e.feedDown,
      wins: e.tally.wins,
      wipes: e.tally.wipes,
      signal: e.signal,
    }));
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch {
        // A listener's fault is its own.
      }
    }
  }

  private update(key: string, patch: Partial<StudioArmedEntry>) {
    const e = this.entries.get(key);
    if (!e) return;
    this.entries.set(key, { ...e, ...patch });
    this.notify();
  }

  private setNotice(key: string, notice: string, noticeKind: NoticeTone, extra: Partial<StudioArmedEntry> = {}) {
    this.update(key, { notice, noticeKind, noticeAt: this.deps.now(), ...extra });
  }

  private today = () => localDayKey(new Date(this.deps.now()));

  // ── Arming ──

  arm(req: ArmRequest): void {
    const key = runnerKey(req.mode, req.botId);
    const now = this.deps.now();
    const earlier = this.entries.get(key);
    const limits = readDailyLimits(key);
    const tally = readDayTally(key, this.today());
    const stopped = dailyStopText(limits, tally, this.today());
    const staking = normalizeStakingPlan(req.staking);
    const stakeState = earlier?.stakeState ?? { ...FRESH_PLAN_STATE };
    const ladder = req.ladder?.length ? req.ladder.filter(finite) : [...DEFAULT_STUDIO_LADDER];
    const entry: StudioArmedEntry = {
      key,
      mode: req.mode,
      botId: req.botId,
      name: req.name,
      stake: Math.max(1, finite(req.stake) ? req.stake : 1),
      ladder: ladder.length ? ladder : [...DEFAULT_STUDIO_LADDER],
      maxAttempts: Math.max(1, Math.round(finite(req.maxAttempts) ? req.maxAttempts : 5)),
      payoutMin: finite(req.payoutMin) ? req.payoutMin : null,
      expiry: req.expiry || '1m',
      staking,
      stakeState,
      nextMult: planMultiplier(staking, stakeState),
      armedAtMs: earlier?.armedAtMs ?? now,
      account: earlier ? earlier.account : this.account,
      notice: stopped ?? WAITING,
      noticeKind: 'info',
      noticeAt: now,
      placedCount: earlier?.placedCount ?? 0,
      lastPlacedAt: earlier?.lastPlacedAt ?? null,
      limits,
      tally,
      stopped,
      feedOkAt: earlier?.feedOkAt ?? null,
      feedDown: earlier?.feedDown ?? false,
      signal: earlier?.signal ?? null,
    };
    this.entries.set(key, entry);
    const memo = this.storedMemo(key, now);
    const state = this.states.get(key);
    if (state) {
      state.mode = req.mode;
      state.botId = req.botId;
      state.maxAttempts = entry.maxAttempts;
      state.memo = memo;
    } else {
      this.states.set(key, {
        mode: req.mode,
        botId: req.botId,
        maxAttempts: entry.maxAttempts,
        disarms: 0,
        handled: new Set(),
        inFlight: false,
        polling: false,
        failures: 0,
        pending: [],
        chainProfit: null,
        memo,
        lastDeskAt: null,
        lastSignal: null,
      });
    }
    void this.deps.warmBroker(this.account, null).catch(() => false);
    this.lastWarm = now;
    this.startPoll();
    this.notify();
  }

  disarm(mode: StudioMode, botId: string): void {
    if (this.drop(runnerKey(mode, botId))) this.afterDisarm();
  }

  disarmAll(): void {
    let any = false;
    for (const key of [...this.entries.keys()]) any = this.drop(key) || any;
    if (any) this.afterDisarm();
  }

  /**
   * The user's session ended: every bot is disarmed, and nothing of that
   * session is polled or counted any more. Every chain stored on this device
   * ends with it, also those of bots not armed now (stored by an earlier page
   * load): the next session's steps follow only its own chains. An order
   * still in flight is left to the core, which follows it to its settlement;
   * its answer moves nothing here.
   */
  endSession(): void {
    for (const key of [...this.entries.keys()]) this.drop(key);
    this.writeStored(ENDED_SESSIONS_KEY, String(this.endedSessions() + 1));
    for (const state of this.states.values()) {
      state.pending = [];
      state.chainProfit = null;
    }
    this.stopPoll();
    this.notify();
  }

  private drop(key: string): boolean {
    const e = this.entries.get(key);
    if (!e) return false;
    this.entries.delete(key);
    const state = this.states.get(key);
    if (state) {
      state.disarms += 1;
      // A place still out is of this arming: the next one places without waiting for its answer.
      state.inFlight = false;
    }
    // Its order that has not left yet never will, and nothing of its chain moves the next arming's.
    for (const o of this.deps.orders.inFlight(key))
      for (const ref of [o.ref, retryRefOf(o.ref)]) void this.deps.withdrawPlace(ref).catch(() => false);
    this.deps.orders.endChain(key);
    if (state?.memo) this.endMemo(key, state, state.memo.chain);
    if (e.mode === 'global') void this.deps.pingGlobalPresence(e.botId, false).catch(() => {});
    return true;
  }

  private afterDisarm() {
    if (this.pollKeys().length === 0) this.stopPoll();
    this.notify();
  }

  /**
   * The session id of one account kind was cleared: every bot armed on that
   * kind is disarmed, so linking it again places nothing until it is armed again.
   */
  ssidCleared(kind: string): void {
    const cleared = kind.trim().toLowerCase();
    if (cleared !== 'demo' && cleared !== 'real') return;
    const gone = [...this.entries.values()].filter((e) => (e.account ?? this.account) === cleared);
    for (const e of gone) this.drop(e.key);
    if (gone.length) this.afterDisarm();
  }

  /**
   * The vault's chosen account. A move to the real account disarms every bot
   * that was not armed on it: real money is only put at stake by arming on Real.
   */
  setVaultAccount(account: string | null): void {
    const next = account || null;
    if (next === this.account) return;
    this.account = next;
    if (next === 'real') {
      const stale = [...this.entries.values()].filter((e) => e.account !== 'real');
      for (const e of stale) this.drop(e.key);
      if (stale.length) this.afterDisarm();
    }
  }

  // ── Settings of an armed bot ──

  setStake(mode: StudioMode, botId: string, stake: number): void {
    const key = runnerKey(mode, botId);
    if (this.entries.has(key)) this.update(key, { stake: Math.max(1, finite(stake) ? stake : 1) });
  }

  setStaking(mode: StudioMode, botId: string, plan: unknown): void {
    const key = runnerKey(mode, botId);
    const e = this.entries.get(key);
    if (!e) return;
    const staking = normalizeStakingPlan(plan);
    if (JSON.stringify(staking) === JSON.stringify(e.staking)) return;
    const stakeState = { ...FRESH_PLAN_STATE };
    this.update(key, { staking, stakeState, nextMult: planMultiplier(staking, stakeState) });
  }

  setLimits(mode: StudioMode, botId: string, limits: DailyLimits): void {
    const key = runnerKey(mode, botId);
    writeDailyLimits(key, limits);
    const e = this.entries.get(key);
    if (!e) return;
    const stored = readDailyLimits(key);
    const tally = readDayTally(key, this.today());
    const stopped = dailyStopText(stored, tally, this.today());
    const notice = stopped ?? (e.stopped ? 'Limit raised. Waiting for the next entry.' : e.notice);
    this.update(key, {
      limits: stored,
      tally,
      stopped,
      notice,
      noticeKind: stopped || e.stopped ? 'info' : e.noticeKind,
    });
  }

  getLimits(mode: StudioMode, botId: string): DailyLimits {
    return readDailyLimits(runnerKey(mode, botId));
  }

  // ── Polling ──

  private startPoll() {
    if (this.timer !== null) return;
    this.timer = this.deps.setInterval(() => void this.poll(), DESK_POLL_MS);
    void this.poll();
  }

  private stopPoll() {
    if (this.timer === null) return;
    this.deps.clearInterval(this.timer);
    this.timer = null;
  }

  /** The armed keys, and the disarmed ones whose placements still wait for their results. */
  private pollKeys(): string[] {
    const keys = [...this.entries.keys()];
    for (const [key, state] of this.states) if (state.pending.length && !this.entries.has(key)) keys.push(key);
    return keys;
  }

  /** One round over every armed desk (the timer calls it; tests may too). */
  async poll(): Promise<void> {
    const keys = this.pollKeys();
    if (keys.length === 0) return this.stopPoll();
    const now = this.deps.now();
    if (this.entries.size && now - this.lastWarm >= WARM_EVERY_MS) {
      this.lastWarm = now;
      void this.deps.warmBroker(this.account, null).catch(() => false);
    }
    await Promise.all(keys.map((key) => this.pollKey(key)));
  }

  private async pollKey(key: string) {
    const state = this.states.get(key);
    if (!state || state.polling || (!this.entries.has(key) && !state.pending.length)) return;
    const { mode, botId } = state;
    state.polling = true;
    let desk: BotDesk;
    try {
      desk = mode === 'own' ? await this.deps.getBotDesk(botId) : await this.deps.getGlobalBotDesk(botId);
      // Presence tells the hub this user trades the bot: only while it is armed.
      if (mode === 'global' && this.entries.has(key)) void this.deps.pingGlobalPresence(botId, true).catch(() => {});
    } catch {
      state.polling = false;
      if (!this.entries.has(key)) return;
      state.failures += 1;
      if (state.failures >= FEED_DOWN_AFTER && !this.entries.get(key)?.feedDown) this.update(key, { feedDown: true });
      return;
    }
    state.polling = false;
    this.learnHubClock(state, desk, this.deps.now());
    // A bot disarmed meanwhile has its desk read for its pending placements only.
    const e = this.entries.get(key);
    if (e) {
      state.failures = 0;
      const summary = summarizeSignal(desk.signal, e.expiry, this.hubNow());
      // What the views count down to, by the page's clock.
      const signal = summary && { ...summary, endsAtMs: this.hubClock.toLocal(summary.endsAtMs) };
      const same = JSON.stringify(signal) === JSON.stringify(e.signal);
      this.entries.set(key, { ...e, feedDown: false, feedOkAt: this.deps.now(), signal });
      if (e.feedDown || !same) this.notify();
    }
    this.matchResults(key, desk.history);
    const phase = signalPhase(desk.signal);
    if (phase !== 'signal' && phase !== 'preparing') this.runs.end(key);
    if (e && isObject(desk.signal)) await this.placeStudioSignal(key, desk.signal);
  }

  // ── Results ──

  /**
   * One result of one of this runner's orders: the day's tally always takes
   * it; the chain's running profit and the plan only while the order is of
   * the key's current chain. A win, a wipe, or (own bots) a loss at the step
   * limit closes the chain.
   */
  private recordResult(so: StudioOrder, result: 'WIN' | 'LOSS' | 'WIPE', payout: number): void {
    const { key } = so;
    const state = this.states.get(key);
    if (!state) return;
    const orders = this.deps.orders;
    const standing = orders.standing(so.order);
    if (standing === 'endedSession' || standing === 'unknown') return;
    const tally = recordDayResult(key, result, so.amount, payout, this.today());
    let e = this.entries.get(key) ?? null;
    if (standing !== 'endedChain') {
      const profit = (state.chainProfit ?? 0) + (result === 'WIN' ? so.amount * payout : -so.amount);
      const outcome = result === 'WIN' ? 'win' : 'loss';
      const closes =
        effectOf('settled', standing, outcome).move === 'settle' &&
        (result !== 'LOSS' || (state.mode === 'own' && so.attempt >= state.maxAttempts));
      if (closes) {
        if (e) {
          const stakeState = advancePlanState(e.staking, e.stakeState, result === 'WIN', profit / Math.max(1, e.stake));
          e = { ...e, stakeState, nextMult: planMultiplier(e.staking, stakeState) };
        }
        state.chainProfit = null;
        orders.endChain(key);
        this.endMemo(key, state, so.memo.chain);
      } else {
        state.chainProfit = profit;
      }
    }
    if (!e) return;
    const now = this.deps.now();
    const today = this.today();
    const stopped = dailyStopText(e.limits, tally, today);
    if (stopped && !e.stopped) {
      this.entries.set(key, { ...e, tally, stopped, notice: stopped, noticeKind: 'info', noticeAt: now });
      this.deps.pushNotice({
        kind: 'trade',
        source: e.name,
        title: 'Autotrade daily limit reached',
        body: stopped,
        key: `st-limit|${key}|${today}`,
      });
    } else {
      this.entries.set(key, { ...e, tally, stopped });
    }
    this.notify();
  }

  /** A settlement of the account's deal: the result of the order it names, if it is one of this runner's. */
  dealSettled(deal: StudioDealSettled): void {
    const order = this.deps.orders.find(deal);
    const so = order ? this.sent.get(order.ref) : undefined;
    if (!so) return this.earlierPageSettled(deal);
    if (so.settled) return;
    const state = this.states.get(so.key);
    if (state) state.pending = state.pending.filter((p) => p !== so);
    let outcome = normalizeOutcome(deal.outcome);
    const profit = typeof deal.profit === 'number' && Number.isFinite(deal.profit) ? deal.profit : null;
    if (outcome === 'none' && profit !== null) outcome = profit > 0 ? 'win' : profit < 0 ? 'loss' : 'none';
    // A draw hands the stake back: it counts for neither the tally nor the plan.
    if (outcome !== 'none') so.settled = true;
    if (outcome === 'win') {
      this.recordResult(so, 'WIN', profit !== null && profit > 0 ? profit / so.amount : so.payout);
    } else if (outcome === 'loss') {
      this.recordResult(so, so.attempt >= so.limit ? 'WIPE' : 'LOSS', so.payout);
    }
  }

  /**
   * A settlement of an order an earlier load of the page sent, named by the
   * stored memo of its chain: a win there (or a loss at the last step of a
   * bot's own chain) ends the chain, so no later step of it is placed.
   */
  private earlierPageSettled(deal: StudioDealSettled): void {
    const ref = typeof deal.orderRef === 'string' ? deal.orderRef : null;
    if (!ref) return;
    for (const [key, state] of this.states) {
      const memo = state.memo;
      if (!memo || memo.ended || memo.sent?.ref !== ref) continue;
      const outcome = normalizeOutcome(deal.outcome);
      const profit = typeof deal.profit === 'number' && Number.isFinite(deal.profit) ? deal.profit : null;
      const won = outcome === 'win' || (outcome === 'none' && profit !== null && profit > 0);
      const lost = outcome === 'loss' || (outcome === 'none' && profit !== null && profit < 0);
      const wiped = lost && state.mode === 'own' && memo.sent.attempt >= state.maxAttempts;
      if (won || wiped) {
        this.deps.orders.endChain(key);
        this.endMemo(key, state, memo.chain);
      }
      return;
    }
  }

  /** Orders taken without a deal id are matched to the desk history's trade of the same step and open time. */
  private matchResults(key: string, history: unknown) {
    const state = this.states.get(key);
    if (!state) return;
    const now = this.deps.now();
    if (state.pending.length) {
      const trades = normalizeDeskTrades(history);
      for (const p of [...state.pending]) {
        if (p.openedAt === null) continue;
        // The desk names every step past its last as that one; the placement keeps its own.
        const step = Math.min(p.attempt, DESK_TRADE_MAX_ATTEMPT);
        const t = trades.find(
          (x) => x.attempt === step && Math.abs(x.openedAtMs - (p.openedAt as number)) <= MATCH_WINDOW_MS,
        );
        if (!t) continue;
        state.pending.splice(state.pending.indexOf(p), 1);
        if (p.settled) continue;
        p.settled = true;
        this.recordResult(p, t.result, p.payout);
      }
    }
    state.pending = state.pending.filter((p) => now - p.at <= PENDING_FORGET_MS);
  }

  // ── Placing ──

  /** The place step for a desk's signal of an armed bot. */
  async placeStudioSignal(key: string, signal: Record<string, unknown>): Promise<void> {
    const phase = signalPhase(signal);
    if (phase !== 'signal' && phase !== 'preparing') return;
    const entry = this.entries.get(key);
    const state = this.states.get(key);
    if (!entry || !state) return;
    const account = this.account;
    if (!account) return this.noteUnlinked(key);
    const signalId = typeof signal.signalId === 'string' || finite(signal.signalId) ? String(signal.signalId) : '';
    const pair = signalPair(signal);
    const side = signalSide(signal);
    if (!signalId || !pair || !side) return;
    const attempt = signalAttempt(signal);
    const duration = signalDuration(signal, entry.expiry);
    const openedAt = signalOpenedAt(signal);
    const hubNow = this.hubNow();
    const seen = openedAt ?? hubNow;
    const run = this.runs.take({
      bot: key,
      symbol: pair.toUpperCase(),
      direction: side,
      attempt,
      signalId,
      openedAtMs: seen,
      endsAtMs: seen + duration * 1000,
      timed: openedAt !== null,
    });
    // A desk signal always has its id: it is never one with nothing to name it.
    if (!run) return;
    const handledKey = run.identity;
    if (state.handled.has(handledKey) || state.inFlight) return;
    this.handle(state, handledKey);
    // Refused under another session id: not tried again on this one.
    const refused = this.refusedUnder.get(handledKey);
    if (refused !== undefined && refused !== this.sessionIds) return;
    const noticeKey = `${signalId}|${attempt}`;

    const limit =
      entry.mode === 'global' ? Math.max(entry.maxAttempts, numberOf(signal.maxAttempts) ?? 0) : entry.maxAttempts;
    if (attempt > limit) return this.setNotice(key, pastLimitText(attempt, limit), 'info');

    if (attempt === 1) {
      const today = this.today();
      const tally = readDayTally(key, today);
      const stopped = dailyStopText(entry.limits, tally, today);
      if (JSON.stringify(tally) !== JSON.stringify(entry.tally) || stopped !== entry.stopped) {
        this.update(key, { tally, stopped });
      }
      if (stopped) return this.setNotice(key, stopped, 'info');
    }

    const anchor = numberOf(signal.chainAnchorBarMs) ?? numberOf(signal.entryBarMs) ?? 0;
    const chain = `${pair}|${anchor}`;
    const block = stepBlock(state.memo, chain, attempt, signalId);
    if (block) return this.setNotice(key, block, 'info');

    if (openedAt !== null && isTooLate(hubNow, openedAt, attempt, duration)) {
      return this.setNotice(key, TOO_LATE, 'info');
    }

    const e = this.entries.get(key)!;
    const planMult = attempt > 1 ? (state.memo?.mult ?? 1) : planMultiplier(e.staking, e.stakeState);
    const stake = stakeFor(e.stake, stepMultiplier(e.ladder, attempt, signal.martingaleMult), planMult);
    const arming = state.disarms;
    const stillArmed = () => this.entries.has(key) && state.disarms === arming;
    state.inFlight = true;
    this.setNotice(key, `Placing ${side} ${pair} · $${moneyText(stake)}`, 'info');
    const payoutMin = e.payoutMin ?? 90;
    const orders = this.deps.orders;
    // An Entry begins a new chain: nothing about the last one's orders moves this one.
    if (attempt === 1) orders.endChain(key);
    const order = orders.send(key, { attempt, step: attempt, stake });
    const session = this.endedSessions();
    const sentStep: SentStep = { signal: signalId, attempt, at: this.deps.now(), ref: order.ref };
    const so: StudioOrder = {
      order,
      key,
      handledKey,
      attempt,
      amount: stake,
      payout: payoutMin / 100,
      limit,
      openedAt,
      memo: { chain, attempt, mult: planMult, at: this.deps.now(), sent: sentStep, session },
      memoStored: false,
      settled: false,
      at: this.deps.now(),
      sessionIds: this.sessionIds,
    };
    this.keep(so);
    // Stored before the order may leave: a reload while it is out never sends the step again.
    const before = state.memo;
    this.storeMemo(key, state, {
      ...(before ?? { chain: '', attempt: 0, mult: planMult, at: this.deps.now(), session }),
      sent: sentStep,
    });
    try {
      const result = await this.deps.placeOrder(
        {
          botId: e.mode === 'own' ? e.botId : `global:${e.botId}`,
          account,
          currency: pair,
          side,
          amount: stake,
          duration,
          attempt,
          minPayout: attempt > 1 ? 0 : payoutMin,
          signalPayout: null,
          orderRef: order.ref,
        },
        // Nothing more of it (a worker-error retry) once its chain has ended, the desk no longer
        // shows its signal, the bot was switched off, the vault account is gone or the session id
        // it was sent under changed.
        () =>
          stillArmed() &&
          this.account !== null &&
          this.sessionIds === so.sessionIds &&
          orders.inCurrentChain(order) &&
          run.end === null,
      );
      this.answered(so, result, before, stillArmed(), { side, pair, stake, planMult, name: e.name, noticeKey });
    } catch (err) {
      orders.notOpen(order);
      // As with an answer: nothing of an earlier arming is tried again.
      if (!stillArmed()) return;
      this.release(state, handledKey, so.sessionIds);
      this.restoreMemo(key, state, before);
      this.setNotice(key, errorText(err) || 'Place failed', 'error');
    } finally {
      // A later arming's marks are its own.
      if (state.disarms === arming) state.inFlight = false;
    }
  }

  /** What an order's answer does: the memo, a retry on the next poll, the notices. */
  private answered(
    so: StudioOrder,
    result: PlaceResult,
    before: ChainMemo | null,
    armed: boolean,
    shown: { side: string; pair: string; stake: number; planMult: number; name: string; noticeKey: string },
  ): void {
    const { key, order, attempt } = so;
    const state = this.states.get(key);
    const orders = this.deps.orders;
    const openedBefore = order.fate === 'open';
    const took = result.success || this.deps.isNoDealId(result);
    if (took) orders.opened(order, result.dealId);
    else if (result.via !== 'treasury' && this.deps.mayBeOpen(result)) orders.mayBeOpen(order);
    else orders.notOpen(order);
    const standing = orders.standing(order);
    if (!state || standing === 'endedSession') return;
    if (result.via === 'treasury') {
      if (!armed) return;
      this.restoreMemo(key, state, before);
      this.setNotice(key, `Treasury: ${result.error ?? ''}`, 'info');
      return;
    }
    // The broker took the order, with or without its deal id, or said it opened it before
    // refusing it: it is followed to its result.
    const taken = took || openedBefore;
    // The answer says it may be open: never placed again, and its late placement is followed.
    const mayOpen = !taken && this.deps.mayBeOpen(result);
    // Unanswered (no late watch follows a refusal): the step may have opened, so the chain goes on.
    const unanswered = mayOpen && result.lateWatch !== true;
    if ((taken || unanswered) && standing !== 'endedChain') this.chainTakes(so);
    // After a switch-off the key's signals and memo are the next arming's: an answer of an earlier
    // arming gives nothing back to be tried again.
    if (!taken && !mayOpen && armed) {
      this.restoreMemo(key, state, before);
      // It certainly did not open: the next poll may try it again while it is not too late.
      if (!this.deps.refusedForGood(result) && !this.deps.notSentForGood(result))
        this.release(state, so.handledKey, so.sessionIds);
    }
    if (taken && order.dealId === null) this.awaitHistory(so);
    if (!armed) return;
    const { side, pair, stake, planMult, name, noticeKey } = shown;
    if (taken) {
      const now = this.deps.now();
      const cur = this.entries.get(key)!;
      const text =
        standing === 'endedChain'
          ? endedChainText('The trade opened')
          : result.success
            ? `Placed ${side} ${pair} · $${moneyText(stake)}`
            : openedBefore
              ? OPENED_LATE
              : NO_DEAL_ID_TEXT;
      this.setNotice(key, text, result.success || openedBefore ? 'ok' : 'error', {
        placedCount: cur.placedCount + 1,
        lastPlacedAt: now,
      });
    } else {
      this.setNotice(key, result.error || 'Place failed', 'error');
    }
    const extra = (attempt > 1 ? ` · save ${attempt - 1}` : '') + (planMult > 1 ? ` · plan ×${planMult}` : '');
    this.deps.pushNotice({
      kind: 'trade',
      source: name,
      side: side === 'BUY' ? 'CALL' : 'PUT',
      ...(taken ? {} : { outcome: 'ERROR' }),
      title: taken ? `Autotrade placed ${pair}` : `Autotrade failed on ${pair}`,
      body: taken
        ? [name, side === 'BUY' ? 'Call' : 'Put', `$${moneyText(stake)}`].join(' · ') + extra
        : result.error || 'Place failed',
      key: [taken ? 'st' : 'st-fail', key, noticeKey].join('|'),
      ...(taken ? {} : { once: true }),
    });
  }

  /** The key has taken the signal up; it remembers the latest ones. */
  private handle(state: KeyState, handledKey: string): void {
    state.handled.delete(handledKey);
    state.handled.add(handledKey);
    while (state.handled.size > HANDLED_KEPT) state.handled.delete(state.handled.values().next().value as string);
  }

  /**
   * A signal that certainly did not go out may be tried again, only while
   * the session id its order was sent under is the one in force.
   */
  private release(state: KeyState, handledKey: string, sessionIds: number): void {
    state.handled.delete(handledKey);
    this.refusedUnder.delete(handledKey);
    this.refusedUnder.set(handledKey, sessionIds);
    while (this.refusedUnder.size > ORDERS_KEPT)
      this.refusedUnder.delete(this.refusedUnder.keys().next().value as string);
  }

  /** A session id was saved or cleared: a signal refused under the one before is not tried again. */
  sessionIdChanged(): void {
    this.sessionIds += 1;
  }

  /** The order of the key's current chain may be open: its step is the chain's last one placed. */
  private chainTakes(so: StudioOrder): void {
    const state = this.states.get(so.key);
    if (!state || so.memoStored) return;
    so.memoStored = true;
    if (so.attempt === 1) state.chainProfit = null;
    this.storeMemo(so.key, state, so.memo);
  }

  /** An order taken without a deal id: no settlement names it, so the desk history's result stands in. */
  private awaitHistory(so: StudioOrder): void {
    const state = this.states.get(so.key);
    if (!state || so.openedAt === null || state.pending.includes(so)) return;
    so.at = this.deps.now();
    state.pending.push(so);
    this.startPoll();
  }

  private keep(so: StudioOrder): void {
    this.sent.set(so.order.ref, so);
    while (this.sent.size > ORDERS_KEPT) this.sent.delete(this.sent.keys().next().value as string);
  }

  /**
   * The broker says it opened an order after all: one whose answer said it may
   * be open, or one whose answer has not come yet. The order's name picks it.
   */
  latePlaced(event: StudioLatePlaced): void {
    const order = this.deps.orders.find(event);
    const so = order ? this.sent.get(order.ref) : undefined;
    if (!order || !so) return;
    const wasOpen = order.fate === 'open';
    const inFlight = order.fate === 'flight';
    this.deps.orders.opened(order, event.dealId);
    const standing = this.deps.orders.standing(order);
    const state = this.states.get(so.key);
    if (!state || standing === 'endedSession') return;
    // Its signal is placed: never tried again. Whatever came first, the answer then sees it open.
    this.handle(state, so.handledKey);
    if (inFlight || wasOpen) return;
    if (standing !== 'endedChain') this.chainTakes(so);
    if (order.dealId === null) this.awaitHistory(so);
    const cur = this.entries.get(so.key);
    if (!cur) return;
    if (standing === 'endedChain') {
      this.setNotice(so.key, endedChainText('Pocket Option was slow: the trade opened'), 'info');
      return;
    }
    this.setNotice(so.key, OPENED_LATE, 'ok', { placedCount: cur.placedCount + 1, lastPlacedAt: this.deps.now() });
  }

  /** The page gave up on an answer that came after all: a placement is a late placement of its order. */
  answerAfterRace(order: PlaceOrderRequest, result: PlaceResult): void {
    const names = { orderRef: order.orderRef };
    if (result.success || this.deps.isNoDealId(result)) this.latePlaced({ ...names, dealId: result.dealId });
    else if (!this.deps.mayBeOpen(result)) {
      const o = this.deps.orders.find(names);
      if (o) this.deps.orders.notOpen(o);
    }
  }

  private noteUnlinked(key: string) {
    const e = this.entries.get(key);
    if (e && (e.notice !== NOT_LINKED || e.noticeKind !== 'error')) this.setNotice(key, NOT_LINKED, 'error');
  }

  private storeMemo(key: string, state: KeyState, memo: ChainMemo) {
    state.memo = memo;
    this.writeStored(MEMO_KEY_PREFIX + key, JSON.stringify(memo));
  }

  /** The key's stored chain memo: one stored before a session ended since is of an ended chain. */
  private storedMemo(key: string, now: number): ChainMemo | null {
    const memo = readChainMemo(this.readStored(MEMO_KEY_PREFIX + key), now);
    if (!memo || memo.ended || (memo.session ?? 0) === this.endedSessions()) return memo;
    return { ...memo, ended: true };
  }

  private endedSessions(): number {
    const n = Number(this.readStored(ENDED_SESSIONS_KEY));
    return Number.isSafeInteger(n) && n > 0 ? n : 0;
  }

  /** The chain has ended: the memo keeps any later step of it from being placed. */
  private endMemo(key: string, state: KeyState, chain: string) {
    const memo = state.memo;
    if (memo && memo.chain === chain && !memo.ended) this.storeMemo(key, state, { ...memo, ended: true });
  }

  /** The step certainly did not leave: the memo is what it was before it was sent. */
  private restoreMemo(key: string, state: KeyState, before: ChainMemo | null) {
    // A chain that ended meanwhile stays ended.
    const ended = before !== null && state.memo?.ended === true && state.memo.chain === before.chain;
    if (before) return this.storeMemo(key, state, ended ? { ...before, ended: true } : before);
    state.memo = null;
    try {
      this.deps.removeItem(MEMO_KEY_PREFIX + key);
    } catch {
      // Storage failures are ignored.
    }
  }

  private readStored(key: string): string | null {
    try {
      return this.deps.readItem(key);
    } catch {
      return null;
    }
  }

  private writeStored(key: string, value: string): void {
    try {
      this.deps.writeItem(key, value);
    } catch {
      // Storage failures are ignored.
    }
  }
}
