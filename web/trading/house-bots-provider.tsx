// React wiring of the house bots' live state and the history warm-up.
import { feedNow } from './clocks';
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { pushNotice } from '../account/notices';
import { createStore, type Store } from '../shell/store';
import { botChainEnded, feedOnlineChanged, noteBotSignal, placeSignal } from './autotrade-page';
import { useShownStore } from './desk-widgets';
import { houseBotIds, houseBots, type HouseBot, type HouseBotId } from './house-bots';
import { HouseBotsLive, TAPE_POLL_MS, type BotLive } from './house-bots-live';
import { chimeOnEntry, noteChimeResult } from './notify-page';
import { historyStore, startHouseLadder, tradeTape } from './page';
import { subscribeSignalFeed } from './signal-feed';

export const ACTIVE_REFRESH_MS = 4_000;
export const OTHERS_REFRESH_MS = 10_000;

export interface HistoryWarm {
  warming: boolean;
  loaded: number;
  total: number;
  pending: HouseBotId[];
}

export interface HouseBotsApi {
  active: HouseBotId;
  setActive(bot: string): void;
  bots: readonly HouseBot[];
  state: Record<string, BotLive>;
  current: BotLive;
  hubLive: boolean;
  historyWarm: HistoryWarm;
}

function makeLive(): HouseBotsLive {
  return new HouseBotsLive({
    bots: houseBotIds,
    // Every time the feed and the tape carry is the bot server's.
    now: feedNow,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    fetchLiveAll: (bots) => tradeTape.fetchLiveAll(bots),
    sink: {
      placeSignal,
      noteBotSignal,
      botChainEnded,
      feedOnlineChanged,
      chimeOnEntry,
      noteChimeResult,
      pushNotice: (n) => pushNotice({ ...n }),
      addLiveResult: (s) => historyStore.addLiveResult(s),
    },
  });
}

/** The feed and the tape poll, while enabled. */
export function useHouseBots(enabled: boolean): { state: Record<string, BotLive>; hubLive: boolean } {
  const [live] = useState(makeLive);
  useEffect(() => {
    if (!enabled) return;
    const stopFeed = subscribeSignalFeed({
      onSignal: (s) => live.handle(s, 'ws'),
      onChainEnd: (bot, won, sentAtMs) => live.chainEnded(bot, won, sentAtMs),
      onStatus: (online) => live.status(online),
    });
    void live.poll();
    const timer = window.setInterval(() => void live.poll(), TAPE_POLL_MS);
    return () => {
      stopFeed();
      window.clearInterval(timer);
    };
  }, [enabled, live]);
  const state = useSyncExternalStore(
    (l) => live.subscribe(l),
    () => live.snapshot(),
  );
  return { state, hubLive: live.hubLive };
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const aTurn = () => new Promise<void>((r) => setTimeout(r, 0));

/** Loads the live day's history: the active bot first, then the others; keeps them fresh. */
export function useHistoryWarm(enabled: boolean, active: HouseBotId): HistoryWarm {
  const isLoaded = (b: HouseBotId) => !!historyStore.historyEntry(b, 'auto');
  const [warming, setWarming] = useState(() => !isLoaded(active));
  const [, setVersion] = useState(0);
  useEffect(() => historyStore.onHistoryChange(() => setVersion((v) => v + 1)), []);

  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    const load = (b: HouseBotId) => historyStore.refreshHistory(b, 'auto').catch(() => null);
    void (async () => {
      await load(active);
      await nextFrame();
      await nextFrame();
      if (gone) return;
      setWarming(false);
      for (const b of houseBotIds) {
        if (gone) return;
        if (b === active) continue;
        await aTurn();
        await load(b);
      }
    })();
    const activeTimer = window.setInterval(() => void load(active), ACTIVE_REFRESH_MS);
    const othersTimer = window.setInterval(() => {
      void (async () => {
        for (const b of houseBotIds) if (b !== active && !gone) await load(b);
      })();
    }, OTHERS_REFRESH_MS);
    return () => {
      gone = true;
      window.clearInterval(activeTimer);
      window.clearInterval(othersTimer);
    };
  }, [enabled, active]);

  const pending = houseBotIds.filter((b) => !isLoaded(b));
  return { warming, loaded: houseBotIds.length - pending.length, total: houseBotIds.length, pending };
}

const HouseBotsContext = createContext<HouseBotsApi | null>(null);
// The same value as a store, for views that must not render while hidden:
// a context reader renders on every change, a store reader only while it listens.
const HouseBotsStoreContext = createContext<Store<HouseBotsApi> | null>(null);

export function HouseBotsProvider({ children }: { children: ReactNode }) {
  useEffect(() => startHouseLadder(), []);
  const [active, setActiveBot] = useState<HouseBotId>('VOREL');
  const { state, hubLive } = useHouseBots(true);
  const historyWarm = useHistoryWarm(true, active);
  const value = useMemo<HouseBotsApi>(
    () => ({
      active,
      setActive: (bot) => {
        const b = houseBotIds.find((id) => id === bot);
        if (b) setActiveBot(b);
      },
      bots: houseBots,
      state,
      current: state[active],
      hubLive,
      historyWarm,
    }),
    // historyWarm is rebuilt every render; its fields are what matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [active, state, hubLive, historyWarm.warming, historyWarm.loaded],
  );
  const [store] = useState(() => createStore(value));
  useLayoutEffect(() => store.set(value), [store, value]);
  return (
    <HouseBotsStoreContext.Provider value={store}>
      <HouseBotsContext.Provider value={value}>{children}</HouseBotsContext.Provider>
    </HouseBotsStoreContext.Provider>
  );
}

export function useHouseBotsApi(): HouseBotsApi {
  const value = useContext(HouseBotsContext);
  if (!value) throw new Error('useHouseBotsApi must be used inside HouseBotsProvider');
  return value;
}

const noStore: Store<HouseBotsApi | null> = createStore<HouseBotsApi | null>(null);

/** The context value for a view that keeps its last content while hidden (`DeskShown`). */
export function useHouseBotsWhileShown(): HouseBotsApi {
  const store: Store<HouseBotsApi | null> = useContext(HouseBotsStoreContext) ?? noStore;
  const value = useShownStore(store.subscribe, store.get);
  if (!value) throw new Error('useHouseBotsApi must be used inside HouseBotsProvider');
  return value;
}
