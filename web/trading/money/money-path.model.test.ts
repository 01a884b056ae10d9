// A randomised model of the money path. A generator plays true bot
// behaviour (chains of steps, their results, cancellations and chain ends),
// turns it into what a feed, the tape and a Studio desk would show of it
// (repeats in every shape, duplicates, reorderings, replays, other pairs'
// events, reconnects), and drives the real live layer, Autotrade engine,
// Studio runner, order book and place routine against a fake core that
// answers every way a broker may, on fake time. Each run checks the money
// rules on everything that reached the core:
//   1. at most one order per true signal: another one only after the core said the earlier was not sent;
//   2. every stake is the ladder's value of the step its own order-book chain has reached;
//   3. nothing for a chain after its end (the bot's win, its chain end or cancellation, the account's win);
//   4. nothing after a disarm or a session end for a place begun before, and nothing while disarmed.
// MONEY_PATH_SEED, MONEY_PATH_RUNS and MONEY_PATH_PATH replay a run.
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import { StudioRunner, type ArmRequest, type StudioRunnerDeps } from './studio-runner';
import type { BotDesk } from '../../community/studio/studio-hub';
import { ArmRegistry } from './arm-registry';
import { AutotradeEngine, type AutotradeSignal, type EngineDeps } from './autotrade-engine';
import { AutotradeSettingsStore, roundCents } from './autotrade-settings';
import { ChainGateStore } from './chain-gate';
import { ChainOrders, type ChainOrder } from './chain-orders';
import {
  clearHandled,
  emptyBoard,
  houseBotIds,
  isHouseBotId,
  parseChainEnd,
  parseSignal,
  remainingExpirySec,
  type BotBoard,
  type FeedSignal,
  type HouseBotId,
} from '../house-bots';
import { HouseBotsLive } from '../house-bots-live';
import {
  isNoDealId,
  mayBeOpen,
  notSentForGood,
  placeOrder,
  refusedForGood,
  RETRY_SUFFIX,
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';
import { houseBotKey } from './trading-commands';

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);
const LADDER = [1, 2, 4, 8, 16] as const;
const BASE_STAKE = 1;
const MAX_STEPS = LADDER.length;
const STEP_SEC: Record<string, number> = { VOREL: 60, TANIS: 30, studio: 60 };
const PAIRS = ['EURUSD_OTC', 'GBPJPY_OTC', 'AUDCAD_OTC'] as const;
const OTHER_PAIR = 'NZDUSD_OTC';
const TAPE_LAG_MS = 2_000;
const STUDIO_BOT = 'sb1';

const SEED = Number(process.env.MONEY_PATH_SEED ?? 20261216);
const RUNS = Number(process.env.MONEY_PATH_RUNS ?? 2000);
const PATH = process.env.MONEY_PATH_PATH || undefined;

// ── Fake time ──────────────────────────────────────────────────────────────

interface Timer {
  id: number;
  seq: number;
  at: number;
  every: number | null;
  fn: () => void;
}

const aTurn = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Timers on a clock that moves only when told; every promise settles between two timers. */
class FakeTime {
  now = T0;
  private seq = 0;
  private queue: Timer[] = [];
  private readonly live = new Set<number>();
  readonly errors: unknown[] = [];

  private push(t: Timer): void {
    let lo = 0;
    let hi = this.queue.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const q = this.queue[mid];
      if (q.at < t.at || (q.at === t.at && q.seq < t.seq)) lo = mid + 1;
      else hi = mid;
    }
    this.queue.splice(lo, 0, t);
  }

  private add(fn: () => void, ms: number, every: number | null): number {
    const id = ++this.seq;
    this.live.add(id);
    this.push({ id, seq: id, at: this.now + Math.max(0, ms), every, fn });
    return id;
  }

  setTimeout = (fn: () => void, ms: number): unknown => this.add(fn, ms, null);
  setInterval = (fn: () => void, ms: number): unknown => this.add(fn, ms, Math.max(1, ms));
  clearTimeout = (t: unknown): void => void this.live.delete(t as number);
  clearInterval = (t: unknown): void => void this.live.delete(t as number);
  /** Runs fn at the absolute time. */
  at(ms: number, fn: () => void): void {
    this.add(fn, ms - this.now, null);
  }

  async runUntil(end: number): Promise<void> {
    await aTurn();
    for (;;) {
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift();
      if (!this.live.has(next.id)) continue;
      this.now = next.at;
      if (next.every !== null) this.push({ ...next, seq: ++this.seq, at: next.at + next.every });
      else this.live.delete(next.id);
      try {
        next.fn();
      } catch (e) {
        this.errors.push(e);
      }
      await aTurn();
    }
    this.now = end;
  }
}

// ── True behaviour and what is shown of it ─────────────────────────────────

type TimeForm = 'opened' | 'openingTime' | 'none';

interface RepeatShape {
  /** Where in the step it is sent, in thousandths of the step. */
  at: number;
  id: boolean;
  time: TimeForm;
  dup: boolean;
  delayMs: number;
}

interface ResultShape {
  id: boolean;
  time: 'opened' | 'openingTime';
  delayMs: number;
  dup: boolean;
  /** The socket loses it: only the tape shows it. */
  wsLost: boolean;
}

interface StepPlan {
  pair: number;
  sell: boolean;
  repeats: RepeatShape[];
  result: ResultShape;
  /** After the step before it ended. */
  gapMs: number;
  /** Where a cancellation comes, in thousandths of the step. */
  cancelAt: number;
}

interface ChainPlan {
  gapS: number;
  steps: StepPlan[];
  /** How the last step ends: a win, a cancellation, or a loss (the bot's chain end, or a wipe at the ladder's end). */
  end: 'WIN' | 'LOSS' | 'CANCEL';
  /** A "chain complete" follows a win or a wipe. */
  complete: boolean;
}

type NoiseKind = 'otherResult' | 'otherCancel' | 'replayResult' | 'replaySignal';

interface Noise {
  at: number;
  who: number;
  kind: NoiseKind;
  fresh: boolean;
  tape: boolean;
}

interface UserEvent {
  at: number;
  who: number;
  kind: 'disarm' | 'arm' | 'endSession';
  /** Comes this long after the n-th order reached the core (to its bot), instead of at `at`. */
  onOrder: number | null;
  delayMs: number;
}

interface Outage {
  at: number;
  lenS: number;
}

type AnswerKind =
  'ok' | 'noDeal' | 'refused' | 'refusedUnnamed' | 'worker' | 'reject' | 'late' | 'slowOk' | 'hang' | 'queued';

