import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { ShareComposer } from '../share-composer';
import { buildShareCardData, type ShareCardData, type ShareRecipe } from '../share-data';
import { BacktestRun, type BacktestRunDeps } from './backtest-run';
import { num, pairLists, shareRecipeOf, signed, windowText, type PairRow } from './backtest-view';
import { entryWinRate, normalizeStudioBot, type Scorecard, type StudioBot } from './bot';
import { TEST_WINDOWS } from './catalogue';
import { EquityCurve } from './equity-curve';
import { goLiveGate, type GoLiveGate } from './gate';
import { backtestPlan, normalizeStakingPlan, stakingSummary, type BacktestTrade } from './money';
import { dateTimeText } from '../../shell/format';
import './studio.css';

// ── The run hook ───────────────────────────────────────────────────────────

export function useBacktestRun(bot: StudioBot | null, deps: BacktestRunDeps) {
  const [run] = useState(() => new BacktestRun(deps));
  const state = useSyncExternalStore(run.subscribe, () => run.snapshot);
  useEffect(() => () => run.dispose(), [run]);
  const id = bot?.id ?? null;
  const lastCheck = bot?.lastCheck ?? null;
  useEffect(() => run.show(bot), [run, id, lastCheck]); // eslint-disable-line react-hooks/exhaustive-deps
  const gate = useMemo(() => goLiveGate(bot ? { ...bot, lastCheck: state.card } : null), [bot, state.card]);
  return {
    ...state,
    run: () => run.run(bot),
    cancel: () => run.cancel(),
    setCard: (card: Scorecard | null) => run.setCard(card),
    gate,
  };
}

/** Where the share composer plugs in: the card dialog by default. */
export type ShareComposerSlot = (props: { data: ShareCardData; recipe: ShareRecipe; onClose: () => void }) => ReactNode;

const cardComposer: ShareComposerSlot = ({ data, recipe, onClose }) => (
  <ShareComposer base={data} recipe={recipe} onClose={onClose} />
);

// ── Report pieces ──────────────────────────────────────────────────────────

const isCurrent = (card: Scorecard | null | undefined) => card?.engine === 'studio_engine_v2';
const pct1 = (v: number | null) => (v === null ? '—' : `${Math.round(v * 10) / 10}%`);
const equityOf = (card: Scorecard): [number, number][] =>
  Array.isArray(card.equity) ? (card.equity as [number, number][]) : [];

export function TradeWinPanel({ card }: { card: Scorecard }) {
  const rate = num(card.tradeWinRate);
  const breakeven = num(card.breakevenWinRate) ?? 52;
  const good = rate !== null && rate >= breakeven;
  return (
    <section className="bt-winpanel">
      <div className="bt-winpanel-head">
        <span>Each trade wins</span>
        <b className={good ? 'up' : 'down'}>{pct1(rate)}</b>
        <span className="muted">needs {pct1(breakeven)}</span>
      </div>
      <div className="bt-bar">
        <i style={{ width: `${Math.min(100, rate ?? 0)}%` }} className={good ? 'up' : 'down'} />
        <s style={{ left: `${breakeven}%` }} />
      </div>
      <dl>
        <dt>First try won</dt>
        <dd>{pct1(entryWinRate(card))}</dd>
        <dt>Whole chains won</dt>
        <dd>{pct1(num(card.chainWinRate))}</dd>
        <dt>Wiped</dt>
        <dd>
          {num(card.wipes) ?? 0}×{num(card.worstWipeRun) !== null && ` (max ${num(card.worstWipeRun)} in a row)`}
        </dd>
        {num(card.bestStreak) !== null && (
          <>
            <dt>Best streak</dt>
            <dd>{num(card.bestStreak)} wins</dd>
          </>
        )}
      </dl>
    </section>
  );
}

function PairList({ title, rows, scale }: { title: string; rows: PairRow[]; scale: number }) {
  return (
    <div className="bt-pairs">
      <h4>{title}</h4>
      {rows.map((r, i) => (
        <div key={`${r.pair}-${i}`} className="bt-pair">
          <span>{r.pair}</span>
          <span className="bt-bar small">
            <i
              className={r.net >= 0 ? 'up' : 'down'}
              style={{ width: `${Math.max(6, (Math.abs(r.net) / scale) * 100)}%` }}
            />
          </span>
          <span className="muted">{r.chains} sig</span>
          <b className={r.net >= 0 ? 'up' : 'down'}>{signed(r.net, 2)}×</b>
        </div>
      ))}
    </div>
  );
}

