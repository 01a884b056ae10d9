// Which signal a message is. The feed repeats a signal while it runs, and a
// repeat may come in another shape: a fresh send time, an id it lacked, an
// opening time it lacked. Everything that takes a signal up for an order (the
// feed client, the house bots' live layer, Autotrade, the Studio runner)
// asks the one rule here, so that one signal is one signal everywhere. What
// the desk shows and chimes keeps its own rules.
import { symbolsCompatible } from './house-bots';

/** How far before a timed signal's opening a repeat may say it opened. */
export const REPEAT_SLACK_MS = 1_500;
/** How long after its end a repeat without an opening of its own still belongs to a signal. */
export const LATE_REPEAT_MS = 60_000;
const ENDED_KEPT = 20;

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
}

/** One signal as its messages have shown it so far. */
export interface SignalRun extends Omit<SignalFacts, 'signalId'> {
  identity: string;
  ids: readonly string[];
}

const idsOf = (s: SignalFacts | SignalRun): readonly string[] => ('ids' in s ? s.ids : s.signalId ? [s.signalId] : []);

/**
 * Whether the message `x` is the signal `a` (a message, or the run of its
 * repeats so far). A new step is never the same signal; where both carry an
 * id, the id decides; otherwise the same pair and direction, opened while `a`
 * ran, is a repeat whatever id or times it gained or changed. (What ends a
 * run before that, a result or the bot's next step, is the run keeper's part.)
 */
export function sameSignal(a: SignalFacts | SignalRun, x: SignalFacts): boolean {
  if (a.bot !== x.bot || a.attempt !== x.attempt) return false;
  const ids = idsOf(a);
  if (x.signalId && ids.length > 0) return ids.includes(x.signalId);
  if (!symbolsCompatible(a.symbol, x.symbol) || a.direction !== x.direction) return false;
  // An opening first seen may be later than the real one by up to the signal's length.
  const span = Math.max(1_000, a.endsAtMs - a.openedAtMs);
  const from = a.timed ? a.openedAtMs - REPEAT_SLACK_MS : a.openedAtMs - span;
  const until = x.timed ? a.endsAtMs : a.endsAtMs + LATE_REPEAT_MS;
  return x.openedAtMs > from && x.openedAtMs < until;
}

/** The strict form for a signal that has ended: the same id, or the same opening. */
function sameEnded(a: SignalRun, x: SignalFacts): boolean {
  if (a.bot !== x.bot || a.attempt !== x.attempt) return false;
  if (x.signalId && a.ids.includes(x.signalId)) return true;
  return (
    a.timed &&
    x.timed &&
    symbolsCompatible(a.symbol, x.symbol) &&
    a.direction === x.direction &&
    Math.abs(a.openedAtMs - x.openedAtMs) < REPEAT_SLACK_MS
  );
}

function joined(run: SignalRun, x: SignalFacts): SignalRun {
  const ids = x.signalId && !run.ids.includes(x.signalId) ? [...run.ids, x.signalId] : run.ids;
  // The first opening the feed names itself replaces the one seen.
  const times = !run.timed && x.timed ? { openedAtMs: x.openedAtMs, endsAtMs: x.endsAtMs, timed: true } : {};
  const symbol = run.symbol === '—' || !run.symbol ? x.symbol : run.symbol;
  return ids === run.ids && !('timed' in times) && symbol === run.symbol ? run : { ...run, ...times, ids, symbol };
}

/**
 * Each bot's signal runs, in the order their messages come: a repeat joins
 * the bot's current run; a result, a cancellation, the chain's end or the
 * bot's next step ends it, so the next Entry on the same pair is a new
 * signal. A late repeat of a run that has ended (by its id or its own
 * opening) is still that run.
 */
export class SignalRuns {
  private readonly current = new Map<string, SignalRun>();
  private readonly ended = new Map<string, SignalRun[]>();
  private count = 0;

  /** The run a signal message belongs to. */
  take(x: SignalFacts): SignalRun {
    const cur = this.current.get(x.bot);
    if (cur && sameSignal(cur, x)) {
      const run = joined(cur, x);
      this.current.set(x.bot, run);
      return run;
    }
    const old = this.ended.get(x.bot)?.find((r) => sameEnded(r, x));
    if (old) return old;
    if (cur) this.retire(cur);
    const run: SignalRun = {
      identity: `run-${++this.count}`,
      bot: x.bot,
      symbol: x.symbol,
      direction: x.direction,
      attempt: x.attempt,
      ids: x.signalId ? [x.signalId] : [],
      openedAtMs: x.openedAtMs,
      endsAtMs: x.endsAtMs,
      timed: x.timed,
    };
    this.current.set(x.bot, run);
    return run;
  }

  /** The bot's signal is over: its result came, it was cancelled, or its chain ended. */
  end(bot: string): void {
    const cur = this.current.get(bot);
    if (!cur) return;
    this.current.delete(bot);
    this.retire(cur);
  }

  private retire(run: SignalRun): void {
    const list = this.ended.get(run.bot) ?? [];
    list.unshift(run);
    if (list.length > ENDED_KEPT) list.length = ENDED_KEPT;
    this.ended.set(run.bot, list);
  }
}
