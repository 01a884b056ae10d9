// The page's one place routine, shared by Autotrade and the Studio runner:
// the switched-off money rules are asked first, then `po_place` is raced
// against 26 s, and a worker error earns one warm-up and one more try.

export interface PlaceResult {
  success: boolean;
  dealId: string | null;
  error: string | null;
  amount: number | null;
  side: string | null;
  currency: string | null;
  latencyMs: number | null;
  via: string;
  /** The expiry the broker accepted, in seconds (it may be shorter than the one asked for). */
  durationSec?: number | null;
  /**
   * A refusal the broker may still take back: the core goes on listening for
   * this order's acceptance and reports it as a late placement.
   */
  lateWatch?: boolean;
  /**
   * The order may be open at the broker (no answer in time, taken without a
   * deal id, the connection closed after the order left, a refusal that named
   * no order): it is never sent again. False where it certainly did not open.
   */
  mayBeOpen?: boolean;
  /** The core's name for this order; a late placement of it carries the same. */
  orderRef?: string | null;
}

export interface PlaceOrderRequest {
  botId: string;
  account: string | null;
  currency: string;
  side: string;
  amount: number;
  duration?: number | null;
  attempt?: number | null;
  minPayout?: number | null;
  signalPayout?: number | null;
  listPayout?: number | null;
  coverLoss?: number | null;
  coverBase?: number | null;
  /** The order's name, minted by the page; the core repeats it in every answer and event of the order. */
  orderRef?: string | null;
}

export const PLACE_RACE_MS = 26_000;
export const WORKER_RETRY_MS = 350;
export const TOO_LONG = 'Pocket Option took too long. Check Opened on PO.';
export const CONNECTION_CLOSED = 'Connection to PO closed. Check Opened on PO.';

/** An answer the page makes itself: it says whether the order may be open, as the core's do. */
export const pageResult = (
  via: string,
  error: string | null,
  mayBeOpen: boolean,
  orderRef: string | null = null,
): PlaceResult => ({
  success: false,
  dealId: null,
  error,
  amount: null,
  side: null,
  currency: null,
  latencyMs: null,
  via,
  mayBeOpen,
  orderRef,
});

// How a core that does not say `mayBeOpen` wrote the answers of an order that
// may be open: "worker timeout (not retried — check PO opened)", "PO did not
// answer the order in time", a connection that closed under an order, and
// "PO returned no deal id".
const OLD_MAY_BE_OPEN = /timeout|took too long|did not answer|connection closed|websocket is closed|no deal id/i;
const WORKER = /worker|not running|invalidated|exited/i;

/**
 * The retry rule: a failed answer that says the order may be open at the
 * broker is never sent again. The answer's `mayBeOpen` decides; an answer
 * without it (an older core) is read from its text and `lateWatch`, as that
 * core wrote them.
 */
export function mayBeOpen(r: Pick<PlaceResult, 'success' | 'via' | 'error' | 'lateWatch' | 'mayBeOpen'>): boolean {
  if (r.success) return false;
  if (typeof r.mayBeOpen === 'boolean') return r.mayBeOpen;
  return r.via === 'timeout' || r.lateWatch === true || OLD_MAY_BE_OPEN.test(r.error ?? '');
}

/**
 * The broker took the order but its answer carried no deal id: it counts as
 * placed (it may be open), and no deal watch follows it.
 */
const NO_DEAL_ID = /no deal id/i;
export const NO_DEAL_ID_TEXT = 'The broker took the order but sent no deal id. It may be open — check Pocket Option.';

export function isNoDealId(r: Pick<PlaceResult, 'success' | 'error' | 'mayBeOpen'>): boolean {
  return !r.success && r.mayBeOpen !== false && NO_DEAL_ID.test(r.error ?? '');
}

/**
 * Refused so that the same order is refused again: the stake cap and the
 * order's own fields. Such a refusal certainly opened nothing and is not tried again.
 */
const REFUSED_AGAIN =
  /above the [\d.,]+ safety cap|amount must be > 0|side must be BUY or SELL|account must be demo or real/i;

export function refusedForGood(r: Pick<PlaceResult, 'success' | 'error' | 'mayBeOpen' | 'via' | 'lateWatch'>): boolean {
  return !r.success && !mayBeOpen(r) && REFUSED_AGAIN.test(r.error ?? '');
}

/**
 * The core sent nothing because the order's session ended, its bot was
 * switched off or its session id changed before it left: it is not sent
 * again, least of all on another session.
 */
const NOT_SENT_FOR_GOOD =
  /order not sent: (the session ended|its bot was switched off|the session id (changed|was cleared))/i;

export function notSentForGood(r: Pick<PlaceResult, 'success' | 'error'>): boolean {
  return !r.success && NOT_SENT_FOR_GOOD.test(r.error ?? '');
}

export function isWorkerError(r: PlaceResult): boolean {
  return !r.success && !mayBeOpen(r) && WORKER.test(r.error ?? '');
}

export interface PlaceDeps {
  /** `po_place`; rejects with the core's one-line text. */
  placeCommand(order: PlaceOrderRequest): Promise<PlaceResult>;
  warmBroker(account: string | null, currency: string | null): Promise<boolean>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(t: unknown): void;
  /** Still worth a second try (the arm that started it is current, the place timer has not fired). */
  stillWanted?(): boolean;
  /** The core's answer to an order the page had already stopped waiting for. */
  answerAfterRace?(order: PlaceOrderRequest, result: PlaceResult): void;
}

