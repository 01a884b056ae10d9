// Which signal a feed event is about. The feed repeats a signal while it
// runs, and a repeat may come in another shape: a fresh send time, an id it
// lacked, an opening time it lacked. Results, cancellations and chain ends
// come once or more, late, out of order or replayed, from the socket and from
// the tape's live poll. Everything that takes a signal up for an order or
// moves a chain (the house bots' live layer, Autotrade, the Studio runner)
// asks the one rule here, so that one signal is one signal everywhere and an
// event moves only the signal it is about. What the desk shows and chimes
// keeps its own rules.
import { symbolsCompatible } from './feed-messages';

/** How far before a timed signal's opening a repeat may say it opened. */
export const REPEAT_SLACK_MS = 1_500;
/** How long after its end a repeat without an opening of its own still belongs to a signal. */
export const LATE_REPEAT_MS = 60_000;
/**
 * How far the page's reading of the feed's clock may lag it: by the least
 * time a message took on its way. An event heard without its send time was
 * sent no later than this after it was heard, by that reading.
 */
export const CLOCK_LAG_MS = 3_000;
const ENDED_KEPT = 20;
/** How long before a result or cancellation of no known signal a signal sent may still be the one it ended. */
const UNMATCHED_REACH_MS = 16 * 60_000;
const CHAIN_STEPS_KEPT = 12;
// Counted for the page, not per keeper: a keeper made anew never names a new
// signal as one an engine has already taken up.
let runsNamed = 0;

/** What the identity reads of a signal message. */
export interface SignalFacts {
  /** The bot (or Studio runner key) the signal is of. */
  bot: string;
  symbol: string;
  direction: string;
  /** The chain step, 1 for an Entry. */
  attempt: number;
  signalId: string | null;
  /** Its opening: its own when `timed`, else when it was sent or first seen. */
  openedAtMs: number;
  endsAtMs: number;
  /** The message said when the signal opened (not only when it was sent). */
  timed: boolean;
  /** When this message was sent, by the feed's clock; null when it does not say. */
  sentAtMs?: number | null;
  /** The message names no time at all: its opening is only when it was first seen. */
  timeless?: boolean;
}

/** What the identity reads of a result or a cancellation. */
export interface EventFacts {
  bot: string;
  symbol: string;
  attempt: number;
  signalId: string | null;
  /** The opening of the signal it is about when `timing` is "opened"; else when it was sent. */
  openedAtMs: number;
  /** "opened": it names its signal's opening; "sent": only its own send time; "none": no time at all. */
  timing: 'opened' | 'sent' | 'none';
  /** When the event itself was sent (or, for a result, its signal closed); null when it does not say. */
  sentAtMs?: number | null;
  /** When the signal it is about ends, where `timing` is "opened". */
  endsAtMs?: number;
  /** The side of the signal it is about, where the event names it. */
  direction?: string;
}

/** How a signal ended, once it has. */
export type RunEnd = 'WIN' | 'LOSS' | 'cancelled' | 'gone';

/** One signal as its messages have shown it so far. */
export interface SignalRun extends Omit<SignalFacts, 'signalId'> {
  identity: string;
  ids: readonly string[];
  /** How it ended; null while it runs. */
  readonly end: RunEnd | null;
}

/** What an event is about: its run (null: nothing this page knows), and whether it is the run's first such event. */
export interface EventAbout {
  run: SignalRun | null;
  first: boolean;
}

interface Run extends SignalRun {
  end: RunEnd | null;
  /** When the event that ended it was sent, where it said. */
  endSentAtMs: number | null;
  /** When the event that ended it was heard, by the feed's clock, where it did not say when it was sent. */
  endHeardAtMs: number | null;
  /** When its first message was sent, where it said. */
  firstSentAtMs: number | null;
  /** It was sent in the place of a signal cancelled at this time (by the feed's clock): it opened no earlier. */
  notBeforeMs: number | null;
  /** When it was first seen, where that message named no opening: it had opened by then. */
  sightedAtMs: number | null;
}

