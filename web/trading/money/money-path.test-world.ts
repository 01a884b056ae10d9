// The money path's random world: what the bots really did and what reached
// the page of it. A scenario is drawn by fast-check; `layOut` turns it into
// the truth (each bot's chains and steps on the page's clock, each Studio
// bot's, the clocks of the bot server and the hub) and into every message the
// bot server sends, each with the truth it is about. How the socket, the tape
// and the desks deliver them is decided while the run plays (a message sent
// while the socket is down is lost), so the truth of what the page heard is
// recorded then, not here.
import fc from 'fast-check';

export const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);
export const LADDER = [1, 2, 4, 8, 16] as const;
export const BASE_STAKE = 1;
export const MAX_STEPS = LADDER.length;
export const PAIRS = ['EURUSD_OTC', 'GBPJPY_OTC', 'AUDCAD_OTC'] as const;
export const OTHER_PAIR = 'NZDUSD_OTC';
export const STUDIO_BOT = 'sb1';
export const TAPE_LAG_MS = 2_000;
export const MIN = 60_000;

export type HouseBot = 'VOREL' | 'TANIS' | 'QOR';
export type Owner = HouseBot | 'studio';
export const HOUSE_BOTS: readonly HouseBot[] = ['VOREL', 'TANIS', 'QOR'];
export const isHouse = (o: string): o is HouseBot => o === 'VOREL' || o === 'TANIS' || o === 'QOR';

// ── The scenario ───────────────────────────────────────────────────────────

/** Which of a message's optional fields it carries. */
export interface Shape {
  id: boolean;
  /** Its signal's opening: in ms ("openedAtMs"), in seconds ("openingTime"), or none. */
  open: 'ms' | 'sec' | 'none';
  /** When it was sent: "sentAtMs", "timestamp" (seconds), or none. */
  send: 'ms' | 'sec' | 'none';
}

export interface Sending {
  shape: Shape;
  delayMs: number;
  /** The socket delivers it a second time. */
  dup: boolean;
}

export interface RepeatPlan extends Sending {
  /** Where in the step it is sent, in thousandths of the step. */
  at: number;
}

export interface ResultPlan extends Sending {
  /** "closedAtMs" or "closingTime" or none. */
  closing: 'ms' | 'sec' | 'none';
  /** Sent this long after the step's time is up. */
  lagMs: number;
  /** The socket never delivers it: only the tape may show it. */
  wsLost: boolean;
}

export interface StepPlan {
  pair: number;
  sell: boolean;
  /** After the step before it ended. */
  gapMs: number;
  /** The first send of the signal, at its opening. */
  first: Sending;
  repeats: RepeatPlan[];
  /** Every signal message of the step comes this much later (its result may overtake it). */
  signalLagMs: number;
  result: ResultPlan;
  /** Where a cancellation comes, in thousandths of the step. */
  cancelAt: number;
  /** After a cancellation the bot sends a new signal for the same step. */
  resend: boolean;
}

export interface CompletePlan {
  sent: boolean;
  send: 'ms' | 'sec' | 'none';
  /** After the chain's last result was sent. */
  lagMs: number;
  delayMs: number;
  dup: boolean;
}

export interface ChainPlan {
  gapS: number;
  steps: StepPlan[];
  /** How its last step ends. */
  end: 'WIN' | 'LOSS' | 'CANCEL';
  complete: CompletePlan;
}

export type NoiseKind =
  | 'otherPair'
  | 'staleResult'
  | 'foreignCancel'
  | 'replayResult'
  | 'replaySignal'
  | 'replayComplete'
  | 'tapeReplay'
  | 'deskReplay';

export interface NoisePlan {
  at: number;
  who: number;
  kind: NoiseKind;
  /** Sent afresh (a new send time) rather than as it was first sent. */
  fresh: boolean;
  pair: number;
  attempt: number;
  shape: Shape;
}

export type UserKind = 'disarm' | 'arm' | 'endSession' | 'newSsid' | 'unlink' | 'reload' | 'abruptReload';

export interface UserPlan {
  at: number;
  who: number;
  kind: UserKind;
  /** Comes this long after the n-th order reached the core (to its bot), instead of at `at`. */
  onOrder: number | null;
  delayMs: number;
  /** How long until the user links again, arms again or signs in again. */
  backS: number;
}

