// What was due on the money path, from the truth the generator made. The
// oracle never reads the page's state: it hears what the page heard (each
// message with the true step it is about), what the core was sent and how it
// answered, and what the user did, and from that alone it keeps, per bot, the
// account's chain as the chain rules define it:
//
//   - The account's chain is the orders this account placed since its last
//     boundary. Its next step is the one after its last lost step, staked from
//     the ladder (with Saving off, every step at the base stake). An order
//     counts as placed once it is known to be, or may be, open at the broker.
//   - A step of the account's chain is lost when its deal settles lost, when
//     the bot's own result of the signal it was placed on is a LOSS, or when
//     the bot visibly moves past it (its next step, or its next Entry).
//   - Boundaries: the account's win or wipe, a WIN or a chain end of the bot's
//     current chain heard by the page, a join mid chain or a missed step, the
//     feed coming back from an outage before an Entry, arming, disarming, the
//     session's end. A settlement or a late placement of an order moves the
//     chain only while that order belongs to it. With no boundary between,
//     the account's chain carries on over the bot's next chain.
//   - Each signal is placed at most once; one whose own result or
//     cancellation the page heard (from the socket or the tape, live or
//     replayed), or whose chain the page heard end, is never placed.
//
// Where the page cannot know something (its clock is only as good as the
// quickest delivery it measured; a message may not say which signal it is
// about), the oracle keeps every reading the page may have made as a world of
// its own. An order must fit one of the worlds, and a world that says an order
// was due when none came dies; when every world has died the page did what no
// reading allows: a wrong order, or a missed one.
import {
  BASE_STAKE,
  LADDER,
  MAX_STEPS,
  T0,
  isHouse,
  type HouseBot,
  type Owner,
  type Sent,
  type Shape,
  type TrueChain,
  type TrueStep,
  type World,
} from './money-path.test-world';
import type { CoreCall } from './money-path.test-core';

/** How many recent messages the page learns a clock from, and over how long (the clock's design). */
const CLOCK_SAMPLES = 32;
const CLOCK_SPAN_MS = 10 * 60_000;
const TOO_LATE_MS = 2_500;
const JOINED_LATE_MS = 250;
/** Two openings this far apart are two signals, whatever else they share (an opening in whole seconds included). */
const REPEAT_APART_MS = 2_500;
/** How far the page may place an end that did not say when it left past its coming. */
const END_SLACK_MS = 3_000;
const RETRY_MS = 1_500;
const RETRIES = 4;
const WORKER_RETRY_MS = 350;
const RACE_MS = 26_000;
const STUDIO_LATE_MS = 12_000;
const STUDIO_MIN_LEFT_MS = 3_000;
const REMAINING = [5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 300, 600, 900];
const MAX_WORLDS = 48;
/** MONEY_PATH_WORLDS=1: the trace shows each look's readings and the worlds that live on. */
const WORLDS_TRACE = process.env.MONEY_PATH_WORLDS === '1';

const cents = (n: number) => Math.round(n * 100) / 100;
export const stakeOf = (step: number) => cents(BASE_STAKE * LADDER[Math.min(Math.max(step, 1), LADDER.length) - 1]);

// ── Clocks ─────────────────────────────────────────────────────────────────

/**
 * What the page can know of a server's clock: every message stamped no later
 * than it left arrived at least that far after it, so the page's reading of
 * the server's time lags the truth by the quickest of those deliveries (or,
 * before any, is its own clock).
 */
class ClockKnowledge {
  private samples: { stamp: number; arrivedAt: number; delay: number }[] = [];
  constructor(private readonly offsetMs: number) {}

  /** A message stamped `stampWorld` (on the page's clock) arrived at `arrivedAt`. */
  observe(stampWorld: number | null, arrivedAt: number): void {
    if (stampWorld === null) return;
    // The same stamp heard again (the tape's unchanged row) teaches nothing new.
    if (this.samples.some((s) => s.stamp === stampWorld)) return;
    this.samples.push({ stamp: stampWorld, arrivedAt, delay: arrivedAt - stampWorld });
    if (this.samples.length > CLOCK_SAMPLES) this.samples.shift();
  }

  reset(): void {
    this.samples = [];
  }

  /** How far the page's reading of the server's time now lags the truth: [least, most]. */
  lag(): [number, number] {
    if (this.samples.length === 0) return [-this.offsetMs, -this.offsetMs];
    const newest = this.samples[this.samples.length - 1].arrivedAt;
    let least = Infinity;
    for (const s of this.samples)
      if (Math.abs(newest - s.arrivedAt) <= CLOCK_SPAN_MS && s.delay < least) least = s.delay;
    return [Math.min(0, least), Math.max(0, least)];
  }
}

/** The expiry to place with `leftS` whole seconds left of an `n`-second signal. */
function remainingExpiry(n: number, leftS: number): number {
  const snap = (x: number) => {
    const r = Math.round(x);
    if (!Number.isFinite(r) || r < 5) return 5;
    let best = 5;
    for (const e of REMAINING) if (e <= r) best = e;
    return best;
  };
  if (leftS >= n || leftS >= Math.floor(0.9 * n)) return snap(n);
  if (leftS < 5) return 5;
  return snap(leftS);
}

/** Every expiry the page may choose when the time left it reads lies in [loMs, hiMs]. */
function expiriesFor(n: number, loMs: number, hiMs: number): Set<number> {
  const out = new Set<number>();
  for (let left = Math.floor(loMs / 1000); left <= Math.floor(hiMs / 1000); left++) {
    out.add(remainingExpiry(n, left));
    if (left - Math.floor(loMs / 1000) > 2_000) break;
  }
  return out;
}

type Judged = 'yes' | 'no' | 'either';
const judge = (sureYes: boolean, sureNo: boolean): Judged => (sureYes ? 'yes' : sureNo ? 'no' : 'either');

// ── The chain gate, as the chain rules define it ───────────────────────────

interface Gate {
  wait: boolean;
  freeze: boolean;
  conf: number;
  placed: number;
  /** The bot itself ended the chain (its win or chain end). */
  botEnded: boolean;
  /** The feed came back from an outage while this chain was in Saving or waited for a settle. */
  recheck: boolean;
}

const freshGate = (): Gate => ({ wait: false, freeze: false, conf: 0, placed: 0, botEnded: false, recheck: false });
const whole = (n: number) => Math.max(1, Math.floor(n));
const markPlaced = (g: Gate, step: number): Gate => ({
  ...g,
  wait: false,
  placed: Math.max(g.placed, Math.min(MAX_STEPS, whole(step))),
});
function settleGate(g: Gate, outcome: 'win' | 'loss', step: number): Gate {
  const a = whole(step);
  if (g.botEnded && a > g.placed) return g;
  if (outcome === 'loss') {
    const losses = Math.min(MAX_STEPS, Math.max(g.conf, Math.min(MAX_STEPS, a)));
    if (losses === g.conf) return g;
    if (losses >= MAX_STEPS) return { ...freshGate(), wait: true };
    return { ...g, wait: false, freeze: false, conf: losses };
  }
  return { ...freshGate(), wait: true, freeze: true };
}
const markMissedLoss = (g: Gate, step: number): Gate =>
  g.placed >= step && g.conf < step && !g.wait && !g.freeze ? settleGate(g, 'loss', step) : g;
const resetGate = (g: Gate): Gate => ({ ...freshGate(), botEnded: g.botEnded });
const botEndedGate = (): Gate => ({ ...freshGate(), wait: true, botEnded: true });
const joinMid = (g: Gate, attempt: number): Gate => (attempt <= 1 ? g : { ...freshGate(), wait: true });
const inSaving = (g: Gate) => !g.wait && !g.freeze && g.conf > 0;
const awaitingSettle = (g: Gate) => !g.wait && !g.freeze && g.placed >= 1 && g.conf < g.placed;
const idle = (g: Gate) => !inSaving(g) && !awaitingSettle(g);
function effectiveStep(g: Gate, attempt: number): number {
  if (attempt > 1) return Math.min(MAX_STEPS, attempt);
  if (inSaving(g)) return Math.min(MAX_STEPS, g.conf + 1);
  if (awaitingSettle(g)) return Math.min(MAX_STEPS, g.placed + 1);
  return 1;
}
function nextStep(g: Gate, saving: boolean): number {
  if (!saving || g.wait || g.freeze || g.conf >= MAX_STEPS) return 1;
  return g.conf > 0 ? Math.min(MAX_STEPS, g.conf + 1) : 1;
}
/** Whether the step may be placed; "desync" when the bot is past the account's next step. */
function gateSays(g: Gate, step: number, saving: boolean): 'place' | 'skip' | 'desync' {
  const s = effectiveStep(g, step);
  const p = g.placed;
  if (s <= 1) return 'place';
  if (g.freeze || g.wait) return 'skip';
  if (p === 0 && g.conf === 0) return 'skip';
  if (!saving) {
    if (p >= 1 && s <= p + 1) return 'place';
    if (s > p + 1) return 'desync';
  }
  if (g.conf === 0) return 'skip';
  const o = Math.min(MAX_STEPS, g.conf + 1);
  return s > o ? 'desync' : s < o ? 'skip' : 'place';
}
const waits = (g: Gate) => g.wait || g.freeze;

// ── Worlds ─────────────────────────────────────────────────────────────────

type Fate = 'flight' | 'open' | 'maybe' | 'out';

/** One place of a signal as a world sees it (its first try and its worker-error retry). */
interface Flight {
  id: number;
  ref: string | null;
  step: TrueStep;
  /** The step it was sent as, the chain step it counts for, its stake. */
  p: number;
  counts: number;
  stake: number;
  epoch: number;
  session: number;
  /** The session id it began under. */
  ssid: number;
  chainNo: number;
  fate: Fate;
  lostEarly: boolean;
  settled: boolean;
}

