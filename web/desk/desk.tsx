import { useEffect, useMemo } from 'react';
import { invoke } from '../shell/bridge';
import { DeskNavProvider } from '../shell/nav/desk-nav';
import { SectionRouter } from './section-router';
import { armRegistry, isEndedSessionOrder, onDealSettled } from '../trading/autotrade-page';
import { AutotradeRoot, TreasuryRunner, TreasuryStartSync } from '../trading/autotrade-root';
import { CashbackNews, UpdateNews } from './news/news-cards';
import { FeedbackPointer, FeedbackPrompt, setFeedbackShotEncoder } from '../account/feedback';
import { GuideProvider } from '../account/guide';
import { HouseBotsProvider, useHouseBotsApi } from '../trading/house-bots-provider';
import { IslandDriver } from './island/driver';
import { MarksListener, MarksPills, type MarksSettlements } from '../account/profile';
import { PresencePing } from '../account/presence';
import { RecapScheduler } from '../trading/recap-scheduler';
import { UpdatePill } from '../account';
import { inlineChatImage } from '../community/chat/chat-image';
import { DeskVeil } from './desk-veil';
import { Dock } from './dock';
import { DeskErrorBoundary } from './error-boundary';
import { TopBar } from './top-bar';
import { installUnloadHandlers } from './unload';

export const TOAST_CLEANUP_AFTER_MS = 400;

// Feedback screenshots go in as chat's small inline JPEGs.
setFeedbackShotEncoder(inlineChatImage);

/** What Marks hears of Autotrade: which house bots are armed, and their settled deals. */
const MARKS_SETTLEMENTS: MarksSettlements = {
  isArmed: (bot) => armRegistry.isArmed(bot),
  // A deal of a session that has ended earns the next user nothing.
  onDealSettled: (listener) => onDealSettled((deal) => isEndedSessionOrder(deal) || listener(deal)),
};

/** Autotrade with each house bot's live signal; the first mount also makes every unload disarm the bots. */
function AutotradeGateHost() {
  const { state } = useHouseBotsApi();
  useEffect(() => installUnloadHandlers(), []);
  const liveSignals = useMemo(
    () => Object.fromEntries(Object.entries(state).map(([bot, s]) => [bot, s?.signal ?? null])),
    [state],
  );
  return <AutotradeRoot liveSignals={liveSignals} />;
}

/** The signed-in desk. The top bar stays outside the error boundary so a broken section never takes away the window buttons. */
export function Desk({ onRequestClose }: { onRequestClose: () => void }) {
  useEffect(() => {
    // Toast windows left from before a reload or sign-in go away.
    const timer = window.setTimeout(() => {
      invoke('dismiss_all_signal_toasts').catch(() => {});
    }, TOAST_CLEANUP_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, []);

  return (
    <DeskNavProvider>
      <RecapScheduler />
      <MarksListener settlements={MARKS_SETTLEMENTS} />
      <PresencePing />
      <MarksPills />
      <HouseBotsProvider>
        <AutotradeGateHost />
        <TreasuryRunner />
        <TreasuryStartSync />
        <IslandDriver />
        <GuideProvider>
          <DeskVeil>
            <div className="desk">
              <TopBar onRequestClose={onRequestClose} />
              <DeskErrorBoundary>
                <div className="desk__stage">
                  <div className="desk__slab">
                    <Dock />
                    <main className="desk__main">
                      <SectionRouter />
                    </main>
                  </div>
                </div>
                <UpdatePill />
                <CashbackNews />
                <UpdateNews />
                <FeedbackPrompt />
                <FeedbackPointer />
              </DeskErrorBoundary>
            </div>
          </DeskVeil>
        </GuideProvider>
      </HouseBotsProvider>
    </DeskNavProvider>
  );
}
