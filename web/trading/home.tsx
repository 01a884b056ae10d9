// Home, the landing view: the pairs the house bots trade with a live hero,
// the greeting, one tile per house bot and Studio, the featured signal, the
// day from the calendar and Autotrade, Treasury and the setup of the day.
import { feedNow } from './clocks';
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useDeskRevealed } from '../shell/desk/desk-veil';
import { useSectionNav } from '../shell/nav/desk-nav';
import { useProfile } from '../account/profile';
import { AnimatedNumber } from './animated-number';
import { armRegistry, loadAutotradeSettings, treasury } from './autotrade-page';
import { pricePrecision, type Candle } from './candles';
import { useClock } from './desk-widgets';
import {
  curveActivity,
  dottedLandscape,
  featuredSignal,
  heroChange,
  HERO_CANDLES,
  HERO_REFRESH_MS,
  HERO_TIMEFRAME,
  homeMoney,
  homePairs,
  pairNavLabel,
  priceScale,
  shortTiming,
  splitPrice,
  weekBars,
  weekKeys,
} from './home-model';
import { formatPrice, houseBotIds, signalEndsAt, type FeedSignal, type HouseBotId } from './house-bots';
import { useHouseBotsApi } from './house-bots-provider';
import type { BotLive } from './house-bots-live';
import { fetchCandles } from './pair-chart';
import './home.css';

const isLive = (s: FeedSignal | null | undefined, now: number): s is FeedSignal =>
  !!s && s.phase === 'Signal' && signalEndsAt(s) > now;

const two = (n: number) => String(n).padStart(2, '0');

/** Whether the skin shows a photo scene (the page root says so). */
function usePhotoScene(): boolean {
  return useSyncExternalStore(
    (l) => {
      const watch = new MutationObserver(l);
      watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-scene'] });
      return () => watch.disconnect();
    },
    () => document.documentElement.getAttribute('data-scene') === 'photo',
  );
}

function useArmVersion(): string {
  return useSyncExternalStore(
    (l) => armRegistry.onArmChange(l),
    () => armRegistry.armedBots().join(','),
  );
}

// ── Hero ───────────────────────────────────────────────────────────────────

function useHeroCandles(pair: string, running: boolean): Candle[] {
  const [held, setHeld] = useState<{ pair: string; rows: Candle[] }>({ pair, rows: [] });
  useEffect(() => {
    if (!running) return;
    let gone = false;
    const load = async () => {
      try {
        const rows = await fetchCandles(pair, HERO_TIMEFRAME, HERO_CANDLES);
        if (!gone) setHeld({ pair, rows });
      } catch {
        // the last candles stay; the next tick tries again
      }
    };
    void load();
    const timer = window.setInterval(() => void load(), HERO_REFRESH_MS);
    return () => {
      gone = true;
      window.clearInterval(timer);
    };
  }, [pair, running]);
  return held.pair === pair ? held.rows : [];
}

function Landscape({ closes, running }: { closes: number[]; running: boolean }) {
  const box = useRef<HTMLPreElement>(null);
  const lines = useMemo(() => dottedLandscape(closes, 120, 8), [closes]);
  useEffect(() => {
    const el = box.current;
    const hero = el?.closest('.home-hero');
    if (!el || !hero || !running) return;
    let frame = 0;
    const move = (e: Event) => {
      const p = e as PointerEvent;
      const r = hero.getBoundingClientRect();
      const x = (p.clientX - r.left) / Math.max(1, r.width) - 0.5;
      const y = (p.clientY - r.top) / Math.max(1, r.height) - 0.5;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        el.style.transform = `translate3d(${(-x * 14).toFixed(1)}px, ${(-y * 8).toFixed(1)}px, 0)`;
      });
    };
    hero.addEventListener('pointermove', move);
    return () => {
      cancelAnimationFrame(frame);
      hero.removeEventListener('pointermove', move);
    };
  }, [running]);
  if (!lines.length) return null;
  return (
    <pre ref={box} className="home-hero__landscape" aria-hidden="true">
      {lines.join('\n')}
    </pre>
  );
}