interface HouseWorld {
  gate: Gate;
  /** Counts the account's chains: an order moves the chain only while its number is current. */
  chainNo: number;
  flights: Flight[];
  placing: Flight | null;
  taken: Set<TrueStep>;
  sentFor: Set<TrueStep>;
  ended: Set<TrueStep>;
  /** Steps over only because a later signal of their step came (no end of theirs heard). */
  replaced: Set<TrueStep>;
  closed: Set<TrueChain>;
  /** Chains before this index are over: the page heard a later chain's signal. */
  retiredBelow: number;
  /** Steps whose signal the page heard on the socket and took as live. */
  seen: Set<TrueStep>;
  /** Ends heard of steps the page had not seen yet. */
  unseenEnds: Map<TrueStep, Sent>;
  retries: Map<TrueStep, number>;
  /** Retries due of refused orders (each refusal starts its own). */
  pendingRetries: { step: TrueStep; at: number; flight: Flight; epoch: number }[];
  refusedUnder: Map<TrueStep, number>;
  /** Late signals of a chain that is over, taken by the page as new ones. */
  adopted: Set<TrueStep>;
  /** When the chain complete that ended a chain (as this world reads it) was sent, where it said. */
  closedAt: Map<TrueChain, number | null>;
  /** How this world's page first saw a signal it had read as another's repeat, once it told them apart. */
  seenAs: Map<TrueStep, { timed: boolean; first: [number, number] }>;
  /** Signals this world reads as repeats of an earlier one (the page could not tell them apart). */
  alias: Map<TrueStep, TrueStep>;
  /** How this world came to be (its readings where the page could not know). */
  path: string[];
}

function cloneHouse(w: HouseWorld): HouseWorld {
  const flights = w.flights.map((f) => ({ ...f }));
  const byId = new Map(flights.map((f) => [f.id, f]));
  return {
    ...w,
    gate: { ...w.gate },
    flights,
    placing: w.placing ? (byId.get(w.placing.id) ?? null) : null,
    taken: new Set(w.taken),
    sentFor: new Set(w.sentFor),
    ended: new Set(w.ended),
    replaced: new Set(w.replaced),
    closed: new Set(w.closed),
    seen: new Set(w.seen),
    unseenEnds: new Map(w.unseenEnds),
    retries: new Map(w.retries),
    pendingRetries: w.pendingRetries.map((r) => ({ ...r, flight: byId.get(r.flight.id) ?? r.flight })),
    refusedUnder: new Map(w.refusedUnder),
    alias: new Map(w.alias),
    seenAs: new Map(w.seenAs),
    adopted: new Set(w.adopted),
    closedAt: new Map(w.closedAt),
    path: [...w.path],
  };
}

const newHouseWorld = (): HouseWorld => ({
  gate: freshGate(),
  chainNo: 0,
  flights: [],
  placing: null,
  taken: new Set(),
  sentFor: new Set(),
  ended: new Set(),
  replaced: new Set(),
  closed: new Set(),
  retiredBelow: 0,
  seen: new Set(),
  unseenEnds: new Map(),
  retries: new Map(),
  pendingRetries: [],
  refusedUnder: new Map(),
  alias: new Map(),
  seenAs: new Map(),
  adopted: new Set(),
  closedAt: new Map(),
  path: [],
});

const houseKey = (w: HouseWorld): string =>
  JSON.stringify([
    w.gate,
    w.chainNo,
    w.flights.map((f) => [f.id, f.fate, f.lostEarly, f.chainNo, f.ref]),
    w.placing?.id ?? null,
    [...w.taken].map((s) => s.name),
    [...w.sentFor].map((s) => s.name),
    [...w.ended].map((s) => s.name),
    [...w.replaced].map((s) => s.name),
    [...w.closed].map((c) => c.name),
    w.retiredBelow,
    [...w.seen].map((s) => s.name),
    [...w.unseenEnds.keys()].map((s) => s.name),
    [...w.retries].map(([s, n]) => [s.name, n]),
    w.pendingRetries.map((r) => [r.step.name, r.at, r.flight.id]),
    [...w.refusedUnder].map(([s, n]) => [s.name, n]),
    [...w.alias].map(([x, a]) => [x.name, a.name]),
    [...w.seenAs].map(([x, o]) => [x.name, o.timed, o.first]),
    [...w.adopted].map((x) => x.name),
    [...w.closedAt].map(([c, t]) => [c.name, t]),
  ]);

/** What a world expects of one look at a signal. */
type Decision =
  { place: false; why: string } | { place: true; stake: number; p: number; why: string; expiries?: Set<number> };

interface StudioFlight {
  id: number;
  ref: string | null;
  step: TrueStep;
  stake: number;
  epoch: number;
  session: number;
  /** The session id it began under. */
  ssid: number;
  chainNo: number;
  fate: Fate;
  /** The memo to store once it is known it may be open. */
  memo: Memo;
  memoStored: boolean;
  settled: boolean;
  /** The memo before it was sent (put back when it certainly did not leave). */
  before: Memo | null;
  noDeal: boolean;
}

interface Memo {
  chain: TrueChain;
  attempt: number;
  ended: boolean;
  sent: TrueStep | null;
}

interface StudioWorld {
  memo: Memo | null;
  chainNo: number;
  handled: Set<TrueStep>;
  inFlight: StudioFlight | null;
  flights: StudioFlight[];
  refusedUnder: Map<TrueStep, number>;
  path: string[];
}

const cloneStudio = (w: StudioWorld): StudioWorld => {
  const flights = w.flights.map((f) => ({ ...f }));
  const byId = new Map(flights.map((f) => [f.id, f]));
  return {
    memo: w.memo ? { ...w.memo } : null,
    chainNo: w.chainNo,
    handled: new Set(w.handled),
    inFlight: w.inFlight ? (byId.get(w.inFlight.id) ?? null) : null,
    flights,
    refusedUnder: new Map(w.refusedUnder),
    path: [...w.path],
  };
};

const studioKey = (w: StudioWorld): string =>
  JSON.stringify([
    w.memo ? [w.memo.chain.name, w.memo.attempt, w.memo.ended, w.memo.sent?.name ?? null] : null,
    w.chainNo,
    [...w.handled].map((s) => s.name),
    w.inFlight?.id ?? null,
    w.flights.map((f) => [f.id, f.fate, f.memoStored, f.settled, f.chainNo]),
    [...w.refusedUnder].map(([s, n]) => [s.name, n]),
  ]);

// ── What the page heard ────────────────────────────────────────────────────

/** What the page has heard of one step's signal on the socket. */
interface StepHeard {
  /** Any message of it named its opening. */
  timed: boolean;
  /** Any message of it carried its id. */
  id: boolean;
  /** The page's first reading of its opening, on the page's clock, as a range. */
  firstOpen: [number, number] | null;
  /** When the first message of it that said when it was sent was sent. */
  firstStamp: number | null;
  /** The page that heard it (a reload forgets). */
  page: number;
}

/** Who began a place: the page, the arming and the session it began under. */
export interface Began {
  owner: Owner;
  step: TrueStep | null;
  epoch: number;
  session: number;
  page: number;
  cause: string;
  flight: number | null;
}

export interface OracleEnv {
  world: World;
  now(): number;
  at(ms: number, fn: () => void): void;
  log(line: string): void;
}

/** Counts of the rare paths the runs went through. */
export type Coverage = Record<string, number>;

export class Oracle {
  readonly violations: string[] = [];
  readonly coverage: Coverage = {};
  private readonly w: World;
  private readonly feedClock: ClockKnowledge;
  private readonly hubClock: ClockKnowledge;
  private readonly houses = new Map<HouseBot, HouseWorld[]>();
  private studioWorlds: StudioWorld[] = [];
  private readonly epochs = new Map<Owner, number>();
  private readonly armedAt = new Map<Owner, number>();
  private readonly armedSet = new Set<Owner>();
  private session = 0;
  private ssidNo = 0;
  private linked = true;
  private page = 1;
  private feedOutage = false;
  private flightIds = 0;
  private readonly heard = new Map<TrueStep, StepHeard>();
  /** The first end of each step the page heard: when it said it was sent, and when it came. */
  private readonly endsHeard = new Map<
    TrueStep,
    { stamp: number | null; at: number; lag: [number, number]; cancel: boolean; page: number; shape: Shape | null }
  >();
  /** Steps the page may have taken anew after their end (it could not tie a late message to them). */
  private readonly renewed = new Set<TrueStep>();
  /** Page loads that ended without their unload handlers. */
  private readonly killedPages = new Set<number>();
  private readonly calls: { call: CoreCall; began: Began }[] = [];
  private readonly beganBy = new Map<string, Began>();
  /** Flights of all worlds by the ref of their first try. */
  private readonly flightOfRef = new Map<string, number>();

  constructor(private readonly env: OracleEnv) {
    this.w = env.world;
    this.feedClock = new ClockKnowledge(this.w.setup.feedOffsetMs);
    this.hubClock = new ClockKnowledge(this.w.setup.hubOffsetMs);
    for (const o of this.w.scn.who) if (isHouse(o)) this.houses.set(o, [newHouseWorld()]);
    this.studioWorlds = [
      { memo: null, chainNo: 0, handled: new Set(), inFlight: null, flights: [], refusedUnder: new Map(), path: [] },
    ];
  }

  count(path: string, n = 1): void {
    this.coverage[path] = (this.coverage[path] ?? 0) + n;
  }

  fault(text: string): void {
    this.env.log(`FAULT: ${text}`);
    this.violations.push(`at ${((this.env.now() - T0) / 1000).toFixed(3)}s: ${text}`);
  }

  sessionNo(): number {
    return this.session;
  }

  pageNo(): number {
    return this.page;
  }

  /** A held order left the core for the broker: only while the arming it began in lasts. */
  left(call: CoreCall): void {
    const b = this.beganBy.get(call.base);
    if (!b) return;
    // A page killed without its unload handlers cannot withdraw what it left with the core.
    if (b.page !== this.page && this.killedPages.has(b.page)) return;
    if (
      !this.isArmed(b.owner) ||
      b.epoch !== this.epochOf(b.owner) ||
      b.session !== this.session ||
      b.page !== this.page
    )
      this.fault(
        `${call.ref} (${b.step?.name}) left the core after ${b.owner} was switched off, or its session or page ended`,
      );
  }

  private now(): number {
    return this.env.now();
  }

  epochOf(owner: Owner): number {
    return this.epochs.get(owner) ?? 0;
  }

  isArmed(owner: Owner): boolean {
    return this.armedSet.has(owner);
  }

  // ── The user ──

  /** The user is switching a bot on or off: what the page does from now on is of the new arming. */
  switching(owner: Owner, on: boolean): void {
    this.epochs.set(owner, this.epochOf(owner) + 1);
    if (on) {
      this.armedSet.add(owner);
      this.armedAt.set(owner, this.now());
    } else {
      this.armedSet.delete(owner);
      this.armedAt.delete(owner);
    }
  }