interface AnswerPlan {
  kind: AnswerKind;
  opensLate: boolean;
  settleDelayS: number;
  polledAgain: boolean;
  /** The account's deal ends the other way than the bot's step. */
  flip: boolean;
}

interface Scenario {
  who: string[];
  chains: ChainPlan[][];
  noise: Noise[];
  users: UserEvent[];
  outages: Outage[];
  answers: AnswerPlan[];
}

const repeatArb: fc.Arbitrary<RepeatShape> = fc.record({
  at: fc.integer({ min: 0, max: 999 }),
  id: fc.boolean(),
  time: fc.constantFrom<TimeForm>('opened', 'none', 'openingTime'),
  dup: fc.boolean(),
  delayMs: fc.integer({ min: 0, max: 3_000 }),
});

const resultArb: fc.Arbitrary<ResultShape> = fc.record({
  id: fc.boolean(),
  time: fc.constantFrom<'opened' | 'openingTime'>('opened', 'openingTime'),
  delayMs: fc.integer({ min: 0, max: 3_000 }),
  dup: fc.boolean(),
  wsLost: fc.oneof({ arbitrary: fc.constant(false), weight: 5 }, { arbitrary: fc.constant(true), weight: 1 }),
});

const stepArb: fc.Arbitrary<StepPlan> = fc.record({
  pair: fc.integer({ min: 0, max: PAIRS.length - 1 }),
  sell: fc.boolean(),
  repeats: fc.array(repeatArb, { minLength: 1, maxLength: 5 }),
  result: resultArb,
  gapMs: fc.integer({ min: 500, max: 8_000 }),
  cancelAt: fc.integer({ min: 0, max: 999 }),
});

const chainArb: fc.Arbitrary<ChainPlan> = fc.record({
  gapS: fc.integer({ min: 8, max: 40 }),
  steps: fc.array(stepArb, { minLength: 1, maxLength: MAX_STEPS }),
  end: fc.oneof(
    { arbitrary: fc.constant<'WIN'>('WIN'), weight: 4 },
    { arbitrary: fc.constant<'LOSS'>('LOSS'), weight: 1 },
    { arbitrary: fc.constant<'CANCEL'>('CANCEL'), weight: 1 },
  ),
  complete: fc.boolean(),
});

const answerArb: fc.Arbitrary<AnswerPlan> = fc.record({
  kind: fc.oneof(
    { arbitrary: fc.constant<AnswerKind>('ok'), weight: 10 },
    ...(['noDeal', 'refused', 'refusedUnnamed', 'worker', 'reject', 'late', 'slowOk', 'hang', 'queued'] as const).map(
      (k) => ({ arbitrary: fc.constant<AnswerKind>(k), weight: 1 }),
    ),
  ),
  opensLate: fc.boolean(),
  settleDelayS: fc.integer({ min: 0, max: 5 }),
  polledAgain: fc.boolean(),
  flip: fc.oneof({ arbitrary: fc.constant(false), weight: 5 }, { arbitrary: fc.constant(true), weight: 1 }),
});

const scenarioArb: fc.Arbitrary<Scenario> = fc.record({
  who: fc.subarray(['VOREL', 'TANIS', 'studio'], { minLength: 1, maxLength: 2 }),
  chains: fc.array(fc.array(chainArb, { minLength: 1, maxLength: 3 }), { minLength: 2, maxLength: 2 }),
  noise: fc.array(
    fc.record({
      at: fc.integer({ min: 0, max: 999 }),
      who: fc.integer({ min: 0, max: 1 }),
      kind: fc.constantFrom<NoiseKind>('otherResult', 'otherCancel', 'replayResult', 'replaySignal'),
      fresh: fc.boolean(),
      tape: fc.boolean(),
    }),
    { maxLength: 6 },
  ),
  users: fc.array(
    fc.record({
      at: fc.integer({ min: 0, max: 999 }),
      who: fc.integer({ min: 0, max: 1 }),
      kind: fc.constantFrom<UserEvent['kind']>('disarm', 'arm', 'endSession'),
      onOrder: fc.option(fc.integer({ min: 0, max: 8 })),
      delayMs: fc.integer({ min: 0, max: 2_000 }),
    }),
    { maxLength: 4 },
  ),
  outages: fc.array(fc.record({ at: fc.integer({ min: 0, max: 999 }), lenS: fc.integer({ min: 2, max: 30 }) }), {
    maxLength: 2,
  }),
  answers: fc.array(answerArb, { maxLength: 14 }),
});

// ── The timeline ───────────────────────────────────────────────────────────

interface TrueChain {
  name: string;
  owner: string;
  steps: TrueStep[];
  /** When its end was first heard by the page (null: not yet). */
  endedAt: number | null;
  endedBy: string | null;
}

interface TrueStep {
  name: string;
  owner: string;
  chain: TrueChain;
  n: number;
  pair: string;
  dir: 'BUY' | 'SELL';
  t0: number;
  durSec: number;
  outcome: 'WIN' | 'LOSS' | 'CANCEL';
  /** When its result or cancellation is sent. */
  endAt: number;
  signalId: string;
  plan: StepPlan;
}

type Message = Record<string, unknown>;

interface Emitted {
  at: number;
  message: Message;
  step: TrueStep | null;
  kind: 'signal' | 'result' | 'cancel' | 'chainEnd' | 'noise';
  /** Of a result or a cancellation: the chain it ends, if it does. */
  ends: TrueChain | null;
  /** How a signal repeat is sent. */
  shape?: RepeatShape;
}

interface Delivery extends Emitted {
  deliverAt: number;
  note: string;
}

const mark = (chain: TrueChain, at: number, by: string) => {
  if (chain.endedAt === null || at < chain.endedAt) {
    chain.endedAt = at;
    chain.endedBy = by;
  }
};

/** The steps' send times, made unique per bot so that every message names its true signal by its send time. */
class SendTimes {
  private readonly used = new Map<string, Map<number, TrueStep | null>>();
  alloc(bot: string, at: number, step: TrueStep | null): number {
    let m = this.used.get(bot);
    if (!m) this.used.set(bot, (m = new Map()));
    let t = Math.round(at);
    while (m.has(t) && m.get(t) !== step) t += 1;
    m.set(t, step);
    return t;
  }
  stepOf(bot: string, sentAtMs: number | null): TrueStep | null {
    return sentAtMs === null ? null : (this.used.get(bot)?.get(sentAtMs) ?? null);
  }
}

