// The page's money path wired as the page wires it, for tests that replay
// what a trader saw: the feed client on a fake socket, the live layer with a
// fake tape, the Autotrade engine with its real gate, order book and place
// routine, and a fake core that takes every order.
import { vi } from 'vitest';
import { ArmRegistry } from './arm-registry';
import { AutotradeEngine } from './autotrade-engine';
import { defaultAutotradeSettings } from './autotrade-settings';
import { ChainGateStore } from './chain-gate';
import { ChainOrders } from './chain-orders';
import {
  emptyBoard,
  parseSignal,
  remainingExpirySec,
  type BotBoard,
  type FeedSignal,
  type HouseBotId,
} from '../house-bots';
import { HouseBotsLive } from '../house-bots-live';
import { placeOrder, type PlaceOrderRequest, type PlaceResult, type TreasuryPlaceRules } from './place-order';
import { SignalFeedClient, type FeedSocket } from '../signal-feed';
import { SourceClock } from './source-clock';

/** Treasury runs no bot: every order goes straight to the place routine. */
export const noTreasury: TreasuryPlaceRules = {
  serverTreasuryRuns: () => false,
  treasuryRunsBot: () => false,
  treasuryGate: () => ({ ok: true }),
  bookPlaced: () => {},
  bookRefusal: () => {},
};

/** How the core answers the n-th order (1-based); any other is taken. */
export type Answers = Record<number, Partial<PlaceResult>>;

/** An order that reached the core, and the deal it was given. */
export interface Placed {
  stake: number;
  side: string;
  pair: string;
  duration: number;
  ref: string;
  deal: string;
}

class Socket implements FeedSocket {
  readyState = 1;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  send() {}
  close() {}
}

const BOTS: HouseBotId[] = ['VOREL', 'TANIS', 'QOR'];

export interface MoneyDeskOptions {
  answers?: Answers;
  /** The feed's time now: the tape's rows are read by it. */
  feedTime: () => number;
  /** The bots armed from the start (all three by default). */
  armed?: string[];
}

