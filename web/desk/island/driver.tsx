// The main page's side of the island: makes the hidden "mini" window, puts it
// up while the main window is away (minimized, hidden or covered), feeds it
// the live figures and answers its requests. Renders nothing.
import { botServerClock } from '../../trading/clocks';
import { useEffect, useRef } from 'react';
import { currentWindow, emitTo, getWindow, invoke, listen, type AppWindow, type Unlisten } from '../../shell/bridge';
import { useDeskNav } from '../../shell/nav/desk-nav';
import {
  armedBots as armedHouseBots,
  isEndedSessionOrder,
  onDealSettled,
  openTrades,
  treasuryState,
} from '../../trading/autotrade-page';
import { botHistory } from '../../trading/page';
import { calendarDayPnl } from '../../community/calendar-store';
import { liveStudioBots } from '../../community/studio/runner-page';
import { onMarksEvent } from '../../account/profile';
import { readStatus, type VaultStatus } from '../../vault/ssid-vault-client';
import { useHouseBotsApi, type HouseBotsApi } from '../../trading/house-bots-provider';
import {
  islandEnabled,
  islandMode,
  onIslandEnabledChange,
  onIslandModeChange,
  setIslandMode,
} from '../../shell/island/settings';
import { buildIslandStats, dealOutcome } from './stats';
import type { IslandDeal, IslandRect, IslandStats } from '../../shell/island/types';

export const ISLAND_LABEL = 'mini';
export const ISLAND_WIDTH = 600;
export const ISLAND_HEIGHT = 400;
export const STATS_EVERY_MS = 1000;
export const COVER_EVERY_MS = 700;
export const LINK_EVERY_MS = 15_000;
export const CREATE_AFTER_MS = 4000;
export const HIDE_AFTER_RELEASE_MS = 1500;

interface IslandState {
  shown: boolean;
  dismissed: boolean;
  rect: IslandRect | null;
  live: boolean;
  covered: boolean;
}

const island: IslandState = { shown: false, dismissed: false, rect: null, live: false, covered: false };
let creating: Promise<AppWindow | null> | null = null;
let checking = false;

const ignore = () => {};
const mainWindow = () => currentWindow();
const send = (event: string, payload: unknown) => emitTo(ISLAND_LABEL, event, payload);

async function islandExists(): Promise<boolean> {
  try {
    const labels = await invoke<string[]>('plugin:window|get_all_windows');
    return Array.isArray(labels) && labels.includes(ISLAND_LABEL);
  } catch {
    return false;
  }
}

/** The island window, made hidden on first use; one creation at a time. */
export async function ensureIslandWindow(): Promise<AppWindow | null> {
  if (await islandExists()) return getWindow(ISLAND_LABEL);
  if (creating) return creating;
  const available = typeof screen !== 'undefined' && screen.availWidth > 0 ? screen.availWidth : 1366;
  creating = (async () => {
    try {
      const win = await invoke('plugin:webview|create_webview_window', {
        options: {
          label: ISLAND_LABEL,
          url: 'mini.html',
          title: 'Sarnavel Island',
          width: ISLAND_WIDTH,
          height: ISLAND_HEIGHT,
          x: Math.max(0, Math.round((available - ISLAND_WIDTH) / 2)),
          y: 0,
          decorations: false,
          transparent: true,
          shadow: false,
          resizable: false,
          alwaysOnTop: true,
          skipTaskbar: true,
          focus: false,
          visible: false,
          theme: 'dark',
        },
      }).then(() => getWindow(ISLAND_LABEL));
      return win;
    } catch {
      return null;
    } finally {
      creating = null;
    }
  })();
  return creating;
}

export function hideIsland(): void {
  invoke('island_glass', { on: false }).catch(ignore);
  void islandExists().then((exists) => {
    if (exists) getWindow(ISLAND_LABEL).hide().catch(ignore);
  });
}

