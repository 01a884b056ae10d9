// The Live desk: one tab per house bot, the selected bot's signal card,
// its day and history, and its Autotrade settings.
import { feedNow, localTime } from './clocks';
import { memo, startTransition, useEffect, useState } from 'react';
import { markUsageStep } from '../account/usage-tracker';
import { DeskSsidPill } from '../vault/desk-ssid-pill';
import { armRegistry, loadAutotradeSettings, takeVaultAccount } from './autotrade-page';
import { onArmOrNotice, useVaultLink } from './autotrade-root';
import { CalmCard } from './calm-card';
import { AutotradePanel, DayStatsPanel, HistoryPanel, RealBanner, useBotHistoryDay } from './bot-panels';
import { chainStepForSignal, liveWinStreak } from './bot-history';
import { DeskShown, StatusPill, useClock, useShownStore, type PillTone } from './desk-widgets';
import {
  formatClock,
  formatMmSs,
  formatPrice,
  markHandled,
  secondsLeft,
  signalEndsAt,
  stepLabel,
  type FeedSignal,
  type HouseBotId,
} from './house-bots';
import { useHouseBotsWhileShown } from './house-bots-provider';
import { deskLoadingLabel, deskReady, type BotLive } from './house-bots-live';
import { maxChainSteps } from './page';
import { PairChart } from './pair-chart';
import { PeakHours } from './peak-hours';
import { SetupVideo } from './setup-video';
import './desk.css';

export const RESULT_TOO_OLD_MS = 90_000;
const KEY_BOTS: Record<string, HouseBotId> = { '1': 'VOREL', '2': 'TANIS', '3': 'QOR' };

const TONES: Record<string, PillTone> = { placed: 'ok', info: 'info', freeze: 'warn', skip: 'warn', error: 'error' };

function useArmState(bot: string) {
  return useShownStore(onArmOrNotice, () => `${armRegistry.isArmed(bot)}|${armRegistry.getBotNotice(bot)?.at ?? ''}`);
}

function BotStatusPill({ bot }: { bot: HouseBotId }) {
  useArmState(bot);
  const { linked } = useVaultLink();
  const notice = armRegistry.getBotNotice(bot);
  if (!notice || !linked || !armRegistry.isArmed(bot)) return null;
  return <StatusPill text={notice.text} tone={TONES[notice.kind] ?? 'info'} kind={notice.kind} at={notice.at} />;
}

/** The result is shown while the state holds it (5 s); one that closed long ago is recorded at once and never shown. */
function resultTooOld(signal: FeedSignal, now: number): boolean {
  const closed = signal.closedAtMs ?? signal.sentAtMs ?? signal.openedAtMs;
  return now - closed > RESULT_TOO_OLD_MS;
}

function SignalCard({
  bot,
  live,
  ladderTrades,
}: {
  bot: HouseBotId;
  live: BotLive;
  ladderTrades: Parameters<typeof chainStepForSignal>[0];
}) {
  const signal = live.signal;
  const isSignal = signal?.phase === 'Signal';
  // The signal's times are the bot server's.
  const now = useClock(signal ? 1000 : null, feedNow);
  const stale = signal?.phase === 'Result' && resultTooOld(signal, now);
  useEffect(() => {
    if (signal && stale) markHandled(bot, signal);
  }, [bot, signal, stale]);
  const result = signal?.phase === 'Result' && !stale ? signal : null;
  const left = isSignal ? secondsLeft(signalEndsAt(signal), now) : 0;
  const card = isSignal && left > 0 ? signal : result;

  if (!card) {
    let head = `${bot} is scanning live OTC`;
    let line = 'The next entry lands here instantly.';
    let symbol: string | null = null;
    let state = 'idle';
    if (signal?.phase === 'Cancelled') {
      [head, symbol, line, state] = ['Cancelled', signal.symbol, 'That entry was pulled. Standing by.', 'cancelled'];
    } else if (isSignal) {
      [head, symbol, line, state] = [
        'Settling',
        signal.symbol,
        'Waiting for Contabo result on this candle…',
        'settling',
      ];
    } else if (live.board.notice) {
      [head, line, state] = [`${bot} signals are under repair`, live.board.notice, 'repair'];
    }
    return (
      <section className="signal-card" data-state={state}>
        <h3>{head}</h3>
        {symbol && <p className="signal-card__pair">{symbol}</p>}
        <p className="signal-card__line">{line}</p>
      </section>
    );
  }

  const step = chainStepForSignal(ladderTrades, card, 0, maxChainSteps, now);
  const attempt = step >= 1 ? step : card.attempt;
  const isResult = card.phase === 'Result';
  const end = signalEndsAt(card);
  return (
    <section className="signal-card" data-state={isResult ? 'result' : 'signal'}>
      <div className="signal-card__top">
        <span className="eyebrow">{isResult ? 'Result' : 'Signal'}</span>
        <span className="signal-card__step">{stepLabel(attempt)}</span>
      </div>
      <p className="signal-card__pair">{card.symbol}</p>
      <p className="signal-card__side" data-side={card.direction}>
        {card.direction} <span>{card.direction === 'BUY' ? 'Up' : 'Down'}</span>
      </p>
      {isResult ? (
        <p className="signal-card__result" data-result={card.result ?? ''}>
          {card.result} <span>{attempt <= 1 ? 'Clean take' : 'Chain step'}</span>
        </p>
      ) : (
        <div className="signal-card__expires">
          <span>Expires</span>
          <b className="signal-card__countdown">{formatMmSs(left)}</b>
          <i
            className="signal-card__drain"
            style={{ width: `${Math.min(100, (left / Math.max(1, card.expirySec)) * 100)}%` }}
          />
        </div>
      )}
      <dl className="signal-card__grid">
        <div>
          <dt>Open</dt>
          <dd>
            {formatPrice(card.openingPrice)} <small>{formatClock(localTime(card.openedAtMs))}</small>
          </dd>
        </div>
        {isResult ? (
          <div>
            <dt>Close</dt>
            <dd>
              {formatPrice(card.closingPrice)} <small>{formatClock(localTime(card.closedAtMs))}</small>
            </dd>
          </div>
        ) : (
          <div>
            <dt>Expiry</dt>
            <dd>
              {card.expirySec}s <small>{formatClock(localTime(end))}</small>
            </dd>
          </div>
        )}
        {card.payout !== null && (
          <div>
            <dt>Payout</dt>
            <dd>
              {Math.round(card.payout)}% <small>Live</small>
            </dd>
          </div>
        )}
      </dl>
      {!isResult && <PairChart key={card.symbol} pair={card.symbol} entry={card.openingPrice} side={card.direction} />}
    </section>
  );
}