export interface OutagePlan {
  at: number;
  lenS: number;
}

export type AnswerKind =
  | 'ok'
  | 'noDeal'
  | 'refused'
  | 'refusedUnnamed'
  | 'worker'
  | 'reject'
  | 'closed'
  | 'late'
  | 'slowOk'
  | 'hang'
  | 'queued'
  | 'forGood';

export interface AnswerPlan {
  kind: AnswerKind;
  opensLate: boolean;
  settleDelayS: number;
  polledAgain: boolean;
  /** The account's deal ends the other way than the bot's step. */
  flip: boolean;
  latencyMs: number;
}

export interface Setup {
  saving: boolean;
  /** The payout the house bots' signals carry (null: none). */
  payout: number | null;
  studioMode: 'own' | 'global';
  /** How far the page's clock is ahead of the bot server's, and of the hub's. */
  feedOffsetMs: number;
  hubOffsetMs: number;
  /** The bot server stamps whole seconds: messages share send times. */
  coarseSends: boolean;
  /** Thousandths of the desks that tell the hub's time. */
  deskNow: number;
  /** Per house bot and the Studio bot: the expiry its signals ask, in seconds. */
  expiry: { VOREL: number; TANIS: number; QOR: number; studio: number };
  deskLatencyMs: number;
}

export interface Scenario {
  who: Owner[];
  setup: Setup;
  chains: ChainPlan[][];
  noise: NoisePlan[];
  users: UserPlan[];
  outages: OutagePlan[];
  answers: AnswerPlan[];
}

const weighted = <T>(...pairs: [T, number][]): fc.Arbitrary<T> =>
  fc.oneof(...pairs.map(([v, weight]) => ({ arbitrary: fc.constant(v), weight })));

const delayArb = fc.oneof(
  { arbitrary: fc.integer({ min: 5, max: 400 }), weight: 6 },
  { arbitrary: fc.integer({ min: 400, max: 3_000 }), weight: 2 },
);

const shapeArb: fc.Arbitrary<Shape> = fc.record({
  id: weighted([true, 3], [false, 2]),
  open: weighted<Shape['open']>(['ms', 3], ['sec', 2], ['none', 3]),
  send: weighted<Shape['send']>(['ms', 5], ['sec', 1], ['none', 2]),
});

const sendingArb: fc.Arbitrary<Sending> = fc.record({
  shape: shapeArb,
  delayMs: delayArb,
  dup: weighted([false, 4], [true, 1]),
});

const stepArb: fc.Arbitrary<StepPlan> = fc.record({
  pair: fc.integer({ min: 0, max: PAIRS.length - 1 }),
  sell: fc.boolean(),
  gapMs: fc.integer({ min: 500, max: 8_000 }),
  first: sendingArb,
  repeats: fc.array(
    fc.record({
      at: fc.integer({ min: 1, max: 999 }),
      shape: shapeArb,
      delayMs: delayArb,
      dup: weighted([false, 5], [true, 1]),
    }),
    { maxLength: 3 },
  ),
  signalLagMs: weighted([0, 14], [1, 1]).chain((late) =>
    late ? fc.integer({ min: 500, max: 40_000 }) : fc.constant(0),
  ),
  result: fc.record({
    shape: shapeArb,
    delayMs: delayArb,
    dup: weighted([false, 4], [true, 1]),
    closing: weighted<ResultPlan['closing']>(['ms', 2], ['sec', 1], ['none', 1]),
    lagMs: fc.integer({ min: 0, max: 1_200 }),
    wsLost: weighted([false, 9], [true, 1]),
  }),
  cancelAt: fc.integer({ min: 50, max: 950 }),
  resend: weighted([false, 2], [true, 1]),
});

const chainArb: fc.Arbitrary<ChainPlan> = fc.record({
  gapS: fc.integer({ min: 8, max: 40 }),
  steps: fc.array(stepArb, { minLength: 1, maxLength: MAX_STEPS }),
  end: weighted<ChainPlan['end']>(['WIN', 5], ['LOSS', 2], ['CANCEL', 1]),
  complete: fc.record({
    sent: weighted([true, 3], [false, 1]),
    send: weighted<CompletePlan['send']>(['ms', 3], ['sec', 1], ['none', 2]),
    lagMs: fc.integer({ min: 300, max: 1_500 }),
    delayMs: fc.oneof(
      { arbitrary: fc.integer({ min: 5, max: 400 }), weight: 4 },
      { arbitrary: fc.integer({ min: 400, max: 6_000 }), weight: 1 },
    ),
    dup: weighted([false, 4], [true, 1]),
  }),
});

