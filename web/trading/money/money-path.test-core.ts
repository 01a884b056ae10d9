// The money path's fakes at its edges: time that moves only when told, and
// the native core that takes the page's orders and answers them every way a
// broker and a core may (taken, taken without a deal id, refused with or
// without naming the order, a worker that is not running, a refused command,
// a connection closed under the order, late, slow, never, held in the queue
// until it leaves or is withdrawn, refused for good), then tells of late
// placements and settlements. The core does not know the page: it keeps what
// it was sent and what became of it.
import { RETRY_SUFFIX, type PlaceOrderRequest, type PlaceResult } from './place-order';
import { T0, type AnswerPlan } from './money-path.test-world';

// ── Fake time ──────────────────────────────────────────────────────────────

interface Timer {
  id: number;
  seq: number;
  at: number;
  every: number | null;
  fn: () => void;
  scope: number;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(t: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(t: unknown): void;
}

const aTurn = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Timers on a clock that moves only when told; every promise settles between two timers. */
export class FakeTime {
  now = T0;
  private seq = 0;
  private queue: Timer[] = [];
  private readonly live = new Set<number>();
  private readonly deadScopes = new Set<number>();
  readonly errors: unknown[] = [];
  /** How many timers ran. */
  ran = 0;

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

  private add(fn: () => void, ms: number, every: number | null, scope: number): number {
    const id = ++this.seq;
    this.live.add(id);
    this.push({ id, seq: id, at: this.now + Math.max(0, ms), every, fn, scope });
    return id;
  }

  /** Timers that die with their scope (one page load). */
  scope(scope: number): Timers {
    return {
      setTimeout: (fn, ms) => this.add(fn, ms, null, scope),
      setInterval: (fn, ms) => this.add(fn, ms, Math.max(1, ms), scope),
      clearTimeout: (t) => void this.live.delete(t as number),
      clearInterval: (t) => void this.live.delete(t as number),
    };
  }

  /** The page of this scope is gone: none of its timers runs any more. */
  kill(scope: number): void {
    this.deadScopes.add(scope);
  }

  setTimeout = (fn: () => void, ms: number): unknown => this.add(fn, ms, null, 0);
  clearTimeout = (t: unknown): void => void this.live.delete(t as number);
  /** Runs fn at the absolute time. */
  at(ms: number, fn: () => void): void {
    this.add(fn, ms - this.now, null, 0);
  }