function Hero({
  pair,
  running,
  hubLive,
  inTrade,
  bestStreak,
  studioLive,
}: {
  pair: string;
  running: boolean;
  hubLive: boolean;
  inTrade: number;
  bestStreak: number;
  studioLive: number;
}) {
  const candles = useHeroCandles(pair, running);
  const photo = usePhotoScene();
  const last = candles.length ? candles[candles.length - 1][4] : null;
  const precision = last === null ? 5 : pricePrecision(last);
  const price = splitPrice(last, precision);
  const closes = useMemo(() => candles.map((c) => c[4]), [candles]);
  const change = heroChange(candles);
  return (
    <section className="home-hero" data-points={candles.length}>
      {!photo && <Landscape closes={closes} running={running} />}
      <div className="home-hero__head">
        <span className="home-hero__badge" data-live={hubLive}>
          {hubLive ? 'Live' : 'Reconnecting'}
        </span>
        <span className="home-hero__pair">
          {pair} <small>· 5 min candles</small>
        </span>
      </div>
      <p className="home-hero__price">
        {price.main}
        <span className="home-hero__tail">{price.tail}</span>
      </p>
      <p className="home-hero__change" data-dir={!candles.length ? '' : change.startsWith('▲') ? 'up' : 'down'}>
        {change}
      </p>
      <dl className="home-hero__stats">
        <div>
          <dt>Bots in trade</dt>
          <dd>
            {inTrade}
            <small> of 3</small>
          </dd>
        </div>
        <div>
          <dt>Best streak</dt>
          <dd>{bestStreak}</dd>
        </div>
        <div>
          <dt>Your bots</dt>
          <dd>
            {studioLive}
            <small> live</small>
          </dd>
        </div>
      </dl>
      <ol className="home-hero__scale" aria-label="Price scale">
        {priceScale(candles, precision).map((level, i) => (
          <li key={i}>{level}</li>
        ))}
      </ol>
    </section>
  );
}

// ── Cards ──────────────────────────────────────────────────────────────────

function Greeting({ running }: { running: boolean }) {
  const { profile } = useProfile();
  const now = useClock(running ? 1000 : null);
  const d = new Date(now);
  const name = profile?.username?.trim() || 'trader';
  return (
    <section className="home-card home-greeting">
      <h2>Hi, {name}</h2>
      <time className="home-greeting__time">
        {two(d.getHours())}:{two(d.getMinutes())}
      </time>
    </section>
  );
}

function BotTile({
  bot,
  timing,
  live,
  now,
  onOpen,
}: {
  bot: HouseBotId;
  timing: string;
  live: BotLive | undefined;
  now: number;
  onOpen(): void;
}) {
  const signal = live?.signal;
  const state = isLive(signal, now)
    ? signal.direction === 'BUY'
      ? 'Buy'
      : 'Sell'
    : live?.connected
      ? 'Watching'
      : 'Offline';
  const armed = loadAutotradeSettings(bot).enabled;
  return (
    <button type="button" className="home-card home-tile" data-bot={bot} data-state={state} onClick={onOpen}>
      <span className="home-tile__state">{state}</span>
      <span className="home-tile__name">{bot}</span>
      <span className="home-tile__meta">
        {shortTiming(timing)} · {live?.board.currentWinStreak ?? 0} streak
      </span>
      <span
        className="home-switch"
        role="switch"
        aria-checked={armed}
        aria-readonly="true"
        aria-label={`Autotrade for ${bot}`}
        title={armed ? 'Autotrade on' : 'Autotrade off'}
      >
        <i aria-hidden="true" />
      </span>
    </button>
  );
}

function StudioTile({ live, onOpen }: { live: number; onOpen(): void }) {
  return (
    <button
      type="button"
      className="home-card home-tile home-tile--studio"
      data-state={live ? 'Running' : 'Idle'}
      onClick={onOpen}
    >
      <span className="home-tile__state">{live ? 'Running' : 'Idle'}</span>
      <span className="home-tile__name">Studio</span>
      <span className="home-tile__meta">{live} of your bots live</span>
    </button>
  );
}

const RING_R = 42;
const RING_C = 2 * Math.PI * RING_R;

