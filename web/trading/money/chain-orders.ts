// The orders each chain sent, kept from the moment an order's frame may
// leave: whose chain it belongs to (a house bot, or a Studio bot by its
// runner key), which step of that chain it counts for, the step it was sent
// as (they differ with Saving off), its stake, its name and, once known, its
// deal. The name is minted here and handed to the core, which repeats it in
// the order's answer, its late placement and its settlement; a settlement is
// matched by its deal first. Whatever an event says, what it may move
// depends on the order's standing: only orders of the owner's current chain,
// in the current session, move the chain.
import type { Outcome } from './chain-gate';
import { RETRY_SUFFIX } from './place-order';

/** What is known of whether an order opened at the broker. */
export type OrderFate = 'flight' | 'open' | 'mayBeOpen' | 'notOpen';

export interface ChainOrder {
  /** The order's name, as the core repeats it. */
  ref: string;
  /** The house bot or Studio runner key whose chain sent it. */
  owner: string;
  session: number;
  chain: number;
  /** The step it was sent to the core as. */
  attempt: number;
  /** The chain step it counts for. */
  step: number;
  stake: number;
  /** The signal it was sent for, as its owner names it (null: not named). */
  signal: string | null;
  dealId: string | null;
  fate: OrderFate;
  at: number;
}

/**
 * Where an order stands now: the latest order of its owner's chain (the last
 * one that may have opened), an earlier one of the same chain, one of a chain
 * that has ended, one of an ended session, or no order this page knows.
 */
export type Standing = 'latest' | 'earlier' | 'endedChain' | 'endedSession' | 'unknown';

/** The names an event gives of its order. */
export interface OrderNames {
  orderRef?: unknown;
  dealId?: unknown;
}

export type OrderEventKind = 'placed' | 'late' | 'settled';

/** What an event about an order does to its chain, and whether the bot's line tells of it. */
export interface ChainEffect {
  move: 'markPlaced' | 'settle' | 'none';
  /** "normal": the event's own notice; "ended": a notice that the chain had already ended; "silent": none. */
  tell: 'normal' | 'ended' | 'silent';
}

/**
 * The rule for every event about an order: an acceptance (in time or late)
 * and a settlement move the chain only when the order is of its current chain
 * in this session. A win (or an Entry's draw) of any of its steps ends the
 * chain; a loss moves it only on its latest step (an earlier step's loss was
 * counted before a later step was sent). An order of an ended chain is told
 * of and moves nothing; one of an ended session, or one not known here, is
 * not even told of.
 */
export function effectOf(kind: OrderEventKind, standing: Standing, outcome: Outcome | null = null): ChainEffect {
  if (standing === 'endedSession' || standing === 'unknown') return { move: 'none', tell: 'silent' };
  if (standing === 'endedChain') return { move: 'none', tell: 'ended' };
  if (kind !== 'settled') return { move: 'markPlaced', tell: 'normal' };
  if (outcome === null || outcome === 'none') return { move: 'none', tell: 'silent' };
  if (standing === 'earlier' && outcome === 'loss') return { move: 'none', tell: 'silent' };
  return { move: 'settle', tell: 'normal' };
}

const ORDERS_KEPT = 500;
const textOf = (v: unknown): string | null =>
  typeof v === 'string' && v !== '' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null;