function timeFields(form: TimeForm, t0: number): Message {
  if (form === 'opened') return { openedAtMs: t0 };
  if (form === 'openingTime') return { openingTime: t0 / 1000 };
  return {};
}

function signalMessage(s: TrueStep, shape: Pick<RepeatShape, 'id' | 'time'>, sentAtMs: number): Message {
  return {
    phase: 'signal',
    bot: s.owner,
    selectedCurrency: s.pair,
    action: s.dir,
    duration: s.durSec,
    attempt: s.n,
    payout: 92,
    sentAtMs,
    ...(shape.id ? { signalId: s.signalId } : {}),
    ...timeFields(shape.time, s.t0),
  };
}

function resultMessage(s: TrueStep, shape: Pick<ResultShape, 'id' | 'time'>, sentAtMs: number): Message {
  return {
    phase: 'trading result',
    bot: s.owner,
    selectedCurrency: s.pair,
    action: s.dir,
    duration: s.durSec,
    attempt: s.n,
    result: s.outcome,
    closedAtMs: s.endAt,
    sentAtMs,
    ...(shape.id ? { signalId: s.signalId } : {}),
    ...timeFields(shape.time, s.t0),
  };
}

function cancelMessage(s: TrueStep, shape: Pick<RepeatShape, 'id' | 'time'>, sentAtMs: number): Message {
  return {
    phase: 'cancelled',
    bot: s.owner,
    selectedCurrency: s.pair,
    action: s.dir,
    attempt: s.n,
    sentAtMs,
    ...(shape.id ? { signalId: s.signalId } : {}),
    ...timeFields(shape.time, s.t0),
  };
}

interface Timeline {
  chains: TrueChain[];
  steps: TrueStep[];
  /** What the bots' feed sends, in send order (house bots). */
  emitted: Emitted[];
  deliveries: Delivery[];
  horizon: number;
  times: SendTimes;
}

/** The true chains of each participant, one after the other. */
function layOut(scn: Scenario): Timeline {
  const times = new SendTimes();
  const chains: TrueChain[] = [];
  const steps: TrueStep[] = [];
  const emitted: Emitted[] = [];
  let horizon = T0;
  scn.who.forEach((owner, w) => {
    const durSec = STEP_SEC[owner];
    let t = T0 + 5_000;
    scn.chains[w].forEach((plan, c) => {
      const chain: TrueChain = { name: `${owner}:c${c + 1}`, owner, steps: [], endedAt: null, endedBy: null };
      chains.push(chain);
      t += plan.gapS * 1000;
      const chainPair = PAIRS[plan.steps[0].pair];
      plan.steps.forEach((sp, i) => {
        const last = i === plan.steps.length - 1;
        const t0 = i === 0 ? t : t + sp.gapMs;
        const outcome = last ? plan.end : 'LOSS';
        const endAt = outcome === 'CANCEL' ? t0 + Math.floor((sp.cancelAt / 1000) * durSec * 1000) : t0 + durSec * 1000;
        const step: TrueStep = {
          name: `${chain.name}s${i + 1}`,
          owner,
          chain,
          n: i + 1,
          pair: owner === 'studio' ? chainPair : PAIRS[sp.pair],
          dir: sp.sell ? 'SELL' : 'BUY',
          t0,
          durSec,
          outcome,
          endAt,
          signalId: owner === 'studio' ? `${chain.name}` : `${chain.name}s${i + 1}`,
          plan: sp,
        };
        chain.steps.push(step);
        steps.push(step);
        t = endAt;
        if (owner === 'studio') return;
        times.alloc(owner, t0, step);
        for (const r of [...sp.repeats].sort((a, b) => a.at - b.at)) {
          const at = t0 + Math.floor((r.at / 1000) * durSec * 1000);
          if (at >= endAt) continue;
          emitted.push({
            at,
            message: signalMessage(step, r, times.alloc(owner, at, step)),
            step,
            kind: 'signal',
            ends: null,
            shape: r,
          });
        }
        if (outcome === 'CANCEL') {
          // A cancellation names the signal it cancels by its opening, with or without its id.
          const { id, time } = sp.repeats[0];
          const shape = { id, time: time === 'none' ? ('opened' as const) : time };
          emitted.push({
            at: endAt,
            message: cancelMessage(step, shape, times.alloc(owner, endAt, step)),
            step,
            kind: 'cancel',
            ends: chain,
          });
        } else {
          const ends = outcome === 'WIN' || step.n === MAX_STEPS ? chain : null;
          emitted.push({
            at: endAt,
            message: resultMessage(step, sp.result, times.alloc(owner, endAt, step)),
            step,
            kind: 'result',
            ends,
          });
        }
      });
      const lastStep = chain.steps[chain.steps.length - 1];
      const won = plan.end === 'WIN';
      const complete = plan.end === 'LOSS' ? lastStep.n < MAX_STEPS || plan.complete : won && plan.complete;
      if (owner !== 'studio' && complete) {
        emitted.push({
          at: t + 800,
          message: { phase: 'chain complete', bot: owner, chainWon: won, sentAtMs: times.alloc(owner, t + 800, null) },
          step: lastStep,
          kind: 'chainEnd',
          ends: chain,
        });
      }
      t += 1_000;
    });
    horizon = Math.max(horizon, t + 30_000);
  });
  emitted.sort((a, b) => a.at - b.at);
  const deliveries = deliveriesOf(scn, emitted, times, horizon);
  return { chains, steps, emitted, deliveries, horizon, times };
}

const permille = (p: number, horizon: number) => T0 + Math.floor(((horizon - T0) * p) / 1000);

