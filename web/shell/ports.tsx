// What the page shell uses of the account, trading and community areas, as
// typed ports. Each one has a neutral stand-in here (a pass-through gate,
// empty stores, placeholder sections); an area that builds the real thing
// replaces its stand-in's lines with a re-export of its own.
import { type ComponentType } from 'react';
import type { SectionProps } from './nav/section-stage';

const Nothing = () => null;

// ── Account ────────────────────────────────────────────────────────────────

export {
  AuthProvider,
  useAuth,
  SignInGate,
  LaunchUpdater,
  UpdatePill,
  type AuthState,
  type AuthUser,
} from '../account';

export {
  useProfile,
  MarksListener,
  MarksPills,
  onMarksEvent,
  type MarksEvent,
  type ProfileRecord as Profile,
} from '../account/profile';

export { GuideProvider, useGuide } from '../account/guide';
export { FeedbackPrompt, FeedbackPointer, askFeedback } from '../account/feedback';
export { PresencePing } from '../account/presence';

// ── Vault ──────────────────────────────────────────────────────────────────

export { readStatus, type VaultStatus } from '../vault/ssid-vault-client';

// ── Trading ────────────────────────────────────────────────────────────────

export interface HouseBotSignal {
  phase: string;
  symbol?: string;
  direction?: 'BUY' | 'SELL';
  endsAtMs?: number;
  attempt?: number;
  payout?: number | null;
}

export interface HouseBotState {
  connected: boolean;
  signal: HouseBotSignal | null;
  board?: { currentWinStreak?: number };
}

export interface HouseBotsApi {
  bots: readonly { id: string }[];
  state: Record<string, HouseBotState | undefined>;
  hubLive: boolean;
  setActive(botId: string): void;
}

export { HouseBotsProvider, useHouseBotsApi } from '../trading/house-bots-provider';

export { AutotradeRoot, TreasuryRunner, TreasuryStartSync } from '../trading/autotrade-root';
export { RecapScheduler } from '../trading/recap-scheduler';
export { NotifyBell as NotificationBell } from '../trading/notify-bell';

export {
  /** Asks the core to warm a broker connection; answers false on any failure. */
  warmBroker as requestWarm,
  disarmAll as disarmAllHouseBots,
  armedBots as armedHouseBots,
  /** Removes the stored chain gate states. */
  clearAllGates as clearAllChainGates,
  openTrades,
  treasuryState,
  onDealSettled,
} from '../trading/autotrade-page';
export type { OpenTrade, TreasuryDay } from '../trading/treasury';
export type { HouseDealSettled as DealSettled } from '../trading/trading-commands';
export { botHistory } from '../trading/page';

export { HomeView as HomeSection } from '../trading/home';
export { LiveDesk as LiveDeskSection } from '../trading/live-desk';

// ── Island ─────────────────────────────────────────────────────────────────

export { IslandDriver, minimizeToIsland } from './island/driver';

// ── Community ──────────────────────────────────────────────────────────────

export { disarmAllStudioBots, useArmedStudioBots } from '../community/studio/runner-page';

export { useChatUnreadPoller, useChatUnreadCount, type ChatUnreadPolling } from '../community/chat/hooks';

export interface LiveStudioBot {
  key: string;
  botId: string;
  name: string;
  connected: boolean;
  wins: number;
  wipes: number;
  signal: { pair: string; side: 'BUY' | 'SELL'; endsAtMs: number; attempt: number } | null;
}

export { liveStudioBots } from '../community/studio/runner-page';

/** An armed Studio bot as the live runner holds it. */
export interface StudioRunnerEntry {
  mode: string;
  botId: string;
  name: string;
}

export { studioRunnerSnapshot, onStudioRunnerChange } from '../community/studio/runner-page';

// The share-card module loads with the first art it is asked for, so that
// the desk's first paint does not wait for it.
let shareModule: typeof import('../community/share') | null = null;
const loadShareModule = () =>
  import('../community/share').then((m) => {
    shareModule = m;
    return m;
  });

/** Draws a share card from sample or stored data; answers false until the drawing module is loaded. */
export const drawShareCard = (
  canvas: HTMLCanvasElement,
  card: Record<string, unknown>,
  template: string,
  art: HTMLImageElement | null,
): boolean => {
  const data = shareModule?.sanitizeShareCardData(card);
  if (!shareModule || !data) return false;
  shareModule.drawShareCard(canvas, data, template, art);
  return true;
};
/** A built-in art piece's image and tone (cached); null for other ids and on a failed load. */
export const loadShareArt = async (artId: string): Promise<{ image: HTMLImageElement; tone: string } | null> => {
  const share = await loadShareModule().catch(() => null);
  const tone = share?.artTone(artId);
  const image = share && tone ? await share.loadShareArt(artId) : null;
  return image && tone ? { image, tone } : null;
};
import { calendarDayKey, todayResult, type CalendarBook } from '../community/calendar-store';
/** The day's typed result in the trading calendar (today by default), or null. */
export const calendarDayPnl = (book: CalendarBook, day: Date = new Date()): number | null =>
  todayResult(book, calendarDayKey(day));

// ── News cards ─────────────────────────────────────────────────────────────

export { CashbackNews, UpdateNews } from './news/news-cards';

// ── Lazily loaded sections ─────────────────────────────────────────────────

export type SectionLoader = () => Promise<{ default: ComponentType<SectionProps> }>;

export const lazySections = {
  studio: () => import('../community/studio/section').then((m) => ({ default: m.StudioSection })),
  calendar: () => import('../community/calendar').then((m) => ({ default: m.CalendarSection })),
  strategies: () => import('../community/learn').then((m) => ({ default: m.LearnHub })),
  chat: () => import('../community/chat'),
  affiliate: () => import('../community/affiliate').then((m) => ({ default: m.AffiliateSection })),
  warnings: () => import('../community/warnings').then((m) => ({ default: m.WarningsSection })),
  vision: () => import('../community/vision').then((m) => ({ default: m.VisionSection })),
  profile: () => import('../account/profile-section'),
} satisfies Record<string, SectionLoader>;