/** A result or a cancellation this page had no signal for (yet): a message sent before it is that ended signal. */
interface Unmatched {
  bot: string;
  symbol: string;
  attempt: number;
  signalId: string | null;
  /** The opening of the signal it ended, where it named it, and that signal's end. */
  openedAtMs: number | null;
  endsAtMs: number | null;
  /** When it was sent, where it said. */
  sentAtMs: number | null;
  end: RunEnd;
}

/** A bot's chain as its signals show it: one run a step, until a WIN or a chain end closes it. */
interface BotChain {
  runs: Run[];
  closed: boolean;
  /** One of its steps has its result: a chain end may be about it. */
  resulted: boolean;
}

/** The earliest the run can have opened: its own opening, or up to its length before it was first seen. */
const earliestOpening = (r: Run): number =>
  r.timed ? r.openedAtMs : r.openedAtMs - Math.max(1_000, r.endsAtMs - r.openedAtMs);

/** When the chain began at the earliest: when its first step can have opened. */
function chainBegan(chain: BotChain): number {
  const first = chain.runs.reduce<Run | undefined>((a, r) => (!a || r.attempt < a.attempt ? r : a), undefined);
  return first ? earliestOpening(first) : -Infinity;
}

/** The chain's latest step: the run of its highest step. */
const latestStepOf = (chain: BotChain): Run | undefined =>
  chain.runs.reduce<Run | undefined>((a, r) => (!a || r.attempt > a.attempt ? r : a), undefined);

/**
 * Whether a result that matches no run is of a step of the open chain that
 * this page never saw: a later step than any it saw, sent (or, naming its
 * signal's opening, opened) after the chain's latest step began, or the
 * latest step's signal sent again after that one was cancelled.
 */
function laterStepOf(chain: BotChain, x: EventFacts): boolean {
  const latest = latestStepOf(chain);
  if (!latest || x.attempt < latest.attempt) return false;
  if (x.attempt === latest.attempt) return resentAfterCancel(latest, x);
  if (x.timing === 'opened') return x.openedAtMs > latest.openedAtMs;
  const sent = x.sentAtMs ?? null;
  const began = latest.firstSentAtMs ?? (latest.timed ? latest.openedAtMs : null);
  return sent === null || began === null || sent > began;
}

/**
 * By when the event that ended the run was sent: when it said; else a result
 * of a run that knows its opening came when its time was up; else (heard
 * without its send time) when it was heard, give or take the clock's lag.
 */
function endSentBy(a: Run): number | null {
  if (a.endSentAtMs !== null) return a.endSentAtMs;
  if (a.timed && (a.end === 'WIN' || a.end === 'LOSS')) return a.endsAtMs;
  return a.endHeardAtMs !== null ? a.endHeardAtMs + CLOCK_LAG_MS : null;
}

/**
 * Whether the result `x` is of another signal of the cancelled run's step,
 * one the bot sent after the cancellation: not the cancelled signal's id,
 * and opened after that signal did, or sent after the cancellation was (an
 * old result replayed names an opening long before).
 */
function resentAfterCancel(a: Run, x: EventFacts): boolean {
  if (a.end !== 'cancelled') return false;
  const otherId = x.signalId !== null && a.ids.length > 0;
  if (otherId && a.ids.includes(x.signalId as string)) return false;
  if (x.timing === 'opened') return x.openedAtMs > a.openedAtMs + REPEAT_SLACK_MS;
  const sent = x.sentAtMs ?? null;
  const cancelled = endSentBy(a);
  if (sent === null || cancelled === null) return otherId;
  return sent >= cancelled;
}

const idsOf = (s: SignalFacts | SignalRun): readonly string[] => ('ids' in s ? s.ids : s.signalId ? [s.signalId] : []);

/**
 * Whether the message `x` is the signal `a` (a message, or the run of its
 * repeats so far). A new step is never the same signal; where both carry an
 * id, the id decides; otherwise the same pair and direction, opened while `a`
 * ran, is a repeat whatever id or times it gained or changed. A message that
 * names no time at all is the step's signal by its pair and direction alone:
 * when it was first seen says nothing of when it opened.
 */