  async runUntil(end: number): Promise<void> {
    await aTurn();
    for (;;) {
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift();
      if (!this.live.has(next.id) || this.deadScopes.has(next.scope)) continue;
      this.now = next.at;
      if (next.every !== null) this.push({ ...next, seq: ++this.seq, at: next.at + next.every });
      else this.live.delete(next.id);
      this.ran += 1;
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

// ── The fake core ──────────────────────────────────────────────────────────

export interface CoreCall {
  n: number;
  ref: string;
  /** The order's own name (a worker-error retry goes under its retry form). */
  base: string;
  botId: string;
  request: PlaceOrderRequest;
  at: number;
  plan: AnswerPlan;
  /** The page load that sent it. */
  page: number;
  answeredAt: number | null;
  answer: PlaceResult | string | null;
  /** The core said it sent nothing (true), or its answer says the order may be open (false). */
  notSent: boolean | null;
  /** It opened at the broker (late or not). */
  opened: boolean;
  withdraw: ((why: string) => void) | null;
}

export interface CoreLate {
  botId: string;
  dealId: string;
  attempt: number;
  amount: number;
  orderRef: string;
}

export interface CoreSettled {
  botId: string;
  dealId: string;
  outcome: string;
  profit: number;
  attempt: number;
  amount: number;
  orderRef: string;
}

export const DEFAULT_ANSWER: AnswerPlan = {
  kind: 'ok',
  opensLate: false,
  settleDelayS: 1,
  polledAgain: false,
  flip: false,
  latencyMs: 300,
};

/** What the core hears and tells; the harness listens. */
export interface CoreEvents {
  /** An order reached the core. */
  call(call: CoreCall): void;
  /** The core answered it (before the page reads the answer). */
  answered(call: CoreCall): void;
  /** A held order left the core for the broker. */
  left(call: CoreCall): void;
  late(call: CoreCall, event: CoreLate): void;
  settled(call: CoreCall, event: CoreSettled): void;
  /** Whether the deal of the call wins at the broker. */
  wins(call: CoreCall): boolean;
}

export class FakeCore {
  readonly calls: CoreCall[] = [];
  /** Which page load places now (its answers go to that page only). */
  page = 1;
  private session = 0;

  constructor(
    private readonly time: FakeTime,
    private readonly answers: readonly AnswerPlan[],
    private readonly events: CoreEvents,
  ) {}

  placeCommand = (order: PlaceOrderRequest): Promise<PlaceResult> => {
    const ref = order.orderRef ?? '';
    const base = ref.endsWith(RETRY_SUFFIX) ? ref.slice(0, -RETRY_SUFFIX.length) : ref;
    const n = this.calls.length;
    const plan = this.answers[n] ?? DEFAULT_ANSWER;
    const page = this.page;
    const call: CoreCall = {
      n,
      ref,
      base,
      botId: order.botId,
      request: order,
      at: this.time.now,
      plan,
      page,
      answeredAt: null,
      answer: null,
      notSent: null,
      opened: false,
      withdraw: null,
    };
    this.calls.push(call);
    this.events.call(call);
    const duration = order.duration ?? 60;
    const dealId = `deal-${n}`;
    const result = (over: Partial<PlaceResult>): PlaceResult => ({
      success: false,
      dealId: null,
      error: null,
      amount: order.amount,
      side: order.side,
      currency: order.currency,
      latencyMs: plan.latencyMs,
      via: 'native',
      mayBeOpen: false,
      orderRef: ref,
      ...over,
    });
    const session = this.session;
    // The deal settles at its expiry, never before the core has told of the order.
    const opened = (at: number, toldAt = at, settles = true) => {
      call.opened = true;
      if (!settles) return;
      const end = Math.max(at + duration * 1000, toldAt + 1_000) + plan.settleDelayS * 1000 + 0.5;
      const won = this.events.wins(call);
      const event: CoreSettled = {
        botId: order.botId,
        dealId,
        outcome: won ? 'win' : 'loss',
        profit: won ? Math.round(order.amount * 92) / 100 : -order.amount,
        attempt: order.attempt ?? 1,
        amount: order.amount,
        orderRef: ref,
      };
      const settle = () => this.events.settled(call, event);
      this.time.at(end, settle);
      if (plan.polledAgain) this.time.at(end + 15_000, settle);
    };
    const late = (at: number) =>
      this.time.at(at, () => {
        if (this.session !== session) return;
        opened(at);
        this.events.late(call, {
          botId: order.botId,
          dealId,
          attempt: order.attempt ?? 1,
          amount: order.amount,
          orderRef: ref,
        });
      });
    return new Promise<PlaceResult>((resolve, reject) => {
      const answer = (afterMs: number, r: PlaceResult | string, notSent: boolean) =>
        this.time.setTimeout(() => {
          if (call.answeredAt !== null) return;
          call.answeredAt = this.time.now;
          call.answer = r;
          call.notSent = notSent;
          call.withdraw = null;
          this.events.answered(call);
          // A page that has gone (reloaded) reads no answer.
          if (this.page !== page) return;
          if (typeof r === 'string') reject(r);
          else resolve(r);
        }, afterMs);
      const t = this.time.now;
      const after = plan.latencyMs;
      switch (plan.kind) {
        case 'ok':
          opened(t);
          answer(after, result({ success: true, dealId, durationSec: duration }), false);
          break;
        case 'noDeal':
          // Taken, but the core never learned the deal: no settlement follows.
          opened(t, t, false);
          answer(after, result({ error: 'PO returned no deal id', mayBeOpen: true }), false);
          break;
        case 'refused':
          answer(after, result({ error: 'PO refused the order (asset closed)' }), true);
          break;
        case 'refusedUnnamed':
          answer(after, result({ error: 'PO refused an order', mayBeOpen: true, lateWatch: true }), false);
          if (plan.opensLate) late(t + after + 2_500);
          break;
        case 'worker':
          answer(Math.min(after, 150), result({ error: 'worker not running' }), true);
          break;
        case 'reject':
          answer(50, 'po_place failed: the core is busy', true);
          break;
        case 'closed':
          // The connection closed after the order left: it may be open, and nothing more is heard of it.
          if (plan.opensLate) opened(t, t, false);
          answer(after, result({ error: 'Connection to PO closed', mayBeOpen: true }), false);
          break;
        case 'late':
          answer(6_000, result({ error: 'PO did not answer the order in time', mayBeOpen: true }), false);
          late(t + 8_000);
          break;
        case 'slowOk':
          answer(28_000, result({ success: true, dealId, durationSec: duration }), false);
          call.opened = true;
          opened(t, t + 28_000);
          break;
        case 'hang':
          if (plan.opensLate) late(t + 20_000);
          break;
        case 'forGood':
          answer(after, result({ error: 'amount 1 above the 0.5 safety cap' }), true);
          break;
        case 'queued': {
          // Held in the core's queue for a while: a withdrawal or the session's end sends nothing.
          const go = this.time.setTimeout(() => {
            if (call.answeredAt !== null) return;
            call.withdraw = null;
            this.events.left(call);
            opened(this.time.now);
            answer(after, result({ success: true, dealId, durationSec: duration }), false);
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

  /** Every order still held is not sent: the session ended, or its session id changed or was cleared. */
  withdrawAll(why: string): void {
    for (const c of this.calls) {
      if (!c.withdraw) continue;
      c.withdraw(why);
      c.withdraw = null;
    }
  }

  endSession(): void {
    this.session += 1;
    this.withdrawAll('the session ended');
  }
}
