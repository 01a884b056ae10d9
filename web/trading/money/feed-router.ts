// The money side of the house bots' feed: every Signal, Result and
// cancellation, from the socket or the tape's live poll, is first matched to
// the signal it is about (one run keeper for both), then handed to Autotrade
// only where it moves a chain: a fresh Signal to its place step, a run's
// first result or cancellation to its chain, the steps a later step passed as
// lost. What the desk shows is decided apart from this.
import type { FeedSignal, SignalSource } from './feed-messages';
import { SignalRuns, type EventAbout, type EventFacts, type SignalFacts } from './signal-identity';

/** Where the events that move a chain go. */
export interface MoneySink {
  placeSignal(signal: FeedSignal): void;
  noteBotSignal(signal: FeedSignal): void;
  botChainEnded(bot: string, won: boolean): void;
}

/** A feed event as the router took it. */
export interface Routed {
  /** The event, named by the run it is about (a Signal also takes its run's times). */
  message: FeedSignal;
  /** A Signal of a step that has ended: a stale repeat. */
  stale: boolean;
}

/** What the run keeper reads of a signal message. */
export const signalFacts = (x: FeedSignal): SignalFacts => ({
  ...x,
  timed: x.timing === 'opened',
  timeless: x.timing === 'none',
});

/** What the run keeper reads of a result or a cancellation. */
export const eventFacts = (x: FeedSignal): EventFacts => ({
  ...x,
  timing: x.timing ?? 'sent',
  sentAtMs: x.sentAtMs ?? x.closedAtMs,
  direction: x.sideNamed === false ? undefined : x.direction,
});

export class FeedRouter {
  /** Which signal each event is about, for the socket and the tape alike. */
  private readonly runs: SignalRuns;

  constructor(
    private readonly sink: MoneySink,
    private readonly now: () => number,
  ) {
    this.runs = new SignalRuns(now);
  }

  route(message: FeedSignal, source: SignalSource): Routed {
    const { sink } = this;
    let x = message;
    // A Signal from the socket is a step to take up (the tape's are only shown); a
    // result or a cancellation, from either, is about the run it matches, if any.
    let about: EventAbout | null = null;
    let stale = false;
    if (x.phase === 'Signal' && source === 'ws') {
      const run = this.runs.take(signalFacts(x));
      // A message with no time of its own that names no signal this page knows is nothing to take up.
      if (!run) return { message: x, stale: true };
      // Its opening is the run's: named by the bot where any message of the run named it.
      x = {
        ...x,
        identity: run.identity,
        openedAtMs: run.openedAtMs,
        endsAtMs: run.endsAtMs,
        timing: run.timed ? 'opened' : x.timing,
      };
      stale = run.end !== null;
      // The bot's next step: the steps before it that had no result lost.
      if (!stale && run.attempt > 1)
        for (const lost of this.runs.lostBefore(run))
          sink.noteBotSignal({
            ...x,
            phase: 'Result',
            result: 'LOSS',
            symbol: lost.symbol,
            attempt: lost.attempt,
            openedAtMs: lost.openedAtMs,
            endsAtMs: lost.endsAtMs,
            signalId: lost.ids[0] ?? null,
            identity: lost.identity,
          });
    } else if (x.phase === 'Result' && x.result) {
      about = this.runs.result(eventFacts(x), x.result);
    } else if (x.phase === 'Cancelled') {
      about = this.runs.cancel(eventFacts(x));
    }
    if (about?.run) x = { ...x, identity: about.run.identity };
    if ((x.phase === 'Result' || x.phase === 'Cancelled') && about?.first) sink.noteBotSignal(x);
    if (source === 'ws' && x.phase === 'Signal' && !stale) sink.placeSignal(x);
    return { message: x, stale };
  }

  /** The bot's "chain complete": handed on only when it is about the bot's open chain. */
  chainEnded(bot: string, won: boolean, sentAtMs: number | null = null): void {
    if (this.runs.chainEnd(bot, this.now(), sentAtMs)) this.sink.botChainEnded(bot, won);
  }
}