export function sameSignal(a: SignalFacts | SignalRun, x: SignalFacts): boolean {
  if (a.bot !== x.bot || a.attempt !== x.attempt) return false;
  const ids = idsOf(a);
  // Two openings the feed named apart are two signals, whatever id a repeat lent the run.
  const apart = a.timed && x.timed && Math.abs(x.openedAtMs - a.openedAtMs) >= REPEAT_SLACK_MS;
  if (x.signalId && ids.length > 0) return ids.includes(x.signalId) && !apart;
  if (!symbolsCompatible(a.symbol, x.symbol) || a.direction !== x.direction) return false;
  if (x.timeless) return true;
  // Two openings named are one signal only where they agree.
  if (a.timed && x.timed) return Math.abs(x.openedAtMs - a.openedAtMs) < REPEAT_SLACK_MS;
  // An opening first seen may be later than the real one by up to the signal's length.
  const span = Math.max(1_000, a.endsAtMs - a.openedAtMs);
  const from = a.timed ? a.openedAtMs - REPEAT_SLACK_MS : a.openedAtMs - span;
  // A signal first seen (or sent) then opened no later than that.
  const until = x.timed ? a.openedAtMs + REPEAT_SLACK_MS : a.endsAtMs + LATE_REPEAT_MS;
  return x.openedAtMs > from && x.openedAtMs < until;
}

/**
 * The form for a signal that has ended with its chain closed (or been put
 * aside): the same id, the same opening, or a repeat sent while it still ran
 * (before the event that ended it was sent, or, where that is not known,
 * before its end). The bot's next signal is sent after that.
 */
function sameEnded(a: Run, x: SignalFacts): boolean {
  if (a.bot !== x.bot || a.attempt !== x.attempt) return false;
  if (x.signalId && a.ids.includes(x.signalId)) return true;
  if (x.signalId && a.ids.length > 0) return false;
  const sent = x.sentAtMs ?? null;
  // Sent in the same instant as the event that ended it, it is a repeat only if it was sent while it ran.
  // Where the end did not say when it was sent, the run was over by then or by its time, whichever came first.
  const endSent = endSentBy(a);
  const stillRan =
    sent !== null &&
    (a.endSentAtMs !== null
      ? sent < a.endSentAtMs || (sent === a.endSentAtMs && sent <= a.endsAtMs)
      : sent < Math.min(a.endsAtMs, endSent ?? a.endsAtMs));
  if (stillRan && sameSignal(a, x)) return true;
  if (!x.timed || !symbolsCompatible(a.symbol, x.symbol) || a.direction !== x.direction) return false;
  // A signal first seen without its opening opened by then, at most its length before.
  if (!a.timed)
    return x.openedAtMs <= a.openedAtMs + REPEAT_SLACK_MS && x.openedAtMs > a.openedAtMs - (a.endsAtMs - a.openedAtMs);
  return Math.abs(a.openedAtMs - x.openedAtMs) < REPEAT_SLACK_MS;
}

/** The latest a message stamped `stamp` left: a stamp on a whole second may be one of a feed that stamps in seconds. */
const leftBy = (stamp: number): number => (stamp % 1_000 === 0 ? stamp + 999 : stamp);

/**
 * Whether the message `x`, taken for the run `a` of a step that has ended,
 * was sent after that end: then it is the bot's next signal for the step (a
 * cancelled signal's replacement, or the Entry of a chain whose end was not
 * heard). A step's signal may still be repeated a moment after its result;
 * where the end's own send time is not known, a while after the step's time.
 */
function sentAfterEnd(a: Run, x: SignalFacts): boolean {
  const sent = x.sentAtMs ?? null;
  if (sent === null || (a.timed && x.timed)) return false;
  // The bot's next signal opens once the last one has ended: one naming an opening before that is the last one
  // sent afresh, and so is one naming an opening no later than when the last one was still seen running.
  if (x.timed && (a.endSentAtMs !== null ? x.openedAtMs < a.endSentAtMs : x.openedAtMs <= leftBy(a.openedAtMs)))
    return false;
  const afterTime = sent >= a.endsAtMs + (a.timed ? REPEAT_SLACK_MS : LATE_REPEAT_MS);
  const endSent = endSentBy(a);
  if (endSent === null) return afterTime;
  // A message stamped in the same instant as the cancellation may still be the cancelled signal's own;
  // where only a bound of when the cancellation was sent is known, one sent at that bound came after.
  const cancelledBy = a.endSentAtMs !== null ? sent > leftBy(endSent) : sent >= endSent;
  const afterEnd = a.end === 'cancelled' ? cancelledBy : sent > endSent + REPEAT_SLACK_MS;
  return afterEnd || (a.endSentAtMs === null && afterTime);
}