export function moneyDesk({ answers = {}, feedTime, armed = BOTS }: MoneyDeskOptions) {
  // The bot server's clock, as the page learns it: one for the socket and the tape.
  const clock = new SourceClock();
  const registry = new ArmRegistry(() => Date.now());
  const items = new Map<string, string>();
  const gates = new ChainGateStore(
    {
      readItem: (k) => items.get(k) ?? null,
      writeItem: (k, v) => void items.set(k, v),
      removeItem: (k) => void items.delete(k),
    },
    () => Date.now(),
  );
  const orders = new ChainOrders(() => Date.now(), 'pg');
  const placed: Placed[] = [];
  const placeCommand = async (o: PlaceOrderRequest): Promise<PlaceResult> => {
    const deal = `d${placed.length + 1}`;
    placed.push({
      stake: o.amount,
      side: o.side,
      pair: o.currency,
      duration: o.duration ?? 0,
      ref: o.orderRef ?? '',
      deal,
    });
    return {
      success: true,
      dealId: deal,
      error: null,
      amount: o.amount,
      side: o.side,
      currency: 'USD',
      latencyMs: 30,
      via: 'worker',
      ...answers[placed.length],
    };
  };
  const timers = {
    setTimeout: (fn: () => void, ms: number): unknown => setTimeout(fn, ms),
    clearTimeout: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
  };
  const engine: AutotradeEngine = new AutotradeEngine({
    registry,
    gates,
    orders,
    settings: () => ({ ...defaultAutotradeSettings(), enabled: true }),
    maxChainSteps: () => 5,
    chainStepFor: (_bot, s) => s.attempt,
    historyUpdatedAt: () => null,
    remainingExpirySec,
    smartMinPayout: () => null,
    placeOrder: (order, stillWanted) =>
      placeOrder(
        {
          placeCommand,
          warmBroker: async () => true,
          ...timers,
          stillWanted,
          answerAfterRace: (o, r) => engine.answerAfterRace(o.botId, o.orderRef ?? '', r),
          treasury: noTreasury,
        },
        order,
      ),
    withdrawPlace: async () => true,
    warmBroker: async () => true,
    pokeHoldKeeper: () => {},
    houseBots: BOTS,
    now: () => Date.now(),
    feedNow: () => clock.toRemote(Date.now()),
    ...timers,
  });
  engine.setVaultAccount('demo');
  const tape = new Map<HouseBotId, { signal: FeedSignal | null; board: BotBoard }>();
  const live = new HouseBotsLive({
    bots: BOTS,
    now: () => clock.toRemote(Date.now()),
    setTimeout: timers.setTimeout,
    fetchLiveAll: async () => tape,
    sink: {
      placeSignal: (s) => engine.placeSignal(s),
      noteBotSignal: (s) => engine.noteBotSignal(s),
      botChainEnded: (bot, won) => engine.botChainEnded(bot, won),
      feedOnlineChanged: (online) => engine.feedOnlineChanged(online),
      chimeOnEntry: () => {},
      noteChimeResult: () => {},
      pushNotice: () => {},
      addLiveResult: () => {},
    },
  });
  const socket = new Socket();
  const feed = new SignalFeedClient({
    now: () => Date.now(),
    ...timers,
    setInterval: () => 0,
    clearInterval: () => {},
    readItem: () => null,
    writeItem: () => {},
    createSocket: () => socket,
    clock,
    services: {
      signalFeedUrls: ['wss://feed.test/ws'],
      allowedFeedHosts: ['feed.test'],
      tapeBases: [],
      houseLadderUrl: '',
    },
    onVisible: () => () => {},
  });
  feed.subscribe({
    onSignal: (s) => live.handle(s, 'ws'),
    onChainEnd: (bot, won, sentAtMs) => live.chainEnded(bot, won, sentAtMs),
    onStatus: (online) => live.status(online),
  });
  socket.onopen?.({});
  const arm = (bot: string, on: boolean) => {
    registry.setArmed(bot, on);
    engine.armChanged(bot, null, on);
  };
  for (const bot of armed) arm(bot, true);
  return {
    placed,
    engine,
    arm,
    notice: (bot: string) => registry.getBotNotice(bot)?.text ?? null,
    push: (m: Record<string, unknown>) => socket.onmessage?.({ data: JSON.stringify(m) }),
    /** The tape's live poll shows the message as the bot's row. */
    tapeShows: async (m: Record<string, unknown>) => {
      const signal = parseSignal(m, feedTime());
      if (!signal) throw new Error(`the tape cannot show ${JSON.stringify(m)}`);
      tape.set(signal.bot as HouseBotId, { signal, board: emptyBoard() });
      await live.poll();
    },
    /** The broker settles the n-th order (1-based). */
    settle: (n: number, outcome: 'win' | 'loss', bot: string) => {
      const p = placed[n - 1];
      engine.dealSettled(bot, {
        botId: bot,
        dealId: p.deal,
        orderRef: p.ref,
        outcome,
        profit: outcome === 'win' ? p.stake * 0.92 : -p.stake,
        attempt: null,
        amount: p.stake,
      });
    },
  };
}

export type MoneyDesk = ReturnType<typeof moneyDesk>;

/** One step of a stream: at `at` seconds after the start, something the feed, the tape or the broker does. */
export type Step = [at: number, what: (d: MoneyDesk) => void | Promise<void>];

/** Plays the steps on fake timers from `startMs`, then lets a second more pass. */
export async function play(d: MoneyDesk, steps: Step[], startMs: number): Promise<void> {
  for (const [at, what] of steps) {
    await vi.advanceTimersByTimeAsync(startMs + at * 1000 - Date.now());
    await what(d);
    await vi.advanceTimersByTimeAsync(0);
  }
  await vi.advanceTimersByTimeAsync(1_000);
}
