// The Studio's lists: the user's bots with their next step, the shared
// tapes of other users, and the dialog that shares a live tape on Global.
import { signed } from './backtest-view';
import { entryWinRate, hasScorecard, STATUS_WORDS, type StudioBot } from './bot';
import { presetById, strategySummary } from './catalogue';
import type { StudioArmedEntry } from '../../trading/money/studio-runner';
import { nextAction } from './section-rules';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** A back-test's balance line, small enough for a list row. */
function Sparkline({ points }: { points: readonly (readonly [number, number])[] }) {
  const values = points.map((p) => p[1]).filter(finite);
  if (values.length < 2) return null;
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  const span = hi - lo || 1;
  const path = values
    .map((v, i) => `${((i / (values.length - 1)) * 100).toFixed(2)},${(28 - ((v - lo) / span) * 26).toFixed(2)}`)
    .join(' ');
  const up = values[values.length - 1] >= 0;
  return (
    <p className="studio-bot__curve">
      <svg viewBox="0 0 100 30" preserveAspectRatio="none" aria-hidden="true">
        <polyline points={path} fill="none" className={up ? 'up' : 'down'} vectorEffect="non-scaling-stroke" />
      </svg>
      <small className="muted">Last backtest</small>
    </p>
  );
}

export interface MyBotListProps {
  bots: readonly StudioBot[];
  loading: boolean;
  ready: boolean;
  error: string | null;
  busyId: string | null;
  liveCount: number;
  armed: readonly StudioArmedEntry[];
  onCreate(): void;
  onRetry(): void;
  onDesk(bot: StudioBot): void;
  onBacktest(bot: StudioBot): void;
  onEdit(bot: StudioBot): void;
  onDuplicate(bot: StudioBot): void;
  onDelete(bot: StudioBot): void;
}

