// The island's notices ("peeks"): a short queue with the user's own notices in
// front of the bots', shown one at a time with a pause between them.

export type PeekKind = 'signal' | 'win' | 'loss' | 'placed' | 'deal' | 'link';

export const PEEK_MS: Record<PeekKind, number> = {
  signal: 3000,
  win: 2400,
  loss: 2200,
  placed: 2800,
  deal: 3000,
  link: 3400,
};

const OWN: ReadonlySet<PeekKind> = new Set(['placed', 'deal', 'link']);
export const isOwn = (kind: PeekKind) => OWN.has(kind);

export const PEEK_GAP_MS = 700;
export const PEEK_STALE_MS = 8000;
export const OWN_CUTS_WITHIN_MS = 250;
export const RESULT_QUIET_MS = 6000;
const QUEUE_LIMIT = 3;

export interface Peek {
  kind: PeekKind;
  bot: string;
  data: unknown;
  queuedAt: number;
  until: number;
}

export interface EnqueueContext {
  now: number;
  /** The signal's chain step ("signal" notices). */
  attempt?: number;
  armed: ReadonlySet<string>;
  /** The panel is open: nothing is queued, the card flashes instead. */
  open: boolean;
}

export type EnqueueResult = 'queued' | 'dropped' | 'open';

export class PeekQueue {
  queue: Peek[] = [];
  current: Peek | null = null;
  nextNotBefore = 0;
  readonly lastResult = new Map<string, number>();

  enqueue(kind: PeekKind, bot: string, data: unknown, ctx: EnqueueContext): EnqueueResult {
    const { now } = ctx;
    if (kind === 'win' || kind === 'loss' || kind === 'deal') this.lastResult.set(bot, now);
    if (kind === 'signal') {
      const last = this.lastResult.get(bot);
      if ((ctx.attempt ?? 1) > 1 || (last !== undefined && now - last < RESULT_QUIET_MS) || ctx.armed.has(bot)) {
        return 'dropped';
      }
    }
    if ((kind === 'win' || kind === 'loss') && ctx.armed.has(bot)) return 'dropped';
    if (ctx.open) return 'open';

    const own = isOwn(kind);
    this.queue = this.queue.filter((p) => !(p.bot === bot && isOwn(p.kind) === own));
    const peek: Peek = { kind, bot, data, queuedAt: now, until: 0 };
    if (own) {
      // Own notices go before every bots' one, behind earlier own ones.
      const firstBots = this.queue.findIndex((p) => !isOwn(p.kind));
      this.queue.splice(firstBots < 0 ? this.queue.length : firstBots, 0, peek);
      if (this.current && !isOwn(this.current.kind)) {
        this.current.until = Math.min(this.current.until, now + OWN_CUTS_WITHIN_MS);
      }
    } else {
      this.queue.push(peek);
    }
    while (this.queue.length > QUEUE_LIMIT) {
      const signal = this.queue.findIndex((p) => p.kind === 'signal');
      this.queue.splice(signal < 0 ? this.queue.length - 1 : signal, 1);
    }
    return 'queued';
  }

  /**
   * Ends the showing peek when its time is over or it is no longer valid, and
   * starts the next one when the pause has passed. Returns what changed.
   */
  tick(now: number, valid: (p: Peek) => boolean = () => true): { ended: Peek | null; started: Peek | null } {
    let ended: Peek | null = null;
    if (this.current && (now >= this.current.until || !valid(this.current))) {
      ended = this.current;
      this.current = null;
      this.nextNotBefore = now + PEEK_GAP_MS;
    }
    let started: Peek | null = null;
    if (!this.current && now >= this.nextNotBefore) {
      while (this.queue.length && now - this.queue[0].queuedAt > PEEK_STALE_MS) this.queue.shift();
      const next = this.queue.shift();
      if (next) {
        next.until = now + PEEK_MS[next.kind];
        this.current = next;
        started = next;
      }
    }
    return { ended, started };
  }

  /** Keeps a showing deal peek of this bot up for at least `ms` more. */
  extend(bot: string, kind: PeekKind, now: number, ms: number): boolean {
    if (!this.current || this.current.bot !== bot || this.current.kind !== kind) return false;
    this.current.until = Math.max(this.current.until, now + ms);
    return true;
  }

  /** "Eyes only": every bots' notice goes, a showing one at once. */
  purgeBots(now: number): void {
    this.queue = this.queue.filter((p) => isOwn(p.kind));
    if (this.current && !isOwn(this.current.kind)) this.current.until = now;
  }

  reset(): void {
    this.queue = [];
    this.current = null;
    this.nextNotBefore = 0;
    this.lastResult.clear();
  }
}