const answerArb: fc.Arbitrary<AnswerPlan> = fc.record({
  kind: weighted<AnswerKind>(
    ['ok', 14],
    ['noDeal', 1],
    ['refused', 2],
    ['refusedUnnamed', 1],
    ['worker', 2],
    ['reject', 1],
    ['closed', 1],
    ['late', 1],
    ['slowOk', 1],
    ['hang', 1],
    ['queued', 2],
    ['forGood', 1],
  ),
  opensLate: fc.boolean(),
  settleDelayS: fc.integer({ min: 0, max: 5 }),
  polledAgain: weighted([false, 4], [true, 1]),
  flip: weighted([false, 5], [true, 1]),
  latencyMs: fc.integer({ min: 30, max: 600 }),
});

const offsetArb = fc.oneof(
  { arbitrary: fc.constant(0), weight: 2 },
  { arbitrary: fc.constantFrom(2_000, -2_000, 4_000, 10_000, -10_000, 90_000, -90_000), weight: 3 },
  { arbitrary: fc.integer({ min: -5 * MIN, max: 5 * MIN }), weight: 2 },
);

const setupArb: fc.Arbitrary<Setup> = fc.record({
  saving: weighted([true, 4], [false, 1]),
  payout: weighted<number | null>([92, 8], [85, 1], [70, 1], [45, 1], [null, 1]),
  studioMode: weighted<Setup['studioMode']>(['own', 2], ['global', 1]),
  feedOffsetMs: offsetArb,
  hubOffsetMs: offsetArb,
  coarseSends: weighted([false, 3], [true, 1]),
  deskNow: fc.constantFrom(0, 500, 1_000),
  expiry: fc.record({
    VOREL: fc.constant(60),
    TANIS: fc.constantFrom(15, 30),
    QOR: fc.constantFrom(20, 30),
    studio: fc.constantFrom(30, 60),
  }),
  deskLatencyMs: fc.integer({ min: 10, max: 500 }),
});

const ownersArb: fc.Arbitrary<Owner[]> = fc.oneof(
  { arbitrary: fc.subarray<Owner>(['VOREL', 'TANIS', 'QOR', 'studio'], { minLength: 1, maxLength: 2 }), weight: 5 },
  { arbitrary: fc.subarray<Owner>(['VOREL', 'TANIS', 'QOR', 'studio'], { minLength: 3, maxLength: 4 }), weight: 1 },
);

export const scenarioArb: fc.Arbitrary<Scenario> = ownersArb.chain((who) =>
  fc.record({
    who: fc.constant(who),
    setup: setupArb,
    chains: fc.array(fc.array(chainArb, { minLength: 1, maxLength: 3 }), {
      minLength: who.length,
      maxLength: who.length,
    }),
    noise: fc.array(
      fc.record({
        at: fc.integer({ min: 0, max: 999 }),
        who: fc.integer({ min: 0, max: 3 }),
        kind: weighted<NoiseKind>(
          ['otherPair', 2],
          ['staleResult', 2],
          ['foreignCancel', 2],
          ['replayResult', 2],
          ['replaySignal', 2],
          ['replayComplete', 2],
          ['tapeReplay', 1],
          ['deskReplay', 1],
        ),
        fresh: fc.boolean(),
        pair: fc.integer({ min: 0, max: PAIRS.length - 1 }),
        attempt: fc.integer({ min: 1, max: 3 }),
        shape: shapeArb,
      }),
      { maxLength: 6 },
    ),
    users: fc.array(
      fc.record({
        at: fc.integer({ min: 0, max: 999 }),
        who: fc.integer({ min: 0, max: 3 }),
        kind: weighted<UserKind>(
          ['disarm', 3],
          ['arm', 3],
          ['endSession', 1],
          ['newSsid', 1],
          ['unlink', 1],
          ['reload', 1],
          ['abruptReload', 1],
        ),
        onOrder: fc.option(fc.integer({ min: 0, max: 8 }), { freq: 2 }),
        delayMs: fc.oneof(
          { arbitrary: fc.integer({ min: 0, max: 600 }), weight: 2 },
          { arbitrary: fc.integer({ min: 600, max: 6_000 }), weight: 1 },
        ),
        backS: fc.integer({ min: 1, max: 40 }),
      }),
      { maxLength: 3 },
    ),
    outages: fc.array(fc.record({ at: fc.integer({ min: 0, max: 999 }), lenS: fc.integer({ min: 1, max: 40 }) }), {
      maxLength: 2,
    }),
    answers: fc.array(answerArb, { maxLength: 16 }),
  }),
);