  /** The user armed or disarmed a bot (after the page did). `shown` is the house bot's live signal then. */
  armed(owner: Owner, on: boolean, shown: TrueStep | null, calls: CoreCall[]): void {
    if (this.isArmed(owner) !== on) this.switching(owner, on);
    if (owner === 'studio') {
      this.eachStudio((w) => {
        if (!on) {
          w.chainNo += 1;
          if (w.memo) w.memo = { ...w.memo, ended: true };
          w.inFlight = null;
        }
        return [w];
      });
      this.expectNone(owner, calls, 'arming a Studio bot places nothing by itself');
      return;
    }
    const results = this.eachHouse(owner, (w) => {
      w.retries.clear();
      w.pendingRetries = [];
      w.taken.clear();
      w.placing = null;
      w.gate = freshGate();
      w.chainNo += 1;
      if (!on || !shown) return [{ w, d: none('no live signal') }];
      if (shown.n > 1) {
        w.gate = joinMid(w.gate, shown.n);
        w.chainNo += 1;
        return [{ w, d: none('armed during a Saving step: joined mid chain') }];
      }
      return this.asRepeatOrNot(w, shown, null).flatMap((x) =>
        x.repeat
          ? [{ w: x.w, d: none(`read as a repeat of ${x.repeat.name}`) }]
          : this.placeHouse(x.w, owner, shown, 'arm', this.heard.get(shown)),
      );
    });
    this.settleDecisions(owner, shown, results, calls, 'arm');
  }

  sessionEnded(): void {
    this.session += 1;
    for (const owner of [...this.armedSet]) {
      this.epochs.set(owner, this.epochOf(owner) + 1);
      this.armedSet.delete(owner);
    }
    for (const owner of this.houses.keys())
      this.eachHouse(owner, (w) => {
        w.retries.clear();
        w.pendingRetries = [];
        w.taken.clear();
        w.placing = null;
        w.gate = freshGate();
        w.chainNo += 1;
        return [{ w, d: none('') }];
      });
    this.eachStudio((w) => {
      w.chainNo += 1;
      if (w.memo) w.memo = { ...w.memo, ended: true };
      w.inFlight = null;
      return [w];
    });
  }

  /** A session id was saved or cleared: nothing refused under the one before goes out again. */
  ssidChanged(): void {
    this.ssidNo += 1;
    for (const owner of this.houses.keys())
      this.eachHouse(owner, (w) => {
        w.pendingRetries = [];
        return [{ w, d: none('') }];
      });
  }

  setLinked(on: boolean): void {
    this.linked = on;
  }

  /** The page was loaded anew: nothing is armed, its memory is gone, what it stored stays. */
  reloaded(clean: boolean): void {
    if (!clean) this.killedPages.add(this.page);
    this.page += 1;
    for (const owner of [...this.armedSet]) {
      this.epochs.set(owner, this.epochOf(owner) + 1);
      this.armedSet.delete(owner);
    }
    this.feedClock.reset();
    this.hubClock.reset();
    this.feedOutage = false;
    for (const owner of this.houses.keys()) {
      const w = newHouseWorld();
      w.path.push('reloaded');
      this.houses.set(owner, [w]);
    }
    this.eachStudio((w) => {
      w.chainNo += 1;
      w.handled.clear();
      w.inFlight = null;
      w.refusedUnder.clear();
      // A clean unload disarms the bot first: its chain memo ends.
      if (clean && w.memo) w.memo = { ...w.memo, ended: true };
      return [w];
    });
  }

  /** The page's feed status went down or up. */
  feedStatus(online: boolean): void {
    if (!online) {
      this.feedOutage = true;
      return;
    }
    if (!this.feedOutage) return;
    this.feedOutage = false;
    this.count('feed back from an outage');
    for (const owner of this.houses.keys()) {
      if (!this.isArmed(owner)) continue;
      this.eachHouse(owner, (w) => {
        if (inSaving(w.gate) || awaitingSettle(w.gate)) w.gate = { ...w.gate, recheck: true };
        return [{ w, d: none('') }];
      });
    }
  }

  // ── What the page heard ──

  /** A message reached the page's socket: it teaches the page the bot server's clock before anything else. */
  wsArrives(sent: Sent): void {
    this.feedClock.observe(sendStampWorld(this.w, sent.message), this.now());
  }

  /** The page handled a socket message (the orders it sent meanwhile are `calls`). */
  wsHandled(sent: Sent, calls: CoreCall[]): void {
    const owner = sent.owner;
    if (!this.houses.has(owner)) {
      this.expectNone(owner, calls, 'a message of a bot not in this run');
      return;
    }
    if (sent.kind === 'signal' && sent.step) return this.signalHeard(sent, calls);
    this.expectNone(owner, calls, `a ${sent.kind} places nothing`);
    if ((sent.kind === 'result' || sent.kind === 'cancel') && sent.step) this.endHeard(sent, 'ws');
    else if (sent.kind === 'complete' && sent.chain) this.completeHeard(sent);
  }

  /** The tape's live poll showed these messages (the page handled them). */
  tapeHeard(rows: Sent[]): void {
    for (const sent of rows) {
      this.feedClock.observe(sendStampWorld(this.w, sent.message), this.now());
      if ((sent.kind === 'result' || sent.kind === 'cancel') && sent.step) {
        if (sent.kind === 'result') this.endHeard(sent, 'tape');
      }
    }
  }

  private noteHeard(sent: Sent): StepHeard {
    const s = sent.step!;
    let h = this.heard.get(s);
    if (!h || h.page !== this.page) {
      h = { timed: false, id: false, firstOpen: null, firstStamp: null, page: this.page };
      this.heard.set(s, h);
    }
    const shape = sent.shape!;
    if (shape.open !== 'none') h.timed = true;
    if (shape.id) h.id = true;
    if (h.firstOpen === null) h.firstOpen = this.firstReading(sent);
    if (h.firstStamp === null) h.firstStamp = sendStampWorld(this.w, sent.message);
    return h;
  }

  /** The page's reading of a signal's opening from a message that does not name it: its send time, else now. */
  private firstReading(sent: Sent): [number, number] {
    const stamp = sendStampWorld(this.w, sent.message);
    if (stamp !== null) return [stamp, stamp];
    const [lo, hi] = this.feedClock.lag();
    return [this.now() - hi, this.now() - lo];
  }

  private signalHeard(sent: Sent, calls: CoreCall[]): void {
    const s = sent.step!;
    const owner = s.owner as HouseBot;
    const known = this.heard.get(s)?.page === this.page;
    if (!known && sent.shape && sent.shape.open === 'none' && sent.shape.send === 'none') {
      // When a message with no time of its own was first seen says nothing of when its signal opened.
      this.count('a signal first heard with no time of its own');
      this.expectNone(owner, calls, 'a message with no time of its own begins no signal');
      return;
    }
    const h = this.noteHeard(sent);
    const results = this.eachHouse(owner, (w) =>
      this.overForPage(w, s, sent).flatMap((o) => {
        if (o.stale) return [{ w: o.w, d: none(o.why) }];
        return this.asRepeatOrNot(o.w, s, sent).flatMap((x) => {
          if (x.repeat) {
            const a = x.repeat;
            if (x.w.taken.has(a) || x.w.sentFor.has(a) || x.w.ended.has(a))
              return [{ w: x.w, d: none(`read as a repeat of ${a.name}`) }];
            // Read as the earlier one, not taken up yet: the page looks at that one again.
            this.renewed.add(s);
            return this.placeHouse(x.w, owner, a, 'ws', this.heard.get(a));
          }
          this.takeLive(x.w, s);
          return this.placeHouse(x.w, owner, s, 'ws', h);
        });
      }),
    );
    this.settleDecisions(owner, s, results, calls, 'ws');
  }

  /**
   * Whether the page knows the step is over when one of its signal messages
   * comes: its own end heard, its chain's end heard, a later chain begun.
   * A signal the page sees for the first time after any of those is over
   * only where the page can tie them (by id, opening or send time); where it
   * cannot, both readings stay.
   */
  private overForPage(
    w: HouseWorld,
    s: TrueStep,
    sent: Sent,
  ): { w: HouseWorld; stale: boolean; why: string; d: Decision }[] {
    const stale = (why: string) => [{ w, stale: true, why, d: none(why) }];
    // Read as a repeat of a signal that has ended since: whether it still is, the page tells below.
    if (w.alias.has(s) && !this.ownEndHeard(s)) return [{ w, stale: false, why: '', d: none('') }];
    if (w.seen.has(s) || w.adopted.has(s)) {
      if (w.ended.has(s)) return this.afterItsEnd(w, s, sent);
      if (w.closed.has(s.chain) && !w.adopted.has(s)) return stale('its chain has ended');
      if (s.chain.index < w.retiredBelow && !w.adopted.has(s)) return stale('a later chain has begun');
      return [{ w, stale: false, why: '', d: none('') }];
    }
    if (w.ended.has(s) && !w.unseenEnds.has(s)) return stale('its step has ended');
    const out: { w: HouseWorld; stale: boolean; why: string; d: Decision }[] = [];
    const m = sent.shape!;
    const mSent = sendStampWorld(this.w, sent.message);
    const end = w.unseenEnds.get(s);
    if (end) {
      // Its end came before its signal: the page ties them by id, opening or send time, if it can.
      const e = end.shape ?? { id: false, open: 'none', send: 'none' };
      const eSent = sendStampWorld(this.w, end.message) ?? closingWorld(this.w, end.message);
      const sure = (e.id && m.id) || (e.open !== 'none' && m.open !== 'none');
      const byTime = eSent !== null && mSent !== null && mSent <= eSent;
      if (sure || byTime) {
        this.count('an end that overtook its signal keeps the signal from being placed');
        return stale('its end came first');
      }
      const a = cloneHouse(w);
      a.path.push(`took ${s.name}'s late signal as over`);
      out.push({ w: a, stale: true, why: 'its end came first', d: none('its end came first') });
      w.path.push(`took ${s.name}'s late signal as live`);
      w.ended.delete(s);
    }
    // A later signal of its step (or a later step) of its chain came first: the bot runs one signal
    // at a time, so this one is over. The page knows where both named their openings.
    const later = [...w.seen].filter((x) => x.chain === s.chain && x.n >= s.n && x.t0 > s.t0 && x !== s);
    if (later.length && !w.closed.has(s.chain)) {
      const named = m.open !== 'none' && later.some((x) => this.heard.get(x)?.timed);
      if (named) {
        this.count('a late signal a later one of its chain overtook');
        out.push({ w, stale: true, why: 'a later signal of its chain came first', d: none('') });
        return out;
      }
      const b = cloneHouse(w);
      b.path.push(`took ${s.name}'s late signal as over by a later one`);
      out.push({ w: b, stale: true, why: 'a later signal of its chain came first', d: none('') });
      w.path.push(`took ${s.name}'s late signal as live beside a later one`);
    }
    const chainOver = w.closed.has(s.chain) || s.chain.index < w.retiredBelow;
    if (chainOver) {
      // Its chain's end (or a later chain) came first: a signal sent before that chain end was sent is over.
      const closedAt = w.closedAt.get(s.chain) ?? null;
      if (mSent !== null && closedAt !== null && mSent < closedAt) {
        out.push({ w, stale: true, why: 'its chain had ended', d: none('its chain had ended') });
        return out;
      }
      const b = cloneHouse(w);
      b.path.push(`took ${s.name}'s late signal as of a chain that is over`);
      out.push({ w: b, stale: true, why: 'its chain had ended', d: none('its chain had ended') });
      w.path.push(`took ${s.name}'s late signal as a new one`);
      w.adopted.add(s);
    }
    out.push({ w, stale: false, why: '', d: none('') });
    return out;
  }