/** Whether the signal message `x` was sent before a result or cancellation this page had no signal for. */
function endedBefore(u: Unmatched, x: SignalFacts): boolean {
  if (u.bot !== x.bot || u.attempt !== x.attempt || !symbolsCompatible(u.symbol, x.symbol)) return false;
  if (x.signalId && u.signalId) return x.signalId === u.signalId;
  // Sent before the event was (one sent in the same instant is the bot's next signal, not a repeat
  // of the ended one) and, where the event names its signal's opening, while that signal ran.
  const sent = x.sentAtMs ?? null;
  const sentBefore = sent !== null && u.sentAtMs !== null && sent < u.sentAtMs;
  if (u.openedAtMs !== null) {
    if (x.timed) return Math.abs(x.openedAtMs - u.openedAtMs) <= REPEAT_SLACK_MS;
    // Ended, it ran no longer than it says it runs, nor than the event says.
    const end = Math.min(u.endsAtMs ?? u.openedAtMs, u.openedAtMs + (x.endsAtMs - x.openedAtMs));
    return sentBefore && sent >= u.openedAtMs - REPEAT_SLACK_MS && sent <= end + LATE_REPEAT_MS;
  }
  return sentBefore && sent > (u.sentAtMs as number) - UNMATCHED_REACH_MS;
}

/** Whether the signal message `x` carries the id, or names the opening, of the signal the event `u` ended. */
function namesEnded(u: Unmatched, x: SignalFacts): boolean {
  if (u.bot !== x.bot || u.attempt !== x.attempt || !symbolsCompatible(u.symbol, x.symbol)) return false;
  if (x.signalId && u.signalId) return x.signalId === u.signalId;
  return x.timed && u.openedAtMs !== null && Math.abs(x.openedAtMs - u.openedAtMs) <= REPEAT_SLACK_MS;
}

/**
 * How far the result or cancellation `x` is from the run `a`, or null when it
 * cannot be about it: another bot or step, an incompatible pair, another id
 * (where both carry one), or an opening outside the run.
 */
function eventDistance(a: SignalRun, x: EventFacts): number | null {
  if (a.bot !== x.bot || a.attempt !== x.attempt) return null;
  if (x.signalId && a.ids.includes(x.signalId)) return 0;
  if (!symbolsCompatible(a.symbol, x.symbol) || x.timing === 'none') return null;
  // Another id is another signal, unless the event names the run's own opening: then the id was lent by a
  // repeat tied to the run only by its pair and time.
  if (x.signalId && a.ids.length > 0)
    return a.timed && x.timing === 'opened' && Math.abs(x.openedAtMs - a.openedAtMs) < REPEAT_SLACK_MS
      ? Math.abs(x.openedAtMs - a.openedAtMs)
      : null;
  const span = Math.max(1_000, a.endsAtMs - a.openedAtMs);
  if (x.timing === 'opened') {
    // A run first seen late may have opened up to its length before that, never after.
    const from = a.openedAtMs - REPEAT_SLACK_MS - (a.timed ? 0 : span);
    if (x.openedAtMs < from || x.openedAtMs > a.openedAtMs + REPEAT_SLACK_MS) return null;
    return Math.abs(x.openedAtMs - a.openedAtMs);
  }
  // Only a send time: sent while the run went on, or soon after its end.
  if (x.openedAtMs < a.openedAtMs - REPEAT_SLACK_MS || x.openedAtMs > a.endsAtMs + LATE_REPEAT_MS) return null;
  return Math.abs(x.openedAtMs - a.endsAtMs);
}

/**
 * A late repeat of an ended signal still teaches it the id it carries, so a replay under that id is it too.
 * One with no time of its own is tied to it by its pair and step alone: it may be the bot's next signal,
 * and its id names nothing yet.
 */