export function MyBotList(p: MyBotListProps) {
  const { bots, loading, busyId, liveCount, armed } = p;
  // With no bots to show, a failed load is all there is to say.
  const failed = p.error !== null && bots.length === 0 && !loading;
  return (
    <section className="studio-list" aria-label="My bots">
      <header className="studio-list__head">
        <h2>My bots</h2>
        <p className="muted">
          {bots.length
            ? `${bots.length} ${bots.length === 1 ? 'bot' : 'bots'} · ${liveCount} of 3 live slots used`
            : 'You can run up to 3 bots live at the same time.'}
        </p>
      </header>
      {p.error && !failed && <p className="studio-error">{p.error}</p>}
      {loading && bots.length === 0 ? (
        <p className="muted">Loading your bots…</p>
      ) : failed ? (
        <div className="studio-load-error" role="alert">
          <p className="studio-error">{p.error}</p>
          <button type="button" onClick={p.onRetry}>
            Try again
          </button>
        </div>
      ) : bots.length === 0 ? (
        <div className="studio-empty">
          <h3>No bots yet</h3>
          <p>
            Start with a strategy card. It takes about a minute, and nothing trades until you backtest it and go live.
          </p>
          <button type="button" className="primary" disabled={busyId !== null} onClick={p.onCreate}>
            Create your first bot
          </button>
        </div>
      ) : (
        <ul className="studio-bots">
          {bots.map((bot) => {
            const isArmed = armed.some((e) => e.key === `own:${bot.id}`);
            const busy = busyId === bot.id;
            const next = nextAction(bot, isArmed);
            const card = bot.lastCheck;
            const wr1 = entryWinRate(card);
            const roi = finite(card?.roi) ? (card.roi as number) : null;
            const equity = Array.isArray(card?.equity) ? (card.equity as [number, number][]) : [];
            const open = () =>
              next.opens === 'builder' ? p.onEdit(bot) : next.opens === 'backtest' ? p.onBacktest(bot) : p.onDesk(bot);
            return (
              <li key={bot.id} className="studio-bot" data-bot={bot.id} data-status={bot.status}>
                <div className="studio-bot__sketch" aria-hidden="true">
                  <span>{presetById(bot.strategies[0]?.id).name.slice(0, 1)}</span>
                  {bot.strategies.length > 1 && <small>+{bot.strategies.length - 1}</small>}
                </div>
                <div className="studio-bot__body">
                  <h3>
                    {bot.name}{' '}
                    <span className="studio-status" data-status={isArmed ? 'armed' : bot.status}>
                      {isArmed ? 'Autotrading' : STATUS_WORDS[bot.status]}
                    </span>
                  </h3>
                  <p className="muted">
                    {strategySummary(bot, (s) => presetById(s).name)} · {bot.timeframe} chart · {bot.expiry}
                  </p>
                  {equity.length > 1 && <Sparkline points={equity} />}
                  <ul className="studio-chips">
                    <li data-on={bot.cookComplete}>Built</li>
                    <li data-on={hasScorecard(card)}>Tested</li>
                    <li data-on={bot.status === 'live'}>Live</li>
                    <li data-on={isArmed}>Autotrade</li>
                  </ul>
                  <dl className="studio-bot__facts">
                    {wr1 !== null && (
                      <>
                        <dt>First-try win</dt>
                        <dd>{wr1}%</dd>
                      </>
                    )}
                    {roi !== null ? (
                      <>
                        <dt>Backtest return</dt>
                        <dd>{signed(roi, 1)}%</dd>
                      </>
                    ) : (
                      finite(card?.bestStreak) && (
                        <>
                          <dt>Best streak</dt>
                          <dd>{card.bestStreak as number}</dd>
                        </>
                      )
                    )}
                    <dt>Tape</dt>
                    <dd>{bot.published ? 'On Global' : 'Private'}</dd>
                  </dl>
                  <p className="studio-bot__next">
                    <button type="button" className="primary" disabled={busy} onClick={open}>
                      {next.label}
                    </button>{' '}
                    <span className="muted">{next.hint}</span>
                  </p>
                  <div className="studio-bot__buttons">
                    <button type="button" disabled={busy} onClick={() => p.onDesk(bot)}>
                      Desk
                    </button>
                    <button type="button" disabled={busy} onClick={() => p.onBacktest(bot)}>
                      Backtest
                    </button>
                    <button type="button" disabled={busy} onClick={() => p.onEdit(bot)}>
                      Edit
                    </button>
                    <button
                      type="button"
                      disabled={busy}
                      title="Make an exact copy with all its strategies, to tweak without changing this one"
                      onClick={() => p.onDuplicate(bot)}
                    >
                      Duplicate
                    </button>
                    <button
                      type="button"
                      disabled={busy || bot.status === 'live'}
                      title={bot.status === 'live' ? 'Pause the bot before deleting it' : undefined}
                      onClick={() => p.onDelete(bot)}
                    >
                      Delete
                    </button>
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

const wipeText = (v: number) => `${v < 10 ? (Math.round(v * 10) / 10).toFixed(1) : Math.round(v)}%`;

export interface GlobalBotListProps {
  bots: readonly Record<string, unknown>[];
  loading: boolean;
  error: string | null;
  armed: readonly StudioArmedEntry[];
  onRefresh(): void;
  onOpen(id: string): void;
}

export function GlobalBotList({ bots, loading, error, armed, onRefresh, onOpen }: GlobalBotListProps) {
  return (
    <section className="studio-list" aria-label="Shared tapes">
      <header className="studio-list__head">
        <h2>Shared tapes</h2>
        <p className="muted">
          {bots.length
            ? `${bots.length} shared ${bots.length === 1 ? 'bot' : 'bots'} · updates every 12s`
            : 'Bots appear here once their owner shares a live tape.'}
        </p>
        <button type="button" disabled={loading} onClick={onRefresh}>
          {loading ? 'Refreshing…' : 'Refresh'}
        </button>
      </header>
      {error && <p className="studio-error">{error}</p>}
      {loading && bots.length === 0 ? (
        <p className="muted">Loading shared bots…</p>
      ) : bots.length === 0 ? (
        <div className="studio-empty">
          <h3>Nobody has shared a bot yet</h3>
          <p>
            Build a bot under My bots, put it live, earn a 10+ streak over 25 trades, then press Share on Global. You
            could be first.
          </p>
        </div>
      ) : (
        <ul className="studio-bots">
          {bots.map((b) => {
            const id = text(b.id);
            const following = armed.some((e) => e.key === `global:${id}`);
            const owner = text(b.owner) || text(b.ownerName);
            return (
              <li key={id} className="studio-bot studio-bot--global" data-global={id}>
                <div className="studio-bot__body">
                  <h3>
                    {text(b.name) || 'Community bot'}{' '}
                    <span className="studio-status" data-status={following ? 'armed' : 'live'}>
                      {following ? 'Following' : text(b.status) || 'Offline'}
                    </span>
                    {b.elite === true && <span className="studio-elite">Elite</span>}
                  </h3>
                  <p className="muted">
                    {text(b.family) || 'Custom'}
                    {owner ? ` · by ${owner}` : ''}
                    {text(b.expiry) ? ` · ${text(b.expiry)}` : ''}
                  </p>
                  {text(b.idea) && <p>{text(b.idea)}</p>}
                  <dl className="studio-bot__facts">
                    <dt>Best streak</dt>
                    <dd>{finite(b.bestStreak) ? b.bestStreak : 0}</dd>
                    <dt>Wipe rate</dt>
                    <dd>{wipeText(finite(b.wipeRate) ? b.wipeRate : 0)}</dd>
                    <dt>Trades</dt>
                    <dd>{finite(b.trades) ? b.trades : 0}</dd>
                  </dl>
                  {finite(b.watching) && (
                    <p className="muted">
                      {b.watching} watching{finite(b.trading) ? ` · ${b.trading} trading` : ''}
                    </p>
                  )}
                  <button type="button" className="primary" onClick={() => onOpen(id)}>
                    Open tape →
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export interface PublishDialogProps {
  open: boolean;
  reasons: readonly string[];
  busy: boolean;
  onCancel(): void;
  onConfirm(): void;
}

export function PublishDialog({ open, reasons, busy, onCancel, onConfirm }: PublishDialogProps) {
  if (!open) return null;
  const fails = (word: string) => reasons.some((r) => r.toLowerCase().includes(word));
  // The trades and streak reasons say "live" too: only the status reason unticks the live line.
  const rows: [string, boolean][] = [
    ['Bot must be live on your desk', !fails('must be live')],
    ['At least 25 live trades', !fails('trades')],
    ['Live win streak of 10+', !fails('streak')],
    ['Wipe rate at or under 20%', !fails('wipe')],
    ['Your filters & ladder stay private — only the live tape is shared', true],
  ];
  const ok = reasons.length === 0;
  return (
    <div className="bt-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="studio-publish" role="dialog" aria-modal="true" aria-label="Share on Global">
        <h2>Share tape rules</h2>
        <p className="muted">Other users follow its CALL / PUT signals live. They never see your setup.</p>
        <ul className="studio-publish__list">
          {rows.map(([label, done]) => (
            <li key={label} data-done={done}>
              {done ? '✓' : '○'} {label}
            </li>
          ))}
        </ul>
        {ok ? (
          <p className="studio-publish__ok">You meet the bar. Share when ready.</p>
        ) : (
          <ul className="studio-publish__reasons">
            {reasons.map((r) => (
              <li key={r}>{r}</li>
            ))}
          </ul>
        )}
        <footer>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!ok || busy} onClick={onConfirm}>
            {busy ? 'Sharing…' : 'Share on Global'}
          </button>
        </footer>
      </div>
    </div>
  );
}
