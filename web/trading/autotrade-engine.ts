// Autotrade: turns the house bots' live signals into orders on the user's
// broker account. For each fresh signal of an armed bot the place step asks
// the chain gate whether this account may take it, picks the step, the stake
// and the payout floor, and places through the shared place routine. The gate
// hook's side (arming, late answers, settlements) moves the chain. Every
// collaborator is passed in.
import type { ArmRegistry } from './arm-registry';
import {
  awaitingSettle,
  botEndedGate,
  botWonGate,
  effectiveStep,
  freshGate,
  inSaving,
  isIdleGate,
  joinMidChain,
  markMissedLoss,
  markPlaced,
  nextStep,
  normalizeOutcome,
  resetGate,
  settleGate,
  skipDecision,
  wholeStep,
  type ChainGateState,
  type Outcome,
} from './chain-gate';
import { formatStake, ladderOf, stakeOfStep, type AutotradeSettings } from './autotrade-settings';
import {
  describePlaceError,
  isExpiryRefusal,
  isNoDealId,
  mayBeOpen,
  refusedForGood,
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';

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
}

export interface LatePlaced {
  house: string | null;
  botId?: unknown;
  dealId?: unknown;
  attempt?: unknown;
  amount?: unknown;
  /** The core's name for the order, as its place answer gave it. */
  orderRef?: unknown;
}

export interface DealSettledEvent {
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
export const TOO_LATE_MS = 2_500;
export const JOINED_LATE_MS = 250;
/** How long after a session's end a late placement may still name one of its orders in flight then. */
export const ENDED_FLIGHT_MS = 90_000;
const DEALS_KEPT = 200;

export interface GateStoreLike {
  loadGate(bot: string): ChainGateState;
  saveGate(bot: string, gate: ChainGateState): void;
  resetStoredGate(bot: string): void;
}

export interface EngineDeps {
  registry: ArmRegistry;
  gates: GateStoreLike;
  settings(bot: string): AutotradeSettings;
  maxChainSteps(): number;
  /** The chain step the bot's trades of the day give this signal. */
  chainStepFor(bot: string, signal: AutotradeSignal): number;
  /** When the bot's history of today last changed, if it is loaded. */
  historyUpdatedAt(bot: string): number | null;
  remainingExpirySec(bot: string, signal: AutotradeSignal, now: number): number;
  smartMinPayout(bot: string): number | null;
  placeOrder(order: PlaceOrderRequest, stillWanted: () => boolean): Promise<PlaceResult>;
  warmBroker(account: string | null, currency: string | null): Promise<boolean>;
  pokeHoldKeeper(): void;
  houseBots: readonly string[];
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(t: unknown): void;
}

/** An order as a late placement names it: its chain step and stake. */
interface OrderMark {
  attempt: number;
  amount: number;
}
const markOf = (order: PlaceOrderRequest): OrderMark => ({
  attempt: wholeStep(order.attempt ?? 1),
  amount: order.amount,
});
const namesOrder = (event: LatePlaced, mark: OrderMark): boolean =>
  wholeStep(event.attempt) === mark.attempt &&
  (typeof event.amount !== 'number' || !Number.isFinite(event.amount) || Math.abs(event.amount - mark.amount) < 1e-6);
const refOf = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
/** How many answered orders' names are kept per bot. */
const REFS_KEPT = 50;

export const signalKeyOf = (s: AutotradeSignal): string =>
  s.signalId || [s.bot, s.openedAtMs, s.symbol, s.attempt].join('|');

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

export class AutotradeEngine {
  private vaultAccount: string | null = null;
  private readonly placeTimers = new Map<string, unknown>();
  private readonly retries = new Map<string, number>();
  /** Per bot, the retry waiting to go out: its timer, signal key and the refused order it repeats. */
  private readonly pendingRetries = new Map<string, OrderMark & { timer: unknown; key: string; ref: string | null }>();
  /**
   * Per bot, the order in flight, and whether a late placement that may be its
   * own came before its answer (with the order's name, when the core gave one).
   */
  private readonly inFlight = new Map<string, OrderMark & { openedLate: boolean; lateRef: string | null }>();
  /** Per bot, the names of its orders whose answers have come: a late placement of one is never the one in flight. */
  private readonly answeredRefs = new Map<string, string[]>();
  private feedOutage = false;
  /** The vault account each bot was armed on. */
  private readonly armedOn = new Map<string, string | null>();
  /** Counts the user sessions this page has ended. */
  private session = 0;
  /** The session each known deal was placed in. */
  private readonly deals = new Map<string, number>();
  /** Orders that were in flight when their session ended. */
  private endedFlights: (OrderMark & { bot: string; until: number })[] = [];