function SignalRingCard({ signal, now, onOpen }: { signal: FeedSignal | null; now: number; onOpen(): void }) {
  const live = isLive(signal, now);
  const result = signal?.phase === 'Result' ? signal : null;
  let share = 0;
  let ring = '—';
  if (live) {
    const total = Math.max(1, signal.expirySec) * 1000;
    share = Math.min(1, Math.max(0, (now - signal.openedAtMs) / total));
    const left = Math.max(0, Math.ceil((signalEndsAt(signal) - now) / 1000));
    ring = `${Math.floor(left / 60)}:${two(left % 60)}`;
  } else if (result) {
    share = 1;
    ring = result.result ?? '—';
  }
  const line = live
    ? `Entry ${signal.openingPrice !== null ? formatPrice(signal.openingPrice) : 'at open'}`
    : result
      ? 'Last trade closed'
      : 'No trade open. Bots are watching.';
  return (
    <button
      type="button"
      className="home-card home-signal"
      data-state={live ? 'live' : result ? 'result' : 'idle'}
      onClick={onOpen}
    >
      <svg className="home-signal__ring" viewBox="0 0 100 100" aria-hidden="true">
        <circle cx="50" cy="50" r={RING_R} className="home-signal__track" />
        <circle
          cx="50"
          cy="50"
          r={RING_R}
          className="home-signal__fill"
          data-result={result?.result ?? ''}
          strokeDasharray={RING_C}
          strokeDashoffset={RING_C * (1 - share)}
        />
      </svg>
      <span className="home-signal__ring-text">
        <b>{ring}</b>
        {live && <small>LEFT</small>}
      </span>
      <span className="home-signal__title">
        {signal?.bot ?? 'House bots'} · {signal?.symbol || 'waiting'}
      </span>
      <span className="home-signal__line">{line}</span>
      {signal && (
        <span className="home-signal__side" data-side={signal.direction}>
          {signal.direction === 'BUY' ? '▲ Buy' : '▼ Sell'} · {Math.round(signal.expirySec / 60)} min
        </span>
      )}
      <span className="home-signal__open">Open Live desk →</span>
    </button>
  );
}

const DOT_ROWS = 5;

function TodayCard({ calendar, running, onOpen }: { calendar: HomeCalendar; running: boolean; onOpen(): void }) {
  useSyncExternalStore(calendar.subscribe, calendar.version);
  const { day } = useSyncExternalStore(
    (l) => treasury.onTreasuryChange(l),
    () => treasury.treasuryState(),
  );
  const now = useClock(running ? 60_000 : null);
  const today = new Date(now);
  const todayKey = calendar.dayKey(today);
  const logged = calendar.realDay(todayKey);
  const month = calendar.realMonth(today.getFullYear(), today.getMonth());
  const monthLogged = month.winDays + month.lossDays + month.flatDays > 0;
  const bars = weekBars(weekKeys(today, calendar.dayKey), calendar.realDay);
  const weekSum = bars ? bars.reduce((sum, b) => sum + (b.result ?? 0), 0) : 0;
  const activity = bars ? [] : curveActivity(day.curve, now);
  const most = Math.max(1, ...activity);
  return (
    <button type="button" className="home-card home-today" onClick={onOpen}>
      <span className="home-today__head">
        <span className="eyebrow">Today</span>
        <span className="home-today__sub">
          {monthLogged ? `Month ${homeMoney(month.pnl)}` : `${day.wins}W · ${day.losses}L`}
        </span>
      </span>
      <AnimatedNumber className="home-today__value" value={logged ?? day.realized} format={homeMoney} />
      <span className="home-today__line">
        {logged === null
          ? `${day.trades} trades · Autotrade · tap to log your day`
          : `Logged in calendar${day.trades ? ` · Autotrade ${homeMoney(day.realized)}` : ''}`}
      </span>
      {bars ? (
        <span className="home-today__week">
          <span className="home-today__bars">
            {bars.map((b) => (
              <span
                key={b.key}
                className="home-today__bar"
                title={b.title}
                data-logged={b.result !== null}
                data-sign={b.result === null ? '' : b.result < 0 ? 'down' : 'up'}
              >
                <i style={{ height: `${b.height}%` }} />
                <small>{b.label}</small>
              </span>
            ))}
          </span>
          <span className="home-today__week-sum">Week {homeMoney(weekSum)}</span>
        </span>
      ) : (
        <span className="home-today__dots" aria-label="Autotrade activity, last 16 hours">
          {activity.map((n, i) => (
            <span key={i} className="home-today__dot-col">
              {Array.from({ length: DOT_ROWS }, (_, r) => (
                <i key={r} data-on={n > 0 && r < Math.ceil((n / most) * DOT_ROWS)} />
              ))}
            </span>
          ))}
        </span>
      )}
    </button>
  );
}