function BotDeskPane({ bot, live }: { bot: HouseBotId; live: BotLive }) {
  const [tab, setShownTab] = useState<'today' | 'history'>('today');
  // The other tab is drawn after the click's own task.
  const setTab = (t: 'today' | 'history') => startTransition(() => setShownTab(t));
  const history = useBotHistoryDay(bot);
  const { account } = useVaultLink();
  useArmState(bot);
  useEffect(() => {
    // The settings follow the vault's account, through the binding rule only.
    if ((account === 'demo' || account === 'real') && loadAutotradeSettings(bot).account !== account) {
      takeVaultAccount(account);
    }
  }, [bot, account]);
  const now = useClock(30_000, feedNow);
  const streak = liveWinStreak(live.board, history.stats.liveWinStreak, maxChainSteps, now);
  const signal = live.signal;
  useEffect(() => {
    if (signal) markUsageStep('signal');
  }, [signal]);
  return (
    <div className="bot-desk">
      <div className="bot-desk__main">
        <SignalCard bot={bot} live={live} ladderTrades={history.ladderTrades} />
        <div className="bot-desk__tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'today'} onClick={() => setTab('today')}>
            Today
          </button>
          <button type="button" role="tab" aria-selected={tab === 'history'} onClick={() => setTab('history')}>
            History
          </button>
        </div>
        {tab === 'today' ? (
          <>
            <DayStatsPanel stats={history.stats} streak={streak} pastStreaks={history.pastStreaks} />
            <PeakHours bot={bot} />
          </>
        ) : (
          <HistoryPanel {...history} />
        )}
      </div>
      <aside className="bot-desk__side">
        <RealBanner account={account} armed={armRegistry.isArmed(bot)} />
        <AutotradePanel bot={bot} />
      </aside>
    </div>
  );
}

const typing = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));

function LiveDeskBody({ active }: { active: boolean }) {
  const api = useHouseBotsWhileShown();
  const { active: bot, setActive, bots, state, hubLive, historyWarm } = api;

  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
      const b = KEY_BOTS[e.key];
      if (b) setActive(b);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [active, setActive]);

  const ready = deskReady(historyWarm, bot);

  return (
    <div className="live-desk" data-active-bot={bot}>
      <div className="live-desk__bar" role="tablist" aria-label="House bots">
        {bots.map((b) => {
          const s = state[b.id];
          const hot = s?.signal?.phase === 'Signal';
          return (
            <button
              key={b.id}
              type="button"
              role="tab"
              className="live-desk__tab"
              aria-selected={b.id === bot}
              data-bot={b.id}
              title={b.timing}
              onClick={() => setActive(b.id)}
            >
              <i className="live-desk__dot" data-hot={hot} data-live={!!(s?.connected || hubLive)} aria-hidden="true" />
              <span className="live-desk__name">{b.id}</span>
              <span className="live-desk__timing">{hot ? 'Signal' : b.timing}</span>
            </button>
          );
        })}
        <span className="live-desk__spacer" />
        <BotStatusPill key={bot} bot={bot} />
        <DeskSsidPill setupVideo={SetupVideo} shown={active} />
      </div>
      {ready ? (
        <BotDeskPane key={bot} bot={bot} live={state[bot]} />
      ) : (
        <div className="live-desk__loading" role="status">
          <h3>Loading today’s tape</h3>
          <p>{deskLoadingLabel(historyWarm)}</p>
        </div>
      )}
      <CalmCard active={active && !historyWarm.pending.includes(bot)} />
    </div>
  );
}

// While hidden the desk keeps its last content: its clocks stop and its readers
// of the house bots, the history, the arm registry and the vault stop listening.
function LiveDeskView({ active }: { active: boolean }) {
  return (
    <DeskShown.Provider value={active}>
      <LiveDeskBody active={active} />
    </DeskShown.Provider>
  );
}

/** The section "bots": frozen with its last content while another section shows. */
export const LiveDesk = memo(LiveDeskView, (prev, next) => !prev.active && !next.active);