/** What the socket delivers of what the feed sent: late, twice, in another order, lost in outages, replayed. */
function deliveriesOf(scn: Scenario, emitted: Emitted[], times: SendTimes, horizon: number): Delivery[] {
  const out: Delivery[] = [];
  const down = scn.outages.map((o) => ({ from: permille(o.at, horizon), to: permille(o.at, horizon) + o.lenS * 1000 }));
  const isDown = (t: number) => down.some((d) => t >= d.from && t < d.to);
  const push = (e: Emitted, at: number, note: string) => {
    if (!isDown(at)) out.push({ ...e, deliverAt: at, note });
  };
  for (const e of emitted) {
    const result = e.kind === 'result' ? e.step?.plan.result : undefined;
    if (result?.wsLost) continue;
    const delay = e.shape?.delayMs ?? result?.delayMs ?? 0;
    push(e, e.at + delay, 'sent');
    if (e.shape?.dup || result?.dup) push(e, e.at + delay + 700, 'again');
  }
  const ownerOf = (who: number) => scn.who[Math.min(who, scn.who.length - 1)];
  for (const n of scn.noise) {
    const owner = ownerOf(n.who);
    if (owner === 'studio' || (n.tape && n.kind === 'replayResult')) continue;
    const at = permille(n.at, horizon);
    const mine = emitted.filter((e) => e.step?.owner === owner && e.at < at);
    if (n.kind === 'otherResult' || n.kind === 'otherCancel') {
      const sentAtMs = times.alloc(owner, at, null);
      const message: Message = {
        phase: n.kind === 'otherResult' ? 'trading result' : 'cancelled',
        bot: owner,
        selectedCurrency: OTHER_PAIR,
        action: n.fresh ? 'SELL' : 'BUY',
        attempt: 1,
        sentAtMs,
        ...(n.kind === 'otherResult'
          ? { result: n.fresh ? 'WIN' : 'LOSS', openedAtMs: at - 20_000, closedAtMs: at }
          : { openedAtMs: at - 5_000 }),
        ...(n.fresh ? {} : { signalId: `other-${sentAtMs}` }),
      };
      push({ at, message, step: null, kind: 'noise', ends: null }, at, n.kind);
    } else if (n.kind === 'replayResult') {
      const old = mine.filter((e) => e.kind === 'result').at(-1);
      if (!old) continue;
      const message = n.fresh ? { ...old.message, sentAtMs: times.alloc(owner, at, old.step) } : old.message;
      push({ ...old, at, message, ends: null }, at, 'replayed result');
    } else {
      const old = mine.filter((e) => e.kind === 'signal' && e.step && e.step.endAt < at).at(-1);
      if (!old || !old.step) continue;
      const m = old.message;
      // Sent afresh, an id alone may be one the page never saw (its first message lost): then
      // nothing tells it from the next signal, so it carries its opening too.
      const named = (!n.fresh && m.signalId !== undefined) || m.openedAtMs !== undefined || m.openingTime !== undefined;
      const message = {
        ...m,
        ...(named ? {} : { openedAtMs: old.step.t0 }),
        sentAtMs: n.fresh ? times.alloc(owner, at, old.step) : m.sentAtMs,
      };
      push({ ...old, at, message }, at, 'replayed signal');
    }
  }
  // After a reconnect the feed sends each bot's latest message again.
  for (const d of down) {
    for (const owner of scn.who) {
      if (owner === 'studio') continue;
      const latest = emitted.filter((e) => e.step?.owner === owner && e.at < d.to && e.kind !== 'chainEnd').at(-1);
      if (!latest || !latest.step) continue;
      // A signal still running is sent afresh; anything that has ended comes as it was first sent.
      const running = latest.kind === 'signal' && latest.step.endAt > d.to;
      const message = running ? { ...latest.message, sentAtMs: times.alloc(owner, d.to, latest.step) } : latest.message;
      out.push({ ...latest, message, ends: null, deliverAt: d.to + 300, note: 'after reconnect' });
    }
  }
  out.sort((a, b) => a.deliverAt - b.deliverAt);
  return out;
}

// ── The fake core ──────────────────────────────────────────────────────────

interface CoreCall {
  n: number;
  ref: string;
  base: string;
  owner: string;
  origin: TrueStep | null;
  at: number;
  amount: number;
  plan: AnswerPlan;
  answeredAt: number | null;
  /** The core said it sent nothing (true), or its answer says the order may be open (false). */
  notSent: boolean | null;
  withdraw: ((why: string) => void) | null;
}

interface CoreLate {
  botId: string;
  dealId: string;
  attempt: number;
  amount: number;
  orderRef: string;
  house: HouseBotId | null;
}

interface CoreSettled {
  botId: string;
  dealId: string;
  outcome: string;
  profit: number;
  attempt: number;
  amount: number;
  orderRef: string;
}

const DEFAULT_ANSWER: AnswerPlan = { kind: 'ok', opensLate: false, settleDelayS: 1, polledAgain: false, flip: false };

class FakeCore {
  readonly calls: CoreCall[] = [];
  onCall: (call: CoreCall) => void = () => {};
  /** A place the core held leaves for the broker. */
  onLeave: (call: CoreCall) => void = () => {};
  onLatePlaced: (e: CoreLate) => void = () => {};
  onDealSettled: (e: CoreSettled, call: CoreCall) => void = () => {};
  log: (line: string) => void = () => {};

  constructor(
    private readonly time: FakeTime,
    private readonly answers: readonly AnswerPlan[],
    private readonly originOf: (ref: string) => TrueStep | null,
  ) {}