async function rememberMainRect(): Promise<void> {
  try {
    const main = mainWindow();
    if (await main.isMinimized()) return;
    const [pos, size] = await Promise.all([main.outerPosition(), main.outerSize()]);
    if (pos.x < -10000 || size.width < 50) return;
    island.rect = { x: pos.x, y: pos.y, w: size.width, h: size.height };
  } catch {
    // keep the last rectangle
  }
}

/** The title bar's minimize: hands over to the island when it is live and on, else just minimizes. */
export async function minimizeToIsland(): Promise<void> {
  const main = mainWindow();
  if (!island.live || !islandEnabled()) return main.minimize().catch(ignore);
  await rememberMainRect();
  const win = await ensureIslandWindow();
  if (win) {
    island.dismissed = false;
    island.shown = true;
    await main.minimize().catch(ignore);
    send('mini:appear', {}).catch(ignore);
  } else {
    await main.minimize().catch(ignore);
  }
}

/** Turns the cover test's answer into the new covered flag: 1 covered, 0 not, 2 no verdict. */
export function coveredAfter(answer: unknown, before: boolean): boolean {
  if (answer === 1) return true;
  if (answer === 2) return before;
  return false;
}

export async function checkCover(): Promise<void> {
  if (checking) return;
  checking = true;
  try {
    const main = mainWindow();
    const [minimized, visible, focused] = await Promise.all([
      main.isMinimized(),
      main.isVisible(),
      invoke<boolean>('plugin:window|is_focused', { label: main.label }),
    ]);
    if (minimized || !visible || focused) island.covered = false;
    else {
      const answer = await invoke<number>('main_covered').catch(() => 0);
      island.covered = coveredAfter(answer, island.covered);
    }
    const away = minimized || !visible || island.covered;
    if (!away) {
      island.dismissed = false;
      await rememberMainRect();
    }
    const want = away && islandEnabled() && !island.dismissed;
    if (want && !island.shown) {
      const win = await ensureIslandWindow();
      if (win && island.live) {
        island.shown = true;
        try {
          await send('mini:appear', {});
        } catch {
          win.show().catch(ignore);
          win.setAlwaysOnTop(true).catch(ignore);
        }
      }
    } else if (want && island.shown) {
      if (await islandExists()) {
        const win = getWindow(ISLAND_LABEL);
        if (!(await win.isVisible().catch(() => true))) win.show().catch(ignore);
      }
    } else if (!want && island.shown) {
      island.shown = false;
      if (!away && island.rect) {
        send('mini:release', island.rect).catch(ignore);
        // The island plays its lift first; it stays if it was put up again meanwhile.
        window.setTimeout(() => {
          if (!island.shown) hideIsland();
        }, HIDE_AFTER_RELEASE_MS);
      } else {
        hideIsland();
      }
    }
  } catch {
    // the next check tries again
  } finally {
    checking = false;
  }
}

interface Feeds {
  api: HouseBotsApi;
  vault: VaultStatus | null;
}

function snapshot(feeds: Feeds): IslandStats {
  const { api } = feeds;
  return buildIslandStats({
    now: Date.now(),
    hubLive: api.hubLive,
    houseBots: api.bots.map((b) => {
      const s = api.state[b.id];
      const stats = botHistory(b.id)?.stats;
      return {
        id: b.id,
        connected: !!s?.connected,
        wins: stats?.wins ?? 0,
        wipes: stats?.wipes ?? 0,
        streak: s?.board?.currentWinStreak ?? 0,
        // The island counts down by the page's clock; the feed's times are the bot server's.
        signal: s?.signal ? { ...s.signal, endsAtMs: botServerClock.toLocal(s.signal.endsAtMs) } : null,
      };
    }),
    armedHouse: armedHouseBots(),
    studioBots: liveStudioBots(),
    openTrades: openTrades(),
    treasury: treasuryState(),
    calendarPnl: calendarDayPnl('real'),
    rect: island.rect,
    vault: feeds.vault,
    mode: islandMode(),
  });
}