export function BacktestReport({
  card,
  checkWindow,
  variant,
}: {
  card: Scorecard;
  checkWindow: string;
  variant: 'full' | 'modal';
}) {
  if (!isCurrent(card)) {
    const signals = num(card.chains) ?? num(card.wr1N) ?? num(card.trades) ?? 0;
    return (
      <div className="bt-report">
        <p className="muted">
          This scorecard is from the old tester and has no money numbers. Press Run again for the full report.
        </p>
        <div className="bt-tiles">
          <Tile label="First-try win rate" value={pct1(entryWinRate(card))} />
          <Tile label="Signals" value={String(signals)} />
          <Tile label="Wipe rate" value={pct1(num(card.wipeRate))} />
          <Tile label="Best streak" value={String(num(card.bestStreak) ?? '—')} />
        </div>
      </div>
    );
  }
  const perDay = num(card.perDay);
  const steps = Array.isArray(card.steps) ? (card.steps as Record<string, unknown>[]) : [];
  const pairs = (Array.isArray(card.perPair) ? (card.perPair as PairRow[]) : []).filter(
    (r) => r && typeof r.pair === 'string',
  );
  const { best, worst } = pairLists(pairs);
  const scale = Math.max(1e-9, ...[...best, ...worst].map((r) => Math.abs(num(r.net) ?? 0)));
  const ties = num(card.ties) ?? 0;
  return (
    <div className="bt-report">
      {variant === 'full' && (
        <div className="bt-tiles">
          <Tile label="Net result" value={`${signed(num(card.netUnits) ?? 0, 2)}×`} note="in Entry stakes" />
          <Tile
            label="Return on money staked"
            value={`${signed(num(card.roi) ?? 0, 1)}%`}
            note={`at ${num(card.payoutUsed) ?? 92}% payout`}
          />
          <Tile label="Worst drop" value={`−${num(card.maxDrawdownUnits) ?? 0}×`} note="peak to bottom" />
          <Tile
            label="Signals"
            value={String(num(card.chains) ?? num(card.trades) ?? 0)}
            note={perDay !== null ? `~${perDay} a day` : (card.windowLabel as string) || windowText(checkWindow)}
          />
        </div>
      )}
      <EquityCurve
        points={equityOf(card)}
        height={variant === 'modal' ? 205 : 170}
        worstDropUnits={num(card.maxDrawdownUnits)}
      />
      {variant === 'full' && <TradeWinPanel card={card} />}
      {steps.length > 1 && (
        <div className="bt-steps-block">
          <h4>Per step</h4>
          <table className="bt-steps">
            <thead>
              <tr>
                <th>Step</th>
                <th>Stake</th>
                <th>Trades</th>
                <th>Win rate</th>
              </tr>
            </thead>
            <tbody>
              {steps.map((s, i) => {
                const trades = num(s.trades) ?? 0;
                const wr = num(s.wr);
                return (
                  <tr key={i}>
                    <td>{String(s.label ?? '')}</td>
                    <td>{num(s.mult) ?? 1}×</td>
                    <td>{trades}</td>
                    <td>
                      {trades && wr !== null ? (
                        <>
                          <span className="bt-bar small">
                            <i className="up" style={{ width: `${wr}%` }} />
                          </span>{' '}
                          {pct1(wr)}
                        </>
                      ) : (
                        '—'
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {best.length > 0 && (
        <div className="bt-pair-lists">
          <PairList title="Best pairs" rows={best} scale={scale} />
          {worst.length > 0 && <PairList title="Worst pairs" rows={worst} scale={scale} />}
        </div>
      )}
      <p className="bt-foot muted">
        {typeof card.message === 'string' ? card.message : ''}
        {ties > 0 && ` ${ties} ties were refunded and repeated.`} Best pairs in the past are often luck: do not pick
        pairs only from this list.
      </p>
    </div>
  );
}

function Tile({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="bt-tile">
      <span className="muted">{label}</span>
      <b>{value}</b>
      {note && <small className="muted">{note}</small>}
    </div>
  );
}

const RESULT_WORD = { WIN: 'Win', LOSS: 'Loss', TIE: 'Refund' } as const;
const PAGE_ROWS = 200;
const openedText = (ms: number) => dateTimeText(ms, { seconds: true });
const price = (v: unknown) => (num(v) === null ? '—' : String(Math.round((v as number) * 1e5) / 1e5));

export function AllTradesSheet({ trades }: { trades: readonly BacktestTrade[] }) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState<'all' | 'WIN' | 'LOSS' | 'TIE'>('all');
  const [pair, setPair] = useState('');
  const [page, setPage] = useState(0);
  const count = (r: string) => trades.filter((t) => t.result === r).length;
  const pairs = useMemo(() => [...new Set(trades.map((t) => t.pair))].sort(), [trades]);
  const rows = useMemo(
    () =>
      trades
        .filter((t) => (filter === 'all' || t.result === filter) && (!pair || t.pair === pair))
        .sort((a, b) => b.openedAtMs - a.openedAtMs),
    [trades, filter, pair],
  );
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
  const ties = count('TIE');
  const total = trades.reduce((s, t) => s + (num(t.netUnits) ?? 0), 0);
  const shown = rows.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
  const choose = (f: typeof filter) => (setFilter(f), setPage(0));
  return (
    <>
      <button type="button" className="bt-link" onClick={() => setOpen(true)}>
        View all trades{' '}
        <span className="muted">
          {trades.length} trades · {count('WIN')} won · {count('LOSS')} lost{ties > 0 && ` · ${ties} refunded`}
        </span>
      </button>
      {open && (
        <div className="bt-sheet" role="dialog" aria-label="All trades">
          <header>
            <button type="button" onClick={() => setOpen(false)}>
              Back to results
            </button>
            <h3>All trades</h3>
            <b className={total >= 0 ? 'up' : 'down'}>{signed(total, 2)}×</b>
          </header>
          <div className="bt-filters">
            {(
              [
                ['all', 'All', trades.length],
                ['WIN', 'Wins', count('WIN')],
                ['LOSS', 'Losses', count('LOSS')],
                ['TIE', 'Refunds', ties],
              ] as const
            ).map(([id, label, n]) => (
              <button type="button" key={id} aria-pressed={filter === id} onClick={() => choose(id)}>
                {label} {n}
              </button>
            ))}
            <select value={pair} onChange={(e) => (setPair(e.target.value), setPage(0))} aria-label="Pair">
              <option value="">All pairs</option>
              {pairs.map((p) => (
                <option key={p}>{p}</option>
              ))}
            </select>
          </div>
          {rows.length === 0 ? (
            <p className="muted">No trades match this filter.</p>
          ) : (
            <table className="bt-trades">
              <thead>
                <tr>
                  {['Opened', 'Pair', 'Side', 'Step', 'Entry', 'Exit', 'Result', 'Net'].map((h) => (
                    <th key={h}>{h}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {shown.map((t, i) => (
                  <tr key={`${t.openedAtMs}-${i}`}>
                    <td>{openedText(t.openedAtMs)}</td>
                    <td>{t.pair}</td>
                    <td className={t.side === 'PUT' ? 'down' : 'up'}>{t.side === 'PUT' ? '▼ PUT' : '▲ CALL'}</td>
                    <td>
                      {t.attempt === 1 ? 'Entry' : `S${t.attempt - 1}`} ×{t.multiplier}
                    </td>
                    <td>{price(t.entryPrice)}</td>
                    <td>{price(t.exitPrice)}</td>
                    <td>{RESULT_WORD[t.result] ?? t.result}</td>
                    <td className={t.netUnits >= 0 ? 'up' : 'down'}>{signed(t.netUnits, 2)}×</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <nav className="bt-pages">
            <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>
              ← Newer
            </button>
            <span>
              {rows.length ? page * PAGE_ROWS + 1 : 0}–{page * PAGE_ROWS + shown.length} of {rows.length}
            </span>
            <button type="button" disabled={(page + 1) * PAGE_ROWS >= rows.length} onClick={() => setPage(page + 1)}>
              Older →
            </button>
          </nav>
          <p className="muted">
            Net is in Entry stakes: 1× = one Entry stake. Refunds return the stake and repeat the step.
          </p>
        </div>
      )}
    </>
  );
}

export function MoneyPlanCompare({ bot, trades }: { bot: StudioBot; trades: readonly BacktestTrade[] }) {
  const plan = normalizeStakingPlan(bot.staking);
  const result = useMemo(
    () =>
      plan.mode === 'flat'
        ? null
        : backtestPlan(trades, Math.max(1, bot.maxAttempts || bot.martingale.length || 1), plan),
    [trades, bot.maxAttempts, bot.martingale.length, plan],
  );
  if (!result || result.chains === 0) return null;
  const rows: [string, string, string][] = [
    ['Net result', `${signed(result.flatNet, 2)}×`, `${signed(result.net, 2)}×`],
    ['Worst drop', `−${result.flatMaxDrawdown}×`, `−${result.maxDrawdown}×`],
    ['Worst single signal', `${signed(result.flatWorstChain, 2)}×`, `${signed(result.worstChain, 2)}×`],
    ['Biggest Entry stake', '1×', `${result.peakMult}×`],
  ];
  return (
    <section className="bt-plan">
      <h4>Your money plan · {stakingSummary(plan)}</h4>
      <table>
        <thead>
          <tr>
            <th />
            <th>Same stake</th>
            <th>Your plan</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([label, flat, mine]) => (
            <tr key={label}>
              <td>{label}</td>
              <td>{flat}</td>
              <td>{mine}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="muted">
        {result.net > result.flatNet
          ? 'On these days the plan made more than a flat stake.'
          : 'On these days the plan made less than a flat stake.'}{' '}
        Bigger stakes also mean bigger drops, so check the worst drop before using it with real money.
      </p>
    </section>
  );
}

// ── The dialog ─────────────────────────────────────────────────────────────

export interface BacktestDialogProps {
  open: boolean;
  bot: StudioBot | null;
  card: Scorecard | null;
  trades: BacktestTrade[] | null;
  completed: boolean;
  running: boolean;
  progress: number;
  stage: string;
  error: string | null;
  gate: GoLiveGate;
  goingLive: boolean;
  onClose: () => void;
  onCancel: () => void;
  onWindow: (w: string) => void;
  onPayout: (p: 'at_time' | 'any') => void;
  onRun: () => void;
  onGoLive: () => void;
  /** The share composer; the card dialog unless another is given. */
  shareComposer?: ShareComposerSlot;
}

const WINDOW_HINTS: Record<string, string> = { '7d': 'Quickest', '14d': 'Balanced', '30d': 'Most trades' };

export function BacktestDialog(props: BacktestDialogProps) {
  const { open, card, trades, completed, running, progress, stage, error, gate, goingLive } = props;
  const { onClose, onCancel, onWindow, onPayout, onRun, onGoLive, shareComposer = cardComposer } = props;
  const bot = props.bot ? normalizeStudioBot(props.bot) : null;
  const [sharing, setSharing] = useState(false);
  const close = () => {
    if (running) onCancel();
    onClose();
  };
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !sharing && !e.defaultPrevented) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  if (!open || !bot) return null;

  const current = isCurrent(card);
  const hasCard = card !== null;
  const netUnits = num(card?.netUnits) ?? 0;
  const pct = Math.round(progress);
  const stageText =
    stage ||
    (progress < 25 ? 'Loading past candles…' : progress < 70 ? 'Replaying every signal…' : 'Scoring the results…');
  const note = stage.startsWith('Waiting')
    ? 'Other tests are using the server right now. Yours starts the moment a slot frees, keep this window open.'
    : bot.checkWindow === '30d'
      ? '30 days is a lot of trades. This can take a few minutes, keep this window open.'
      : 'Usually under a minute. Busy strategies can take a bit longer.';
  const footer = running
    ? 'Cancel or close any time. Closing stops the test.'
    : hasCard && gate.ok
      ? netUnits < 0
        ? 'This test lost money. You can still go live, at your own risk.'
        : 'Looks good. Your bot will trade 24/7 with these rules.'
      : hasCard
        ? 'Fix the issue on the left, then run again.'
        : 'Run a backtest first. Going live unlocks after.';
  const stepState = (i: number) => (i < (hasCard ? 2 : running ? 1 : 0) ? 'done' : 'current');

  return (
    <div className="bt-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="bt-dialog" role="dialog" aria-modal="true" aria-label="Backtest" data-progress={pct}>
        <header className="bt-head">
          <div>
            <h2>
              Backtest
              {current && card && (
                <span className="muted">
                  {' · '}
                  {(card.windowLabel as string) || windowText(bot.checkWindow)}
                  {' · '}
                  {num(card.payoutUsed) ?? bot.payoutMin}% payout
                </span>
              )}
            </h2>
            <p className="bt-botname">{bot.name}</p>
          </div>
          <button
            type="button"
            className="bt-x"
            aria-label={running ? 'Stop the test and close' : 'Close'}
            onClick={close}
          >
            ×
          </button>
        </header>
        {current && card && (
          <div className="bt-summary">
            <div>
              <b className={netUnits >= 0 ? 'up' : 'down'}>{signed(netUnits, 2)}×</b>
              <small className="muted">
                Net result in Entry stakes · each trade wins {pct1(num(card.tradeWinRate))}, needs{' '}
                {pct1(num(card.breakevenWinRate) ?? 52)}
              </small>
            </div>
            <Tile label="Return" value={`${signed(num(card.roi) ?? 0, 1)}%`} />
            <Tile label="Worst drop" value={`−${num(card.maxDrawdownUnits) ?? 0}×`} />
            <Tile
              label="Signals"
              value={`${num(card.chains) ?? num(card.trades) ?? 0}${num(card.perDay) !== null ? ` ~${num(card.perDay)}/day` : ''}`}
            />
            <Tile label="Wiped" value={`${num(card.wipes) ?? 0}×`} />
          </div>
        )}
        <p className="bt-lede muted">
          Replays past OTC candles with the same rules, ladder and payout as live. Nothing is placed.
        </p>
        <div className="bt-body">
          <aside className="bt-side">
            {!hasCard && (
              <ol className="bt-steps-list">
                {['Pick a window', 'Run the test', 'Go live'].map((s, i) => (
                  <li key={s} data-state={stepState(i)}>
                    {s}
                  </li>
                ))}
              </ol>
            )}
            <h4>How far back</h4>
            <div className="bt-choices">
              {TEST_WINDOWS.map((w) => (
                <button
                  type="button"
                  key={w}
                  disabled={running}
                  aria-pressed={bot.checkWindow === w}
                  onClick={() => onWindow(w)}
                >
                  {windowText(w)} <small>{WINDOW_HINTS[w]}</small>
                </button>
              ))}
            </div>
            <h4>Which pairs count</h4>
            <div className="bt-choices">
              <button
                type="button"
                disabled={running}
                aria-pressed={bot.checkPayout === 'at_time'}
                title="A signal counts only if its pair paid this much at that hour, like the live bot."
                onClick={() => onPayout('at_time')}
              >
                {bot.payoutMin}%+ at the time <small>Like live</small>
              </button>
              <button
                type="button"
                disabled={running}
                aria-pressed={bot.checkPayout === 'any'}
                title="Every pair counts, whatever it paid. Wins are still scored at your payout."
                onClick={() => onPayout('any')}
              >
                Any payout <small>Every pair</small>
              </button>
            </div>
            {completed && (
              <p className="bt-complete">
                Complete
                {trades && trades.length > 0 && <span className="muted"> · {trades.length} trades replayed</span>}
              </p>
            )}
            {hasCard && !gate.ok && <p className="bt-hard">{gate.hard}</p>}
            {hasCard &&
              gate.ok &&
              gate.soft.map((w) => (
                <p key={w} className="bt-warn">
                  {w}
                </p>
              ))}
            {current && card && <TradeWinPanel card={card} />}
          </aside>
          <main className="bt-main">
            {running ? (
              <div className="bt-progress">
                <p>{stageText}</p>
                <b>{pct}%</b>
                <div className="bt-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
                  <i className="up" style={{ width: `${Math.max(4, progress)}%` }} />
                </div>
                <p className="muted">{note}</p>
              </div>
            ) : error ? (
              <div className="bt-failed">
                <h3>Backtest didn't finish</h3>
                <p>{error}</p>
              </div>
            ) : card ? (
              <>
                <BacktestReport card={card} checkWindow={bot.checkWindow} variant={current ? 'modal' : 'full'} />
                {trades && trades.length > 0 ? (
                  <>
                    <MoneyPlanCompare bot={bot} trades={trades} />
                    <AllTradesSheet trades={trades} />
                  </>
                ) : (
                  !completed && <p className="muted">Press Run again to see every trade of this test.</p>
                )}
              </>
            ) : (
              <div className="bt-ready">
                <h3>Ready when you are</h3>
                <p>Pick a window on the left and press Run backtest. You'll get:</p>
                <ul>
                  <li>Net profit or loss</li>
                  <li>How often each trade wins</li>
                  <li>The worst drop along the way</li>
                </ul>
              </div>
            )}
          </main>
        </div>
        <footer className="bt-footer">
          <p className="muted">{footer}</p>
          <div className="bt-buttons">
            {running && (
              <button type="button" onClick={onCancel}>
                Cancel test
              </button>
            )}
            <button type="button" disabled={running} onClick={onRun}>
              {running ? 'Running…' : hasCard ? 'Run again' : 'Run backtest'}
            </button>
            {current && card && (
              <button type="button" onClick={() => setSharing(true)}>
                Share
              </button>
            )}
            {hasCard && (
              <button type="button" className="primary" disabled={!gate.ok || running || goingLive} onClick={onGoLive}>
                {goingLive ? 'Going live…' : 'Go live 24/7'}
              </button>
            )}
          </div>
        </footer>
        {sharing &&
          card &&
          shareComposer({
            data: buildShareCardData(bot.name, bot.checkWindow, card, ''),
            recipe: shareRecipeOf(bot),
            onClose: () => setSharing(false),
          })}
      </div>
    </div>
  );
}