  /**
   * A message of a step the page saw and has heard end. It is that step's
   * stale repeat where the page can tie them: the id the step (or its end)
   * named, the opening it named, a send time before the end's, or no time of
   * its own. Otherwise it may take it for the bot's next signal.
   */
  private afterItsEnd(
    w: HouseWorld,
    s: TrueStep,
    sent: Sent,
  ): { w: HouseWorld; stale: boolean; why: string; d: Decision }[] {
    const stale = [{ w, stale: true, why: 'its step has ended', d: none('its step has ended') }];
    const end = this.endsHeard.get(s);
    if (!end || end.page !== this.page || w.closed.has(s.chain) || s.chain.index < w.retiredBelow) return stale;
    const m = sent.shape ?? { id: false, open: 'none', send: 'none' };
    const heard = this.heard.get(s);
    const mStamp = sendStampWorld(this.w, sent.message);
    const tied =
      (m.open === 'none' && m.send === 'none') ||
      (m.id && (heard?.id || end.shape?.id)) ||
      (m.open !== 'none' && (heard?.timed || (end.shape && end.shape.open !== 'none'))) ||
      (mStamp !== null && end.stamp !== null && mStamp < end.stamp) ||
      // Sent before the time of a signal whose opening it knows was up: the bot sent nothing else meanwhile.
      (!end.cancel &&
        mStamp !== null &&
        (heard?.timed || (end.shape && end.shape.open !== 'none')) &&
        mStamp < s.t0 + s.durSec * 1000 - 1_500);
    if (tied) return stale;
    this.count("a late repeat the page may take for the bot's next signal");
    this.renewed.add(s);
    const a = cloneHouse(w);
    a.path.push(`took ${s.name}'s late repeat as stale`);
    w.path.push(`took ${s.name}'s late repeat as a new signal`);
    w.ended.delete(s);
    w.taken.delete(s);
    w.sentFor.delete(s);
    return [...stale.map((x) => ({ ...x, w: a })), { w, stale: false, why: '', d: none('') }];
  }

  /**
   * Whether the page may take a signal for an earlier one of the same step,
   * pair and direction (a cancelled step sent again, say, or the next chain's
   * Entry). It tells them apart by two ids, by two openings too far apart to
   * be one, or by a send time after the earlier one's end or chain end was
   * sent (or, where that end did not say, after it came); where it cannot,
   * both readings stay.
   */
  private asRepeatOrNot(w: HouseWorld, s: TrueStep, sent: Sent | null): { w: HouseWorld; repeat: TrueStep | null }[] {
    const shape = sent?.shape ?? null;
    const stamp = sent ? sendStampWorld(this.w, sent.message) : null;
    const later = w.seenAs.get(s);
    if (later && shape && shape.open !== 'none') later.timed = true;
    const known = w.alias.get(s);
    const xId = shape?.id ?? this.heard.get(s)?.id ?? false;
    const xTimed = shape ? shape.open !== 'none' : (this.heard.get(s)?.timed ?? false);
    const [, lag] = this.feedClock.lag();
    /** Whether the page surely tells this message from the earlier step `a`. */
    const apart = (a: TrueStep): boolean => {
      const ha = this.heard.get(a);
      if (xId && ha?.id) return true;
      if (xTimed && ha?.timed && Math.abs(s.t0 - a.t0) >= REPEAT_APART_MS) return true;
      // The earlier one opened by the time the page first saw it: this one opened later than that.
      if (xTimed && ha && !ha.timed && ha.firstOpen && s.t0 > ha.firstOpen[1] + REPEAT_APART_MS + lag) return true;
      if (stamp === null) return false;
      const end = this.endsHeard.get(a);
      const margin = end?.cancel ? 1_000 : 2_500;
      if (end && end.page === this.page) {
        // A step's signal may be repeated a moment after its result, never after its cancellation.
        if (end.stamp !== null) return stamp >= end.stamp + margin;
        // Not saying when it left, it left no later than it came: the page reads that on the feed's
        // clock as it was then, which may be some seconds off.
        return stamp > end.at - end.lag[0] + END_SLACK_MS + margin;
      }
      const closedAt = w.closedAt.get(a.chain) ?? null;
      return w.closed.has(a.chain) && closedAt !== null && stamp > closedAt + 1_000;
    };
    if (known) {
      // Another signal than the one the page took it for: where the page cannot be sure, it may
      // still take it for that one, or tell them apart now.
      const out: { w: HouseWorld; repeat: TrueStep | null }[] = [];
      if (!apart(known)) {
        const a = cloneHouse(w);
        a.path.push(`read ${s.name} as ${known.name} again`);
        out.push({ w: a, repeat: known });
      }
      // Now it names itself apart: the page sees it for the first time.
      w.alias.delete(s);
      if (!this.ownEndHeard(s)) w.ended.delete(s);
      w.seenAs.set(s, { timed: xTimed, first: sent ? this.firstReading(sent) : [this.now(), this.now()] });
      w.path.push(`told ${s.name} apart from ${known.name}`);
      out.push({ w, repeat: null });
      return out;
    }
    const like = [...new Set([...w.seen, ...w.taken, ...w.sentFor])].find(
      (a) =>
        a !== s &&
        a.owner === s.owner &&
        a.n === s.n &&
        a.pair === s.pair &&
        a.dir === s.dir &&
        a.t0 <= s.t0 &&
        this.heard.get(a)?.page === this.page &&
        !apart(a),
    );
    if (!like) return [{ w, repeat: null }];
    this.count('a signal the page may take for an earlier one');
    const a = cloneHouse(w);
    a.alias.set(s, like);
    a.path.push(`read ${s.name} as a repeat of ${like.name}`);
    w.path.push(`read ${s.name} as a signal of its own`);
    return [
      { w: a, repeat: like },
      { w, repeat: null },
    ];
  }

  private openedBeforeArming(s: TrueStep, owner: Owner): boolean {
    if (!this.heard.get(s)?.timed) return false;
    const [, hi] = this.feedClock.lag();
    return s.t0 < (this.armedAt.get(owner) ?? 0) - 250 - hi - 1_000;
  }

  private ownEndHeard(s: TrueStep): boolean {
    return this.endsHeard.get(s)?.page === this.page;
  }

  /** A live signal of a step: the page's run of the bot's chain, and the steps it moved past. */
  private takeLive(w: HouseWorld, s: TrueStep): void {
    if (s.chain.index > w.retiredBelow) {
      // The bot's next chain: every step of the earlier ones is over.
      for (const old of w.seen) if (old.chain.index < s.chain.index) w.ended.add(old);
      w.retiredBelow = s.chain.index;
    }
    // Another signal for a step the chain had (the one before was cancelled) replaces it.
    for (const old of w.seen)
      if (old !== s && old.chain === s.chain && old.n === s.n && !w.ended.has(old)) {
        w.ended.add(old);
        w.replaced.add(old);
      }
    if (s.n > 1) {
      for (const old of [...w.seen]) {
        if (old.chain !== s.chain || old.n >= s.n || w.ended.has(old)) continue;
        // The bot's next step says it lost.
        w.ended.add(old);
        this.botLost(w, old);
      }
    }
    w.seen.add(s);
  }

  /** The bot's own result or cancellation of a step reached the page. */
  private endHeard(sent: Sent, via: 'ws' | 'tape'): void {
    const s = sent.step!;
    const owner = s.owner as HouseBot;
    if (sent.replay) this.count(`a replayed ${sent.kind} from the ${via === 'ws' ? 'socket' : 'tape'}`);
    const before = this.endsHeard.get(s);
    if (!before || before.page !== this.page)
      this.endsHeard.set(s, {
        stamp: sendStampWorld(this.w, sent.message) ?? closingWorld(this.w, sent.message),
        at: this.now(),
        lag: this.feedClock.lag(),
        cancel: sent.kind === 'cancel',
        page: this.page,
        shape: sent.shape,
      });
    this.eachHouse(owner, (w) => {
      // A signal read as a repeat of another ends with it, and it with it.
      for (const [x, a] of w.alias) {
        if (a === s) w.ended.add(x);
        if (x === s) w.ended.add(a);
      }
      const first = !w.ended.has(s) && !w.closed.has(s.chain) && s.chain.index >= w.retiredBelow;
      if (!w.seen.has(s) && first) w.unseenEnds.set(s, sent);
      w.ended.add(s);
      w.replaced.delete(s);
      if (!first) return [{ w, d: none('') }];
      if (sent.kind === 'cancel') return [{ w, d: none('') }];
      if (s.outcome === 'WIN') {
        const ties = w.seen.has(s) ? 'yes' : this.winTies(w, s, sent);
        if (!w.seen.has(s)) this.count('a WIN of a step the page never saw');
        const out = [{ w, d: none('') }];
        if (ties === 'either') {
          // The page may take it for a result of the cancelled signal of its step.
          this.count('a WIN the page may take for its cancelled step');
          const a = cloneHouse(w);
          a.path.push(`took ${s.name}'s WIN as of the cancelled signal of its step`);
          w.path.push(`took ${s.name}'s WIN as its own`);
          out.push({ w: a, d: none('') });
        }
        w.closed.add(s.chain);
        if (this.isArmed(owner)) {
          w.gate = botEndedGate();
          w.chainNo += 1;
        }
        return out;
      }
      this.botLost(w, s);
      return [{ w, d: none('') }];
    });
  }