// ── The truth ──────────────────────────────────────────────────────────────

export interface TrueChain {
  name: string;
  owner: Owner;
  /** Its place among its owner's chains. */
  index: number;
  steps: TrueStep[];
  end: ChainPlan['end'];
  /** When its chain complete is sent (null: none). */
  completeAt: number | null;
}

export interface TrueStep {
  name: string;
  owner: Owner;
  chain: TrueChain;
  /** Its place in its chain. */
  idx: number;
  /** The chain step the bot says it is (1: Entry). */
  n: number;
  pair: string;
  dir: 'BUY' | 'SELL';
  /** When it opened, by the page's clock. */
  t0: number;
  durSec: number;
  outcome: 'WIN' | 'LOSS' | 'CANCEL';
  /** When its result or its cancellation is sent, by the page's clock. */
  endAt: number;
  signalId: string;
  plan: StepPlan;
}

export type SentKind = 'signal' | 'result' | 'cancel' | 'complete' | 'noise';

/** One message the bot server sends, with the truth it is about. */
export interface Sent {
  seq: number;
  /** When it is sent, by the page's clock. */
  at: number;
  kind: SentKind;
  step: TrueStep | null;
  chain: TrueChain | null;
  owner: HouseBot;
  message: Record<string, unknown>;
  shape: Shape | null;
  /** How the socket delivers it: its delay, a duplicate, or not at all. */
  delayMs: number;
  dup: boolean;
  wsLost: boolean;
  /** A replay of an earlier message, or a message about nothing the bots run now. */
  replay: boolean;
  note: string;
}

export interface World {
  scn: Scenario;
  setup: Setup;
  chains: TrueChain[];
  steps: TrueStep[];
  /** Everything the bot server sends, in send order. */
  sent: Sent[];
  horizon: number;
  /** The bot server's and the hub's time at a time of the page's clock. */
  feedTime(at: number): number;
  hubTime(at: number): number;
}

export const permille = (p: number, from: number, to: number): number => from + Math.floor(((to - from) * p) / 1000);

function timeFields(
  w: World | { feedTime(at: number): number },
  shape: Shape,
  t0: number,
  sentAt: number,
  coarse: boolean,
) {
  const out: Record<string, unknown> = {};
  const open = w.feedTime(t0);
  if (shape.open === 'ms') out.openedAtMs = open;
  else if (shape.open === 'sec') out.openingTime = open / 1000;
  const sent = w.feedTime(sentAt);
  const stamped = coarse ? Math.floor(sent / 1000) * 1000 : Math.round(sent);
  if (shape.send === 'ms') out.sentAtMs = stamped;
  else if (shape.send === 'sec') out.timestamp = Math.floor(stamped / 1000);
  return out;
}

/** The signal's own fields, then its optional ones in the shape given. */
export function signalMessage(
  w: { feedTime(at: number): number; setup: Setup },
  s: TrueStep,
  shape: Shape,
  sentAt: number,
): Record<string, unknown> {
  return {
    phase: 'signal',
    bot: s.owner,
    selectedCurrency: s.pair,
    action: s.dir,
    duration: s.durSec,
    attempt: s.n,
    ...(w.setup.payout === null ? {} : { payout: w.setup.payout }),
    ...(shape.id ? { signalId: s.signalId } : {}),
    ...timeFields(w, shape, s.t0, sentAt, w.setup.coarseSends),
  };
}