function learnId(run: Run, x: SignalFacts): Run {
  if (x.signalId && !x.timeless && !run.ids.includes(x.signalId)) run.ids = [...run.ids, x.signalId];
  return run;
}

function join(run: Run, x: SignalFacts): Run {
  if (run.firstSentAtMs === null && x.sentAtMs != null) run.firstSentAtMs = x.sentAtMs;
  if (x.signalId && !run.ids.includes(x.signalId)) run.ids = [...run.ids, x.signalId];
  // The first opening the feed names itself replaces the one seen.
  if (!run.timed && x.timed) {
    run.openedAtMs = x.openedAtMs;
    run.endsAtMs = x.endsAtMs;
    run.timed = true;
  }
  if (run.symbol === '—' || !run.symbol) run.symbol = x.symbol;
  return run;
}

/**
 * Each bot's signals as runs, in the order their events come. A bot's chain
 * has one run a step: a repeat of a step joins its run, also after that step
 * lost or was cancelled while the chain waits for its next step (a stale
 * repeat is the ended run, never a new signal). A WIN or a chain end closes
 * the chain: after it the bot's next Entry is a new signal, even on the same
 * pair and direction, and a late repeat of the closed chain is still its run
 * only by its id or its own opening. A result or a cancellation is matched to
 * the run it is about and taken once; one about a closed chain, another pair,
 * or nothing this page knows is about no open run and moves nothing.
 */
export class SignalRuns {
  private readonly chains = new Map<string, BotChain>();
  private readonly ended = new Map<string, Run[]>();
  private readonly unmatched = new Map<string, Unmatched[]>();
  /** Per bot, when its latest chain end was sent: a signal sent before it belongs to a chain that is over. */
  private readonly closedBefore = new Map<string, number>();

  /** `now` is the feed's time, where it is known: when an end that does not say when it was sent was heard. */
  constructor(private readonly now: (() => number) | null = null) {}

  private chainOf(bot: string): BotChain | undefined {
    return this.chains.get(bot);
  }