  /**
   * Whether the page can tell the WIN of a step it never saw from a result of
   * the step's signal it saw cancelled (the bot sent the step again): by
   * ids, or by the WIN being sent (or its signal opened) after the
   * cancellation was sent. A cancellation that did not say when it was sent
   * was sent no later than it came; the page reads that on the feed's clock,
   * which may be some seconds off.
   */
  private winTies(w: HouseWorld, s: TrueStep, sent: Sent): Judged {
    const cancelled = [...w.seen].filter(
      (x) => x !== s && x.chain === s.chain && x.n === s.n && this.heard.get(x)?.page === this.page,
    );
    if (cancelled.length === 0) return 'yes';
    const m = sent.shape ?? { id: false, open: 'none', send: 'none' };
    const stamp = m.open !== 'none' ? s.t0 : sendStampWorld(this.w, sent.message);
    const apart = (x: TrueStep): boolean => {
      const end = this.endsHeard.get(x);
      if (!end || end.page !== this.page || !end.cancel) return false;
      if (m.id && (this.heard.get(x)?.id || end.shape?.id)) return true;
      if (stamp === null) return false;
      return end.stamp !== null ? stamp >= end.stamp : stamp > end.at - end.lag[0] + END_SLACK_MS;
    };
    return cancelled.every(apart) ? 'yes' : 'either';
  }

  /** The bot lost a step: the account's order on that signal, if any, lost with it (as its own step). */
  private botLost(w: HouseWorld, s: TrueStep): void {
    if (!this.isArmed(s.owner)) return;
    const as = w.alias.get(s) ?? s;
    const f = [...w.flights]
      .reverse()
      .find((x) => x.step === as && x.chainNo === w.chainNo && x.fate !== 'out' && x.session === this.session);
    if (!f) return;
    if (f.fate === 'flight') {
      f.lostEarly = true;
      return;
    }
    this.countLoss(w, f.counts);
  }

  private countLoss(w: HouseWorld, step: number): void {
    const next = markMissedLoss(markPlaced(w.gate, step), step);
    if (next.wait && !w.gate.wait) w.chainNo += 1;
    w.gate = next;
  }

  /** The bot's "chain complete" reached the page. */
  private completeHeard(sent: Sent): void {
    const chain = sent.chain!;
    const owner = chain.owner as HouseBot;
    const stamped = sendStampWorld(this.w, sent.message) !== null;
    if (sent.replay) this.count(`a replayed chain complete${stamped ? '' : ' without its send time'}`);
    else if (!stamped) this.count('a chain complete without its send time');
    this.eachHouse(owner, (w) => {
      const about = !w.closed.has(chain) && chain.index >= w.retiredBelow;
      const readings = this.completeReadings(w, chain, sent, about);
      if (WORLDS_TRACE)
        this.env.log(
          `chain complete of ${chain.name} read as ${readings.join(' or ')} (page runs ${this.currentChainOf(w, owner)?.name ?? 'none'}; seen ${[...w.seen].map((x) => x.name).join(',')}; closed ${[...w.closed].map((x) => x.name).join(',')})`,
        );
      return readings.map((closes) => {
        const ww = readings.length > 1 ? cloneHouse(w) : w;
        if (readings.length > 1)
          ww.path.push(`took the chain complete as ${closes ? 'ending' : 'not ending'} the chain`);
        if (closes) {
          // What the page takes as its current chain ends, whichever it is.
          const target = about ? chain : this.currentChainOf(ww, owner);
          if (target) {
            ww.closed.add(target);
            ww.closedAt.set(target, sendStampWorld(this.w, sent.message));
          }
          if (this.isArmed(owner)) {
            const won = chain.end === 'WIN';
            if (!(won && ww.gate.wait && ww.gate.botEnded)) {
              ww.gate = botEndedGate();
              ww.chainNo += 1;
            }
          }
        }
        return { w: ww, d: none('') };
      });
    });
  }

  /** The chain the page runs now: the latest one it heard a live signal of. */
  private currentChainOf(w: HouseWorld, owner: HouseBot): TrueChain | null {
    let best: TrueChain | null = null;
    for (const s of w.seen) if (s.owner === owner && (!best || s.chain.index > best.index)) best = s.chain;
    return best && !w.closed.has(best) ? best : null;
  }

  /**
   * How the page may read a chain complete: sent once the chain it runs had
   * begun, it ends it; one sent before is an earlier chain's. Without a send
   * time, it follows the latest step the page saw of its current chain: that
   * step has ended, or its time is up; while it still runs, it is an earlier
   * chain's. Where the page's clock or what it saw cannot tell, both stay.
   */
  private completeReadings(w: HouseWorld, chain: TrueChain, sent: Sent, about: boolean): boolean[] {
    const owner = chain.owner as HouseBot;
    const current = this.currentChainOf(w, owner);
    const stamp = sendStampWorld(this.w, sent.message);
    // The page knows no chain of the bot: the chain complete is taken as it says.
    if (!current) return about ? [true] : [true, false];
    const currentSteps = [...w.seen].filter((s) => s.chain === current);
    const firstSeen = currentSteps.reduce<TrueStep | null>((a, s) => (!a || s.idx < a.idx ? s : a), null);
    const firstHeard = firstSeen ? this.heard.get(firstSeen) : undefined;
    // The page compares it with when the chain it runs was first sent, or, where no message of its
    // first step said when it was sent, with the opening that step named.
    const firstStamp = firstHeard?.firstStamp ?? null;
    const began: [number, number] | null =
      firstStamp !== null
        ? [firstStamp, firstStamp]
        : firstHeard?.timed && firstSeen
          ? [firstSeen.t0, firstSeen.t0]
          : null;
    if (stamp !== null && began) {
      const sentBefore = stamp < began[0] - 1;
      const sentAfter = stamp >= began[1];
      if (current === chain) return sentAfter ? [true] : sentBefore ? [false] : [true, false];
      // About an earlier chain (or a later one the page has not seen begin).
      if (chain.index < current.index) return sentBefore ? [false] : [true, false];
      return [true, false];
    }
    const latest = currentSteps.reduce<TrueStep | null>((a, s) => (!a || s.idx > a.idx ? s : a), null);
    if (!latest) return [true, false];
    const ended = w.ended.has(latest);
    const heard = this.heard.get(latest);
    const [lo, hi] = this.feedClock.lag();
    const open: [number, number] = heard?.timed ? [latest.t0, latest.t0] : (heard?.firstOpen ?? [latest.t0, latest.t0]);
    const endsAt: [number, number] = [open[0] + latest.durSec * 1000, open[1] + latest.durSec * 1000];
    const now = this.now();
    // Its time is up, as the page reads it (the page's slack of 1.5 s included).
    const upSure = ended || endsAt[1] - 1_500 <= now - hi;
    const runsSure = !ended && endsAt[0] - 1_500 > now - lo;
    const closes = upSure ? [true] : runsSure ? [false] : [true, false];
    if (current === chain) return closes.length === 1 && closes[0] ? [true] : [true, false];
    return closes.length === 1 && !closes[0] ? [false] : [true, false];
  }

  // ── The place step of a house bot ──

  /**
   * One look of the place step at a signal, as the chain rules define it.
   * Answers every reading the page may make, each with its world.
   */
  private placeHouse(
    w: HouseWorld,
    owner: HouseBot,
    s: TrueStep,
    cause: string,
    h?: StepHeard,
  ): { w: HouseWorld; d: Decision }[] {
    const saving = this.w.setup.saving;
    if (!this.isArmed(owner)) return [{ w, d: none('not armed') }];
    if (w.taken.has(s) || w.sentFor.has(s)) return [{ w, d: none('already taken up') }];
    if (w.ended.has(s) || (w.closed.has(s.chain) && !w.adopted.has(s)))
      return [{ w, d: none('its step or chain has ended') }];
    const refused = w.refusedUnder.get(s);
    if (refused !== undefined && refused !== this.ssidNo) {
      // Refused under another session id: the page may leave that signal, or order it anew.
      const a = cloneHouse(w);
      a.taken.add(s);
      a.path.push(`left ${s.name}, refused under another session id`);
      w.refusedUnder.delete(s);
      w.path.push(`took ${s.name} up again under the new session id`);
      return [{ w: a, d: none('refused under another session id') }, ...this.placeHouse(w, owner, s, cause, h)];
    }
    if (w.gate.recheck) {
      if (s.n > 1) w.gate = { ...w.gate, recheck: false };
      else {
        w.gate = freshGate();
        w.chainNo += 1;
        this.count('an Entry after an outage starts a new chain');
      }
    }
    if (w.placing) return [{ w, d: none('a place is in flight') }];
    if (s.n > 1 && w.gate.placed === 0) {
      w.taken.add(s);
      w.gate = joinMid(w.gate, s.n);
      w.chainNo += 1;
      return [{ w, d: none('a Saving step with nothing placed: joined mid chain') }];
    }
    if (s.n === 1) {
      if (idle(w.gate)) {
        w.gate = resetGate(w.gate);
        w.chainNo += 1;
      } else {
        const next = markMissedLoss(w.gate, w.gate.placed || 1);
        if (next.wait && !w.gate.wait) w.chainNo += 1;
        w.gate = next;
      }
    }
    const timing = this.houseTiming(s, h, w);
    const out: { w: HouseWorld; d: Decision }[] = [];
    const lateJoin = timing.joinedLate;
    const go = (ww: HouseWorld, tooLateToo: Judged) => {
      if (tooLateToo !== 'no') {
        const a = tooLateToo === 'either' ? cloneHouse(ww) : ww;
        if (tooLateToo === 'either') a.path.push(`read ${s.name} as too late`);
        a.taken.add(s);
        out.push({ w: a, d: none('too late to place') });
        if (tooLateToo === 'yes') return;
        ww.path.push(`read ${s.name} as in time`);
      }
      const d = this.afterTiming(ww, owner, s, saving);
      if (d.place) d.expiries = timing.expiries;
      out.push({ w: ww, d });
    };
    if (lateJoin !== 'no') {
      const a = lateJoin === 'either' ? cloneHouse(w) : w;
      if (lateJoin === 'either') a.path.push(`read ${s.name} as opened before arming`);
      a.taken.add(s);
      const st = effectiveStep(a.gate, s.n);
      if (st > 1) {
        a.gate = joinMid(a.gate, st);
        a.chainNo += 1;
      }
      out.push({ w: a, d: none('opened before the bot was armed') });
      if (lateJoin === 'yes') return out;
      w.path.push(`read ${s.name} as opened after arming`);
    }
    go(w, timing.tooLate);
    void cause;
    return out;
  }