  placeCommand = (order: PlaceOrderRequest): Promise<PlaceResult> => {
    const ref = order.orderRef ?? '';
    const base = ref.endsWith(RETRY_SUFFIX) ? ref.slice(0, -RETRY_SUFFIX.length) : ref;
    const n = this.calls.length;
    const plan = this.answers[n] ?? DEFAULT_ANSWER;
    const call: CoreCall = {
      n,
      ref,
      base,
      owner: order.botId,
      origin: this.originOf(base),
      at: this.time.now,
      amount: order.amount,
      plan,
      answeredAt: null,
      notSent: null,
      withdraw: null,
    };
    this.calls.push(call);
    this.onCall(call);
    const duration = order.duration ?? 60;
    const dealId = `deal-${n}`;
    const result = (over: Partial<PlaceResult>): PlaceResult => ({
      success: false,
      dealId: null,
      error: null,
      amount: order.amount,
      side: order.side,
      currency: order.currency,
      latencyMs: 100,
      via: 'native',
      mayBeOpen: false,
      orderRef: ref,
      ...over,
    });
    // The deal settles at its expiry, and never before the core has told of the order.
    const opened = (at: number, toldAt = at) => {
      const end = Math.max(at + duration * 1000, toldAt + 1_000) + plan.settleDelayS * 1000;
      const true_ = call.origin?.outcome === 'WIN';
      const won = plan.flip ? !true_ : true_;
      const event: CoreSettled = {
        botId: order.botId,
        dealId,
        outcome: won ? 'win' : 'loss',
        profit: won ? roundCents(order.amount * 0.92) : -order.amount,
        attempt: order.attempt ?? 1,
        amount: order.amount,
        orderRef: ref,
      };
      const settle = () => {
        this.log(`core: ${ref} settles ${event.outcome}`);
        this.onDealSettled(event, call);
      };
      this.time.at(end, settle);
      if (plan.polledAgain) this.time.at(end + 15_000, settle);
    };
    const late = (at: number) =>
      this.time.at(at, () => {
        this.log(`core: ${ref} placed late`);
        this.onLatePlaced({
          botId: order.botId,
          dealId,
          attempt: order.attempt ?? 1,
          amount: order.amount,
          orderRef: ref,
          house: houseBotKey(order.botId),
        });
        opened(at);
      });
    return new Promise<PlaceResult>((resolve, reject) => {
      const answer = (afterMs: number, r: PlaceResult | string, notSent: boolean) =>
        this.time.setTimeout(() => {
          if (call.answeredAt !== null) return;
          call.answeredAt = this.time.now;
          call.notSent = notSent;
          call.withdraw = null;
          this.log(`core: ${ref} answered ${typeof r === 'string' ? `rejects "${r}"` : r.success ? 'ok' : r.error}`);
          if (typeof r === 'string') reject(r);
          else resolve(r);
        }, afterMs);
      const t = this.time.now;
      switch (plan.kind) {
        case 'ok':
          answer(400, result({ success: true, dealId, durationSec: duration }), false);
          opened(t);
          break;
        case 'noDeal':
          answer(400, result({ error: 'PO returned no deal id', mayBeOpen: true }), false);
          break;
        case 'refused':
          answer(300, result({ error: 'PO refused the order (asset closed)' }), true);
          break;
        case 'refusedUnnamed':
          answer(300, result({ error: 'PO refused an order', mayBeOpen: true, lateWatch: true }), false);
          if (plan.opensLate) late(t + 3_000);
          break;
        case 'worker':
          answer(100, result({ error: 'worker not running' }), true);
          break;
        case 'reject':
          answer(50, 'po_place failed: the core is busy', true);
          break;
        case 'late':
          answer(6_000, result({ error: 'PO did not answer the order in time', mayBeOpen: true }), false);
          late(t + 8_000);
          break;
        case 'slowOk':
          answer(28_000, result({ success: true, dealId, durationSec: duration }), false);
          opened(t, t + 28_000);
          break;
        case 'hang':
          if (plan.opensLate) late(t + 20_000);
          break;
        case 'queued': {
          // Held in the core's queue for a while: a withdrawal or the session's end sends nothing.
          const go = this.time.setTimeout(() => {
            if (call.answeredAt !== null) return;
            call.withdraw = null;
            this.onLeave(call);
            answer(300, result({ success: true, dealId, durationSec: duration }), false);
            opened(this.time.now);
          }, 4_000);
          call.withdraw = (why) => {
            this.time.clearTimeout(go);
            answer(0, result({ error: `order not sent: ${why}` }), true);
          };
          break;
        }
      }
    });
  };

  withdrawPlace = async (ref: string): Promise<boolean> => {
    const call = this.calls.find((c) => c.ref === ref && c.withdraw !== null);
    if (!call?.withdraw) return false;
    call.withdraw('its bot was switched off');
    call.withdraw = null;
    return true;
  };

  endSession(): void {
    for (const c of this.calls) {
      if (!c.withdraw) continue;
      c.withdraw('the session ended');
      c.withdraw = null;
    }
  }
}

// ── What reaches the core, checked ─────────────────────────────────────────

interface Began {
  origin: TrueStep | null;
  owner: string;
  epoch: number;
  session: number;
}

const ownerOfBot = (botId: string) => (isHouseBotId(botId) ? botId : 'studio');
const stakeOfStep = (j: number) => roundCents(BASE_STAKE * LADDER[Math.min(j, LADDER.length - 1)]);

class Observer {
  /** The true signal whose place step runs now. */
  current: TrueStep | null = null;
  /** The harness (not a timer of the engine) is calling. */
  external = false;
  session = 0;
  readonly epochs = new Map<string, number>();
  readonly armed = new Set<string>();
  readonly began = new Map<string, Began>();
  private readonly lastBegan = new Map<string, Began>();
  private readonly byOrigin = new Map<string, CoreCall[]>();
  private readonly bookChains = new Map<string, ChainOrder[]>();
  readonly violations: string[] = [];
  readonly trace: string[] = [];

  constructor(
    private readonly time: FakeTime,
    private readonly orders: () => ChainOrders,
  ) {}

  log(line: string): void {
    this.trace.push(`${((this.time.now - T0) / 1000).toFixed(3).padStart(8)}s ${line}`);
  }

  fault(text: string): void {
    this.log(`FAULT: ${text}`);
    this.violations.push(`at ${((this.time.now - T0) / 1000).toFixed(3)}s: ${text}`);
  }

  epochOf(owner: string): number {
    return this.epochs.get(owner) ?? 0;
  }

  armChanged(owner: string, on: boolean): void {
    this.epochs.set(owner, this.epochOf(owner) + 1);
    if (on) this.armed.add(owner);
    else this.armed.delete(owner);
  }

  sessionEnded(): void {
    this.session += 1;
    for (const owner of [...this.armed]) this.armChanged(owner, false);
  }

  /** A place begins: the order is named now, and leaves (or not) right after. */
  begin(order: PlaceOrderRequest): void {
    const owner = ownerOfBot(order.botId);
    const origin = this.current;
    // A retry the engine starts on its own belongs to the arming of the place it repeats.
    const earlier = origin ? this.lastBegan.get(origin.name) : undefined;
    const b: Began =
      !this.external && earlier ? { ...earlier } : { origin, owner, epoch: this.epochOf(owner), session: this.session };
    if (order.orderRef) this.began.set(order.orderRef, b);
    if (origin) this.lastBegan.set(origin.name, b);
  }

  originOf = (ref: string): TrueStep | null => this.began.get(ref)?.origin ?? null;

  /** A place the core held leaves now: only while the arming it began in lasts (else it had to be withdrawn). */
  left(call: CoreCall): void {
    const b = this.began.get(call.base);
    this.log(`core sends ${call.ref} on to the broker`);
    if (!b) return;
    if (!this.armed.has(b.owner) || b.epoch !== this.epochOf(b.owner) || b.session !== this.session)
      this.fault(`${call.ref} (${call.origin?.name}) left the core after ${b.owner} was switched off`);
  }