  /**
   * The run a signal message belongs to; its `end` says whether it has ended
   * (a stale repeat). Null for a message that names no time of its own and
   * belongs to no run this page knows.
   */
  take(x: SignalFacts): SignalRun | null {
    const chain = this.chainOf(x.bot);
    // An id an ended signal carries names it, whatever the running one looks like.
    const named = x.signalId
      ? (this.ended.get(x.bot) ?? [])
          .concat(chain?.closed ? chain.runs : [])
          .find((r) => r.attempt === x.attempt && r.ids.includes(x.signalId as string))
      : undefined;
    if (named) return named;
    // An id or an opening that a result or cancellation heard ahead of its signal named is that ended
    // signal, not the one the bot sent in its place.
    const tied = this.unmatched.get(x.bot)?.some((u) => namesEnded(u, x)) ?? false;
    if (chain && !chain.closed) {
      const run = chain.runs.find((r) => r.attempt === x.attempt);
      const before = x.timed && run?.notBeforeMs != null && x.openedAtMs < run.notBeforeMs - REPEAT_SLACK_MS;
      // A signal opens when it is first sent: an opening named after the run's first send time is another's,
      // whatever id a message tied to the run by its pair and time lent it.
      const after =
        x.timed &&
        !!run &&
        !run.timed &&
        run.firstSentAtMs !== null &&
        x.openedAtMs > run.firstSentAtMs + REPEAT_SLACK_MS;
      // First seen without its opening, the run was taken up on a message that fits any signal opened by
      // then; once another message named an opening, one naming another that still fits may be the very
      // signal it was taken up for: it is the run, whatever its id.
      const sighted =
        x.timed &&
        !!run &&
        run.timed &&
        run.sightedAtMs !== null &&
        Math.abs(x.openedAtMs - run.openedAtMs) >= REPEAT_SLACK_MS &&
        symbolsCompatible(run.symbol, x.symbol) &&
        run.direction === x.direction &&
        x.openedAtMs <= run.sightedAtMs + REPEAT_SLACK_MS &&
        x.openedAtMs > run.sightedAtMs - Math.max(1_000, x.endsAtMs - x.openedAtMs);
      if (run && sighted) return run;
      if (run && !before && !after && sameSignal(run, x) && !(tied && !(x.signalId && run.ids.includes(x.signalId)))) {
        if (run.end === null) return join(run, x);
        // Sent after its step ended, it is the bot's next signal for that step; one that carries the ended
        // signal's id is that signal, whenever it was sent. While a later step of the chain runs, only the
        // Entry of the bot's next chain, naming no opening: one naming its opening may be the ended signal
        // sent again.
        const later = chain.runs.some((r) => r.attempt > x.attempt && r.end === null);
        const named = x.signalId !== null && run.ids.includes(x.signalId);
        if ((later && (x.timed || x.attempt > 1)) || named || !sentAfterEnd(run, x)) return learnId(run, x);
      }
    }
    const old =
      this.ended.get(x.bot)?.find((r) => sameEnded(r, x)) ??
      (chain?.closed ? chain.runs.find((r) => sameEnded(r, x)) : undefined);
    if (old) return learnId(old, x);
    // Its result, its cancellation or its chain's end overtook it: it is over before it is seen.
    const over = this.unmatched.get(x.bot)?.find((u) => endedBefore(u, x));
    const closedAt = this.closedBefore.get(x.bot);
    const sent = x.sentAtMs ?? null;
    if (over || (closedAt !== undefined && sent !== null && sent < closedAt)) {
      const run = this.newRun(x);
      run.end = over?.end ?? 'gone';
      run.endSentAtMs = over?.sentAtMs ?? closedAt ?? null;
      this.retire(x.bot, [run]);
      return run;
    }
    // A signal that opened before the bot's latest chain began is of an earlier chain, sent again; one that
    // opened before the signal its step runs did, or before a later step of the chain opened, is over (the
    // bot runs one signal a step at a time, and its steps one after another).
    const older =
      x.timed &&
      !!chain &&
      (x.openedAtMs < chainBegan(chain) - REPEAT_SLACK_MS ||
        (!chain.closed &&
          chain.runs.some(
            (r) =>
              (r.attempt === x.attempt && r.timed && x.openedAtMs < r.openedAtMs - REPEAT_SLACK_MS) ||
              (r.attempt > x.attempt && x.openedAtMs < earliestOpening(r) - REPEAT_SLACK_MS),
          )));
    if (older) {
      const run = this.newRun(x);
      this.retire(x.bot, [run]);
      return run;
    }
    // A message with no time at all is never a new signal: when it was first seen says nothing of when it opened.
    if (x.timeless) return null;
    const run = this.newRun(x);
    // Sent in the place of a cancelled signal of its step, it opened after that cancellation was sent.
    for (const r of chain?.runs ?? [])
      if (r.attempt === x.attempt && r.end === 'cancelled' && r.endSentAtMs !== null)
        run.notBeforeMs = Math.max(run.notBeforeMs ?? r.endSentAtMs, r.endSentAtMs);
    // The opening it names itself is when it opened, whatever send time a replayed cancellation carried.
    if (run.notBeforeMs !== null && x.timed) run.notBeforeMs = Math.min(run.notBeforeMs, x.openedAtMs);
    if (!chain || chain.closed || x.attempt === 1) {
      // An Entry, or any step after a closed chain, begins the bot's next chain.
      if (chain) this.retire(x.bot, chain.runs);
      this.chains.set(x.bot, { runs: [run], closed: false, resulted: false });
      return run;
    }
    // Another signal for a step the chain has had (the one before was cancelled or gone).
    const replaced = chain.runs.filter((r) => r.attempt === x.attempt);
    this.retire(x.bot, replaced);
    chain.runs = [...chain.runs.filter((r) => r.attempt !== x.attempt), run];
    if (chain.runs.length > CHAIN_STEPS_KEPT) this.retire(x.bot, chain.runs.splice(0, 1));
    return run;
  }

