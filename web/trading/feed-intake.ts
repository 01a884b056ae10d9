// Hands the live feed's events to Autotrade the way the house-bots state
// does: a Signal that replaces the bot's last event (or repeats it) goes to
// the place step, a Result that closes it and other phases to `noteBotSignal`,
// chain ends and the feed's status to their handlers. The desk's house-bots
// state takes this over when it lands; until then the desk's stand-in runs it.
import {
  resultClosesSignal,
  sameSignal,
  shouldReplaceSignal,
  signalEndsAt,
  type FeedSignal,
  type HouseBotId,
} from './house-bots';

export interface IntakeSink {
  placeSignal(signal: FeedSignal): void;
  noteBotSignal(signal: FeedSignal): void;
  botChainEnded(bot: string, won: boolean): void;
  feedOnlineChanged(online: boolean): void;
}

export class FeedIntake {
  private readonly last = new Map<HouseBotId, FeedSignal>();

  constructor(
    private readonly sink: IntakeSink,
    private readonly now: () => number = () => Date.now(),
  ) {}

  onSignal(x: FeedSignal): void {
    const c = this.last.get(x.bot) ?? null;
    const now = this.now();
    if (x.phase === 'Result' && resultClosesSignal(c, x, now)) this.sink.noteBotSignal(x);
    const accepted = shouldReplaceSignal(c, x, 'ws', now);
    if (x.phase === 'Signal' && (accepted || (c?.phase === 'Signal' && sameSignal(c, x)))) this.sink.placeSignal(x);
    if (!accepted) return;
    this.last.set(x.bot, x);
    if (x.phase !== 'Signal' && x.phase !== 'Result') this.sink.noteBotSignal(x);
  }

  onChainEnd(bot: string, won: boolean): void {
    this.sink.botChainEnded(bot, won);
  }

  onStatus(online: boolean): void {
    this.sink.feedOnlineChanged(online);
  }

  /** The bot's live Signal, while it runs. */
  liveSignal(bot: HouseBotId): FeedSignal | null {
    const s = this.last.get(bot);
    return s && s.phase === 'Signal' && signalEndsAt(s) > this.now() ? s : null;
  }
}
