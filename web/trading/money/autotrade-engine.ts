// Autotrade: turns the house bots' live signals into orders on the user's
// broker account. For each fresh signal of an armed bot the place step (a row
// of small decisions, `autotrade-steps.ts`) asks the chain gate whether this
// account may take it, picks the step, the stake and the payout floor, and
// places through the shared place routine. Every order is kept in the chain's
// order book from the moment it may leave, and the events about it (its
// answer, its late placement, its settlement) move the chain only while it
// belongs to the bot's current chain. Every collaborator is passed in.
import type { ArmRegistry } from './arm-registry';
import {
  awaitingSettle,
  botEndedGate,
  botWonGate,
  inSaving,
  isIdleGate,
  joinMidChain,
  markMissedLoss,
  markPlaced,
  normalizeOutcome,
  resetGate,
  settleGate,
  wholeStep,
  type ChainGateState,
  type Outcome,
} from './chain-gate';
import { effectOf, type ChainOrder, type ChainOrders, type OrderNames } from './chain-orders';
import type { AutotradeSettings } from './autotrade-settings';
import {
  catchUpStep,
  entryStep,
  gateStep,
  historyJoinStep,
  IN_FLIGHT,
  joinStep,
  lateJoinStep,
  linkStep,
  payoutStep,
  placedText,
  recheckStep,
  stakePlan,
  tooLateStep,
  type StakePlan,
  type StepResult,
} from './autotrade-steps';
import {
  describePlaceError,
  isExpiryRefusal,
  isNoDealId,
  mayBeOpen,
  notSentForGood,
  refusedForGood,
  retryRefOf,
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';

import { symbolsCompatible } from './feed-messages';
import { REPEAT_SLACK_MS } from './signal-identity';

export { JOINED_LATE_MS, TOO_LATE_MS } from './autotrade-steps';

/** What the engine reads of a parsed feed signal. */
export interface AutotradeSignal {
  bot: string;
  phase: string;
  symbol: string;
  direction: 'BUY' | 'SELL';
  expirySec: number;
  payout: number | null;
  result: 'WIN' | 'LOSS' | null;
  attempt: number;
  openedAtMs: number;
  sentAtMs: number | null;
  endsAtMs?: number;
  signalId: string | null;
  /** Which signal it is, as the feed client told its repeats apart. */
  identity?: string;
  /** What time the message named: its signal's opening, only when it was sent, or none. */
  timing?: 'opened' | 'sent' | 'none';
}

export interface LatePlaced extends OrderNames {
  house: string | null;
  botId?: unknown;
  attempt?: unknown;
  amount?: unknown;
}

export interface DealSettledEvent extends OrderNames {
  botId: string;
  dealId: string;
  outcome: unknown;
  profit: unknown;
  attempt: unknown;
  amount: unknown;
}

export const PLACE_TIMER_MS = 45_000;
export const RETRY_EVERY_MS = 1_500;
export const RETRIES_PER_SIGNAL = 4;
export const RETRY_SIGNALS_KEPT = 50;
const ENDED_SIGNALS_KEPT = 200;
const TAKEN_KEPT = 40;

export const OPENED_LATE = 'Pocket Option was slow, but the trade opened. Following it.';

export interface GateStoreLike {
  loadGate(bot: string): ChainGateState;
  saveGate(bot: string, gate: ChainGateState): void;
  resetStoredGate(bot: string): void;
}

export interface EngineDeps {
  registry: ArmRegistry;
  gates: GateStoreLike;
  /** The order book this engine keeps its chains' orders in (shared with the Studio runner). */
  orders: ChainOrders;
  settings(bot: string): AutotradeSettings;
  maxChainSteps(): number;
  /** The chain step the bot's trades of the day give this signal. */
  chainStepFor(bot: string, signal: AutotradeSignal): number;
  /** When the bot's history of today last changed, if it is loaded. */
  historyUpdatedAt(bot: string): number | null;
  remainingExpirySec(bot: string, signal: AutotradeSignal, now: number): number;
  smartMinPayout(bot: string): number | null;
  placeOrder(order: PlaceOrderRequest, stillWanted: () => boolean): Promise<PlaceResult>;
  /** Asks the core to send nothing of an order that has not left yet. */
  withdrawPlace(orderRef: string): Promise<boolean>;
  warmBroker(account: string | null, currency: string | null): Promise<boolean>;
  pokeHoldKeeper(): void;
  houseBots: readonly string[];
  now(): number;
  /** The bot server's time now: every time in a signal is its (the page's own clock when not given). */
  feedNow?(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(t: unknown): void;
}

/** The key a signal is taken up under: its identity from the feed, else its own fields. */
/**
 * Whether `s` may be the signal `mid` the bot showed when it was joined midway,
 * heard again under another name: the same step, pair and side, and, where
 * both carry an id, the same id; where both name their opening, the same
 * opening; else first heard while `mid` could still run.
 */
function mayBeTheSame(mid: AutotradeSignal, s: AutotradeSignal): boolean {
  if (mid.attempt !== s.attempt || mid.direction !== s.direction || !symbolsCompatible(mid.symbol, s.symbol))
    return false;
  if (mid.signalId && s.signalId) return mid.signalId === s.signalId;
  if (mid.timing === 'opened' && s.timing === 'opened')
    return Math.abs(mid.openedAtMs - s.openedAtMs) < REPEAT_SLACK_MS;
  const end = isFiniteNumber(mid.endsAtMs) ? mid.endsAtMs : mid.openedAtMs + mid.expirySec * 1000;
  return s.openedAtMs >= mid.openedAtMs - REPEAT_SLACK_MS && s.openedAtMs < end;
}

export const signalKeyOf = (s: AutotradeSignal): string =>
  s.identity || s.signalId || [s.bot, s.openedAtMs, s.symbol, s.attempt].join('|');

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Where the bots' stored settings are read and written. */
export interface SettingsAccountStore {
  load(bot: string): { account: 'demo' | 'real' };
  save(bot: string, patch: { account: 'demo' | 'real' }): void;
}

/**
 * The bots' settings take the vault's account only through the engine's
 * binding rule: the engine learns the account first (a move to Real disarms
 * every bot not armed on Real), then the settings follow. Nothing here arms a
 * bot, so a bot reaches Real only through the "Arm Autotrade on REAL?" step.
 */
export function takeVaultAccount(
  engine: Pick<AutotradeEngine, 'setVaultAccount'>,
  settings: SettingsAccountStore,
  bots: readonly string[],
  account: string | null,
): void {
  engine.setVaultAccount(account);
  if (account !== 'demo' && account !== 'real') return;
  for (const bot of bots) if (settings.load(bot).account !== account) settings.save(bot, { account });
}

/** A notice that an order of a chain that has already ended opened: it moves nothing. */
export function endedChainText(what: string, gate: ChainGateState): string {
  const waits = gate.waitForNewChain || gate.chainFreeze;
  return `${what} after its chain ended, so it moves nothing.${waits && gate.reason ? ` ${gate.reason}` : ''}`;
}

/** What one place of a signal needs once its answer comes. */
interface Flight {
  bot: string;
  key: string;
  signal: AutotradeSignal;
  order: ChainOrder;
  plan: StakePlan;
  duration: number;
  token: number;
  /** The count of session ids saved or cleared when it was sent: it is that session id's order. */
  sessionIds: number;
  freed: boolean;
}

export class AutotradeEngine {
  private vaultAccount: string | null = null;
  private readonly placeTimers = new Map<string, unknown>();
  private readonly retries = new Map<string, number>();
  /** Per bot, the retry waiting to go out: its timer, signal key and the refused order it repeats. */
  private readonly pendingRetries = new Map<string, { timer: unknown; key: string; order: ChainOrder }>();
  /** Per bot, the signals taken up lately (the last one is the registry's current signal). */
  private readonly taken = new Map<string, string[]>();
  private feedOutage = false;
  /** The vault account each bot was armed on. */
  private readonly armedOn = new Map<string, string | null>();
  /** Counts the session ids saved or cleared; a refused signal remembers the one it was refused under. */
  private sessionIds = 0;
  private readonly refusedUnder = new Map<string, number>();
  /** Signals whose result or cancellation has come: no order (no retry) is sent for them any more. */
  private readonly endedSignals = new Set<string>();
  /** Orders whose signal lost while their answer was still out: the loss counts once they may be open. */
  private readonly lostUnanswered = new Set<string>();
  /** Signals an order was sent for: never sent again, also after the bot is switched off and on. */
  private readonly sentFor = new Set<string>();
  /** Per bot, the signal this arming joined midway: not placed under another name while it may run. */
  private readonly joinedMid = new Map<string, AutotradeSignal>();

  constructor(private readonly deps: EngineDeps) {}

  private get reg() {
    return this.deps.registry;
  }
  private get orders() {
    return this.deps.orders;
  }
  private max() {
    return this.deps.maxChainSteps();
  }
  private feedNow(): number {
    return this.deps.feedNow?.() ?? this.deps.now();
  }
  /** When the bot was armed, by the bot server's clock. */
  private armedAtFeed(bot: string): number {
    const at = this.reg.armedAt(bot);
    return at === null || at === undefined ? 0 : at + (this.feedNow() - this.deps.now());
  }
  private load(bot: string) {
    return this.deps.gates.loadGate(bot);
  }
  private save(bot: string, gate: ChainGateState, endsChain = false) {
    this.deps.gates.saveGate(bot, gate);
    if (endsChain) this.orders.endChain(bot);
  }
  private notice(bot: string, kind: 'info' | 'skip' | 'freeze' | 'placed' | 'error', text: string) {
    this.reg.setBotNotice(bot, { at: this.deps.now(), kind, text });
  }

  account(): string | null {
    return this.vaultAccount;
  }

  /**
   * The vault's chosen account, as the gate hook publishes it. A switch to
   * the real account disarms every bot that was not armed on it: real money
   * is only ever put at stake by arming on Real.
   */
  setVaultAccount(account: string | null): void {
    const next = account === 'demo' || account === 'real' ? account : null;
    if (next === this.vaultAccount) return;
    this.vaultAccount = next;
    if (next === 'real') {
      for (const bot of this.reg.armedBots()) if (this.armedOn.get(bot) !== 'real') this.reg.setArmed(bot, false);
    }
    if (next && this.reg.anyArmed()) void this.deps.warmBroker(next, null).catch(() => false);
  }

  // ── Signal intake ────────────────────────────────────────────────────────

  private isTaken(bot: string, key: string): boolean {
    return this.reg.isCurrentSignal(bot, key) || (this.taken.get(bot)?.includes(key) ?? false);
  }

  private takeUp(bot: string, key: string): void {
    this.reg.setCurrentSignal(bot, key);
    const list = (this.taken.get(bot) ?? []).filter((k) => k !== key);
    list.push(key);
    if (list.length > TAKEN_KEPT) list.shift();
    this.taken.set(bot, list);
  }

  /**
   * The signal certainly was not placed: it may be taken up again (by its
   * retry or a repeat), only while the session id its order was sent under
   * is the one in force.
   */
  private release(bot: string, key: string, sessionIds: number): void {
    if (this.reg.isCurrentSignal(bot, key)) this.reg.clearCurrentSignal(bot);
    const list = this.taken.get(bot);
    if (list)
      this.taken.set(
        bot,
        list.filter((k) => k !== key),
      );
    const id = `${bot}|${key}`;
    this.sentFor.delete(id);
    this.refusedUnder.delete(id);
    this.refusedUnder.set(id, sessionIds);
    while (this.refusedUnder.size > RETRY_SIGNALS_KEPT)
      this.refusedUnder.delete(this.refusedUnder.keys().next().value as string);
  }

  /**
   * A session id was saved or cleared: a signal refused under the one before
   * is not tried again, and no retry of it goes out.
   */
  sessionIdChanged(): void {
    this.sessionIds += 1;
    for (const waiting of this.pendingRetries.values()) this.deps.clearTimeout(waiting.timer);
    this.pendingRetries.clear();
  }

  /** Carries out one step's decision; answers whether the place step goes on. */
  private apply(bot: string, key: string, r: StepResult): boolean {
    if (r.gate) this.save(bot, r.gate, r.endsChain === true);
    if (r.notice === 'clear') this.reg.clearBotNotice(bot);
    else if (r.notice) this.notice(bot, r.notice.kind, r.notice.text);
    if (r.stop && r.takeUp) this.takeUp(bot, key);
    return !r.stop;
  }

  /** The place step for a fresh signal of the bot, or a repeat of one. */
  placeSignal(signal: AutotradeSignal): void {
    const reg = this.deps.registry;
    const bot = signal.bot;
    if (signal.phase !== 'Signal' || !reg.isArmed(bot)) return;
    const key = signalKeyOf(signal);
    if (this.isTaken(bot, key) || this.sentFor.has(`${bot}|${key}`)) return;
    if (signal.identity !== undefined && this.endedSignals.has(signal.identity)) return;
    const mid = this.joinedMid.get(bot);
    if (mid && mayBeTheSame(mid, signal)) {
      this.takeUp(bot, key);
      return;
    }
    const refused = this.refusedUnder.get(`${bot}|${key}`);
    if (refused !== undefined && refused !== this.sessionIds) {
      this.takeUp(bot, key);
      return;
    }
    const max = this.max();
    const attempt = wholeStep(signal.attempt);
    const historyStep = () => this.deps.chainStepFor(bot, signal);
    const step = (r: StepResult) => this.apply(bot, key, r);

    if (!step(recheckStep(this.load(bot), attempt, this.deps.historyUpdatedAt(bot), historyStep))) return;
    if (reg.isPlacing(bot)) {
      this.notice(bot, 'skip', IN_FLIGHT);
      return;
    }
    if (!step(joinStep(this.load(bot), attempt))) return;
    if (!step(historyJoinStep(this.load(bot), attempt, historyStep))) return;
    if (!step(entryStep(this.load(bot), attempt, max))) return;
    const late = lateJoinStep(this.load(bot), attempt, signal.openedAtMs, this.armedAtFeed(bot), max);
    if (late.stop) this.joinedMid.set(bot, signal);
    if (!step(late)) return;
    const t = this.feedNow();
    const duration = this.deps.remainingExpirySec(bot, signal, t);
    const endsAt = isFiniteNumber(signal.endsAtMs) ? signal.endsAtMs : signal.openedAtMs + duration * 1000;
    if (!step(tooLateStep(endsAt, t))) return;
    const settings = this.deps.settings(bot);
    if (!step(catchUpStep(this.load(bot), attempt, max))) return;
    if (!step(gateStep(this.load(bot), attempt, settings.savingEnabled, max))) return;
    if (!reg.isArmed(bot)) return;
    if (!step(linkStep(this.vaultAccount))) return;
    const plan = stakePlan(this.load(bot), attempt, settings, signal.payout, this.deps.smartMinPayout(bot), max);
    if (!step(payoutStep(plan, settings.savingEnabled))) return;
    this.takeUp(bot, key);
    this.send(bot, key, signal, plan, duration);
  }

  /** Sends the order of a signal taken up, and follows its answer. */
  private send(bot: string, key: string, signal: AutotradeSignal, plan: StakePlan, duration: number): void {
    const reg = this.reg;
    this.sentFor.add(`${bot}|${key}`);
    while (this.sentFor.size > ENDED_SIGNALS_KEPT) this.sentFor.delete(this.sentFor.values().next().value as string);
    reg.setPlacing(bot, true);
    const order = this.orders.send(bot, { attempt: plan.attempt, step: plan.step, stake: plan.stake, signal: key });
    const flight: Flight = {
      bot,
      key,
      signal,
      order,
      plan,
      duration,
      token: reg.nextArmToken(bot),
      sessionIds: this.sessionIds,
      freed: false,
    };
    const timer = this.startPlaceTimer(bot, () => {
      flight.freed = true;
    });
    const request: PlaceOrderRequest = {
      botId: bot,
      account: this.vaultAccount,
      currency: signal.symbol,
      side: signal.direction,
      amount: plan.stake,
      duration,
      attempt: plan.attempt,
      minPayout: plan.minPayout,
      signalPayout: null,
      listPayout: plan.attempt > 1 ? plan.payout : null,
      coverLoss: plan.cover ? plan.losses : null,
      coverBase: plan.coverBase,
      orderRef: order.ref,
    };
    // Nothing more of it (a worker-error retry) once its chain has ended, its bot was switched off,
    // the vault account is gone or the session id it was sent under changed.
    const stillWanted = () =>
      !flight.freed &&
      reg.isArmTokenCurrent(bot, flight.token) &&
      this.vaultAccount !== null &&
      this.sessionIds === flight.sessionIds &&
      this.orders.inCurrentChain(order) &&
      !(signal.identity !== undefined && this.endedSignals.has(signal.identity));
    let call: Promise<PlaceResult>;
    try {
      call = this.deps.placeOrder(request, stillWanted);
    } catch (e) {
      call = Promise.reject(e);
    }
    call
      .then(
        (r) => this.answered(flight, r),
        (e: unknown) => this.threw(flight, e),
      )
      .finally(() => {
        // A newer place of this bot runs its own 45 s: only this place's timer is stopped.
        if (this.placeTimers.get(bot) === timer) this.stopPlaceTimer(bot);
        if (reg.isArmTokenCurrent(bot, flight.token) || !reg.isArmed(bot)) reg.setPlacing(bot, false);
      });
  }

  /** What the order's answer says of it, into the order book. */
  private noteFate(order: ChainOrder, r: PlaceResult): void {
    if (r.success || isNoDealId(r)) this.orders.opened(order, r.dealId);
    else if (r.via !== 'treasury' && mayBeOpen(r)) this.orders.mayBeOpen(order);
    else this.orders.notOpen(order);
  }

  private answered(f: Flight, r: PlaceResult): void {
    const { bot, order, plan } = f;
    const openedBefore = order.fate === 'open';
    this.noteFate(order, r);
    const lostEarly = this.lostUnanswered.delete(order.ref);
    const standing = this.orders.standing(order);
    if (standing === 'endedSession' || !this.reg.isArmTokenCurrent(bot, f.token)) return;
    if (lostEarly && order.fate !== 'notOpen' && this.orders.inCurrentChain(order))
      this.countLoss(bot, order, order.step);
    if (r.success || isNoDealId(r)) {
      // The broker took it: the step counts as placed, unless its chain has ended since it left.
      if (effectOf('placed', standing).move === 'markPlaced') {
        this.save(bot, markPlaced(this.load(bot), order.step, this.max()));
        // The broker may have taken a shorter expiry than the one asked for.
        const placedFor = isFiniteNumber(r.durationSec) && r.durationSec > 0 ? r.durationSec : f.duration;
        if (r.success) {
          this.notice(
            bot,
            'placed',
            placedText(f.signal.direction, f.signal.symbol, plan.stake, plan.label, placedFor),
          );
        } else {
          // Without a deal id no settlement follows: the chain moves on the bot's own result.
          this.notice(bot, 'error', describePlaceError(r.error));
        }
      } else {
        this.notice(bot, 'info', endedChainText(`${plan.label} opened`, this.load(bot)));
      }
      return;
    }
    if (r.via === 'treasury') {
      this.notice(bot, 'skip', `Treasury: ${r.error ?? ''}`);
      return;
    }
    // The broker said it opened this order before its answer came: that notice stands.
    if (openedBefore) return;
    // It may be open at the broker: never sent again. If it opens, its late placement says so.
    // An expiry refusal comes after the engine tried every shorter expiry, and the stake cap
    // refuses the same order again; an order withdrawn at the session's end (or its bot's) is
    // not the next session's to send: the signal stays taken up.
    if (mayBeOpen(r) || isExpiryRefusal(r.error) || refusedForGood(r) || notSentForGood(r)) {
      // One that may be open counts as placed: the chain's next step is staked past it.
      if (mayBeOpen(r) && effectOf('placed', standing).move === 'markPlaced')
        this.save(bot, markPlaced(this.load(bot), order.step, this.max()));
      this.notice(bot, 'error', describePlaceError(r.error));
      return;
    }
    this.release(bot, f.key, f.sessionIds);
    const retry = !f.freed && this.orders.inCurrentChain(order) && this.scheduleRetry(bot, f.key, f.signal, order);
    const text = describePlaceError(r.error) || 'Could not place the trade.';
    this.notice(bot, 'error', retry ? `${text} Trying again…` : text);
  }

  private threw(f: Flight, e: unknown): void {
    const { bot, order } = f;
    this.orders.notOpen(order);
    this.lostUnanswered.delete(order.ref);
    if (this.orders.standing(order) === 'endedSession' || !this.reg.isArmTokenCurrent(bot, f.token)) return;
    this.release(bot, f.key, f.sessionIds);
    if (!f.freed && this.orders.inCurrentChain(order)) this.scheduleRetry(bot, f.key, f.signal, order);
    this.notice(bot, 'error', describePlaceError(e instanceof Error ? e.message : String(e)));
  }

  private startPlaceTimer(bot: string, onFree: () => void): unknown {
    this.stopPlaceTimer(bot);
    const timer = this.deps.setTimeout(() => {
      this.placeTimers.delete(bot);
      onFree();
      if (!this.reg.isPlacing(bot)) return;
      this.reg.setPlacing(bot, false);
      this.reg.clearCurrentSignal(bot);
      this.notice(bot, 'error', 'Place timed out. Next Entry can fire again.');
    }, PLACE_TIMER_MS);
    this.placeTimers.set(bot, timer);
    return timer;
  }

  private stopPlaceTimer(bot: string): void {
    const timer = this.placeTimers.get(bot);
    if (timer !== undefined) this.deps.clearTimeout(timer);
    this.placeTimers.delete(bot);
  }

  /** Counts down the tries of one signal; answers whether another one was scheduled. */
  private scheduleRetry(bot: string, key: string, signal: AutotradeSignal, refused: ChainOrder): boolean {
    const id = `${bot}|${key}`;
    const left = this.retries.get(id) ?? RETRIES_PER_SIGNAL;
    if (left <= 0) {
      this.retries.delete(id);
      return false;
    }
    this.retries.delete(id);
    this.retries.set(id, left - 1);
    while (this.retries.size > RETRY_SIGNALS_KEPT) this.retries.delete(this.retries.keys().next().value as string);
    // Only the arm that started the signal may retry it, and only while its chain goes on.
    const armedAt = this.reg.armedAt(bot);
    const timer = this.deps.setTimeout(() => {
      if (this.pendingRetries.get(bot)?.timer === timer) this.pendingRetries.delete(bot);
      if (!this.reg.isArmed(bot) || this.reg.armedAt(bot) !== armedAt || this.isTaken(bot, key)) return;
      if (!this.orders.inCurrentChain(refused) || refused.fate === 'open') return;
      this.placeSignal(signal);
    }, RETRY_EVERY_MS);
    this.pendingRetries.set(bot, { timer, key, order: refused });
    return true;
  }

  noteBotSignal(signal: AutotradeSignal): void {
    const bot = signal.bot;
    // An end of the signal joined midway, under whatever name, leaves the step's next signal free.
    const mid = this.joinedMid.get(bot);
    if (mid && (signal.phase === 'Result' || signal.phase === 'Cancelled') && signal.attempt === mid.attempt)
      this.joinedMid.delete(bot);
    if (signal.identity && (signal.phase === 'Result' || signal.phase === 'Cancelled')) {
      this.endedSignals.add(signal.identity);
      while (this.endedSignals.size > ENDED_SIGNALS_KEPT)
        this.endedSignals.delete(this.endedSignals.values().next().value as string);
    }
    if (!this.reg.isArmed(bot)) return;
    const gate = this.load(bot);
    if (signal.phase === 'Signal' && wholeStep(signal.attempt) === 1) {
      if (isIdleGate(gate)) {
        this.save(bot, resetGate(gate), true);
        this.reg.clearBotNotice(bot);
      }
      return;
    }
    if (signal.phase !== 'Result') return;
    if (signal.result === 'WIN') this.save(bot, botWonGate(), true);
    else if (signal.result === 'LOSS') {
      // The bot's loss counts for this chain only where the chain sent an order for that
      // signal, and then as the loss of that order's step (with Saving it may be a later one).
      const order = signal.identity ? this.orders.chainOrderFor(bot, signal.identity) : null;
      if (signal.identity && !order) return;
      if (order?.fate === 'flight') {
        this.lostUnanswered.add(order.ref);
        return;
      }
      this.countLoss(bot, order, signal.attempt);
    }
  }

  /**
   * The bot's signal lost: the chain's order for it (one that may be open
   * counts as placed) lost with it, as its own step.
   */
  private countLoss(bot: string, order: ChainOrder | null, attempt: number): void {
    const max = this.max();
    const gate = this.load(bot);
    const placed = order ? markPlaced(gate, order.step, max) : gate;
    const next = markMissedLoss(placed, order ? order.step : wholeStep(attempt), max);
    if (next !== gate) this.save(bot, next, next.waitForNewChain);
  }

  botChainEnded(bot: string, won: boolean): void {
    if (!this.reg.isArmed(bot)) return;
    const gate = this.load(bot);
    if (won) {
      if (!(gate.waitForNewChain && gate.endedChain)) this.save(bot, botWonGate(), true);
      return;
    }
    this.save(bot, botEndedGate(), true);
    this.notice(bot, 'info', 'Bot ended the chain. Waiting for the next Entry.');
  }

  feedOnlineChanged(online: boolean): void {
    if (!online) {
      this.feedOutage = true;
      return;
    }
    if (!this.feedOutage) return;
    this.feedOutage = false;
    const t = this.deps.now();
    for (const bot of this.deps.houseBots) {
      if (!this.reg.isArmed(bot)) continue;
      const gate = this.load(bot);
      if (inSaving(gate) || awaitingSettle(gate)) this.save(bot, { ...gate, recheckSince: t });
    }
  }

  /** The feed's early look at a signal being prepared: warm the broker for its pair. */
  warmOnPreparing(message: unknown): void {
    if (!message || typeof message !== 'object') return;
    const m = message as Record<string, unknown>;
    if (typeof m.phase !== 'string' || m.phase.trim().toLowerCase() !== 'preparing') return;
    const bot = typeof m.bot === 'string' ? m.bot.trim().toUpperCase() : '';
    if (!this.deps.houseBots.includes(bot) || !this.reg.isArmed(bot)) return;
    const raw = [m.selectedCurrency, m.symbol, m.currency].find((v) => typeof v === 'string' && v.trim() !== '');
    const currency = typeof raw === 'string' ? raw.trim() : '';
    if (currency) void this.deps.warmBroker(this.vaultAccount, currency).catch(() => false);
  }

  // ── The gate hook ────────────────────────────────────────────────────────

  /** One bot's arm change, with the bot's live signal (if any). */
  armChanged(bot: string, liveSignal: AutotradeSignal | null, justArmed: boolean): void {
    const reg = this.reg;
    if (!reg.isArmed(bot)) {
      this.armedOn.delete(bot);
      this.joinedMid.delete(bot);
      const waiting = this.pendingRetries.get(bot);
      if (waiting) this.deps.clearTimeout(waiting.timer);
      this.pendingRetries.delete(bot);
      this.taken.delete(bot);
      // An order of this bot that has not left yet never will, under its name or its retry's.
      for (const o of this.orders.inFlight(bot))
        for (const ref of [o.ref, retryRefOf(o.ref)]) void this.deps.withdrawPlace(ref).catch(() => false);
      reg.clearCurrentSignal(bot);
      reg.setPlacing(bot, false);
      reg.clearBotNotice(bot);
      this.deps.gates.resetStoredGate(bot);
      this.orders.endChain(bot);
      return;
    }
    void this.deps.warmBroker(this.vaultAccount, null).catch(() => false);
    this.deps.pokeHoldKeeper();
    if (!justArmed) return;
    this.armedOn.set(bot, this.vaultAccount);
    this.deps.gates.resetStoredGate(bot);
    this.orders.endChain(bot);
    if (liveSignal && liveSignal.phase === 'Signal') {
      const attempt = wholeStep(liveSignal.attempt);
      const history = this.deps.chainStepFor(bot, liveSignal);
      if (attempt === 1 && history === 1) {
        this.placeSignal(liveSignal);
        return;
      }
      this.save(bot, joinMidChain(this.load(bot), Math.max(attempt, history, 2)), true);
      this.notice(bot, 'skip', 'Joined mid chain. Waiting for the next Entry.');
      return;
    }
    const gate = this.load(bot);
    if (!gate.waitForNewChain && !gate.chainFreeze)
      this.notice(bot, 'info', 'Autotrade on. Waiting for the next Entry.');
  }

  // ── The end of a user session ────────────────────────────────────────────

  /**
   * The user's session ended (the registry is disarmed and the order book's
   * session ended beside it): no retry or place timer of it goes off any
   * more. Its orders that had left are followed by the core to their
   * settlement; what is heard of them moves no chain and says nothing to
   * whoever arms a bot next.
   */
  endSession(): void {
    for (const timer of this.placeTimers.values()) this.deps.clearTimeout(timer);
    this.placeTimers.clear();
    for (const waiting of this.pendingRetries.values()) this.deps.clearTimeout(waiting.timer);
    this.pendingRetries.clear();
    this.retries.clear();
    this.taken.clear();
    this.armedOn.clear();
    this.lostUnanswered.clear();
  }

  // ── Events about orders ──────────────────────────────────────────────────

  /** The broker opened an order after its answer said it might not have. */
  latePlaced(bot: string, event: LatePlaced): void {
    const found = this.orders.find(event);
    const order = found && found.owner === bot ? found : null;
    if (order) this.orders.opened(order, event.dealId);
    const standing = this.orders.standing(order);
    const effect = effectOf('late', standing);
    if (effect.tell === 'silent' || !order) return;
    // A retry that repeats this order is not sent: the order is open.
    const waiting = this.pendingRetries.get(bot);
    if (waiting && waiting.order === order) {
      this.deps.clearTimeout(waiting.timer);
      this.pendingRetries.delete(bot);
      this.takeUp(bot, waiting.key);
    }
    if (!this.reg.isArmed(bot)) return;
    if (effect.move === 'markPlaced') {
      this.save(bot, markPlaced(this.load(bot), order.step, this.max()));
      this.notice(bot, 'placed', OPENED_LATE);
    } else {
      this.notice(bot, 'info', endedChainText('Pocket Option was slow: the trade opened', this.load(bot)));
    }
  }

  /**
   * The page gave up on an answer that came after all: a placement is a late
   * placement of that order; anything else says it certainly did not open.
   */
  answerAfterRace(bot: string, orderRef: string, r: PlaceResult): void {
    const order = this.orders.find({ orderRef });
    if (!order || order.owner !== bot) return;
    if (r.success || isNoDealId(r)) this.latePlaced(bot, { house: bot, orderRef, dealId: r.dealId });
    else if (!mayBeOpen(r)) this.orders.notOpen(order);
  }

  dealSettled(bot: string, deal: DealSettledEvent): void {
    const found = this.orders.find(deal);
    const order = found && found.owner === bot ? found : null;
    let outcome: Outcome = normalizeOutcome(deal.outcome);
    if (outcome === 'none' && isFiniteNumber(deal.profit)) {
      if (deal.profit > 0) outcome = 'win';
      else if (deal.profit < 0) outcome = 'loss';
    }
    const effect = effectOf('settled', this.orders.standing(order), outcome);
    if (!order || !this.reg.isArmed(bot)) return;
    const gate = this.load(bot);
    if (effect.tell === 'ended') {
      // The chain ended before this deal did (the feed's result usually comes first): the gate
      // stays as it is, and the notice moves on from "Placed…" to why the gate waits.
      if (gate.waitForNewChain || gate.chainFreeze) this.settledNotice(bot, gate, outcome);
      return;
    }
    if (effect.move !== 'settle') return;
    const next = settleGate(gate, outcome, order.step, this.max());
    this.save(bot, next, next.waitForNewChain || next.chainFreeze);
    this.settledNotice(bot, next, outcome);
  }

  /** A settled deal of an order placed in a session that has ended since. */
  isEndedSessionOrder(names: OrderNames): boolean {
    return this.orders.standing(this.orders.find(names)) === 'endedSession';
  }

  private settledNotice(bot: string, next: ChainGateState, outcome: Outcome): void {
    const kind = next.chainFreeze ? 'freeze' : outcome === 'loss' ? 'info' : 'freeze';
    const text = next.chainFreeze
      ? next.reason || 'Win. Saving holds until the next Entry.'
      : next.waitForNewChain
        ? next.reason || 'Wipe. Waiting for the next Entry.'
        : next.reason || 'Loss. Ready for the next step.';
    this.notice(bot, kind, text);
  }
}