  /** The rest of the place step, once the signal is in time. */
  private afterTiming(w: HouseWorld, owner: HouseBot, s: TrueStep, saving: boolean): Decision {
    const c = effectiveStep(w.gate, s.n);
    if (c - 1 >= 1 && w.gate.placed >= c - 1 && w.gate.conf < c - 1) {
      const next = markMissedLoss(w.gate, c - 1);
      if (next.wait && !w.gate.wait) w.chainNo += 1;
      w.gate = next;
    }
    const c2 = effectiveStep(w.gate, s.n);
    const says = gateSays(w.gate, c2, saving);
    if (says !== 'place') {
      if (says === 'desync' && s.n === 1) {
        w.taken.add(s);
        return none('the gate waits for a settle');
      }
      w.taken.add(s);
      if (says === 'desync') {
        w.gate = { ...freshGate(), wait: true };
        w.chainNo += 1;
        this.count('a missed step ends the account chain');
        return none('the account missed a step of the bot');
      }
      return none(`the gate holds it (${JSON.stringify(w.gate)})`);
    }
    if (!this.linked) return none('not linked');
    const p = nextStep(w.gate, saving);
    const stake = saving ? stakeOf(p) : BASE_STAKE;
    let losses = 0;
    for (let i = 1; i < p; i++) losses += stakeOf(i);
    losses = cents(losses);
    const payout = this.w.setup.payout;
    if (saving && p > 1 && payout !== null && payout > 0 && (payout / 100) * stake + 1e-9 < losses) {
      w.taken.add(s);
      this.count('a Saving step whose payout cannot cover the losses');
      return none('the payout cannot cover the losses');
    }
    w.taken.add(s);
    w.sentFor.add(s);
    const f: Flight = {
      id: ++this.flightIds,
      ref: null,
      step: s,
      p,
      counts: Math.max(p, c2),
      stake,
      epoch: this.epochOf(owner),
      session: this.session,
      ssid: this.ssidNo,
      chainNo: w.chainNo,
      fate: 'flight',
      lostEarly: false,
      settled: false,
    };
    w.flights.push(f);
    w.placing = f;
    if (p > s.n) this.count('the account carries its chain over the bot');
    return { place: true, stake, p, why: `step ${p} of the account's chain` };
  }

  /** What the page may read of a house signal's time: late join, too late, the expiry left. */
  private houseTiming(s: TrueStep, h?: StepHeard, w?: HouseWorld) {
    const now = this.now();
    const [eLo, eHi] = this.feedClock.lag();
    // The page's opening: the one the feed named, else when it first saw it.
    const seen = w?.seenAs.get(s);
    const timed = seen ? seen.timed : (h?.timed ?? true);
    const first = seen ? seen.first : (h?.firstOpen ?? [s.t0, s.t0]);
    const uLo = timed ? 0 : Math.min(0, first[0] - s.t0);
    const uHi = timed ? 0 : Math.max(0, first[1] - s.t0);
    const xLo = uLo + eLo - 2;
    const xHi = uHi + eHi + 2;
    const armedAt = this.armedAt.get(s.owner) ?? now;
    const before = armedAt - s.t0;
    const left = s.t0 + s.durSec * 1000 - now;
    return {
      joinedLate: judge(before > xHi + JOINED_LATE_MS, before <= xLo + JOINED_LATE_MS),
      tooLate: judge(left + xHi < TOO_LATE_MS, left + xLo >= TOO_LATE_MS),
      expiries: expiriesFor(s.durSec, left + xLo, left + xHi),
    };
  }

  // ── Orders ──

  /** Every order that reaches the core, against what holds whatever the worlds say. */
  call(call: CoreCall, began: Began): void {
    this.calls.push({ call, began });
    this.beganBy.set(call.ref, began);
    const s = began.step;
    const now = this.now();
    const req = call.request;
    this.env.log(
      `core gets ${call.ref} ${call.botId} ${req.currency} ${req.side} $${req.amount} ${req.duration}s attempt ${req.attempt} for ${s?.name ?? '?'} → ${call.plan.kind}`,
    );
    if (!s) return this.fault(`${call.ref} of ${call.botId} reached the core for no signal of the bots`);
    if (!this.isArmed(began.owner)) this.fault(`${call.ref} (${s.name}) reached the core while ${began.owner} was off`);
    else if (began.epoch !== this.epochOf(began.owner) || began.session !== this.session || began.page !== this.page)
      this.fault(`${call.ref} (${s.name}) began before ${began.owner} was switched off, or the session or page ended`);
    if (!this.linked) this.fault(`${call.ref} (${s.name}) reached the core while no session id was linked`);
    if (req.currency.toUpperCase() !== s.pair.toUpperCase() || req.side !== s.dir)
      this.fault(`${call.ref} is ${req.currency} ${req.side}, its signal ${s.name} is ${s.pair} ${s.dir}`);
    const retryOf = call.ref !== call.base;
    // One order per signal: another only after the core said the earlier one was not sent.
    for (const e of this.calls) {
      if (e.call === call || e.began.step !== s) continue;
      if (retryOf && e.call.ref === call.base) continue;
      if (e.call.notSent === true) continue;
      // A page loaded anew cannot know of the earlier one unless the signal named its opening, an
      // opening it reads as before it was switched on (on a clock that may lag).
      if (e.began.page !== this.page && !this.openedBeforeArming(s, began.owner)) continue;
      // Nor one whose late repeat it could not tell from the bot's next signal.
      if (this.renewed.has(s)) continue;
      this.fault(
        `${call.ref} is a second order for ${s.name}: the earlier ${e.call.ref} ${
          e.call.answeredAt === null ? 'had no answer' : 'was answered as may be open'
        }`,
      );
      break;
    }
    void now;
  }

  /** The core answered a call (the page reads the answer now, or has given up on it). */
  answered(call: CoreCall): void {
    const began = this.beganBy.get(call.ref);
    if (!began || began.page !== this.page) return;
    if (call.at + RACE_MS <= (call.answeredAt ?? Infinity)) {
      // The page gave up on it at 26 s: an answer after that tells only whether it opened.
      if (call.answer && typeof call.answer !== 'string' && (call.answer.success || isNoDeal(call.answer)))
        this.opened(call, 'an answer after the race');
      return;
    }
    const kind = readAnswer(call);
    // The place routine tries once more after a worker error; the answer to that try is final.
    if (kind === 'worker' && call.ref !== call.base) return this.pageAnswer(call, 'refused');
    if (kind === 'worker') {
      this.count('a worker error');
      // The place routine warms up and tries once more, if the place is still wanted.
      this.env.at(this.now() + WORKER_RETRY_MS + 1, () => this.workerRetryDue(call));
      return;
    }
    this.pageAnswer(call, kind);
  }

  /** The page's race against the core ran out for a call never answered in time. */
  raceLost(call: CoreCall): void {
    const began = this.beganBy.get(call.ref);
    if (!began || began.page !== this.page) return;
    if (call.answeredAt !== null && call.answeredAt < call.at + RACE_MS) return;
    this.count('an order the page stopped waiting for');
    this.pageAnswer(call, 'maybe');
  }

  private workerRetryDue(call: CoreCall): void {
    const retried = this.calls.some((c) => c.call.ref === `${call.ref}.r`);
    if (retried) {
      this.count('a worker-error retry');
      return;
    }
    // Not tried again: the first answer stands.
    this.pageAnswer(call, 'refused');
  }

  private pageAnswer(call: CoreCall, kind: AnswerRead): void {
    const base = call.base;
    const began = this.beganBy.get(base);
    if (!began?.step) return;
    const owner = began.owner;
    if (owner === 'studio') return this.studioAnswer(call, kind, began);
    const house = owner as HouseBot;
    const epochNow = this.epochOf(house) === began.epoch && this.isArmed(house) && began.session === this.session;
    this.eachHouse(house, (w) => {
      const f = w.flights.find((x) => x.ref === base);
      if (!f) return [{ w, d: none('') }];
      if (w.placing === f) w.placing = null;
      const prev = f.fate;
      f.fate =
        kind === 'open'
          ? 'open'
          : kind === 'maybe' || kind === 'maybeLate'
            ? prev === 'open'
              ? 'open'
              : 'maybe'
            : prev === 'open'
              ? 'open'
              : 'out';
      if (!epochNow || f.session !== this.session) return [{ w, d: none('') }];
      const current = f.chainNo === w.chainNo;
      if (f.lostEarly && f.fate !== 'out' && current) {
        f.lostEarly = false;
        this.countLoss(w, f.counts);
      }
      if (f.fate === 'open' || f.fate === 'maybe') {
        if (current && prev !== 'open') w.gate = markPlaced(w.gate, f.counts);
        return [{ w, d: none('') }];
      }
      if (kind === 'forGood' || kind === 'notSentForGood') return [{ w, d: none('') }];
      // Certainly not placed: it may be taken up again, and is tried again in 1.5 s.
      w.taken.delete(f.step);
      w.sentFor.delete(f.step);
      w.refusedUnder.set(f.step, f.ssid);
      if (!current) return [{ w, d: none('') }];
      const left = w.retries.get(f.step) ?? RETRIES;
      if (left <= 0) {
        w.retries.delete(f.step);
        return [{ w, d: none('') }];
      }
      w.retries.set(f.step, left - 1);
      const at = this.now() + RETRY_MS;
      w.pendingRetries.push({ step: f.step, at, flight: f, epoch: this.epochOf(house) });
      this.env.at(at + 1, () => this.retryDue(house, f.step, at));
      return [{ w, d: none('') }];
    });
  }

  /** A retry a world expects now that the page did not make (the page's own call comes through `retried`). */
  private retryDue(owner: HouseBot, s: TrueStep, at: number): void {
    const results = this.eachHouse(owner, (w) => {
      const r = w.pendingRetries.find((x) => x.step === s && x.at === at);
      if (!r) return [{ w, d: none('') }];
      return this.runRetry(w, owner, r);
    });
    this.settleDecisions(owner, s, results, [], 'retry');
  }

  /** The page's own retry of a signal came: every world that expected it runs it. */
  retried(owner: HouseBot, s: TrueStep, calls: CoreCall[]): void {
    const results = this.eachHouse(owner, (w) => {
      const r = w.pendingRetries.find((x) => x.step === s && Math.abs(x.at - this.now()) <= 1);
      if (!r) return [{ w, d: none('no retry was due now') }];
      return this.runRetry(w, owner, r);
    });
    this.settleDecisions(owner, s, results, calls, 'retry');
  }

