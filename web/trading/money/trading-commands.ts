// The page's wrappers of the native trading commands and events. The bridge
// is passed in, so the same code runs against a recording stand-in in tests.
import type { PlaceOrderRequest, PlaceResult } from './place-order';

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T>(event: string, handler: (e: { payload: T }) => void) => Promise<() => void>;

const NATIVE_IDS: Record<string, string> = { VOREL: 'bot1', TANIS: 'bot2', QOR: 'bot3' };

/** A bot as the native core knows it: "bot1".."bot3" for the house bots, others unchanged. */
export const nativeBotId = (bot: string): string => NATIVE_IDS[bot] ?? bot;

/** The house bot a text names ("VOREL", "bot1", "1", any case), or null. */
export function houseBotKey(text: unknown): 'VOREL' | 'TANIS' | 'QOR' | null {
  const t = typeof text === 'string' ? text.trim().toUpperCase() : typeof text === 'number' ? String(text) : '';
  if (t === 'VOREL' || t === 'BOT1' || t === '1') return 'VOREL';
  if (t === 'TANIS' || t === 'BOT2' || t === '2') return 'TANIS';
  if (t === 'QOR' || t === 'BOT3' || t === '3') return 'QOR';
  return null;
}

const trimmedOrNull = (v: string | null | undefined) => {
  const t = typeof v === 'string' ? v.trim() : '';
  return t ? t : null;
};
const orNull = <T>(v: T | null | undefined): T | null => (v === undefined ? null : v);

export interface HouseDealSettled {
  botId: string;
  dealId: string;
  outcome: unknown;
  profit: unknown;
  attempt: number;
  amount: unknown;
  /** The order's name, as the page gave it (null for an order placed without one). */
  orderRef: string | null;
}

/** A settlement of any bot's deal, with the bot as the core knows it ("bot1", a Studio bot's id). */
export interface DealSettled extends Omit<HouseDealSettled, 'botId'> {
  botId: string;
}

export interface LatePlacedEvent {
  botId: unknown;
  dealId: unknown;
  attempt: unknown;
  amount: unknown;
  /** The core's name for the order, as its place answer gave it (null from a core that names none). */
  orderRef: string | null;
  /** The house bot it belongs to, or null. */
  house: 'VOREL' | 'TANIS' | 'QOR' | null;
}

function settledOf(payload: unknown): DealSettled | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const attempt = typeof p.attempt === 'number' && Number.isFinite(p.attempt) ? p.attempt : 1;
  return {
    botId: typeof p.botId === 'string' ? p.botId : String(p.botId ?? ''),
    dealId: String(p.dealId ?? ''),
    outcome: p.outcome,
    profit: p.profit,
    attempt,
    amount: p.amount,
    orderRef: typeof p.orderRef === 'string' && p.orderRef !== '' ? p.orderRef : null,
  };
}

export function tradingCommands(invoke: Invoke, listen: Listen) {
  return {
    async warmBroker(account?: string | null, currency?: string | null): Promise<boolean> {
      try {
        return (
          (await invoke<boolean>('po_warm', {
            account: trimmedOrNull(account),
            currency: trimmedOrNull(currency),
          })) === true
        );
      } catch {
        return false;
      }
    },

    async holdBroker(account?: string | null): Promise<boolean> {
      try {
        return (await invoke<boolean>('po_hold_start', { account: trimmedOrNull(account) })) === true;
      } catch {
        return false;
      }
    },

    async releaseBroker(): Promise<boolean> {
      try {
        return (await invoke<boolean>('po_hold_stop')) === true;
      } catch {
        return false;
      }
    },

    placeCommand(order: PlaceOrderRequest): Promise<PlaceResult> {
      const duration = Math.round(order.duration ?? 60);
      return invoke<PlaceResult>('po_place', {
        botId: nativeBotId(order.botId),
        account: order.account,
        currency: order.currency,
        side: order.side,
        amount: order.amount,
        duration: Number.isFinite(duration) ? duration : 60,
        attempt: Math.max(1, Math.round(order.attempt ?? 1) || 1),
        minPayout: order.minPayout ?? 92,
        signalPayout: orNull(order.signalPayout),
        listPayout: orNull(order.listPayout),
        coverLoss: orNull(order.coverLoss),
        coverBase: orNull(order.coverBase),
        orderRef: orNull(order.orderRef),
      });
    },

    /** Asks the core to send nothing of an order that has not left yet; true when it never will. */
    async withdrawPlace(orderRef: string): Promise<boolean> {
      try {
        return (await invoke<boolean>('po_place_withdraw', { orderRef })) === true;
      } catch {
        return false;
      }
    },

    /** Tells the core the user's session ended: no order of it that has not left yet leaves. */
    async endSession(): Promise<boolean> {
      try {
        return (await invoke<boolean>('po_session_end')) === true;
      } catch {
        return false;
      }
    },

    onLatePlaced(listener: (e: LatePlacedEvent) => void): Promise<() => void> {
      return listen<Record<string, unknown> | null>('po-late-placed', (e) => {
        const p = e.payload && typeof e.payload === 'object' ? e.payload : {};
        listener({
          botId: p.botId,
          dealId: p.dealId,
          attempt: p.attempt,
          amount: p.amount,
          orderRef: typeof p.orderRef === 'string' && p.orderRef !== '' ? p.orderRef : null,
          house: houseBotKey(p.botId),
        });
      });
    },

    /** House-bot settlements only, with `botId` as the house bot's name. */
    onDealSettled(listener: (deal: HouseDealSettled) => void): Promise<() => void> {
      return listen<Record<string, unknown> | null>('po-deal-settled', (e) => {
        const deal = settledOf(e.payload);
        const house = deal ? houseBotKey(deal.botId) : null;
        if (deal && house) listener({ ...deal, botId: house });
      });
    },

    /** Every settlement, with `botId` as the core names the bot. */
    onAnyDealSettled(listener: (deal: DealSettled) => void): Promise<() => void> {
      return listen<Record<string, unknown> | null>('po-deal-settled', (e) => {
        const deal = settledOf(e.payload);
        if (deal) listener(deal);
      });
    },
  };
}

export type TradingCommands = ReturnType<typeof tradingCommands>;
