// The Live desk's panels for the selected house bot: the day's stats, the
// day-by-day history, the real-account banner and the Autotrade settings.
import { localTime } from './clocks';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useAutotradeSettings, useVaultLink } from './autotrade-root';
import { ladderOf, ladderSummary, SAVING_MODE_CHOICES, type SavingMode } from './money/autotrade-settings';
import { emptyHistoryView, type DayStats, type HistoryView } from './bot-history';
import { berlinDayKey, clampDayKey, shiftDayKey } from './berlin-day';
import { formatClock, formatPrice, type HouseBotId } from './house-bots';
import { historyStore, maxChainSteps } from './page';
import { ConfirmDialog, useDeskShown, useShownStore } from './desk-widgets';
import { parseLadderStep, parseStake, stakeDown, stakeText, stakeUp, MIN_STAKE, STAKE_CAP } from './money/stake-steps';
import { formatShortDateTime, formatSpan, formatWait, streakPopoverPlacement, type StreakRow } from './streaks';

export const FIXED_DAY_RELOAD_MS = 4_000;

const mmdd = (key: string) => key.slice(5).replace('-', '/');

export interface BotHistoryDay extends HistoryView {
  ladderTrades: HistoryView['trades'];
  selectDay(key: string): void;
  shiftDay(days: number): void;
  goToday(): void;
  loading: boolean;
}

export function useBotHistoryDay(bot: HouseBotId): BotHistoryDay {
  // Changing the bot goes back to the live day.
  const [pick, setPick] = useState<{ bot: HouseBotId; mode: 'auto' | string }>({ bot, mode: 'auto' });
  const mode = pick.bot === bot ? pick.mode : 'auto';
  const setMode = useCallback((m: 'auto' | string) => setPick({ bot, mode: m }), [bot]);
  const version = useShownStore(
    useCallback((l: () => void) => historyStore.onHistoryChange(l), []),
    () => historyStore.historyEntry(bot, mode)?.updatedAt ?? 0,
  );
  const shown = useDeskShown();
  useEffect(() => {
    if (mode === 'auto' || !shown) return;
    void historyStore.refreshHistory(bot, mode).catch(() => null);
    const timer = window.setInterval(
      () => void historyStore.refreshHistory(bot, mode).catch(() => null),
      FIXED_DAY_RELOAD_MS,
    );
    return () => window.clearInterval(timer);
  }, [bot, mode, shown]);
  return useMemo(() => {
    void version;
    const live = historyStore.historyView(bot, 'auto');
    const view =
      historyStore.historyView(bot, mode) ??
      (historyStore.historyEntry(bot, mode) || historyStore.historyEntry(bot, 'auto') ? live : null) ??
      emptyHistoryView();
    const loading = !historyStore.historyEntry(bot, mode) && !historyStore.historyEntry(bot, 'auto');
    const selectDay = (key: string) => {
      const k = clampDayKey(key);
      setMode(k === berlinDayKey() ? 'auto' : k);
    };
    return {
      ...view,
      ladderTrades: live?.trades ?? [],
      loading,
      selectDay,
      shiftDay: (days: number) => selectDay(shiftDayKey(view.dayKey, days)),
      goToday: () => setMode(berlinDayKey()),
    };
  }, [bot, mode, version, setMode]);
}

// ── Today ──────────────────────────────────────────────────────────────────

const STEP_TITLES = [
  'Won on the first try',
  'Won on save step 1',
  'Won on save step 2',
  'Won on save step 3',
  'Won on save step 4',
];
const STEP_NAMES = ['Entry', 'S1', 'S2', 'S3', 'S4'];