  private runRetry(
    w: HouseWorld,
    owner: HouseBot,
    r: HouseWorld['pendingRetries'][number],
  ): { w: HouseWorld; d: Decision }[] {
    w.pendingRetries = w.pendingRetries.filter((x) => x !== r);
    if (!this.isArmed(owner) || this.epochOf(owner) !== r.epoch) return [{ w, d: none('switched off since') }];
    if (w.taken.has(r.step)) return [{ w, d: none('taken up again meanwhile') }];
    if (r.flight.chainNo !== w.chainNo || r.flight.fate === 'open') return [{ w, d: none('its chain has ended') }];
    this.count('a retry after a refusal');
    return this.placeHouse(w, owner, r.step, 'retry', this.heard.get(r.step));
  }

  /** The broker opened an order late (or the page heard of it after it gave up). */
  late(call: CoreCall): void {
    this.opened(call, 'a late placement');
  }

  private opened(call: CoreCall, what: string): void {
    const began = this.beganBy.get(call.base);
    if (!began?.step || began.page !== this.page) return;
    this.count(what);
    if (began.owner === 'studio') return this.studioOpened(call, began);
    const owner = began.owner as HouseBot;
    this.eachHouse(owner, (w) => {
      const f = w.flights.find((x) => x.ref === call.base);
      if (!f) return [{ w, d: none('') }];
      const was = f.fate;
      f.fate = 'open';
      if (f.session !== this.session) return [{ w, d: none('') }];
      if (w.pendingRetries.some((r) => r.flight === f)) {
        w.pendingRetries = w.pendingRetries.filter((r) => r.flight !== f);
        w.taken.add(f.step);
      }
      if (!this.isArmed(owner)) return [{ w, d: none('') }];
      if (f.chainNo === w.chainNo && was !== 'open') w.gate = markPlaced(w.gate, f.counts);
      return [{ w, d: none('') }];
    });
  }

  /** A deal of the account settled. */
  settled(call: CoreCall, outcome: 'win' | 'loss'): void {
    const began = this.beganBy.get(call.base);
    if (!began?.step) return;
    if (began.owner === 'studio') return this.studioSettled(call, outcome, began);
    const owner = began.owner as HouseBot;
    if (began.page !== this.page || !this.isArmed(owner)) return;
    this.eachHouse(owner, (w) => {
      const f = w.flights.find((x) => x.ref === call.base);
      if (!f || f.session !== this.session || f.chainNo !== w.chainNo) return [{ w, d: none('') }];
      const latest = [...w.flights]
        .reverse()
        .find((x) => x.chainNo === w.chainNo && x.fate !== 'out' && x.session === this.session);
      if (outcome === 'loss' && latest !== f) return [{ w, d: none('') }];
      const next = settleGate(w.gate, outcome, f.counts);
      if (outcome === 'win') this.count("the account's win ends its chain");
      if (waits(next) && !waits(w.gate)) w.chainNo += 1;
      else if (waits(next) && next !== w.gate) w.chainNo += 1;
      w.gate = next;
      return [{ w, d: none('') }];
    });
  }

  // ── The Studio bot ──

  /** The hub answered a desk poll: its time, where it says, and a signal seen as it appeared teach its clock. */
  deskArrives(hubStampWorld: number | null, appearedOpening: number | null): void {
    this.hubClock.observe(hubStampWorld, this.now());
    this.hubClock.observe(appearedOpening, this.now());
  }

  /** The runner looked at the desk's signal (the orders it sent meanwhile are `calls`). */
  deskSignal(s: TrueStep, calls: CoreCall[]): void {
    const results: { w: StudioWorld; d: Decision }[] = [];
    for (const w of this.studioWorlds) results.push(...this.placeStudio(w, s));
    this.settleStudio(s, results, calls);
  }

  private studioLimit(s: TrueStep): number {
    void s;
    return MAX_STEPS;
  }

  private placeStudio(w: StudioWorld, s: TrueStep): { w: StudioWorld; d: Decision }[] {
    if (!this.isArmed('studio')) return [{ w, d: none('not armed') }];
    if (!this.linked) return [{ w, d: none('not linked') }];
    if (w.handled.has(s) || w.inFlight) return [{ w, d: none('handled, or a place in flight') }];
    const refused = w.refusedUnder.get(s);
    if (refused !== undefined && refused !== this.ssidNo) {
      // Refused under another session id: the runner may leave that signal, or order it anew.
      const a = cloneStudio(w);
      a.handled.add(s);
      a.path.push(`left ${s.name}, refused under another session id`);
      w.refusedUnder.delete(s);
      w.path.push(`took ${s.name} up again under the new session id`);
      return [{ w: a, d: none('refused under another session id') }, ...this.placeStudio(w, s)];
    }
    w.handled.add(s);
    if (s.n > this.studioLimit(s)) return [{ w, d: none('past the step limit') }];
    const memo = w.memo;
    if (memo?.sent === s) return [{ w, d: none('this step was already sent') }];
    if (s.n > 1) {
      if (!memo || memo.chain !== s.chain) return [{ w, d: none('joined mid chain') }];
      if (memo.ended) return [{ w, d: none('its chain has ended') }];
      if (memo.attempt >= s.n) return [{ w, d: none('already placed') }];
      if (memo.attempt !== s.n - 1) return [{ w, d: none('missed a step') }];
    }
    const late = this.studioTooLate(s);
    const out: { w: StudioWorld; d: Decision }[] = [];
    if (late !== 'no') {
      const a = late === 'either' ? cloneStudio(w) : w;
      if (late === 'either') a.path.push(`read ${s.name} as too late`);
      out.push({ w: a, d: none('too late') });
      if (late === 'yes') return out;
      w.path.push(`read ${s.name} as in time`);
    }
    const stake = Math.max(1, cents(BASE_STAKE * LADDER[s.n - 1]));
    if (s.n === 1) w.chainNo += 1;
    const before = w.memo;
    const f: StudioFlight = {
      id: ++this.flightIds,
      ref: null,
      step: s,
      stake,
      epoch: this.epochOf('studio'),
      session: this.session,
      ssid: this.ssidNo,
      chainNo: w.chainNo,
      fate: 'flight',
      memo: { chain: s.chain, attempt: s.n, ended: false, sent: s },
      memoStored: false,
      settled: false,
      before,
      noDeal: false,
    };
    w.memo = { ...(before ?? { chain: s.chain, attempt: 0, ended: false }), sent: s };
    w.flights.push(f);
    w.inFlight = f;
    if (s.n > 1) this.count('a Studio Saving step placed');
    out.push({ w, d: { place: true, stake, p: s.n, why: `Studio step ${s.n}` } });
    return out;
  }

  private studioTooLate(s: TrueStep): Judged {
    const [eLo, eHi] = this.hubClock.lag();
    const age = this.now() - s.t0;
    const limit = s.n > 1 ? Math.max(STUDIO_LATE_MS, (s.durSec * 1000) / 4) : STUDIO_LATE_MS;
    const dur = s.durSec * 1000;
    const lateAt = (e: number) => age - e > limit || dur - age + e < STUDIO_MIN_LEFT_MS;
    // The page reads the age as `age - e`: late for every e, or for none.
    const sure = lateAt(eLo - 2) && lateAt(eHi + 2);
    const never = !lateAt(eLo - 2) && !lateAt(eHi + 2) && !lateAt((eLo + eHi) / 2);
    return judge(sure, never);
  }

  private studioAnswer(call: CoreCall, kind: AnswerRead, began: Began): void {
    this.eachStudio((w) => {
      const f = w.flights.find((x) => x.ref === call.base);
      if (!f) return [w];
      if (w.inFlight === f) w.inFlight = null;
      const armed = this.isArmed('studio') && this.epochOf('studio') === began.epoch;
      const openedBefore = f.fate === 'open';
      const took = kind === 'open';
      f.fate = took || openedBefore ? 'open' : kind === 'maybe' || kind === 'maybeLate' ? 'maybe' : 'out';
      if (f.session !== this.session) return [w];
      const endedChain = f.chainNo !== w.chainNo;
      const taken = took || openedBefore;
      const mayOpen = !taken && (kind === 'maybe' || kind === 'maybeLate');
      const unanswered = mayOpen && kind !== 'maybeLate';
      if ((taken || unanswered) && !endedChain) this.studioTakes(w, f);
      if (!taken && !mayOpen) {
        this.restoreMemo(w, f);
        if (kind !== 'forGood' && kind !== 'notSentForGood') {
          w.handled.delete(f.step);
          w.refusedUnder.set(f.step, f.ssid);
        }
      }
      if (kind === 'open' && isNoDeal(call.answer)) f.noDeal = true;
      void armed;
      return [w];
    });
  }

  private studioTakes(w: StudioWorld, f: StudioFlight): void {
    if (f.memoStored) return;
    f.memoStored = true;
    // An Entry begins the account's chain afresh, even on a chain that had ended for it.
    const ended = f.memo.attempt > 1 && w.memo?.ended === true && w.memo.chain === f.memo.chain;
    w.memo = { ...f.memo, ended };
  }

  private restoreMemo(w: StudioWorld, f: StudioFlight): void {
    const before = f.before;
    const ended = before !== null && w.memo?.ended === true && w.memo.chain === before.chain;
    w.memo = before ? { ...before, ended: before.ended || ended } : null;
  }

  private studioOpened(call: CoreCall, began: Began): void {
    void began;
    this.eachStudio((w) => {
      const f = w.flights.find((x) => x.ref === call.base);
      if (!f || f.session !== this.session) return [w];
      const was = f.fate;
      f.fate = 'open';
      w.handled.add(f.step);
      if (was === 'flight' || was === 'open') return [w];
      if (f.chainNo === w.chainNo) this.studioTakes(w, f);
      return [w];
    });
  }

  private studioSettled(call: CoreCall, outcome: 'win' | 'loss', began: Began): void {
    // An order of an earlier page load: this page does not know it, and its result moves nothing here.
    if (began.page !== this.page) return;
    this.eachStudio((w) => {
      const f = w.flights.find((x) => x.ref === call.base);
      if (!f || f.settled || f.session !== this.session) return [w];
      f.settled = true;
      if (f.chainNo !== w.chainNo) return [w];
      const latest = [...w.flights].reverse().find((x) => x.chainNo === w.chainNo && x.fate !== 'out');
      if (outcome === 'loss' && latest !== f) return [w];
      const closes = outcome === 'win' || f.step.n >= MAX_STEPS;
      if (closes) {
        if (outcome === 'win') this.count('a Studio chain won by the account');
        w.chainNo += 1;
        if (w.memo && w.memo.chain === f.memo.chain) w.memo = { ...w.memo, ended: true };
      }
      return [w];
    });
  }