  /**
   * The run a result is about. It is the run's first result only while the
   * run is of the bot's open chain and had none: then a WIN closes the chain,
   * a LOSS ends the step and the chain waits for its next one.
   */
  result(x: EventFacts, outcome: 'WIN' | 'LOSS'): EventAbout {
    const found = this.about(x);
    if (!found) {
      this.remember(x, outcome);
      // The bot won a step of its open chain that this page never saw (or sees only later): the chain is over.
      const chain = this.chainOf(x.bot);
      if (outcome === 'WIN' && chain && !chain.closed && laterStepOf(chain, x)) {
        chain.resulted = true;
        this.close(chain, x.sentAtMs ?? null);
        return { run: null, first: true };
      }
      return { run: null, first: false };
    }
    const { run, chain } = found;
    const first =
      chain !== null && !chain.closed && (run.end === null || run.end === 'cancelled' || run.end === 'gone');
    if (run.end !== 'WIN' && run.end !== 'LOSS') this.endRun(run, outcome, x);
    if (first) {
      chain.resulted = true;
      if (outcome === 'WIN') this.close(chain, x.sentAtMs ?? null);
    }
    return { run, first };
  }

  /** The run a cancellation is about; the first one ends it while it still runs. */
  cancel(x: EventFacts): EventAbout {
    const found = this.about(x);
    if (!found || this.cancelledAgain(found.run, x)) {
      this.remember(x, 'cancelled');
      return { run: null, first: false };
    }
    const { run, chain } = found;
    const first = chain !== null && !chain.closed && run.end === null;
    if (first) this.endRun(run, 'cancelled', x);
    return { run, first };
  }

  /**
   * Whether a chain end is about the bot's open chain: one that no WIN or
   * chain end has closed yet and that had begun when the chain end was sent.
   * Where that is not said, it follows the result of the chain's latest step:
   * that step has its result, or its time is up (the chain end overtook the
   * result, which then moves nothing). One heard while the latest step still
   * runs is a replay of an earlier chain's, and a chain end repeated is about
   * none. Where this page knows no chain of the bot, it is taken as it says;
   * a signal sent before it is over. `now` is the feed's time.
   */
  chainEnd(bot: string, now: number, sentAtMs: number | null = null): boolean {
    if (sentAtMs !== null) this.closedBefore.set(bot, Math.max(sentAtMs, this.closedBefore.get(bot) ?? sentAtMs));
    const chain = this.chainOf(bot);
    if (!chain) return true;
    if (chain.closed) return false;
    // Sent once the chain had begun, it is about it; one sent before it began is about an earlier one.
    const first = chain.runs[0];
    const began = first?.firstSentAtMs ?? (first?.timed ? first.openedAtMs : null);
    const latest = latestStepOf(chain);
    const about =
      sentAtMs !== null && began !== null
        ? sentAtMs >= began
        : !latest || latest.end !== null || latest.endsAtMs - REPEAT_SLACK_MS <= now;
    if (!about) return false;
    this.close(chain, sentAtMs);
    return true;
  }

  /**
   * Whether the cancellation `x`, tied to a run that has already ended only by its pair and time, was
   * sent well after that end: it ended another signal, one this page has not seen yet.
   */
  private cancelledAgain(run: Run, x: EventFacts): boolean {
    if (run.end === null || run.end === 'gone' || x.sentAtMs == null) return false;
    if (x.signalId && run.ids.includes(x.signalId)) return false;
    const ended = endSentBy(run);
    return ended !== null && x.sentAtMs > ended + REPEAT_SLACK_MS;
  }

  /** The run's end is the event `x`; the run learns the id it names. */
  private endRun(run: Run, end: RunEnd, x: EventFacts): void {
    run.end = end;
    run.endSentAtMs = x.sentAtMs ?? null;
    run.endHeardAtMs = run.endSentAtMs === null && this.now ? this.now() : null;
    // The id its end names is the signal's own; any other was lent by a message of another signal.
    if (x.signalId && !run.ids.includes(x.signalId)) run.ids = [x.signalId];
  }

  /** The chain is over: no step of it runs any more. */
  private close(chain: BotChain, sentAtMs: number | null): void {
    chain.closed = true;
    for (const r of chain.runs) {
      if (r.end !== null) continue;
      r.end = 'gone';
      r.endSentAtMs = sentAtMs;
    }
  }