function endMessage(
  w: { feedTime(at: number): number; setup: Setup },
  s: TrueStep,
  plan: ResultPlan | Sending,
  sentAt: number,
): Record<string, unknown> {
  const shape = plan.shape;
  const base: Record<string, unknown> = {
    bot: s.owner,
    selectedCurrency: s.pair,
    action: s.dir,
    duration: s.durSec,
    attempt: s.n,
    ...(shape.id ? { signalId: s.signalId } : {}),
    ...timeFields(w, shape, s.t0, sentAt, w.setup.coarseSends),
  };
  if (s.outcome === 'CANCEL') return { phase: 'cancelled', ...base };
  const closing = 'closing' in plan ? plan.closing : 'none';
  const closed = w.feedTime(s.t0 + s.durSec * 1000);
  return {
    phase: 'trading result',
    ...base,
    result: s.outcome,
    ...(closing === 'ms' ? { closedAtMs: closed } : closing === 'sec' ? { closingTime: closed / 1000 } : {}),
  };
}

export function completeMessage(
  w: { feedTime(at: number): number; setup: Setup },
  c: TrueChain,
  send: CompletePlan['send'],
  sentAt: number,
): Record<string, unknown> {
  const t = w.feedTime(sentAt);
  const stamped = w.setup.coarseSends ? Math.floor(t / 1000) * 1000 : Math.round(t);
  return {
    phase: 'chain complete',
    bot: c.owner,
    chainWon: c.end === 'WIN',
    ...(send === 'ms' ? { sentAtMs: stamped } : send === 'sec' ? { timestamp: Math.floor(stamped / 1000) } : {}),
  };
}

/** Whether a message carries what names its signal apart from its place in the stream. */
/** The optional fields a message carries. */
export const shapeOf = (m: Record<string, unknown>): Shape => ({
  id: typeof m.signalId === 'string',
  open: typeof m.openedAtMs === 'number' ? 'ms' : typeof m.openingTime === 'number' ? 'sec' : 'none',
  send: typeof m.sentAtMs === 'number' ? 'ms' : typeof m.timestamp === 'number' ? 'sec' : 'none',
});

export const named = (shape: Shape): boolean => shape.id || shape.open !== 'none' || shape.send !== 'none';

/** The truth of a scenario and everything the bot server sends of it. */
export function layOut(scn: Scenario): World {
  const setup = scn.setup;
  const world: World = {
    scn,
    setup,
    chains: [],
    steps: [],
    sent: [],
    horizon: T0,
    feedTime: (at) => at - setup.feedOffsetMs,
    hubTime: (at) => at - setup.hubOffsetMs,
  };
  const sent: Sent[] = [];
  const send = (s: Omit<Sent, 'seq'>) => sent.push({ ...s, seq: sent.length });
  scn.who.forEach((owner, w) => {
    const durSec = setup.expiry[owner];
    let t = T0 + 6_000 + w * 1_700;
    scn.chains[w].forEach((plan, c) => {
      const chain: TrueChain = {
        name: `${owner}:c${c + 1}`,
        owner,
        index: c,
        steps: [],
        end: plan.end,
        completeAt: null,
      };
      world.chains.push(chain);
      t += plan.gapS * 1000;
      const chainPair = PAIRS[plan.steps[0].pair];
      let n = 1;
      let idNo = 1;
      for (let i = 0; i < plan.steps.length; i++) {
        const sp = plan.steps[i];
        // A loss at the last step is a wipe: the chain ends there.
        const last = i === plan.steps.length - 1 || (n === MAX_STEPS && !sp.resend);
        const t0 = i === 0 ? t : t + sp.gapMs;
        // A cancelled step that is sent again keeps the chain at its step.
        const outcome: TrueStep['outcome'] = last
          ? n === MAX_STEPS && plan.end === 'LOSS'
            ? 'LOSS'
            : plan.end
          : sp.resend
            ? 'CANCEL'
            : 'LOSS';
        const endAt =
          outcome === 'CANCEL'
            ? t0 + Math.floor((sp.cancelAt / 1000) * durSec * 1000)
            : t0 + durSec * 1000 + sp.result.lagMs;
        const pair = owner === 'studio' ? chainPair : PAIRS[sp.pair];
        const dir: 'BUY' | 'SELL' = sp.sell ? 'SELL' : 'BUY';
        const step: TrueStep = {
          name: `${chain.name}s${i + 1}`,
          owner,
          chain,
          idx: i,
          n,
          pair,
          dir,
          t0,
          durSec,
          outcome,
          endAt,
          signalId: owner === 'studio' ? `${chain.name}-${idNo}` : `${chain.name}s${i + 1}`,
          plan: sp,
        };
        chain.steps.push(step);
        world.steps.push(step);
        t = endAt;
        if (outcome === 'LOSS') n += 1;
        if (outcome === 'CANCEL') idNo += 1;
        if (last) break;
      }
      if (owner !== 'studio') for (const step of chain.steps) sendStep(world, step, send);
      // A win, a wipe or the bot giving up after a loss ends the chain with a "chain complete".
      if (owner !== 'studio' && plan.end !== 'CANCEL' && plan.complete.sent) {
        const at = t + plan.complete.lagMs;
        chain.completeAt = at;
        send({
          at,
          kind: 'complete',
          step: null,
          chain,
          owner: owner,
          message: completeMessage(world, chain, plan.complete.send, at),
          shape: { id: false, open: 'none', send: plan.complete.send },
          delayMs: plan.complete.delayMs,
          dup: plan.complete.dup,
          wsLost: false,
          replay: false,
          note: 'chain complete',
        });
      }
      t += 2_000;
    });
    world.horizon = Math.max(world.horizon, t + 30_000);
  });
  addNoise(world, sent, send);
  sent.sort((a, b) => a.at - b.at || a.seq - b.seq);
  world.sent = sent;
  return world;
}

