// A Studio bot's desk: its header, the Autotrade panel that arms it in the
// runner, the live signal with its countdown and chart, today's figures and
// the desk's fills. The same desk shows an own bot and a community bot.
import { useEffect, useMemo, useState } from 'react';
import { PairChart } from '../../trading/pair-chart';
import { StatusPill, useClock } from '../../trading/desk-widgets';
import { hubClock, hubNow } from '../../trading/clocks';
import { SetupVideo } from '../../trading/setup-video';
import { VaultPill, useSsidVault } from '../../vault';
import { signed } from './backtest-view';
import { MoneyPlanPicker } from './builder-editors';
import {
  deskPriceText,
  deskStepText,
  deskTimeText,
  loadStakingPlan,
  normalizeDeskTrades,
  saveStakingPlan,
  type DailyLimits,
  type StudioBot,
} from './bot';
import { presetById, strategySummary, timeTextSeconds } from './catalogue';
import { cents, normalizeStakingPlan, PLAN_MODES, stakingSummary, type StakingPlan } from './money';
import {
  DEFAULT_STUDIO_LADDER,
  moneyText,
  readWholeStake,
  runnerKey,
  signalOpenedAt,
  signalSide,
  type StudioMode,
} from '../../trading/money/studio-runner';
import {
  armStudioBot,
  disarmStudioBot,
  getStudioLimits,
  setStudioLimits,
  setStudioStake,
  setStudioStaking,
  useArmedStudioBots,
} from './runner-page';
import { moneyText as money } from '../../shell/format';
import { publishGate } from './section-hooks';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const firstFinite = (o: Record<string, unknown> | null, keys: string[]) => {
  for (const k of keys) if (o && finite(o[k])) return o[k] as number;
  return null;
};
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const clockText = (ms: number) => {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export interface StudioBotDeskProps {
  mode: StudioMode;
  bot: StudioBot;
  signal: unknown;
  stats: Record<string, unknown> | null;
  history: unknown[];
  gate?: unknown;
  card?: unknown;
  loading: boolean;
  error: string | null;
  busy?: boolean;
  ownerName?: string;
  onBack(): void;
  onEdit?(): void;
  onBacktest?(): void;
  onGoLive?(): void;
  onPause?(): void;
  onPublish?(): void;
  onUnpublish?(): void;
  onChangePlan?(): void;
}

/** Keyed by the desk's bot, so that a new bot starts from its own stored settings. */
export function StudioBotDesk(props: StudioBotDeskProps) {
  const { mode, bot, signal, stats, history, card, loading, error, busy } = props;
  const c = isObject(card) ? card : null;
  const id = mode === 'global' ? text(c?.id) || bot.id : bot.id;
  const key = runnerKey(mode, id);
  const armed = useArmedStudioBots().find((e) => e.key === key) ?? null;
  const vault = useSsidVault();
  const linked = !!vault.status && (vault.status.hasDemo || vault.status.hasReal);
  const account = vault.status?.account ?? null;
  const live = mode === 'global' ? true : bot.status === 'live';
  const [localStake, setLocalStake] = useState(1);
  const stake = armed?.stake ?? localStake;
  // The typed text shows while the field has focus; it is read when the field is left.
  const [stakeDraft, setStakeDraft] = useState<string | null>(null);
  const [globalPlan, setGlobalPlan] = useState<StakingPlan>(() => loadStakingPlan(`global:${id}`));
  const plan = mode === 'own' ? normalizeStakingPlan(bot.staking) : globalPlan;
  const [limits, setLimits] = useState<DailyLimits>(() => getStudioLimits(mode, id));

  // An armed own bot follows its saved plan.
  const planText = JSON.stringify(plan);
  useEffect(() => {
    if (armed) setStudioStaking(mode, id, JSON.parse(planText));
  }, [planText, !!armed]); // eslint-disable-line react-hooks/exhaustive-deps

  const ladderAll = bot.martingale.length ? bot.martingale : [...DEFAULT_STUDIO_LADDER];
  const maxAttempts = bot.maxAttempts || 5;
  const ladder = ladderAll.slice(0, maxAttempts);
  const name = bot.name || text(c?.name) || 'Studio bot';
  const expiry = bot.expiry || text(c?.expiry) || '1m';

  const setStake = (v: number) => {
    const next = Math.max(1, Math.round(finite(v) ? v : 1));
    setLocalStake(next);
    setStudioStake(mode, id, next);
  };
  const commitStake = () => {
    const typed = stakeDraft === null ? null : readWholeStake(stakeDraft);
    if (typed !== null) setStake(typed);
    setStakeDraft(null);
  };
  const changeLimits = (patch: Partial<DailyLimits>) => {
    const next = { ...limits, ...patch };
    setLimits(next);
    setStudioLimits(mode, id, next);
  };
  const pickGlobalPlan = (picked: StakingPlan) => {
    const next = normalizeStakingPlan(picked);
    setGlobalPlan(next);
    saveStakingPlan(`global:${id}`, next);
    setStudioStaking('global', id, next);
  };
  const toggle = () => {
    if (armed) return disarmStudioBot(mode, id);
    armStudioBot({
      mode,
      botId: id,
      name,
      stake,
      ladder: bot.martingale.length ? bot.martingale : [...DEFAULT_STUDIO_LADDER],
      maxAttempts: bot.maxAttempts || 5,
      payoutMin: bot.payoutMin || 90,
      expiry,
      staking: plan,
    });
  };

  const sig = isObject(signal) ? signal : null;
  const phase = text(sig?.phase).toLowerCase();
  const side = sig ? signalSide(sig) : null;
  const showSignal = !!sig && (phase === 'signal' || phase === 'preparing') && !!side;
  // The desk's times are the hub's.
  const now = useClock(showSignal || armed ? 250 : null, hubNow);
  const limitsOn = limits.stopAfterWipes > 0 || limits.profitTarget > 0 || limits.lossCap > 0;
  const gate = publishGate(bot, props.gate);

  return (
    <div className="studio-desk" data-mode={mode} data-bot={id}>
      <DeskHeader {...props} id={id} name={name} expiry={expiry} gateReasons={gate.reasons} />
      <div className="studio-desk__bar">
        {armed && (
          <StatusPill
            text={armed.notice}
            tone={
              armed.stopped
                ? 'error'
                : armed.noticeKind === 'ok'
                  ? 'ok'
                  : armed.noticeKind === 'error'
                    ? 'error'
                    : 'info'
            }
            kind={armed.noticeKind}
            at={armed.noticeAt}
          />
        )}
        <VaultPill vault={vault} setupVideo={SetupVideo} />
      </div>
      {error && <p className="studio-desk__error">{error}</p>}
      <div className="studio-desk__grid">
        <div className="studio-desk__main">
          {showSignal && sig && side ? (
            <SignalCard
              bot={bot}
              signal={sig}
              side={side}
              armed={armed !== null}
              stake={stake}
              ladder={ladderAll}
              nextMult={armed?.nextMult ?? 1}
              now={now}
              limit={maxAttempts}
            />
          ) : (
            <div className="studio-desk__idle">
              <h3>{live ? `${name} is scanning live OTC` : `${name} is offline`}</h3>
              <p>
                {live
                  ? 'The next entry appears here the moment it fires.'
                  : 'Go live to start scanning. Signals will appear here.'}
              </p>
              {mode === 'own' && !live && (
                <div className="studio-desk__notlive">
                  <b>This bot is not live yet.</b>
                  <p>
                    Run a backtest to see how it would have done, then press Go live. Once live, it scans OTC around the
                    clock and signals appear here.
                  </p>
                </div>
              )}
            </div>
          )}
          <DeskTabs stats={stats} history={history} card={c} live={live} loading={loading} />
        </div>
        <section className="studio-autotrade" data-key={key}>
          <h3>Autotrade</h3>
          <p>
            {mode === 'global'
              ? 'Follow this bot: every new signal it fires is placed on your Pocket Option account.'
              : "Place this bot's signals on your Pocket Option account automatically."}
          </p>
          {!linked && (
            <p className="studio-autotrade__note">
              Connect Pocket Option with the button at the top to unlock Autotrade. One link covers every bot.
            </p>
          )}
          {linked && !live && (
            <p className="studio-autotrade__note">Go live first. Autotrade needs live signals to place.</p>
          )}
          <div className="at-switch">
            <button
              type="button"
              role="switch"
              aria-checked={armed !== null}
              aria-label="Autotrade"
              className={'at-switch__knob' + (armed ? ' is-on' : '')}
              disabled={!linked || !live}
              onClick={toggle}
            >
              <i aria-hidden="true" />
            </button>
            <span className="at-switch__label">{armed ? 'Armed' : 'Off'}</span>
            <span className="at-switch__hint">
              {armed
                ? armed.feedDown
                  ? 'Signals reconnecting…'
                  : `Placing on ${account === 'real' ? 'REAL' : 'demo'} · ${armed.placedCount} placed`
                : linked
                  ? `Will place on ${account === 'real' ? 'REAL money' : 'demo'}`
                  : 'Needs SSID'}
            </span>
          </div>
          <div className="studio-autotrade__stake">
            <span>Base stake</span>
            <button
              type="button"
              aria-label="Lower base stake"
              disabled={stake <= 1}
              onClick={() => setStake(stake - 1)}
            >
              −
            </button>
            <input
              aria-label="Base stake amount"
              inputMode="numeric"
              value={stakeDraft ?? String(stake)}
              onFocus={() => setStakeDraft(String(stake))}
              onChange={(e) => setStakeDraft(e.target.value)}
              onBlur={commitStake}
              onKeyDown={(e) => {
                if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                if (e.key === 'Escape') setStakeDraft(String(stake));
              }}
            />
            <button type="button" aria-label="Raise base stake" onClick={() => setStake(stake + 1)}>
              +
            </button>
          </div>
          <div className="studio-autotrade__plan">
            <span>Money plan</span>
            {mode === 'own' ? (
              <>
                <b>{stakingSummary(plan)}</b>
                {props.onChangePlan && (
                  <button type="button" onClick={props.onChangePlan}>
                    Change
                  </button>
                )}
              </>
            ) : (
              <MoneyPlanPicker plan={plan} onChange={pickGlobalPlan} compact />
            )}
            {armed && plan.mode !== 'flat' && <small>Next signal ${moneyText(cents(stake * armed.nextMult))}</small>}
          </div>
          <div className="studio-autotrade__limits">
            <span>Daily limits</span>
            <select
              aria-label="Stop after wipes"
              value={limits.stopAfterWipes}
              onChange={(e) => changeLimits({ stopAfterWipes: Number(e.target.value) })}
            >
              <option value={0}>Off</option>
              <option value={1}>1 wipe</option>
              <option value={2}>2 wipes</option>
              <option value={3}>3 wipes</option>
            </select>
            <MoneyField
              label="Profit target $"
              value={limits.profitTarget}
              onChange={(v) => changeLimits({ profitTarget: v })}
            />
            <MoneyField label="Loss cap $" value={limits.lossCap} onChange={(v) => changeLimits({ lossCap: v })} />
            {armed && <small>Today {money(armed.tally.pnl, { sign: true })}</small>}
          </div>
          <details className="studio-autotrade__ladder">
            <summary>
              Ladder {ladder.join(' ')}
              {plan.mode !== 'flat' ? ` · ${PLAN_MODES.find((m) => m.mode === plan.mode)?.short ?? ''}` : ''}
              {limitsOn ? ' · limits on' : ''}
            </summary>
            <ol>
              {ladder.map((m, i) => (
                <li key={i}>
                  {deskStepText(i + 1)} ×{m} · ${moneyText(cents(m * stake))}
                </li>
              ))}
            </ol>
            <p>Max risk per signal ${moneyText(cents(ladder.reduce((a, m) => a + m * stake, 0)))}</p>
            <p className="muted">If every step loses, this whole chain is lost.</p>
          </details>
          <p className="studio-autotrade__footer muted">
            When one is hit, no new chains start until tomorrow. A chain already running always finishes.
          </p>
          <p className="studio-autotrade__footer muted">
            Keeps running while you use other sections. Turns off when you quit the app or unlink your SSID.
          </p>
          {busy && <span className="sr-only">Busy</span>}
        </section>
      </div>
    </div>
  );
}

function MoneyField({ label, value, onChange }: { label: string; value: number; onChange(v: number): void }) {
  return (
    <label className="studio-money-field">
      {label}
      <input
        aria-label={label}
        inputMode="numeric"
        placeholder="Off"
        value={value > 0 ? String(value) : ''}
        onChange={(e) => onChange(Math.max(0, Math.round(Number(e.target.value.replace(/[^\d]/g, '')) || 0)))}
      />
    </label>
  );
}

function DeskHeader(props: StudioBotDeskProps & { id: string; name: string; expiry: string; gateReasons: string[] }) {
  const { mode, bot, card, name, expiry, busy, ownerName } = props;
  const c = isObject(card) ? card : null;
  const statusText =
    mode === 'global'
      ? text(c?.status) || 'Live'
      : bot.status === 'live'
        ? 'Live'
        : bot.status === 'paused'
          ? 'Paused'
          : 'Not live';
  const roi = finite(bot.lastCheck?.roi) ? (bot.lastCheck.roi as number) : null;
  const watching = finite(c?.watching) ? (c.watching as number) : null;
  const trading = finite(c?.trading) ? (c.trading as number) : null;
  return (
    <header className="studio-desk__head">
      <button type="button" className="studio-back" onClick={props.onBack}>
        ← {mode === 'own' ? 'My bots' : 'Global bots'}
      </button>
      <div>
        <p className="studio-desk__kind">
          {mode === 'own' ? 'Your bot' : 'Global desk'}
          {ownerName ? ` · by ${ownerName}` : ''}
        </p>
        <h2>
          {name}{' '}
          <span className="studio-status" data-status={statusText.toLowerCase()}>
            {statusText}
          </span>
        </h2>
        <p className="muted">
          {mode === 'own'
            ? `${strategySummary(bot, (s) => presetById(s).name)} · ${bot.timeframe} chart · ${expiry} · ${bot.payoutMin}%+ payout · ladder ${bot.martingale.slice(0, bot.maxAttempts).join(' ')}`
            : `${text(c?.family) || 'Custom'} · ${expiry}`}
        </p>
        {mode === 'own' && roi !== null && (
          <button type="button" className="studio-link" onClick={props.onBacktest}>
            Last backtest {signed(roi, 1)}%
          </button>
        )}
        {mode === 'global' && watching !== null && (
          <p className="muted">
            {watching} watching{trading !== null ? ` · ${trading} trading` : ''}
          </p>
        )}
      </div>
      {mode === 'own' && (
        <div className="studio-desk__actions">
          <button type="button" disabled={busy} onClick={props.onEdit}>
            Edit bot
          </button>
          <button type="button" disabled={busy} onClick={props.onBacktest}>
            Backtest
          </button>
          {bot.published ? (
            <button type="button" disabled={busy} onClick={props.onUnpublish}>
              Remove from Global
            </button>
          ) : (
            <button
              type="button"
              disabled={busy || bot.status !== 'live'}
              title={props.gateReasons.length ? props.gateReasons.join(' · ') : 'Share this tape on Global'}
              onClick={props.onPublish}
            >
              Share on Global
            </button>
          )}
          {bot.status === 'live' ? (
            <button type="button" disabled={busy} onClick={props.onPause}>
              Pause bot
            </button>
          ) : (
            <button type="button" className="primary" disabled={busy} onClick={props.onGoLive}>
              Go live
            </button>
          )}
        </div>
      )}
    </header>
  );
}

function SignalCard({
  bot,
  signal,
  side,
  armed,
  stake,
  ladder,
  nextMult,
  now,
  limit,
}: {
  bot: StudioBot;
  signal: Record<string, unknown>;
  side: 'BUY' | 'SELL';
  armed: boolean;
  stake: number;
  ladder: readonly number[];
  nextMult: number;
  now: number;
  limit: number;
}) {
  const phase = text(signal.phase).toLowerCase();
  const attempt = Math.max(1, Math.round(finite(signal.attempt) ? signal.attempt : 1));
  const pair = text(signal.pair) || text(signal.symbol);
  const price = finite(signal.openingPrice) ? signal.openingPrice : finite(signal.price) ? signal.price : null;
  const payout = finite(signal.payout) ? Math.round(signal.payout) : null;
  const yours = armed ? cents(stake * (ladder[attempt - 1] ?? 1) * (attempt === 1 ? nextMult : 1)) : null;
  const opened = signalOpenedAt(signal);
  const duration = finite(signal.duration) ? signal.duration : timeTextSeconds(text(signal.expiry) || bot.expiry);
  const tfMs = Math.max(1, timeTextSeconds(bot.timeframe)) * 1000;
  let countdown: string;
  if (phase === 'preparing') countdown = `Next candle confirms in ${clockText(tfMs - (now % tfMs))}`;
  else if (opened !== null) countdown = `Expires in ${clockText(opened + duration * 1000 - now)}`;
  else countdown = `Expiry ${text(signal.expiry) || bot.expiry}`;
  return (
    <section className="studio-signal" data-phase={phase} data-attempt={attempt}>
      <header>
        <span className="studio-signal__phase">{phase}</span>
        <span>
          {deskStepText(attempt)} {attempt}/{limit}
        </span>
        <b>{pair}</b>
        <span className={side === 'BUY' ? 'up' : 'down'}>{side === 'BUY' ? 'CALL Up' : 'PUT Down'}</span>
      </header>
      <dl>
        <dt>Entry price</dt>
        <dd>{deskPriceText(price)}</dd>
        <dt>Payout</dt>
        <dd>{payout === null ? '—' : `${payout}%`}</dd>
        <dt>Your stake</dt>
        <dd>{yours === null ? 'Off' : `$${moneyText(yours)}`}</dd>
      </dl>
      <p className="studio-signal__clock">{countdown}</p>
      {phase === 'preparing' && (
        <p className="muted">
          Trades only if the signal still holds when this candle closes. If not, it moves on to another pair.
        </p>
      )}
      <PairChart pair={pair} entry={price} side={side} />
    </section>
  );
}

function DeskTabs({
  stats,
  history,
  card,
  live,
  loading,
}: {
  stats: Record<string, unknown> | null;
  history: unknown[];
  card: Record<string, unknown> | null;
  live: boolean;
  loading: boolean;
}) {
  const [tab, setTab] = useState<'today' | 'history'>('today');
  const trades = useMemo(() => normalizeDeskTrades(history), [history]);
  return (
    <section className="studio-tabs">
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'today'} onClick={() => setTab('today')}>
          Today
        </button>
        <button type="button" role="tab" aria-selected={tab === 'history'} onClick={() => setTab('history')}>
          History
        </button>
      </div>
      {tab === 'today' ? (
        <TodayPanel stats={stats} trades={trades} card={card} live={live} />
      ) : (
        <div className="studio-history">
          <h4>
            {trades.length ? `${trades.length} ${trades.length === 1 ? 'fill' : 'fills'}` : loading ? 'Loading…' : ''}
          </h4>
          {trades.length === 0 ? (
            <p className="muted">{loading ? 'Pulling tape…' : 'No fills on this desk yet.'}</p>
          ) : (
            <table>
              <tbody>
                {trades.slice(0, 100).map((t) => (
                  <tr key={t.id} data-result={t.result}>
                    <td>{t.symbol}</td>
                    <td>{t.direction === 'BUY' ? 'CALL' : 'PUT'}</td>
                    <td>{deskStepText(t.attempt)}</td>
                    <td>{deskTimeText(hubClock.toLocal(t.openedAtMs))}</td>
                    <td>{t.result}</td>
                    <td>
                      {deskPriceText(t.openingPrice)} → {deskPriceText(t.closingPrice)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </section>
  );
}

function TodayPanel({
  stats,
  trades,
  card,
  live,
}: {
  stats: Record<string, unknown> | null;
  trades: ReturnType<typeof normalizeDeskTrades>;
  card: Record<string, unknown> | null;
  live: boolean;
}) {
  const streak = firstFinite(stats, ['streak', 'liveStreak', 'winStreak']) ?? 0;
  const wins = firstFinite(stats, ['wins', 'Wins']) ?? 0;
  const losses = firstFinite(stats, ['losses', 'Losses']) ?? 0;
  const wipes = firstFinite(stats, ['wipes', 'Wipes']) ?? 0;
  const best = firstFinite(stats, ['bestStreak', 'best']) ?? firstFinite(card, ['bestStreak']) ?? 0;
  const count = firstFinite(stats, ['trades', 'liveTrades']) ?? firstFinite(card, ['trades']) ?? 0;
  if (count === 0 && wipes === 0) {
    return (
      <p className="muted">
        {live ? 'No trades yet today. Stats fill in as signals close.' : "Go live and today's results show up here."}
      </p>
    );
  }
  const steps = ['entry', 's1', 's2', 's3', 's4'].map((k) => (stats ? stats[k] : undefined));
  let byStep: number[];
  if (steps.every(finite)) byStep = steps as number[];
  else {
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    byStep = [0, 0, 0, 0, 0];
    for (const t of trades)
      if (t.result === 'WIN' && t.openedAtMs >= midnight.getTime()) byStep[Math.min(5, t.attempt) - 1]++;
  }
  const scan = stats && isObject(stats.scan) ? stats.scan : null;
  return (
    <div className="studio-today">
      <dl>
        <dt>Streak</dt>
        <dd>{streak}</dd>
        <dt>Wins</dt>
        <dd>{wins}</dd>
        <dt>Losses</dt>
        <dd>{losses}</dd>
        <dt>Wipes</dt>
        <dd>{wipes}</dd>
        <dt>Best streak</dt>
        <dd>{best}</dd>
      </dl>
      <ol className="studio-today__steps">
        {byStep.map((n, i) => (
          <li key={i}>
            {i === 0 ? 'Entry' : `S${i}`} <b>{n}</b>
          </li>
        ))}
      </ol>
      {scan && (
        <p className="muted">
          {firstFinite(scan, ['seen']) ?? 0} spotted · {firstFinite(scan, ['entered']) ?? 0} traded ·{' '}
          {firstFinite(scan, ['skipped']) ?? 0} skipped (did not confirm)
        </p>
      )}
    </div>
  );
}