const asNumber = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function IslandDriver() {
  const api = useHouseBotsApi();
  const { setSection } = useDeskNav();
  const feeds = useRef<Feeds>({ api, vault: null });
  const nav = useRef({ setSection, api });
  useEffect(() => {
    feeds.current.api = api;
    nav.current = { setSection, api };
  }, [api, setSection]);

  useEffect(() => {
    island.live = true;
    const stops: (() => void)[] = [];
    const timers: number[] = [];
    const pushStats = () => send('mini:stats', snapshot(feeds.current)).catch(ignore);
    const keep = (p: Promise<Unlisten>) =>
      p.then(
        (u) => (island.live ? stops.push(u) : u()),
        () => {},
      );

    void (async () => {
      await rememberMainRect();
      if (await islandExists()) {
        if (
          await getWindow(ISLAND_LABEL)
            .isVisible()
            .catch(() => false)
        )
          island.shown = true;
      }
      void checkCover();
    })();

    const readLink = () =>
      readStatus().then((s) => {
        feeds.current.vault = s;
      }, ignore);
    readLink();
    timers.push(window.setInterval(readLink, LINK_EVERY_MS));
    timers.push(window.setInterval(() => void checkCover(), COVER_EVERY_MS));
    timers.push(
      window.setInterval(() => {
        if (island.shown) pushStats();
      }, STATS_EVERY_MS),
    );
    const createTimer = window.setTimeout(() => {
      if (islandEnabled()) void ensureIslandWindow();
    }, CREATE_AFTER_MS);

    const main = mainWindow();
    keep(main.onResized(() => void checkCover()));
    keep(main.onFocusChanged(() => void checkCover()));
    keep(main.onMoved(() => void rememberMainRect()));
    stops.push(onIslandEnabledChange(() => void checkCover()));
    stops.push(
      onIslandModeChange(() => {
        if (island.shown) pushStats();
      }),
    );

    keep(listen('mini:ready', () => pushStats()));
    keep(
      listen<{ mode?: unknown }>('mini:mode', (e) => {
        if (e.payload && typeof e.payload === 'object' && 'mode' in e.payload) setIslandMode(e.payload.mode);
      }),
    );
    keep(
      listen('mini:dismiss', () => {
        island.dismissed = true;
        island.shown = false;
        hideIsland();
      }),
    );
    keep(
      listen<{ section?: unknown; bot?: unknown }>('mini:open', (e) => {
        main.unminimize().catch(ignore);
        main.show().catch(ignore);
        main.setFocus().catch(ignore);
        const target = e.payload && typeof e.payload === 'object' ? e.payload : {};
        const bot = typeof target.bot === 'string' ? target.bot : null;
        const { setSection: go, api: bots } = nav.current;
        const isHouse = bot !== null && bots.bots.some((b) => b.id === bot);
        if (target.section === 'studio' || (bot !== null && !isHouse)) go('studio');
        else if (target.section === 'bots') go('bots');
        if (isHouse && bot) bots.setActive(bot);
      }),
    );

    keep(
      onDealSettled((deal) => {
        if (!island.shown || isEndedSessionOrder(deal)) return;
        const payload: IslandDeal = {
          id: String(deal.dealId),
          bot: deal.botId,
          outcome: dealOutcome(deal.outcome),
          profit: asNumber(deal.profit),
          amount: asNumber(deal.amount),
        };
        send('mini:deal', payload).catch(ignore);
      }),
    );
    stops.push(
      onMarksEvent((e) => {
        if (island.shown && e.type === 'earn') send('mini:marks', { bot: e.bot, amount: e.amount }).catch(ignore);
      }),
    );

    return () => {
      for (const t of timers) window.clearInterval(t);
      window.clearTimeout(createTimer);
      for (const stop of stops.splice(0)) stop();
      island.live = false;
      island.shown = false;
      hideIsland();
    };
  }, []);

  return null;
}