/** What the bot server sends of one step: its signal at its opening, repeats, its result or cancellation. */
function sendStep(world: World, step: TrueStep, send: (s: Omit<Sent, 'seq'>) => void): void {
  const owner = step.owner as HouseBot;
  const sp = step.plan;
  const sends: { at: number; s: Sending }[] = [{ at: step.t0, s: sp.first }];
  for (const r of sp.repeats) sends.push({ at: step.t0 + Math.floor((r.at / 1000) * step.durSec * 1000), s: r });
  // A message with no time of its own joins whatever signal of its step, pair and side the page
  // runs: the model does not follow one that may join a cancelled one sent again, so a step sent
  // again on the same pair and side always says when each of its messages left.
  const twin = step.chain.steps.some((x) => x !== step && x.n === step.n && x.pair === step.pair && x.dir === step.dir);
  for (const { at, s: sending } of sends.sort((a, b) => a.at - b.at)) {
    if (at >= step.endAt) continue;
    const timeless = sending.shape.open === 'none' && sending.shape.send === 'none';
    const s = twin && timeless ? { ...sending, shape: { ...sending.shape, send: 'ms' as const } } : sending;
    // A late signal comes at most a step after its own end.
    const delayMs = s.delayMs + Math.min(sp.signalLagMs, Math.max(0, step.endAt + step.durSec * 1000 - at));
    send({
      at,
      kind: 'signal',
      step,
      chain: step.chain,
      owner,
      message: signalMessage(world, step, s.shape, at),
      shape: s.shape,
      delayMs,
      dup: s.dup,
      wsLost: false,
      replay: false,
      note: at === step.t0 ? 'signal' : 'repeat',
    });
  }
  const end = sp.result;
  send({
    at: step.endAt,
    kind: step.outcome === 'CANCEL' ? 'cancel' : 'result',
    step,
    chain: step.chain,
    owner,
    message: endMessage(world, step, end, step.endAt),
    shape: end.shape,
    delayMs: end.delayMs,
    dup: end.dup,
    wsLost: end.wsLost,
    replay: false,
    note: step.outcome === 'CANCEL' ? 'cancel' : `result ${step.outcome}`,
  });
}