  /** Every order that reaches the core, against the four rules. */
  reached(call: CoreCall, request: PlaceOrderRequest): void {
    const now = this.time.now;
    const b = this.began.get(call.base);
    const origin = call.origin;
    this.log(
      `core gets ${call.ref} ${call.owner} ${request.currency} ${request.side} $${request.amount} attempt ${request.attempt} for ${origin?.name ?? '?'} → ${call.plan.kind}`,
    );
    if (!b || !origin) {
      this.fault(`${call.ref} of ${call.owner} reached the core for no true signal`);
      return;
    }
    // 4. Nothing while disarmed, and nothing of a place begun before a disarm or the session's end.
    if (!this.armed.has(b.owner)) this.fault(`${call.ref} (${origin.name}) reached the core while ${b.owner} was off`);
    else if (b.epoch !== this.epochOf(b.owner) || b.session !== this.session)
      this.fault(`${call.ref} (${origin.name}) began before ${b.owner} was switched off or the session ended`);
    // 1. One order per true signal; another only after the core said the earlier one was not sent.
    const before = this.byOrigin.get(origin.name) ?? [];
    for (const p of before) {
      if (p.notSent === true) continue;
      this.fault(
        `${call.ref} is a second order for ${origin.name}: the earlier ${p.ref} ${
          p.answeredAt === null ? 'was never answered' : 'was answered as may be open'
        }`,
      );
      break;
    }
    before.push(call);
    this.byOrigin.set(origin.name, before);
    // 3. Nothing for a chain after its end.
    const chain = origin.chain;
    if (chain.endedAt !== null && chain.endedAt <= now) {
      this.fault(
        `${call.ref} is for ${origin.name} after its chain ended (${chain.endedBy} at ${((chain.endedAt - T0) / 1000).toFixed(3)}s)`,
      );
    }
    // 2. The stake is the ladder's value of the step the order's own chain has reached.
    if (call.ref !== call.base) return;
    const o = this.orders().find({ orderRef: call.base });
    if (!o) {
      this.fault(`${call.ref} is not in the order book`);
      return;
    }
    const key = `${o.owner}|${o.session}|${o.chain}`;
    const earlier = this.bookChains.get(key) ?? [];
    const surely = earlier.filter((e) => e.fate === 'open' || e.fate === 'mayBeOpen').length;
    const maybe = earlier.filter((e) => e.fate !== 'notOpen').length;
    const allowed = new Set<number>();
    for (let j = surely; j <= maybe; j++) allowed.add(stakeOfStep(j));
    if (!allowed.has(request.amount)) {
      this.fault(
        `${call.ref} (${origin.name}) stakes $${request.amount}, but its chain ${key} had ${
          surely === maybe ? surely : `${surely}–${maybe}`
        } order(s) that may have opened: $${[...allowed].join(' or $')}`,
      );
    }
    earlier.push(o);
    this.bookChains.set(key, earlier);
  }
}

// ── The harness: the real modules wired as the page wires them ─────────────

class TracedEngine extends AutotradeEngine {
  constructor(
    deps: EngineDeps,
    private readonly obs: Observer,
    private readonly originOf: (s: AutotradeSignal) => TrueStep | null,
  ) {
    super(deps);
  }
  override placeSignal(signal: AutotradeSignal): void {
    const prev = this.obs.current;
    this.obs.current = this.originOf(signal);
    try {
      super.placeSignal(signal);
    } finally {
      this.obs.current = prev;
    }
  }
}

class TracedRunner extends StudioRunner {
  constructor(
    deps: StudioRunnerDeps,
    private readonly obs: Observer,
    private readonly originOf: (s: Record<string, unknown>) => TrueStep | null,
  ) {
    super(deps);
  }
  override placeStudioSignal(key: string, signal: Record<string, unknown>): Promise<void> {
    const prev = this.obs.current;
    const external = this.obs.external;
    this.obs.current = this.originOf(signal);
    this.obs.external = true;
    try {
      return super.placeStudioSignal(key, signal);
    } finally {
      this.obs.current = prev;
      this.obs.external = external;
    }
  }
}