  /**
   * The earlier steps of the run's chain that have no result yet: the bot's
   * next step says they lost. Each is taken as lost here, once.
   */
  lostBefore(run: SignalRun): SignalRun[] {
    const chain = this.chainOf(run.bot);
    if (!chain || chain.closed || !chain.runs.includes(run as Run)) return [];
    const lost = chain.runs.filter((r) => r.attempt < run.attempt && (r.end === null || r.end === 'gone'));
    for (const r of lost) r.end = 'LOSS';
    if (lost.length) chain.resulted = true;
    return lost;
  }

  /** The bot shows no signal any more: its running step is over, its result unknown. */
  end(bot: string): void {
    for (const r of this.chainOf(bot)?.runs ?? []) if (r.end === null) r.end = 'gone';
  }

  private newRun(x: SignalFacts): Run {
    return {
      identity: `run-${++runsNamed}`,
      bot: x.bot,
      symbol: x.symbol,
      direction: x.direction,
      attempt: x.attempt,
      ids: x.signalId ? [x.signalId] : [],
      openedAtMs: x.openedAtMs,
      endsAtMs: x.endsAtMs,
      timed: x.timed,
      end: null,
      endSentAtMs: null,
      endHeardAtMs: null,
      notBeforeMs: null,
      sightedAtMs: x.timed ? null : x.openedAtMs,
      firstSentAtMs: x.sentAtMs ?? null,
    };
  }

  /**
   * An event about no signal seen yet: a delayed message of the signal it
   * ended is still over. One that names neither its signal's id or opening
   * nor when it was sent can tell no message of it.
   */
  private remember(x: EventFacts, end: RunEnd): void {
    const sent = x.sentAtMs ?? null;
    if (sent === null && !x.signalId && x.timing !== 'opened') return;
    const list = this.unmatched.get(x.bot) ?? [];
    list.unshift({
      bot: x.bot,
      symbol: x.symbol,
      attempt: x.attempt,
      signalId: x.signalId,
      openedAtMs: x.timing === 'opened' ? x.openedAtMs : null,
      endsAtMs: x.timing === 'opened' && typeof x.endsAtMs === 'number' ? x.endsAtMs : null,
      sentAtMs: sent,
      end,
    });
    if (list.length > ENDED_KEPT) list.length = ENDED_KEPT;
    this.unmatched.set(x.bot, list);
  }

  /** The run of the open chain or of an ended one that the event is about: the nearest by opening. */
  private about(x: EventFacts): { run: Run; chain: BotChain | null } | null {
    const chain = this.chainOf(x.bot) ?? null;
    const candidates: [Run, BotChain | null][] = [
      ...(chain?.runs ?? []).map((r): [Run, BotChain | null] => [r, chain]),
      ...(this.ended.get(x.bot) ?? []).map((r): [Run, BotChain | null] => [r, null]),
    ];
    let best: { run: Run; chain: BotChain | null } | null = null;
    let nearest = Infinity;
    for (const [run, of] of candidates) {
      // An event that names its side is about a run of that side only; one sent before the run's first
      // message was is another signal's (a signal sends nothing once it has ended), unless it names the run's id.
      const before =
        x.sentAtMs != null &&
        run.firstSentAtMs !== null &&
        x.sentAtMs < run.firstSentAtMs - REPEAT_SLACK_MS &&
        !(x.signalId && run.ids.includes(x.signalId));
      const d = before || (x.direction && x.direction !== run.direction) ? null : eventDistance(run, x);
      if (d === null || d >= nearest) continue;
      nearest = d;
      best = { run, chain: of };
    }
    if (best || x.timing !== 'none' || !chain) return best;
    // Naming no time, it is about the run its place in the stream names: the chain's run of that step.
    const run = chain.runs.find(
      (r) =>
        r.attempt === x.attempt &&
        symbolsCompatible(r.symbol, x.symbol) &&
        !(x.signalId && r.ids.length > 0 && !r.ids.includes(x.signalId)),
    );
    return run ? { run, chain } : null;
  }

  private retire(bot: string, runs: readonly Run[]): void {
    if (runs.length === 0) return;
    const list = this.ended.get(bot) ?? [];
    for (const r of runs) {
      if (r.end === null) r.end = 'gone';
      list.unshift(r);
    }
    if (list.length > ENDED_KEPT) list.length = ENDED_KEPT;
    this.ended.set(bot, list);
  }
}