  constructor(private readonly deps: EngineDeps) {}

  private get reg() {
    return this.deps.registry;
  }
  private max() {
    return this.deps.maxChainSteps();
  }
  private load(bot: string) {
    return this.deps.gates.loadGate(bot);
  }
  private save(bot: string, gate: ChainGateState) {
    this.deps.gates.saveGate(bot, gate);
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

  placeSignal(signal: AutotradeSignal): void {
    const { registry: reg, now } = this.deps;
    const bot = signal.bot;
    if (signal.phase !== 'Signal' || !reg.isArmed(bot)) return;
    const key = signalKeyOf(signal);
    if (reg.isCurrentSignal(bot, key)) return;
    const max = this.max();
    const takeUp = () => reg.setCurrentSignal(bot, key);

    this.recheckAfterOutage(bot, signal);

    if (reg.isPlacing(bot)) {
      this.notice(bot, 'skip', 'Previous place still in flight. Waiting…');
      return;
    }

    const attempt = wholeStep(signal.attempt);
    let gate = this.load(bot);
    if (attempt > 1 && gate.ssidPlacedAttempt === 0) {
      takeUp();
      this.save(bot, joinMidChain(gate, attempt));
      this.notice(bot, 'skip', 'Waiting for the next Entry.');
      return;
    }
    if (
      attempt === 1 &&
      gate.ssidPlacedAttempt === 0 &&
      gate.confirmedLosses === 0 &&
      !(gate.waitForNewChain && gate.endedChain)
    ) {
      const step = this.deps.chainStepFor(bot, signal);
      if (step > 1) {
        takeUp();
        this.save(bot, joinMidChain(gate, step));
        this.notice(bot, 'skip', 'Joined mid chain. Waiting for the next Entry.');
        return;
      }
    }

    this.noteBotSignal(signal);

    if (attempt === 1) {
      gate = this.load(bot);
      if (!isIdleGate(gate)) {
        this.save(bot, markMissedLoss(gate, gate.ssidPlacedAttempt || 1, max));
      } else {
        this.save(bot, resetGate(gate));
        reg.clearBotNotice(bot);
      }
    }

    gate = this.load(bot);
    const armedAt = reg.armedAt(bot) ?? 0;
    if (signal.openedAtMs < armedAt - JOINED_LATE_MS) {
      takeUp();
      const s = effectiveStep(gate, attempt, max);
      if (s > 1) this.save(bot, joinMidChain(gate, s));
      this.notice(
        bot,
        'skip',
        s > 1 ? 'Joined mid chain. Waiting for the next Entry.' : 'Joined mid signal. Waiting for the next Entry.',
      );
      return;
    }

    const t = now();
    const duration = this.deps.remainingExpirySec(bot, signal, t);
    const endsAt = isFiniteNumber(signal.endsAtMs) ? signal.endsAtMs : signal.openedAtMs + duration * 1000;
    if (endsAt - t < TOO_LATE_MS) {
      takeUp();
      this.notice(bot, 'skip', 'Signal too late to place. Waiting for the next one.');
      return;
    }

    const settings = this.deps.settings(bot);
    const saving = settings.savingEnabled;
    let c = effectiveStep(gate, attempt, max);
    if (c - 1 >= 1 && gate.ssidPlacedAttempt >= c - 1 && gate.confirmedLosses < c - 1) {
      gate = markMissedLoss(gate, c - 1, max);
      this.save(bot, gate);
      c = effectiveStep(gate, attempt, max);
    }

    const d = skipDecision(gate, c, saving, max);
    if (d.skip) {
      if (d.desync && attempt === 1) {
        takeUp();
        this.notice(
          bot,
          'skip',
          d.reason && d.reason.includes('settle') ? d.reason : 'Waiting for this step to settle before Saving.',
        );
        return;
      }
      if (d.desync) {
        gate = {
          waitForNewChain: true,
          chainFreeze: false,
          confirmedLosses: 0,
          ssidPlacedAttempt: 0,
          reason: d.reason,
        };
        this.save(bot, gate);
      }
      takeUp();
      this.notice(
        bot,
        gate.chainFreeze || d.desync ? 'freeze' : 'skip',
        d.desync ? 'Missed a Contabo step — waiting for the next Entry.' : d.reason || 'Waiting for the next Entry.',
      );
      return;
    }

    if (!reg.isArmed(bot)) return;
    const account = this.vaultAccount;
    if (account !== 'demo' && account !== 'real') {
      this.notice(bot, 'error', "Pocket Option isn't linked. Autotrade resumes when it is.");
      return;
    }

    const p = nextStep(gate, saving, max);
    const ladder = ladderOf(settings, max);
    const stake = saving ? stakeOfStep(settings.baseStake, ladder, p) : settings.baseStake;
    const payout = isFiniteNumber(signal.payout) ? Math.round(signal.payout) : null;
    const label = p === 1 ? 'Entry' : `S${p - 1}`;
    const minPayout = Math.max(p === 1 ? 90 : 80, this.deps.smartMinPayout(bot) ?? 0);
    let losses = 0;
    for (let i = 1; i < p; i++) losses += stakeOfStep(settings.baseStake, ladder, i);
    losses = Math.round(losses * 100) / 100;
    const cover = settings.smartStake && saving && p > 1 && losses > 0;

    if (!cover && p > 1 && payout !== null && payout > 0 && saving) {
      if ((payout / 100) * stake + 0.000000001 < losses) {
        takeUp();
        const need = Math.ceil((losses / stake) * 100);
        this.notice(bot, 'error', `Payout ${payout}% won't cover losses (need ≥${need}%). Skipped.`);
        return;
      }
    }

    takeUp();
    reg.setPlacing(bot, true);
    const token = reg.nextArmToken(bot);
    let freed = false;
    const timer = this.startPlaceTimer(bot, () => {
      freed = true;
    });
    const order: PlaceOrderRequest = {
      botId: bot,
      account,
      currency: signal.symbol,
      side: signal.direction,
      amount: stake,
      duration,
      attempt: p,
      minPayout,
      signalPayout: null,
      listPayout: p > 1 ? payout : null,
      coverLoss: cover ? losses : null,
      coverBase: cover ? stakeOfStep(settings.baseStake, ladder, 1) : null,
    };
    const stillWanted = () => !freed && reg.isArmTokenCurrent(bot, token);
    const flight = { ...markOf(order), openedLate: false, lateRef: null as string | null };
    this.inFlight.set(bot, flight);

    const finish = () => {
      // A newer place of this bot runs its own 45 s: only this place's timer is stopped.
      if (this.placeTimers.get(bot) === timer) this.stopPlaceTimer(bot);
      if (this.inFlight.get(bot) === flight) this.inFlight.delete(bot);
      if (reg.isArmTokenCurrent(bot, token) || !reg.isArmed(bot)) reg.setPlacing(bot, false);
    };
    let call: Promise<PlaceResult>;
    try {
      call = this.deps.placeOrder(order, stillWanted);
    } catch (e) {
      call = Promise.reject(e);
    }
    const session = this.session;
    call
      .then(
        (r) => {
          if ((r.success || isNoDealId(r)) && r.dealId) this.noteDeal(r.dealId, session);
          const ref = refOf(r.orderRef);
          if (ref !== null) this.noteAnswered(bot, ref);
          if (!reg.isArmTokenCurrent(bot, token)) return;
          // The late placement that came first was this order's, unless the names differ.
          const openedLate = flight.openedLate && (flight.lateRef === null || ref === null || flight.lateRef === ref);
          if (r.success) {
            this.save(bot, markPlaced(this.load(bot), Math.max(p, c), this.max()));
            // The broker may have taken a shorter expiry than the one asked for.
            const placedFor = isFiniteNumber(r.durationSec) && r.durationSec > 0 ? r.durationSec : duration;
            this.notice(
              bot,
              'placed',
              `Placed ${signal.direction} ${signal.symbol}  $${formatStake(stake)}  ${label}  ${placedFor}s`,
            );
          } else if (isNoDealId(r)) {
            // The broker took it: the step counts as placed. Without a deal id no
            // settlement follows, so the chain moves on the bot's own result.
            this.save(bot, markPlaced(this.load(bot), Math.max(p, c), this.max()));
            this.notice(bot, 'error', describePlaceError(r.error));
          } else if (r.via === 'treasury') {
            this.notice(bot, 'skip', `Treasury: ${r.error ?? ''}`);
          } else if (openedLate) {
            // The broker opened this order after all, and said so before this answer arrived:
            // the late placement's notice stands and nothing is sent again.
          } else if (mayBeOpen(r)) {
            // It may be open at the broker: never sent again. If it opens, its late placement says so.
            this.notice(bot, 'error', describePlaceError(r.error));
          } else if (isExpiryRefusal(r.error) || refusedForGood(r)) {
            // An expiry refusal comes after the engine tried every shorter expiry, and the stake cap
            // refuses the same order again: the signal stays taken up; the next one is the retry.
            this.notice(bot, 'error', describePlaceError(r.error));
          } else {
            if (reg.isCurrentSignal(bot, key)) reg.clearCurrentSignal(bot);
            const retry = !freed && this.scheduleRetry(bot, key, signal, order, ref);
            const text = describePlaceError(r.error) || 'Could not place the trade.';
            this.notice(bot, 'error', retry ? `${text} Trying again…` : text);
          }
        },
        (e: unknown) => {
          if (!reg.isArmTokenCurrent(bot, token)) return;
          if (reg.isCurrentSignal(bot, key)) reg.clearCurrentSignal(bot);
          if (!freed) this.scheduleRetry(bot, key, signal, order);
          this.notice(bot, 'error', describePlaceError(e instanceof Error ? e.message : String(e)));
        },
      )
      .finally(finish);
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

  private noteAnswered(bot: string, ref: string): void {
    const refs = this.answeredRefs.get(bot) ?? [];
    refs.push(ref);
    if (refs.length > REFS_KEPT) refs.shift();
    this.answeredRefs.set(bot, refs);
  }

  /** Counts down the tries of one signal; answers whether another one was scheduled. */
  private scheduleRetry(
    bot: string,
    key: string,
    signal: AutotradeSignal,
    order: PlaceOrderRequest,
    ref: string | null = null,
  ): boolean {
    const id = `${bot}|${key}`;
    const left = this.retries.get(id) ?? RETRIES_PER_SIGNAL;
    if (left <= 0) {
      this.retries.delete(id);
      return false;
    }
    this.retries.delete(id);
    this.retries.set(id, left - 1);
    while (this.retries.size > RETRY_SIGNALS_KEPT) this.retries.delete(this.retries.keys().next().value as string);
    // Only the arm that started the signal may retry it.
    const armedAt = this.reg.armedAt(bot);
    const timer = this.deps.setTimeout(() => {
      if (this.pendingRetries.get(bot)?.timer === timer) this.pendingRetries.delete(bot);
      if (this.reg.isArmed(bot) && this.reg.armedAt(bot) === armedAt && !this.reg.isCurrentSignal(bot, key)) {
        this.placeSignal(signal);
      }
    }, RETRY_EVERY_MS);
    this.pendingRetries.set(bot, { ...markOf(order), timer, key, ref });
    return true;
  }

  /** A late placement of the order a waiting retry repeats: the retry is dropped and the signal stays taken up. */
  private dropRetryOf(bot: string, event: LatePlaced): void {
    const waiting = this.pendingRetries.get(bot);
    if (!waiting) return;
    // By name when both have one, else by step and stake (a core that names no orders).
    const ref = refOf(event.orderRef);
    if (ref !== null && waiting.ref !== null ? ref !== waiting.ref : !namesOrder(event, waiting)) return;
    this.deps.clearTimeout(waiting.timer);
    this.pendingRetries.delete(bot);
    this.reg.setCurrentSignal(bot, waiting.key);
  }

  noteBotSignal(signal: AutotradeSignal): void {
    const bot = signal.bot;
    if (!this.reg.isArmed(bot)) return;
    const max = this.max();
    const gate = this.load(bot);
    if (signal.phase === 'Signal' && wholeStep(signal.attempt) === 1) {
      if (isIdleGate(gate)) {
        this.save(bot, resetGate(gate));
        this.reg.clearBotNotice(bot);
      }
      return;
    }
    if (signal.phase !== 'Result') return;
    if (signal.result === 'WIN') this.save(bot, botWonGate());
    else if (signal.result === 'LOSS') {
      const next = markMissedLoss(gate, wholeStep(signal.attempt), max);
      if (next !== gate) this.save(bot, next);
    }
  }

  botChainEnded(bot: string, won: boolean): void {
    if (!this.reg.isArmed(bot)) return;
    const gate = this.load(bot);
    if (won) {
      if (!(gate.waitForNewChain && gate.endedChain)) this.save(bot, botWonGate());
      return;
    }
    this.save(bot, botEndedGate());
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

  private recheckAfterOutage(bot: string, signal: AutotradeSignal): void {
    const gate = this.load(bot);
    if (gate.recheckSince === undefined) return;
    const updated = this.deps.historyUpdatedAt(bot);
    if (
      wholeStep(signal.attempt) > 1 ||
      (updated !== null && updated > gate.recheckSince && this.deps.chainStepFor(bot, signal) > 1)
    ) {
      const next = { ...gate };
      delete next.recheckSince;
      this.save(bot, next);
      return;
    }
    this.save(bot, freshGate());
    this.notice(bot, 'info', 'The last chain ended while you were offline. This is a new Entry.');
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
      this.pendingRetries.delete(bot);
      reg.clearCurrentSignal(bot);
      reg.setPlacing(bot, false);
      reg.clearBotNotice(bot);
      this.deps.gates.resetStoredGate(bot);
      return;
    }
    void this.deps.warmBroker(this.vaultAccount, null).catch(() => false);
    this.deps.pokeHoldKeeper();
    if (!justArmed) return;
    this.armedOn.set(bot, this.vaultAccount);
    this.deps.gates.resetStoredGate(bot);
    if (liveSignal && liveSignal.phase === 'Signal') {
      const attempt = wholeStep(liveSignal.attempt);
      const history = this.deps.chainStepFor(bot, liveSignal);
      if (attempt === 1 && history === 1) {
        this.placeSignal(liveSignal);
        return;
      }
      this.save(bot, joinMidChain(this.load(bot), Math.max(attempt, history, 2)));
      this.notice(bot, 'skip', 'Joined mid chain. Waiting for the next Entry.');
      return;
    }
    const gate = this.load(bot);
    if (!gate.waitForNewChain && !gate.chainFreeze)
      this.notice(bot, 'info', 'Autotrade on. Waiting for the next Entry.');
  }

  // ── The end of a user session ────────────────────────────────────────────

  /**
   * The user's session ended (the registry is disarmed beside it): no retry or
   * place timer of it goes off any more. Its orders still in flight are left
   * to the core, which follows them to their settlement; their late
   * placements and settlements move no chain and say nothing to whoever arms
   * a bot next.
   */
  endSession(): void {
    for (const timer of this.placeTimers.values()) this.deps.clearTimeout(timer);
    this.placeTimers.clear();
    for (const waiting of this.pendingRetries.values()) this.deps.clearTimeout(waiting.timer);
    this.pendingRetries.clear();
    this.retries.clear();
    const until = this.deps.now() + ENDED_FLIGHT_MS;
    for (const [bot, flight] of this.inFlight) this.endedFlights.push({ bot, ...flight, until });
    this.inFlight.clear();
    this.armedOn.clear();
    this.session += 1;
  }

  /** A deal placed in a session that has ended since. */
  isEndedSessionDeal(dealId: unknown): boolean {
    const of = dealId === null || dealId === undefined ? undefined : this.deals.get(String(dealId));
    return of !== undefined && of !== this.session;
  }

  private noteDeal(dealId: unknown, session: number): void {
    const id = String(dealId);
    this.deals.delete(id);
    this.deals.set(id, session);
    while (this.deals.size > DEALS_KEPT) this.deals.delete(this.deals.keys().next().value as string);
  }

  /**
   * Whether a late placement is of an order of an ended session: its deal is
   * known as one, or it names an order in flight at that end and no order of
   * this session (in flight, or waiting to be tried again) that it could be.
   */
  private ofEndedSession(bot: string, event: LatePlaced): boolean {
    if (this.isEndedSessionDeal(event.dealId)) return true;
    const now = this.deps.now();
    this.endedFlights = this.endedFlights.filter((f) => f.until > now);
    const ended = this.endedFlights.find((f) => f.bot === bot && namesOrder(event, f));
    if (!ended) return false;
    const flight = this.inFlight.get(bot);
    const waiting = this.pendingRetries.get(bot);
    if ((flight && namesOrder(event, flight)) || (waiting && namesOrder(event, waiting))) return false;
    this.endedFlights.splice(this.endedFlights.indexOf(ended), 1);
    if (event.dealId !== null && event.dealId !== undefined) this.noteDeal(event.dealId, this.session - 1);
    return true;
  }

  latePlaced(bot: string, event: LatePlaced): void {
    if (this.ofEndedSession(bot, event)) return;
    if (!this.reg.isArmed(bot)) return;
    // It may be the order still in flight (its answer not yet here) or one whose retry waits.
    // An order whose answer has come is never the one in flight, whatever its step and stake.
    const ref = refOf(event.orderRef);
    const answered = ref !== null && (this.answeredRefs.get(bot) ?? []).includes(ref);
    const flight = this.inFlight.get(bot);
    if (flight && !answered && namesOrder(event, flight)) {
      flight.openedLate = true;
      flight.lateRef = ref;
    } else this.dropRetryOf(bot, event);
    this.save(bot, markPlaced(this.load(bot), wholeStep(event.attempt), this.max()));
    this.notice(bot, 'placed', 'Pocket Option was slow, but the trade opened. Following it.');
  }

  dealSettled(bot: string, deal: DealSettledEvent): void {
    if (this.isEndedSessionDeal(deal.dealId)) return;
    if (!this.reg.isArmed(bot)) return;
    let outcome: Outcome = normalizeOutcome(deal.outcome);
    if (outcome === 'none' && isFiniteNumber(deal.profit)) {
      if (deal.profit > 0) outcome = 'win';
      else if (deal.profit < 0) outcome = 'loss';
    }
    if (outcome === 'none') return;
    const gate = this.load(bot);
    const attempt = wholeStep(deal.attempt);
    // A settlement of a step this account never placed in this chain (a stale
    // deal from before a reset) must not move the chain. When the feed's
    // result already ended the chain (it usually comes first), the gate stays
    // as it is but the notice moves on from "Placed…" to why the gate waits.
    if (attempt > gate.ssidPlacedAttempt) {
      if (gate.endedChain && gate.waitForNewChain) this.settledNotice(bot, gate, outcome);
      return;
    }
    const next = settleGate(gate, outcome, attempt, this.max());
    this.save(bot, next);
    this.settledNotice(bot, next, outcome);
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
