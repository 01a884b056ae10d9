// The page's one tape client, house ladder, streak archive and history store,
// built on the page's fetch, clock, timers and storage. Everything the other
// areas read of the house bots' history goes through here.
import type { HouseBotId } from './house-bots';
import { HouseLadderStore } from './house-ladder';
import { BotHistoryStore, type DayStats } from './bot-history';
import { tradingServices } from './services';
import { StreakArchive } from './streaks';
import { TradeTapeClient } from './tape';
import { botServerClock } from './clocks';
import { directTapeRead, workerTapeRead, type TapeWorkerLike } from './tape-read';
import { readItem, removeItem, writeItem } from '../shell/storage';

const pageFetch = (url: string, init: RequestInit) => fetch(url, init);
const timeout = (ms: number) => AbortSignal.timeout(ms);
const services = tradingServices();

// Where the page can run workers (not under Vitest), tape answers are parsed in one.
const startTapeWorker = (): TapeWorkerLike | null =>
  typeof Worker === 'undefined'
    ? null
    : new Worker(new URL('./tape-worker.ts', import.meta.url), { type: 'module', name: 'tape' });

export const tradeTape = new TradeTapeClient({
  fetch: pageFetch,
  bases: () => services.tapeBases,
  writeItem: (k, v) => void writeItem(k, v),
  timeout,
  clock: botServerClock,
  read: workerTapeRead({
    start: startTapeWorker,
    fallback: directTapeRead(pageFetch, timeout),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  }),
});

export const houseLadder = new HouseLadderStore({
  fetch: pageFetch,
  url: () => services.houseLadderUrl,
  readItem,
  writeItem: (k, v) => void writeItem(k, v),
  removeItem,
  timeout,
  setInterval: (fn, ms) => setInterval(fn, ms),
});

export const maxChainSteps = (at: number = Date.now()): number => houseLadder.maxChainSteps(at);
export const refreshHouseLadder = (): Promise<void> => houseLadder.refresh();
export const startHouseLadder = (): void => houseLadder.start();

export const streakArchive = new StreakArchive({ readItem, writeItem: (k, v) => void writeItem(k, v) }, () =>
  Date.now(),
);

export const historyStore = new BotHistoryStore({
  tape: tradeTape,
  archive: streakArchive,
  limit: maxChainSteps,
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
});

/** The live day's view of a house bot, as far as it is loaded. */
export function botHistory(botId: string): { stats: DayStats } | null {
  return historyStore.historyView(botId as HouseBotId, 'auto');
}