function TreasuryCard() {
  return (
    <section className="home-card home-treasury">
      <span className="home-treasury__head">
        <span className="eyebrow">Treasury</span>
        <span className="home-treasury__soon">Soon</span>
      </span>
      <p>Money rules for Autotrade. Coming back in a later update.</p>
      <span className="home-treasury__state">Being rebuilt</span>
    </section>
  );
}

function SetupCard({ setupOfTheDay, onOpen }: { setupOfTheDay: HomeFeeds['setupOfTheDay']; onOpen(id: string): void }) {
  const setup = setupOfTheDay();
  return (
    <button type="button" className="home-card home-setup" onClick={() => onOpen(setup.id)}>
      <span className="home-setup__name">{setup.name}</span>
      <span className="home-setup__line">Setup of the day · {setup.timeframe} chart</span>
    </button>
  );
}

// ── Home ───────────────────────────────────────────────────────────────────

/** The real book of the trading calendar, as Home's "Today" card reads it. */
export interface HomeCalendar {
  subscribe(listener: () => void): () => void;
  /** A value that changes whenever the calendar does. */
  version(): unknown;
  /** The local date as year-month-day. */
  dayKey(date: Date): string;
  /** The typed result of a day, or null. */
  realDay(key: string): number | null;
  realMonth(year: number, month: number): { pnl: number; winDays: number; lossDays: number; flatDays: number };
}

/** What Home shows of the community's pages; the desk hands these in. */
export interface HomeFeeds {
  calendar: HomeCalendar;
  /** Learn's setup of the day. */
  setupOfTheDay(): { id: string; name: string; timeframe: string };
  /** Remembers the setup for Learn and turns Learn to its Setups tab. */
  openSetup(id: string): void;
  /** The Studio bots running now. */
  studio: { subscribe(listener: () => void): () => void; liveCount(): number };
}

function HomeViewInner({ active, feeds }: { active: boolean; feeds: HomeFeeds }) {
  const { bots, state, hubLive, setActive } = useHouseBotsApi();
  const { go } = useSectionNav();
  const revealed = useDeskRevealed();
  const running = active && revealed;
  // The signals' times are the bot server's.
  const now = useClock(active ? 1000 : null, feedNow);
  useArmVersion();
  const studioLive = useSyncExternalStore(feeds.studio.subscribe, feeds.studio.liveCount);

  const pairs = homePairs(houseBotIds, state);
  const [picked, setPicked] = useState<string | null>(null);
  const pair = picked && pairs.includes(picked) ? picked : pairs[0];

  const inTrade = houseBotIds.filter((b) => isLive(state[b]?.signal, now)).length;
  const bestStreak = Math.max(0, ...houseBotIds.map((b) => state[b]?.board.currentWinStreak ?? 0));
  const featured = featuredSignal(houseBotIds, state, (s) => isLive(s, now));

  const openBot = (bot: string) => {
    setActive(bot);
    go('bots');
  };

  return (
    <div className="home" data-shown={active}>
      <nav className="home-pairs" aria-label="Pairs">
        {pairs.map((p) => (
          <button key={p} type="button" aria-pressed={p === pair} onClick={() => setPicked(p)}>
            {pairNavLabel(p)}
          </button>
        ))}
      </nav>
      <div className="home-grid">
        <Hero
          pair={pair}
          running={running}
          hubLive={hubLive}
          inTrade={inTrade}
          bestStreak={bestStreak}
          studioLive={studioLive}
        />
        <Greeting running={active} />
        <SetupCard
          setupOfTheDay={feeds.setupOfTheDay}
          onOpen={(id) => {
            feeds.openSetup(id);
            go('strategies');
          }}
        />
        <div className="home-tiles">
          {bots.map((b) => (
            <BotTile
              key={b.id}
              bot={b.id}
              timing={b.timing}
              live={state[b.id]}
              now={now}
              onOpen={() => openBot(b.id)}
            />
          ))}
          <StudioTile live={studioLive} onOpen={() => go('studio')} />
        </div>
        <SignalRingCard signal={featured} now={now} onOpen={() => (featured ? openBot(featured.bot) : go('bots'))} />
        <TodayCard calendar={feeds.calendar} running={active} onOpen={() => go('calendar')} />
        <TreasuryCard />
      </div>
    </div>
  );
}

/** The section "home". */
export const HomeView = memo(HomeViewInner, (prev, next) => !prev.active && !next.active);