  /** The desk's history shows a settled step: an order of it taken without a deal id takes its result. */
  deskHistory(s: TrueStep): void {
    this.eachStudio((w) => {
      for (const f of w.flights) {
        if (f.step !== s || !f.noDeal || f.settled || f.session !== this.session) continue;
        if (f.ref === null || this.beganBy.get(f.ref)?.page !== this.page) continue;
        f.settled = true;
        if (f.chainNo !== w.chainNo) continue;
        if (s.outcome === 'WIN' || s.n >= MAX_STEPS) {
          w.chainNo += 1;
          if (w.memo && w.memo.chain === f.memo.chain) w.memo = { ...w.memo, ended: true };
        }
      }
      return [w];
    });
  }

  // ── Matching what the page did with what the worlds expect ──

  private eachHouse(
    owner: HouseBot,
    fn: (w: HouseWorld) => { w: HouseWorld; d: Decision }[],
  ): { w: HouseWorld; d: Decision }[] {
    const worlds = this.houses.get(owner);
    if (!worlds) return [];
    const out: { w: HouseWorld; d: Decision }[] = [];
    for (const w of worlds) out.push(...fn(w));
    this.houses.set(
      owner,
      dedupe(
        out.map((r) => r.w),
        houseKey,
      ),
    );
    return out;
  }

  private eachStudio(fn: (w: StudioWorld) => StudioWorld[]): void {
    const out: StudioWorld[] = [];
    for (const w of this.studioWorlds) out.push(...fn(w));
    this.studioWorlds = dedupe(out, studioKey);
  }

  /** The orders made during one look must fit the worlds; worlds they do not fit die. */
  private settleDecisions(
    owner: HouseBot,
    s: TrueStep | null,
    results: { w: HouseWorld; d: Decision }[],
    calls: CoreCall[],
    cause: string,
  ): void {
    const mine = calls.filter((c) => c.ref === c.base);
    if (WORLDS_TRACE)
      this.env.log(
        `look at ${s?.name} calls ${calls.map((c) => c.ref).join(',')} results ${results.map((r) => `${r.d.place}:${r.d.why}`).join(' | ')}`,
      );
    if (results.length === 0) return;
    if (mine.length > 1) this.fault(`${mine.length} orders for one look at ${s?.name}`);
    const call = mine[0] ?? null;
    const alive: HouseWorld[] = [];
    for (const { w, d } of results) {
      if (call === null ? !d.place : d.place && d.stake === call.request.amount) {
        if (call && d.place) {
          const f = w.placing;
          if (f && f.ref === null) {
            f.ref = call.ref;
            this.flightOfRef.set(call.ref, f.id);
          }
        }
        alive.push(w);
      }
    }
    if (call && s && results.some((r) => r.d.place)) {
      const duration = call.request.duration ?? 0;
      const allowed = new Set<number>();
      for (const r of results) if (r.d.place) for (const e of r.d.expiries ?? [duration]) allowed.add(e);
      if (!allowed.has(duration))
        this.fault(`${call.ref} (${s.name}) asks ${duration}s, the time left allows ${[...allowed].join(' or ')}s`);
      else {
        // Only the readings that allow this expiry go on.
        const fits = new Set(results.filter((r) => r.d.place && (r.d.expiries?.has(duration) ?? true)).map((r) => r.w));
        for (let i = alive.length - 1; i >= 0; i--) if (!fits.has(alive[i])) alive.splice(i, 1);
      }
      if (call.request.attempt !== undefined) {
        const want = results.filter((r) => r.d.place).map((r) => (r.d.place ? r.d.p : 0));
        if (!want.includes(call.request.attempt ?? 1))
          this.fault(`${call.ref} (${s.name}) is sent as step ${call.request.attempt}, due as ${want.join(' or ')}`);
      }
    }
    if (alive.length === 0) {
      const expected = results.map(
        (r) =>
          `${r.d.place ? `an order of $${r.d.stake}` : 'nothing'} (${r.d.why}${r.w.path.length ? `; ${r.w.path.join(', ')}` : ''}; the gate ${JSON.stringify(r.w.gate)})`,
      );
      if (call)
        this.fault(
          `${call.ref} for ${s?.name ?? '?'} at $${call.request.amount} (${cause}) fits no reading of what was due: ${[...new Set(expected)].join(' | ')}`,
        );
      else
        this.fault(
          `no order for ${s?.name ?? '?'} (${cause}) where every reading had one due: ${[...new Set(expected)].join(' | ')}`,
        );
      // Go on with what was due, so that one fault is reported once.
      this.houses.set(
        owner,
        dedupe(
          results.map((r) => r.w),
          houseKey,
        ).slice(0, MAX_WORLDS),
      );
      return;
    }
    if (call && !results.some((r) => r.d.place)) return;
    if (WORLDS_TRACE)
      this.env.log(
        `worlds of ${owner} at ${s?.name}: ${alive.length}/${results.length} live: ${alive.map((w) => w.path.join(',') + JSON.stringify(w.placing?.step.name ?? null)).join(' | ')}`,
      );
    this.houses.set(owner, dedupe(alive, houseKey).slice(0, MAX_WORLDS));
    if (results.length > 1 && alive.length < results.length) this.count('a reading the page could not tell apart');
  }

  private settleStudio(s: TrueStep, results: { w: StudioWorld; d: Decision }[], calls: CoreCall[]): void {
    const mine = calls.filter((c) => c.ref === c.base);
    if (mine.length > 1) this.fault(`${mine.length} orders for one look at ${s.name}`);
    const call = mine[0] ?? null;
    const alive: StudioWorld[] = [];
    for (const { w, d } of results) {
      if (call === null ? !d.place : d.place && d.stake === call.request.amount) {
        if (call && d.place && w.inFlight && w.inFlight.ref === null) w.inFlight.ref = call.ref;
        alive.push(w);
      }
    }
    if (call) {
      if ((call.request.duration ?? 0) !== s.durSec)
        this.fault(`${call.ref} (${s.name}) asks ${call.request.duration}s, its signal runs ${s.durSec}s`);
      if ((call.request.attempt ?? 1) !== s.n)
        this.fault(`${call.ref} (${s.name}) is sent as step ${call.request.attempt}, the desk's step is ${s.n}`);
    }
    if (alive.length === 0) {
      const expected = results.map(
        (r) =>
          `${r.d.place ? `an order of $${r.d.stake}` : 'nothing'} (${r.d.why}${r.w.path.length ? `; ${r.w.path.join(', ')}` : ''})`,
      );
      this.fault(
        call
          ? `${call.ref} for ${s.name} at $${call.request.amount} fits no reading of what was due: ${[...new Set(expected)].join(' | ')}`
          : `no order for ${s.name} where every reading had one due: ${[...new Set(expected)].join(' | ')}`,
      );
      this.studioWorlds = dedupe(
        results.map((r) => r.w),
        studioKey,
      ).slice(0, MAX_WORLDS);
      return;
    }
    this.studioWorlds = dedupe(alive, studioKey).slice(0, MAX_WORLDS);
  }

  /** Orders made where no look at a signal could have made one. */
  expectNone(owner: Owner, calls: CoreCall[], why: string): void {
    for (const c of calls) if (c.ref === c.base) this.fault(`${c.ref} of ${owner} reached the core where ${why}`);
  }

  /** A worker-error retry (`.r`) reached the core: still wanted? */
  workerRetry(call: CoreCall, began: Began): void {
    const s = began.step;
    if (!s) return;
    if (began.owner === 'studio') return;
    const owner = began.owner as HouseBot;
    const worlds = this.houses.get(owner) ?? [];
    const wanted = worlds.some(
      (w) =>
        // The place routine tries a worker error once more unless the signal's own end or its
        // chain's was heard; a later signal of its step alone does not stop it.
        (!w.ended.has(s) || w.replaced.has(s)) &&
        // A signal the page took up as a new chain's after its own chain's end is still wanted.
        (!w.closed.has(s.chain) || w.adopted.has(s)) &&
        w.flights.some((f) => f.ref === call.base && f.chainNo === w.chainNo),
    );
    if (!wanted) this.fault(`${call.ref} retried ${s.name} after its signal or chain had ended`);
  }

  worldsOf(owner: Owner): number {
    return owner === 'studio' ? this.studioWorlds.length : (this.houses.get(owner as HouseBot)?.length ?? 0);
  }
}

function dedupe<T>(list: T[], key: (t: T) => string): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const t of list) {
    const k = key(t);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(t);
  }
  return out;
}

const none = (why: string): Decision => ({ place: false, why });

type AnswerRead = 'open' | 'maybe' | 'maybeLate' | 'refused' | 'forGood' | 'notSentForGood' | 'worker';

const isNoDeal = (r: unknown): boolean =>
  typeof r === 'object' && r !== null && /no deal id/i.test(String((r as { error?: unknown }).error ?? ''));

/** What the page reads of the core's answer (the place routine's rules of may-be-open and retry). */
function readAnswer(call: CoreCall): AnswerRead {
  const r = call.answer;
  if (typeof r === 'string' || r === null) return 'refused';
  if (r.success || isNoDeal(r)) return 'open';
  if (r.mayBeOpen) return r.lateWatch ? 'maybeLate' : 'maybe';
  const e = r.error ?? '';
  if (/order not sent: /i.test(e)) return 'notSentForGood';
  if (/safety cap/i.test(e)) return 'forGood';
  if (/worker|not running/i.test(e)) return 'worker';
  return 'refused';
}

/** When a message says it was sent, on the page's clock (null: it does not say). */
export function sendStampWorld(w: World, m: Record<string, unknown>): number | null {
  const off = w.setup.feedOffsetMs;
  if (typeof m.sentAtMs === 'number') return m.sentAtMs + off;
  if (typeof m.timestamp === 'number') return m.timestamp * 1000 + off;
  return null;
}

export function openingWorld(w: World, m: Record<string, unknown>): number | null {
  const off = w.setup.feedOffsetMs;
  if (typeof m.openedAtMs === 'number') return m.openedAtMs + off;
  if (typeof m.openingTime === 'number') return Math.round(m.openingTime * 1000) + off;
  return null;
}

function closingWorld(w: World, m: Record<string, unknown>): number | null {
  const off = w.setup.feedOffsetMs;
  if (typeof m.closedAtMs === 'number') return m.closedAtMs + off;
  if (typeof m.closingTime === 'number') return Math.round(m.closingTime * 1000) + off;
  return null;
}

export type { Shape };