const textOf = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export function placeRaced(deps: PlaceDeps, order: PlaceOrderRequest): Promise<PlaceResult> {
  const ref = order.orderRef ?? null;
  return new Promise((resolve) => {
    let given = false;
    const give = (r: PlaceResult) => {
      if (given) return;
      given = true;
      resolve(r);
    };
    // The core may still be sending it: may be open.
    const timer = deps.setTimeout(() => give(pageResult('timeout', TOO_LONG, true, ref)), PLACE_RACE_MS);
    let call: Promise<PlaceResult>;
    try {
      call = deps.placeCommand(order);
    } catch (e) {
      call = Promise.reject(e);
    }
    call.then(
      (r) => {
        deps.clearTimeout(timer);
        // An answer after the page gave up still says what became of the order.
        if (given) deps.answerAfterRace?.(order, r);
        give(r);
      },
      (e: unknown) => {
        deps.clearTimeout(timer);
        // The core refused the command: nothing was sent.
        const r = pageResult('error', textOf(e), false, ref);
        if (given) deps.answerAfterRace?.(order, r);
        give(r);
      },
    );
  });
}

/** The name of an order's one retry after a worker error; events under it are about the same order. */
export const retryRefOf = (ref: string): string => `${ref}${RETRY_SUFFIX}`;
export const RETRY_SUFFIX = '.r';

export async function placeWithRetry(deps: PlaceDeps, order: PlaceOrderRequest): Promise<PlaceResult> {
  const first = await placeRaced(deps, order);
  if (first.success || !isWorkerError(first)) return first;
  if (deps.stillWanted && !deps.stillWanted()) return first;
  await deps.warmBroker(order.account, order.currency).catch(() => false);
  await new Promise<void>((r) => deps.setTimeout(r, WORKER_RETRY_MS));
  // A disarm (or the 45 s free) during the wait sends nothing more.
  if (deps.stillWanted && !deps.stillWanted()) return first;
  // The core never takes one name twice: the second try goes under the name's retry form.
  return placeRaced(deps, order.orderRef ? { ...order, orderRef: retryRefOf(order.orderRef) } : order);
}

/** What `placeOrder` asks of the money rules. */
export interface TreasuryPlaceRules {
  serverTreasuryRuns(bot: string): boolean;
  treasuryRunsBot(bot: string): boolean;
  treasuryGate(q: { botId: string; amount: number; attempt: number }): { ok: boolean; reason?: string };
  bookPlaced(q: {
    botId: string;
    amount: number;
    attempt: number;
    dealId: string | null;
    pair: string | null;
    side: string | null;
    durationSec: number | null;
  }): void;
  bookRefusal(error: string): void;
}

export const SERVER_TREASURY_TEXT = 'Treasury runs this bot on the server.';

export async function placeOrder(
  deps: PlaceDeps & { treasury: TreasuryPlaceRules },
  order: PlaceOrderRequest,
): Promise<PlaceResult> {
  const { treasury } = deps;
  if (treasury.serverTreasuryRuns(order.botId)) return pageResult('treasury', SERVER_TREASURY_TEXT, false);
  if (!treasury.treasuryRunsBot(order.botId)) return placeWithRetry(deps, order);
  const attempt = Math.max(1, Math.round(order.attempt ?? 1));
  const gate = treasury.treasuryGate({ botId: order.botId, amount: order.amount, attempt });
  if (!gate.ok) return pageResult('treasury', gate.reason ?? null, false);
  const r = await placeWithRetry(deps, order);
  // Booked as placed: taken, or unanswered. A refusal the broker may still take back is booked
  // as a refusal; its late placement, if any, comes on its own.
  if (r.success || (mayBeOpen(r) && r.lateWatch !== true)) {
    treasury.bookPlaced({
      botId: order.botId,
      amount: order.amount,
      attempt,
      dealId: r.dealId,
      pair: order.currency,
      side: order.side,
      durationSec: order.duration ?? null,
    });
  } else {
    treasury.bookRefusal(r.error || 'unknown error');
  }
  return r;
}

// ── Texts ──────────────────────────────────────────────────────────────────

const PAYOUT_GATE = /payout\s+(none|[\d.]+)\s*%\s*<\s*([\d.]+)\s*%/i;
const EXPIRY_REFUSAL = /IncorrectExpTime|divisor|exp.?time/i;

/** The broker refused the expiry (after the engine had tried the shorter ones). */
export const isExpiryRefusal = (text: string | null | undefined): boolean => EXPIRY_REFUSAL.test(text ?? '');

/** The engine's and the core's place errors in the words the desk shows. */
export function describePlaceError(text: unknown): string {
  const t = (typeof text === 'string' ? text : text == null ? '' : String(text)).replace(/[\s—–]+/g, ' ').trim();
  if (!t) return 'Could not place the trade.';
  if (/timeout|took too long/i.test(t)) return TOO_LONG;
  if (NO_DEAL_ID.test(t)) return NO_DEAL_ID_TEXT;
  if (/connection closed/i.test(t)) return CONNECTION_CLOSED;
  if (/ssid|auth/i.test(t) && /missing|no |invalid/i.test(t))
    return 'SSID missing or invalid. Reconnect in the header.';
  const gate = PAYOUT_GATE.exec(t);
  if (gate && gate[1].toLowerCase() !== 'none') {
    return `Pocket Option pays ${gate[1]}% on this pair right now, under the ${gate[2]}% floor.`;
  }
  if (gate || /payout lookup failed|asset map failed|no payout for|empty payout map/i.test(t)) {
    return "Couldn't read this pair's payout from Pocket Option.";
  }
  if (/IncorrectOpenTime/i.test(t)) return 'Pocket Option refused the open time.';
  if (EXPIRY_REFUSAL.test(t)) return 'PO rejected expiry time. Will retry on next signal.';
  if (/balance/i.test(t)) return 'Not enough balance for this stake.';
  if (t.length > 120) return `${t.slice(0, 117)}…`;
  return t;
}