const memoryStorage = () => {
  const items = new Map<string, string>();
  return {
    readItem: (k: string) => items.get(k) ?? null,
    writeItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
};

const STUDIO_ARM: ArmRequest = {
  mode: 'own',
  botId: STUDIO_BOT,
  name: 'Studio bot',
  stake: BASE_STAKE,
  ladder: [...LADDER],
  maxAttempts: MAX_STEPS,
  payoutMin: 90,
  expiry: '1m',
  staking: { mode: 'flat' },
};

interface Sources {
  tape(bots: readonly HouseBotId[]): Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>;
  desk(): BotDesk;
  signalOrigin(s: AutotradeSignal): TrueStep | null;
  deskOrigin(s: Record<string, unknown>): TrueStep | null;
}

/**
 * The page's wiring of the money path: the live layer's sink into the engine,
 * the gate hooks' arm changes, the core's late placements and settlements
 * into the engine and the Studio runner, the session's end as the page ends it.
 */
function wire(time: FakeTime, core: FakeCore, obs: Observer, sources: Sources) {
  const registry = new ArmRegistry(() => time.now);
  const gates = new ChainGateStore(memoryStorage(), () => time.now);
  const orders = new ChainOrders(() => time.now, 'pg');
  const settings = new AutotradeSettingsStore(memoryStorage());
  for (const bot of houseBotIds) {
    settings.save(bot, { savingEnabled: true, savingMode: 'custom', customLadder: [...LADDER], baseStake: BASE_STAKE });
  }
  const timers = { setTimeout: time.setTimeout, clearTimeout: time.clearTimeout };
  const warmBroker = async () => true;
  let engine: TracedEngine | null = null;
  let runner: TracedRunner | null = null;
  const place = (order: PlaceOrderRequest, stillWanted?: () => boolean): Promise<PlaceResult> => {
    obs.begin(order);
    return placeOrder(
      {
        placeCommand: (o) => {
          const p = core.placeCommand(o);
          obs.reached(core.calls[core.calls.length - 1], o);
          return p;
        },
        warmBroker,
        ...timers,
        stillWanted,
        answerAfterRace: (o, r) => {
          if (!o.orderRef) return;
          if (isHouseBotId(o.botId)) engine?.answerAfterRace(o.botId, o.orderRef, r);
          else runner?.answerAfterRace(o, r);
        },
        treasury: {
          serverTreasuryRuns: () => false,
          treasuryRunsBot: () => false,
          treasuryGate: () => ({ ok: true }),
          bookPlaced: () => {},
          bookRefusal: () => {},
        },
      },
      order,
    );
  };
  engine = new TracedEngine(
    {
      registry,
      gates,
      orders,
      settings: (bot) => ({ ...settings.load(bot), enabled: registry.isArmed(bot) }),
      maxChainSteps: () => MAX_STEPS,
      chainStepFor: (_bot, s) => s.attempt,
      historyUpdatedAt: () => null,
      remainingExpirySec: (bot, s, now) => remainingExpirySec(bot, s, now),
      smartMinPayout: () => null,
      placeOrder: place,
      withdrawPlace: core.withdrawPlace,
      warmBroker,
      pokeHoldKeeper: () => {},
      houseBots: houseBotIds,
      now: () => time.now,
      ...timers,
    },
    obs,
    sources.signalOrigin,
  );
  runner = new TracedRunner(
    {
      now: () => time.now,
      setInterval: time.setInterval,
      clearInterval: time.clearInterval,
      getBotDesk: async () => sources.desk(),
      getGlobalBotDesk: async () => sources.desk(),
      pingGlobalPresence: async () => {},
      placeOrder: place,
      withdrawPlace: core.withdrawPlace,
      orders,
      warmBroker,
      mayBeOpen,
      isNoDealId,
      refusedForGood,
      notSentForGood,
      pushNotice: () => {},
      ...memoryStorage(),
    },
    obs,
    sources.deskOrigin,
  );
  const eng = engine;
  const run = runner;
  // What the harness calls is the page's doing; what the engine's timers call is its own.
  const outside = (fn: () => void) => {
    const was = obs.external;
    obs.external = true;
    try {
      fn();
    } finally {
      obs.external = was;
    }
  };
  const live = new HouseBotsLive({
    bots: houseBotIds,
    now: () => time.now,
    setTimeout: time.setTimeout,
    fetchLiveAll: async (bots) => sources.tape(bots),
    sink: {
      placeSignal: (s) => outside(() => eng.placeSignal(s)),
      noteBotSignal: (s) => eng.noteBotSignal(s),
      botChainEnded: (bot, won) => eng.botChainEnded(bot, won),
      feedOnlineChanged: (online) => eng.feedOnlineChanged(online),
      chimeOnEntry: () => {},
      noteChimeResult: () => {},
      pushNotice: () => {},
      addLiveResult: () => {},
    },
  });
  // Each house bot's gate hook hears every arm change, with the bot's shown signal.
  const wasArmed = new Map<string, boolean>();
  registry.onArmChange(() => {
    for (const bot of houseBotIds) {
      const armed = registry.isArmed(bot);
      const justArmed = armed && !wasArmed.get(bot);
      wasArmed.set(bot, armed);
      const shown = live.snapshot()[bot]?.signal ?? null;
      outside(() => eng.armChanged(bot, shown, justArmed));
    }
  });
  core.onLatePlaced = (e) => {
    if (e.house) eng.latePlaced(e.house, e);
    run.latePlaced(e);
  };
  core.onDealSettled = (d) => {
    const house = houseBotKey(d.botId);
    if (house) eng.dealSettled(house, { ...d, botId: house });
    run.dealSettled(d);
  };
  eng.setVaultAccount('demo');
  run.setVaultAccount('demo');
  return {
    orders,
    /** A message from the feed's socket. */
    feed(message: Message): void {
      const end = parseChainEnd(message);
      if (end) return live.chainEnded(end.bot, end.won, end.sentAtMs);
      const signal = parseSignal(message, time.now);
      if (signal) live.handle(signal, 'ws');
    },
    status: (online: boolean) => live.status(online),
    pollTape: () => void live.poll(),
    arm(owner: string): void {
      obs.armChanged(owner, true);
      if (owner === 'studio') outside(() => run.arm(STUDIO_ARM));
      else registry.setArmed(owner, true);
    },
    disarm(owner: string): void {
      obs.armChanged(owner, false);
      if (owner === 'studio') run.disarm('own', STUDIO_BOT);
      else registry.setArmed(owner, false);
    },
    endSession(): void {
      obs.sessionEnded();
      run.endSession();
      core.endSession();
      orders.endSession();
      registry.disarmAll();
      eng.endSession();
      gates.clearAllGates();
    },
  };
}

// ── One run ────────────────────────────────────────────────────────────────

async function play(scn: Scenario): Promise<{ violations: string[]; trace: string[]; calls: number }> {
  for (const bot of houseBotIds) clearHandled(bot);
  const tl = layOut(scn);
  const time = new FakeTime();
  let book: ChainOrders | null = null;
  const obs = new Observer(time, () => book!);
  const core = new FakeCore(time, scn.answers, obs.originOf);
  core.log = (line) => obs.log(line);
  core.onLeave = (call) => obs.left(call);
  const houseBots = scn.who.filter((w): w is HouseBotId => w !== 'studio');
  const studioSteps = tl.steps.filter((s) => s.owner === 'studio');

  // The tape: each bot's latest signal or result, a little behind, now and then an old result again.
  const tapeReplays = scn.noise
    .filter((n) => n.tape && n.kind === 'replayResult')
    .map((n) => ({ at: permille(n.at, tl.horizon), owner: scn.who[Math.min(n.who, scn.who.length - 1)] }));
  const tapeMessage = (bot: HouseBotId): { message: Message; e: Emitted } | null => {
    const seen = tl.emitted.filter(
      (e) => e.step?.owner === bot && e.at <= time.now - TAPE_LAG_MS && (e.kind === 'signal' || e.kind === 'result'),
    );
    const replay = tapeReplays.find((r) => r.owner === bot && time.now >= r.at && time.now < r.at + 3_000);
    if (replay) {
      const old = seen.filter((e) => e.kind === 'result').at(-2);
      if (old) return { message: old.message, e: { ...old, ends: null } };
    }
    const e = seen.at(-1);
    if (!e || !e.step) return null;
    if (e.kind === 'result') return { message: e.message, e };
    return { message: signalMessage(e.step, { id: true, time: 'opened' }, e.step.t0), e };
  };
  const deskOrigins = new WeakMap<object, TrueStep>();
  const deskReplays = scn.noise
    .filter((n) => n.kind === 'replaySignal' && scn.who[Math.min(n.who, scn.who.length - 1)] === 'studio')
    .map((n) => permille(n.at, tl.horizon));
  let polls = 0;
  const sources: Sources = {
    tape(bots) {
      const out = new Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>();
      for (const bot of bots) {
        if (!houseBots.includes(bot)) continue;
        const shown = tapeMessage(bot);
        if (shown?.e.kind === 'result' && shown.e.ends)
          mark(shown.e.ends, time.now, `the tape's ${shown.e.step?.name} ${shown.e.step?.outcome}`);
        out.set(bot, { signal: shown ? parseSignal(shown.message, time.now) : null, board: emptyBoard() });
      }
      return out;
    },
    desk() {
      const now = time.now;
      polls += 1;
      const replay = deskReplays.some((at) => now >= at && now < at + 3_000);
      const running = studioSteps.find((s) => {
        const stale = s.outcome === 'CANCEL' ? 0 : s.plan.result.delayMs;
        return now >= s.t0 && now < s.endAt + stale;
      });
      // A cancelled step is known to the page at the first poll that no longer shows it.
      for (const s of studioSteps)
        if (s.outcome === 'CANCEL' && s.endAt <= now) mark(s.chain, now, `${s.name} CANCEL seen by the poll`);
      // A stale desk shows the last step that ran to its result again (a cancelled one it never shows again).
      const step = replay ? studioSteps.filter((s) => s.endAt < now && s.outcome !== 'CANCEL').at(-1) : running;
      const history = studioSteps
        .filter((s) => s.endAt <= now - 2_000 && s.outcome !== 'CANCEL')
        .map((s) => ({ id: s.name, result: s.outcome, attempt: s.n, openedAtMs: s.t0, pair: s.pair }));
      let signal: Record<string, unknown> | null = null;
      if (step) {
        const shape = step.plan.repeats[polls % step.plan.repeats.length];
        signal = {
          phase: 'signal',
          signalId: step.signalId,
          pair: step.pair,
          side: step.dir === 'BUY' ? 'CALL' : 'PUT',
          attempt: step.n,
          ...(shape.time === 'none' ? {} : { openedAtMs: step.t0 }),
          entryBarMs: step.t0,
          chainAnchorBarMs: step.chain.steps[0].t0,
          duration: step.durSec,
        };
        deskOrigins.set(signal, step);
      }
      return { bot: { id: STUDIO_BOT }, signal, history, stats: null, gate: null, liveMeta: null };
    },
    signalOrigin: (s) => tl.times.stepOf(s.bot, s.sentAtMs),
    deskOrigin: (s) => deskOrigins.get(s) ?? null,
  };
  const page = wire(time, core, obs, sources);
  book = page.orders;
  // An account win ends the true chain of the order it settles.
  const settled = core.onDealSettled;
  core.onDealSettled = (d, call) => {
    if (d.outcome === 'win' && call.origin) mark(call.origin.chain, time.now, `the account's win of ${call.ref}`);
    settled(d, call);
  };

  page.status(true);
  time.at(T0 + 1_000, () => {
    for (const w of scn.who) page.arm(w);
    obs.log(`armed ${scn.who.join(', ')}`);
  });
  for (const d of tl.deliveries) {
    time.at(d.deliverAt, () => {
      if (d.ends) mark(d.ends, time.now, `${d.kind} of ${d.step?.name}`);
      const m = d.message;
      obs.log(
        `feed ${d.note}: ${String(m.bot)} ${String(m.phase)} ${String(m.selectedCurrency ?? '')} ${String(m.action ?? '')} attempt ${String(m.attempt ?? '')} ${String(m.result ?? '')}${m.signalId ? ` id ${String(m.signalId)}` : ''}${m.openedAtMs || m.openingTime ? ' opened' : ''} (${d.step?.name ?? 'noise'})`,
      );
      page.feed(m);
    });
  }
  for (const step of tl.steps) {
    // A Studio bot's win ends its chain as it happens: the desk shows no later step.
    if (step.owner !== 'studio' || step.outcome !== 'WIN') continue;
    time.at(step.endAt, () => mark(step.chain, time.now, `${step.name} ${step.outcome}`));
  }
  for (const o of scn.outages) {
    const from = permille(o.at, tl.horizon);
    time.at(from, () => {
      obs.log('feed offline');
      page.status(false);
    });
    time.at(from + o.lenS * 1000, () => {
      obs.log('feed online');
      page.status(true);
    });
  }
  const userEvent = (u: UserEvent, owner: string) => () => {
    if (u.kind === 'endSession') {
      obs.log('session ends');
      page.endSession();
    } else if (u.kind === 'disarm' && obs.armed.has(owner)) {
      obs.log(`${owner} switched off`);
      page.disarm(owner);
    } else if (u.kind === 'arm' && !obs.armed.has(owner)) {
      obs.log(`${owner} switched on`);
      page.arm(owner);
    }
  };
  for (const u of scn.users) {
    if (u.onOrder !== null) continue;
    const owner = scn.who[Math.min(u.who, scn.who.length - 1)];
    time.at(Math.max(T0 + 2_000, permille(u.at, tl.horizon)), userEvent(u, owner));
  }
  // Switches that come right after an order began: its retries and late answers meet them.
  core.onCall = (call) => {
    for (const u of scn.users) {
      if (u.onOrder !== call.n) continue;
      const owner = ownerOfBot(call.owner);
      // Switched on after it: switched off and on again.
      if (u.kind === 'arm') time.at(time.now + u.delayMs, userEvent({ ...u, kind: 'disarm' }, owner));
      time.at(time.now + u.delayMs + (u.kind === 'arm' ? 1_000 : 0), userEvent(u, owner));
    }
  };
  if (houseBots.length) time.setInterval(() => page.pollTape(), 2_500);
  await time.runUntil(tl.horizon + 150_000);
  for (const e of time.errors) obs.fault(`a timer threw: ${String(e)}`);
  return { violations: obs.violations, trace: obs.trace, calls: core.calls.length };
}

describe('the money path under random feeds, answers and switches', () => {
  test(`four money rules hold for every run (seed ${SEED}, ${RUNS} runs)`, async () => {
    let reached = 0;
    await fc.assert(
      fc.asyncProperty(scenarioArb, async (scn) => {
        const { violations, trace, calls } = await play(scn);
        reached += calls;
        if (violations.length) {
          throw new Error(`${violations.slice(0, 6).join('\n')}\n── what happened ──\n${trace.slice(-90).join('\n')}`);
        }
      }),
      { seed: SEED, numRuns: RUNS, path: PATH, endOnFailure: false },
    );
    // The runs placed orders at all (a harness that sends nothing proves nothing).
    expect(reached).toBeGreaterThan(RUNS);
  }, 600_000);
});