function StreakPopover({
  rows,
  n,
  place,
  onClose,
}: {
  rows: StreakRow[];
  n: number;
  place: { up: boolean; maxHeight: number };
  onClose(): void;
}) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    const click = (e: MouseEvent) => {
      if (!(e.target as Element).closest?.('.streak-pop, .day-stats__streak')) onClose();
    };
    window.addEventListener('keydown', key);
    window.addEventListener('mousedown', click);
    return () => {
      window.removeEventListener('keydown', key);
      window.removeEventListener('mousedown', click);
    };
  }, [onClose]);
  const [weekAgo] = useState(() => Date.now() - 7 * 86_400_000);
  const top = rows
    .filter((r) => r.endedAtMs >= weekAgo)
    .sort((a, b) => b.length - a.length)
    .slice(0, 3);
  const longest = Math.max(1, ...rows.map((r) => r.length));
  const all = [...rows].sort((a, b) => b.endedAtMs - a.endedAtMs);
  return (
    <div
      className={'streak-pop' + (place.up ? ' is-up' : '')}
      style={{ maxHeight: place.maxHeight }}
      role="dialog"
      aria-label="Past streaks"
    >
      <h3>Past streaks</h3>
      <p className="streak-pop__note">{`Ends after ${n} losses in a row · last 60 days`}</p>
      {rows.length === 0 ? (
        <p>No wipe-closed streaks yet.</p>
      ) : (
        <>
          <h4>Top 3 this week</h4>
          <ol>
            {top.map((r) => (
              <li key={`t${r.endedAtMs}`}>
                {r.length} · {formatShortDateTime(r.endedAtMs)}
              </li>
            ))}
          </ol>
          <h4>All · newest first</h4>
          <ul className="streak-pop__all">
            {all.map((r) => (
              <li key={`a${r.endedAtMs}`}>
                <b>{r.length}</b>
                <i style={{ width: `${(r.length / longest) * 100}%` }} />
                <span>{formatShortDateTime(r.endedAtMs)}</span>
                <span>{formatSpan(r.startedAtMs, r.endedAtMs)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function DayStatsPanel({
  stats,
  streak,
  pastStreaks,
}: {
  stats: DayStats;
  streak: number;
  pastStreaks: StreakRow[];
}) {
  const [place, setPlace] = useState<{ up: boolean; maxHeight: number } | null>(null);
  const n = maxChainSteps();
  const wins = [stats.entry, stats.s1, stats.s2, stats.s3, stats.s4];
  const listed = wins.map((w, i) => ({ i, w })).filter(({ i, w }) => i < n || w > 0);
  const total = listed.reduce((a, s) => a + s.w, 0);
  const heat = streak >= 50 ? 'blaze' : streak >= 3 ? 'hot' : streak > 0 ? 'lit' : '';
  const close = useCallback(() => setPlace(null), []);
  return (
    <section className="day-stats">
      <div className="day-stats__head">
        <span className="eyebrow">Today</span>
        <button
          type="button"
          className="day-stats__streak"
          data-heat={heat}
          style={{ ['--heat' as string]: Math.min(1, streak / 50) }}
          title="Past win streaks"
          onClick={(e) => {
            // Opens where the window has room, measured from the button in the zoomed page's pixels.
            const r = e.currentTarget.getBoundingClientRect();
            const zoom = parseFloat(getComputedStyle(document.documentElement).zoom || '1') || 1;
            const below = (window.innerHeight - r.bottom) / zoom;
            setPlace((p) => (p ? null : streakPopoverPlacement(below, r.top / zoom)));
          }}
        >
          Streak {streak} ▾
        </button>
        {place && <StreakPopover rows={pastStreaks} n={n} place={place} onClose={close} />}
      </div>
      <div className="day-stats__figures">
        <span title="Wins today">Wins {stats.wins}</span>
        <span title={`Full ${n}-loss wipe`}>Wipes {stats.wipes}</span>
        <span title="Average time between Entry signals today">Avg wait {formatWait(stats.avgWaitSec)}</span>
      </div>
      {total === 0 && stats.wipes === 0 ? (
        <p className="day-stats__empty">No trades yet today. Stats fill in as signals close.</p>
      ) : (
        <>
          <div className="day-stats__bar">
            {listed.map(({ i, w }) =>
              w > 0 ? <i key={i} data-step={i} style={{ flexGrow: w }} title={`${STEP_TITLES[i]}: ${w}`} /> : null,
            )}
          </div>
          <ul className="day-stats__legend">
            {listed.map(({ i, w }) => (
              <li key={i} data-step={i} title={STEP_TITLES[i]}>
                {STEP_NAMES[i]} {w}
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// ── History ────────────────────────────────────────────────────────────────

export function HistoryPanel(h: BotHistoryDay) {
  const count =
    h.loading && h.trades.length === 0 ? 'Loading…' : `${h.trades.length} ${h.onToday ? 'today' : mmdd(h.dayKey)}`;
  const min = shiftDayKey(h.todayKey, -30);
  return (
    <section className="history-panel">
      <div className="history-panel__head">
        <span className="eyebrow">History</span>
        <div className="history-panel__days">
          <button type="button" aria-label="Previous day" disabled={!h.canPrev} onClick={() => h.shiftDay(-1)}>
            ‹
          </button>
          <label className="history-panel__day">
            {h.onToday ? 'Today' : mmdd(h.dayKey)}
            <input
              type="date"
              aria-label="Pick a day"
              min={min}
              max={h.todayKey}
              value={h.dayKey}
              onChange={(e) => e.target.value && h.selectDay(e.target.value)}
            />
          </label>
          <button type="button" aria-label="Next day" disabled={!h.canNext} onClick={() => h.shiftDay(1)}>
            ›
          </button>
          {!h.onToday && (
            <button type="button" onClick={h.goToday}>
              Today
            </button>
          )}
        </div>
        <span className="history-panel__count">{count}</span>
      </div>
      {h.trades.length === 0 ? (
        <p className="history-panel__empty">
          {h.error ?? (h.onToday ? 'No fills for this bot today yet.' : `No fills on ${mmdd(h.dayKey)}.`)}
        </p>
      ) : (
        <ul className="history-panel__rows">
          {h.trades.map((t) => (
            <li key={t.id} className="history-row" data-result={t.result}>
              <span className="history-row__symbol">{t.symbol}</span>
              {/* One text per cell: fewer boxes to lay out when a day's rows appear. */}
              <span className="history-row__meta">{`${t.direction} · ${t.step} · ${formatClock(localTime(t.openedAtMs))}`}</span>
              <span className="history-row__result">{t.result}</span>
              <span className="history-row__prices">{`${formatPrice(t.openingPrice)} → ${formatPrice(t.closingPrice)}`}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// ── Autotrade ──────────────────────────────────────────────────────────────

export function RealBanner({ account, armed }: { account: string | null; armed: boolean }) {
  if (account !== 'real') return null;
  return (
    <div className="real-banner" role="note">
      <b>Real account</b>
      <span>
        {armed
          ? 'Autotrade is armed — entries place with real money.'
          : 'Vault is on Real. Arming Autotrade will place with real money.'}
      </span>
    </div>
  );
}

function Switch({
  label,
  on,
  disabled,
  hint,
  onChange,
}: {
  label: string;
  on: boolean;
  disabled?: boolean;
  hint: string;
  onChange(on: boolean): void;
}) {
  return (
    <div className="at-switch">
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        className={'at-switch__knob' + (on ? ' is-on' : '')}
        disabled={disabled}
        onClick={() => onChange(!on)}
      >
        <i aria-hidden="true" />
      </button>
      <span className="at-switch__label">{label}</span>
      <span className="at-switch__hint">{hint}</span>
    </div>
  );
}

export function AutotradePanel({ bot }: { bot: HouseBotId }) {
  const api = useAutotradeSettings(bot);
  const { config, managedByTreasury } = api;
  const { linked, account } = useVaultLink();
  const [confirming, setConfirming] = useState(false);
  const [draft, setDraft] = useState<string | null>(null);
  // The Custom step being typed in: its text is read only when the field is left.
  const [stepDraft, setStepDraft] = useState<{ step: number; text: string } | null>(null);
  const [advanced, setAdvanced] = useState(false);
  const n = maxChainSteps();
  const ladder = ladderOf(config, n);
  const summary = ladderSummary(config.baseStake, ladder);
  const real = account === 'real';
  const locked = !linked;

  const toggle = (on: boolean) => {
    if (on && real) setConfirming(true);
    else api.setEnabled(on);
  };
  const commit = () => {
    if (draft !== null) api.setBaseStake(parseStake(draft));
    setDraft(null);
  };
  const commitStep = (step: number) => {
    if (stepDraft?.step === step) {
      const next: number[] = [...config.customLadder];
      next[step] = parseLadderStep(stepDraft.text);
      api.setCustomLadder(next);
    }
    setStepDraft(null);
  };
  const hint = locked ? 'Needs SSID' : managedByTreasury ? 'Treasury on' : real ? 'Real money' : 'This bot only';

  return (
    <section className="autotrade-panel" data-bot={bot}>
      {locked && (
        <p className="autotrade-panel__note">
          Connect SSID (header) to unlock Autotrade &amp; Saving — one link covers all house bots.
        </p>
      )}
      {managedByTreasury && (
        <p className="autotrade-panel__note">
          Treasury is trading this bot with its own stakes and rules. Stop Treasury to use Autotrade here.
        </p>
      )}
      <div className="autotrade-panel__head">
        <h3>Autotrade</h3>
        <p>Places this bot’s signals on your Pocket Option account for you.</p>
      </div>
      <Switch
        label="Autotrade"
        on={config.enabled}
        disabled={locked || managedByTreasury}
        hint={hint}
        onChange={toggle}
      />
      <div className="autotrade-panel__stake">
        <span className="autotrade-panel__label">Base stake</span>
        <button
          type="button"
          aria-label="Lower base stake"
          disabled={locked || config.baseStake <= MIN_STAKE}
          onClick={() => api.setBaseStake(stakeDown(config.baseStake))}
        >
          −
        </button>
        <span className="autotrade-panel__money">
          $
          <input
            aria-label="Base stake"
            inputMode="decimal"
            disabled={locked}
            value={draft ?? stakeText(config.baseStake)}
            onFocus={() => setDraft(stakeText(config.baseStake))}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              if (e.key === 'Escape') {
                setDraft(stakeText(config.baseStake));
              }
            }}
          />
        </span>
        <button
          type="button"
          aria-label="Raise base stake"
          disabled={locked}
          onClick={() => api.setBaseStake(stakeUp(config.baseStake))}
        >
          +
        </button>
      </div>
      {config.baseStake > STAKE_CAP && (
        <p className="autotrade-panel__cap" role="note">
          Orders above ${STAKE_CAP} are not placed.
        </p>
      )}
      <details
        className="autotrade-panel__advanced"
        open={advanced}
        onToggle={(e) => setAdvanced(e.currentTarget.open)}
      >
        <summary>Advanced · {config.savingEnabled ? `Saving on · ${ladder.join(' ')}` : 'Saving off'}</summary>
        <Switch
          label="Saving"
          on={config.savingEnabled}
          disabled={locked}
          hint={locked ? 'Needs SSID' : ladder.join('  ')}
          onChange={api.setSaving}
        />
        <div className="autotrade-panel__chips" role="group" aria-label="Strategy">
          <span className="autotrade-panel__label">Strategy</span>
          {SAVING_MODE_CHOICES.map((c) => (
            <button
              key={c.id}
              type="button"
              aria-pressed={config.savingMode === c.id}
              disabled={locked || !config.savingEnabled}
              title={
                c.id === 'custom' ? 'Your five steps' : ladderOf({ savingMode: c.id, customLadder: [] }, n).join(' · ')
              }
              onClick={() => api.setSavingMode(c.id as SavingMode)}
            >
              {c.label}
            </button>
          ))}
        </div>
        {config.savingEnabled && (
          <Switch
            label="Smart stake"
            on={config.smartStake}
            disabled={locked}
            hint={config.smartStake ? 'Bigger Saving bet on lower payouts' : 'Off: skip pairs that can’t cover losses'}
            onChange={(on) => api.patch({ smartStake: on })}
          />
        )}
        {config.savingMode === 'custom' && (
          <div className="autotrade-panel__custom">
            {config.customLadder.slice(0, n).map((m, i) => (
              <label key={i}>
                {i === 0 ? 'Entry' : `S${i}`}
                <input
                  inputMode="numeric"
                  disabled={locked || !config.savingEnabled}
                  value={stepDraft?.step === i ? stepDraft.text : String(m)}
                  onFocus={() => setStepDraft({ step: i, text: String(m) })}
                  onChange={(e) => setStepDraft({ step: i, text: e.target.value })}
                  onBlur={() => commitStep(i)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                    if (e.key === 'Escape') setStepDraft({ step: i, text: String(m) });
                  }}
                />
              </label>
            ))}
          </div>
        )}
        <div className="autotrade-panel__risk">
          <span className="autotrade-panel__label">Max risk per signal</span> <b>${stakeText(summary.total)}</b>
          <p>If every step loses, this whole chain is gone.</p>
          <ul>
            {summary.steps.map((s, i) => (
              <li key={i}>
                {i === 0 ? 'Entry' : `S${i}`} ×{ladder[i]} ${stakeText(s)}
              </li>
            ))}
          </ul>
        </div>
      </details>
      <ConfirmDialog
        open={confirming}
        title="Arm Autotrade on REAL?"
        body="Entries will place with real money."
        confirmLabel="Arm real"
        danger
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          api.setEnabled(true);
        }}
      />
    </section>
  );
}