/** A short name part for this page load, so that names never repeat across reloads. */
export const loadPrefix = (): string => `pg${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

export class ChainOrders {
  private session = 0;
  private count = 0;
  private readonly chains = new Map<string, number>();
  private readonly orders = new Map<string, ChainOrder>();
  private readonly deals = new Map<string, string>();

  constructor(
    private readonly now: () => number,
    private readonly prefix: string = loadPrefix(),
  ) {}

  get currentSession(): number {
    return this.session;
  }

  chainOf(owner: string): number {
    return this.chains.get(owner) ?? 0;
  }

  /** The owner's chain has ended: nothing about its orders moves the next one. */
  endChain(owner: string): void {
    this.chains.set(owner, this.chainOf(owner) + 1);
  }

  /** The user's session has ended: nothing about its orders moves or tells anything now. */
  endSession(): void {
    this.session += 1;
  }

  /** Records an order about to be sent for the owner's current chain, under a fresh name. */
  send(owner: string, order: { attempt: number; step: number; stake: number; signal?: string }): ChainOrder {
    const o: ChainOrder = {
      ref: `${this.prefix}-${++this.count}`,
      owner,
      session: this.session,
      chain: this.chainOf(owner),
      attempt: order.attempt,
      step: order.step,
      stake: order.stake,
      signal: order.signal ?? null,
      dealId: null,
      fate: 'flight',
      at: this.now(),
    };
    this.orders.set(o.ref, o);
    while (this.orders.size > ORDERS_KEPT) {
      const oldest = this.orders.values().next().value as ChainOrder;
      this.orders.delete(oldest.ref);
      if (oldest.dealId !== null) this.deals.delete(oldest.dealId);
    }
    return o;
  }

  /** The order an event names: by its deal, else by its name. */
  find(names: OrderNames): ChainOrder | null {
    const deal = textOf(names.dealId);
    const byDeal = deal === null ? undefined : this.deals.get(deal);
    if (byDeal !== undefined) return this.orders.get(byDeal) ?? null;
    const ref = textOf(names.orderRef);
    if (ref === null) return null;
    // A worker-error retry of an order goes under its retry name.
    const base = ref.endsWith(RETRY_SUFFIX) ? ref.slice(0, -RETRY_SUFFIX.length) : ref;
    return this.orders.get(ref) ?? this.orders.get(base) ?? null;
  }

  /** The owner's orders whose answers have not come yet. */
  inFlight(owner: string): ChainOrder[] {
    return [...this.orders.values()].filter((o) => o.owner === owner && o.fate === 'flight');
  }

  /** Whether the order is of its owner's current chain in this session. */
  inCurrentChain(o: ChainOrder): boolean {
    return o.session === this.session && o.chain === this.chainOf(o.owner);
  }

  /** The order the owner's current chain sent for this signal that may have opened, if any. */
  chainOrderFor(owner: string, signal: string): ChainOrder | null {
    let found: ChainOrder | null = null;
    for (const o of this.orders.values()) {
      if (o.owner === owner && o.signal === signal && o.fate !== 'notOpen' && this.inCurrentChain(o)) found = o;
    }
    return found;
  }

  standing(o: ChainOrder | null): Standing {
    if (!o) return 'unknown';
    if (o.session !== this.session) return 'endedSession';
    if (o.chain !== this.chainOf(o.owner)) return 'endedChain';
    return this.latestOf(o.owner) === o ? 'latest' : 'earlier';
  }

  private latestOf(owner: string): ChainOrder | null {
    const chain = this.chainOf(owner);
    let latest: ChainOrder | null = null;
    for (const o of this.orders.values()) {
      if (o.owner !== owner || o.session !== this.session || o.chain !== chain || o.fate === 'notOpen') continue;
      latest = o;
    }
    return latest;
  }

  /** The broker took the order (with its deal, when one is known). */
  opened(o: ChainOrder, dealId: unknown = null): void {
    o.fate = 'open';
    const deal = textOf(dealId);
    if (deal !== null && o.dealId === null) {
      o.dealId = deal;
      this.deals.set(deal, o.ref);
    }
  }

  /** The answer says the order may be open; an acceptance already heard stands. */
  mayBeOpen(o: ChainOrder): void {
    if (o.fate !== 'open') o.fate = 'mayBeOpen';
  }

  /** The order certainly did not open; an acceptance already heard stands. */
  notOpen(o: ChainOrder): void {
    if (o.fate !== 'open') o.fate = 'notOpen';
  }
}