/** Messages about nothing a bot runs now, and replays of earlier ones. */
function addNoise(world: World, sent: Sent[], send: (s: Omit<Sent, 'seq'>) => void): void {
  const { scn, setup } = world;
  const houses = scn.who.filter(isHouse);
  if (houses.length === 0) return;
  const horizon = world.horizon;
  for (const n of scn.noise) {
    const owner = houses[n.who % houses.length];
    const at = permille(n.at, T0 + 5_000, horizon);
    const mine = sent.filter((e) => e.owner === owner && e.at < at && !e.replay);
    const stamp = (t: number) => {
      const f = world.feedTime(t);
      return setup.coarseSends ? Math.floor(f / 1000) * 1000 : Math.round(f);
    };
    const noise = (message: Record<string, unknown>, note: string, extra: Partial<Sent> = {}) =>
      send({
        at,
        kind: 'noise',
        step: null,
        chain: null,
        owner,
        message,
        shape: null,
        delayMs: 30,
        dup: false,
        wsLost: false,
        replay: true,
        note,
        ...extra,
      });
    switch (n.kind) {
      case 'otherPair':
        noise(
          {
            phase: n.fresh ? 'trading result' : 'cancelled',
            bot: owner,
            selectedCurrency: OTHER_PAIR,
            action: 'BUY',
            attempt: n.attempt,
            signalId: `other-${at}`,
            // An old one: a fresh result of the bot's is the bot's own, whatever its pair.
            openedAtMs: world.feedTime(at - 12 * MIN),
            sentAtMs: stamp(at),
            ...(n.fresh ? { result: 'WIN' } : {}),
          },
          'another pair',
        );
        break;
      case 'staleResult':
        // A result of the same pair from long ago: its opening says so.
        noise(
          {
            phase: 'trading result',
            bot: owner,
            selectedCurrency: PAIRS[n.pair],
            action: n.fresh ? 'SELL' : 'BUY',
            attempt: n.attempt,
            result: n.fresh ? 'WIN' : 'LOSS',
            ...(n.shape.id ? { signalId: `old-${at}` } : {}),
            openedAtMs: world.feedTime(at - 11 * MIN - 2_000 * n.attempt),
            ...(n.shape.send === 'none' ? {} : { sentAtMs: stamp(at) }),
          },
          'a stale result of the same pair',
        );
        break;
      case 'foreignCancel':
        // A cancellation of a signal this page never heard of: another id, an opening minutes ago.
        noise(
          {
            phase: 'cancelled',
            bot: owner,
            selectedCurrency: PAIRS[n.pair],
            action: n.fresh ? 'SELL' : 'BUY',
            attempt: n.attempt,
            signalId: `gone-${at}`,
            openedAtMs: world.feedTime(at - 4 * MIN),
            ...(n.shape.send === 'none' ? {} : { sentAtMs: stamp(at) }),
          },
          'a cancellation of another signal',
        );
        break;
      case 'replayResult': {
        const old = mine.filter((e) => (e.kind === 'result' || e.kind === 'cancel') && e.at < at - 2_000).at(-1);
        if (!old?.shape) break;
        // Sent afresh it names its signal by the id or opening it was first sent with, or by its opening.
        const keepsName = old.shape.id || old.shape.open !== 'none';
        const message =
          n.fresh && old.step
            ? {
                ...old.message,
                ...(keepsName ? {} : { openedAtMs: world.feedTime(old.step.t0) }),
                ...timeFields(world, { id: false, open: 'none', send: 'ms' }, 0, at, setup.coarseSends),
              }
            : old.message;
        if (!n.fresh && !named(old.shape)) break;
        noise(message, `replayed ${old.note}`, {
          kind: old.kind,
          step: old.step,
          chain: old.chain,
          shape: shapeOf(message),
        });
        break;
      }
      case 'replaySignal': {
        const old = mine.filter((e) => e.kind === 'signal' && e.step && e.step.endAt < at).at(-1);
        if (!old?.step || !old.shape) break;
        // Sent afresh, an id alone may be one the page never saw: it carries its opening too.
        const message = n.fresh
          ? {
              ...old.message,
              openedAtMs: world.feedTime(old.step.t0),
              ...timeFields(world, { id: false, open: 'none', send: 'ms' }, 0, at, setup.coarseSends),
            }
          : old.message;
        if (!n.fresh && !named(old.shape)) break;
        noise(message, 'replayed signal', {
          kind: 'signal',
          step: old.step,
          chain: old.chain,
          shape: shapeOf(message),
        });
        break;
      }
      case 'replayComplete': {
        const old = mine.filter((e) => e.kind === 'complete' && e.at < at - 2_000).at(-1);
        if (!old?.chain) break;
        // Replayed as it was sent, or without its send time.
        const message = n.fresh
          ? { phase: old.message.phase, bot: owner, chainWon: old.message.chainWon }
          : old.message;
        noise(message, `replayed chain complete${n.fresh ? ' without its send time' : ''}`, {
          kind: 'complete',
          chain: old.chain,
        });
        break;
      }
      default:
        break;
    }
  }
}
