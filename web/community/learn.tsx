import { useEffect, useState } from 'react';
import { SectionHeader } from '../shell/art/section-header';
import { useLearnTab, setLearnTab, type LearnTab } from '../shell/nav/learn-tab';
import type { SectionProps } from '../shell/nav/section-stage';
import {
  breakEvenPct,
  candleLessons,
  lessonGroups,
  nextCandleResult,
  patternStats,
  replayWindow,
  statsMeta,
  truthFill,
  type CandleLesson,
  type PatternExample,
} from './learn-lessons';
import { isKnownSetup, strategySetups, takePendingSetup, type StrategySetup } from './learn-setups';
import { SetupChart } from './setup-chart';
import { countText, percentText } from '../shell/format';
import './community.css';
import './learn.css';

export const learnTabs: { id: LearnTab; label: string; note: string }[] = [
  { id: 'setups', label: 'Setups', note: `${strategySetups.length} OTC playbooks` },
  { id: 'candles', label: 'Candles', note: 'Patterns on real prices' },
];

export function LearnHub({ active = true }: Partial<SectionProps>) {
  const tab = useLearnTab();
  return (
    <div className="cm-page learn" data-community="strategies" data-learn-tab={tab}>
      <SectionHeader
        active={active}
        art="candles"
        eyebrow="Pocket Option OTC"
        dim="Read the chart."
        bright="Then trade it."
        lede="Setups that repeat on OTC charts, and how to read the candles behind them. Practice on demo first."
        actions={learnTabs.map((t) => (
          <button
            key={t.id}
            type="button"
            className={'cm-btn learn__tab' + (tab === t.id ? ' is-on' : '')}
            aria-pressed={tab === t.id}
            onClick={() => setLearnTab(t.id)}
          >
            {t.label} <small>{t.note}</small>
          </button>
        ))}
      />
      <div hidden={tab !== 'setups'}>
        <StrategyList active={active && tab === 'setups'} />
      </div>
      <div hidden={tab !== 'candles'}>
        <LessonList active={active && tab === 'candles'} />
      </div>
    </div>
  );
}

const pendingSelection = (): string | null => {
  const id = takePendingSetup();
  return isKnownSetup(id) ? id : null;
};

function StrategyList({ active }: { active: boolean }) {
  const [selected, setSelected] = useState<string | null>(pendingSelection);
  const [kind, setKind] = useState('All');
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) {
      const id = takePendingSetup();
      if (id !== null) setSelected(isKnownSetup(id) ? id : null);
    }
  }
  const setup = strategySetups.find((s) => s.id === selected);
  if (setup) return <StrategyDetail setup={setup} select={setSelected} />;
  const kinds = ['All', ...new Set(strategySetups.map((s) => s.kind))];
  return (
    <>
      <div className="cm-row">
        {kinds.map((k) => (
          <button key={k} type="button" className={'cm-btn' + (kind === k ? ' is-on' : '')} onClick={() => setKind(k)}>
            {k}
          </button>
        ))}
      </div>
      <div className="learn__grid">
        {strategySetups
          .filter((s) => kind === 'All' || s.kind === kind)
          .map((s) => (
            <StrategyCard key={s.id} setup={s} select={setSelected} />
          ))}
      </div>
    </>
  );
}

function StrategyCard({ setup: s, select }: { setup: StrategySetup; select: (id: string) => void }) {
  return (
    <button type="button" className="learn-card" onClick={() => select(s.id)}>
      <Chart type={s.chartType} />
      <span className="learn-card__meta">
        {s.kind}
        {s.winPct === null && <span className="learn-card__badge">New</span>}
      </span>
      <b className="learn-card__name">{s.name}</b>
      <span className="learn-card__line">{s.tagline}</span>
      <span className="cm-muted learn-card__facts">
        {s.timeframe} chart · {s.expiry}
      </span>
    </button>
  );
}

/** The setup's chart with a Replay that remounts the drawing, so its animations start over. */
function StrategyChartFigure({ setup }: { setup: StrategySetup }) {
  const [replay, setReplay] = useState(0);
  return (
    <figure className="learn-figure">
      <Chart key={replay} type={setup.chartType} />
      <figcaption>
        <button type="button" className="cm-btn" onClick={() => setReplay((r) => r + 1)}>
          Replay
        </button>{' '}
        {setup.chartCaption}
      </figcaption>
    </figure>
  );
}

// The chart is built here from the catalogue's own constants, never from outside input.
const Chart = ({ type }: { type: string }) => (
  <div className="learn-chart" dangerouslySetInnerHTML={{ __html: SetupChart(type) }} />
);

function StrategyDetail({ setup, select }: { setup: StrategySetup; select: (id: string | null) => void }) {
  const index = strategySetups.indexOf(setup);
  const next = strategySetups[(index + 1) % strategySetups.length];
  return (
    <article className="learn-detail">
      <button type="button" className="cm-btn" onClick={() => select(null)}>
        ← All strategies
      </button>
      <p className="cm-muted">
        {setup.kind} · {setup.market}
      </p>
      <h2>{setup.name}</h2>
      <p>{setup.tagline}</p>
      <dl className="learn-facts">
        <dt>Chart</dt>
        <dd>{setup.timeframe}</dd>
        <dt>Expiry</dt>
        <dd>{setup.expiry}</dd>
        <dt>Tools</dt>
        <dd>{setup.tools.join(' · ')}</dd>
      </dl>
      <StrategyChartFigure setup={setup} />
      <h3>The idea</h3>
      <p>{setup.plain}</p>
      <h3>Why it works on OTC</h3>
      <p>{setup.whyItWorks}</p>
      <div className="learn-sides">
        <div>
          <h3>
            <span className="is-up">▲</span> Call — expect up
          </h3>
          <ol>
            {setup.call.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ol>
        </div>
        <div>
          <h3>
            <span className="is-down">▼</span> Put — expect down
          </h3>
          <ol>
            {setup.put.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ol>
        </div>
      </div>
      <h3>Stay out when</h3>
      <ul>
        {setup.skipIf.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ul>
      <p className="cm-muted">{setup.winNote}</p>
      <button type="button" className="cm-btn cm-btn--primary" onClick={() => select(next.id)}>
        Next strategy: {next.name} →
      </button>
    </article>
  );
}

const two = (n: number) => String(n).padStart(2, '0');

function LessonList({ active }: { active: boolean }) {
  const [group, setGroup] = useState<string>('All');
  const [open, setOpen] = useState<string | null>(null);
  const lesson = candleLessons.find((l) => l.id === open);
  if (lesson) return <LessonDetail lesson={lesson} playing={active} select={setOpen} />;
  return (
    <>
      <div className="cm-row">
        {lessonGroups.map((g) => (
          <button
            key={g}
            type="button"
            className={'cm-btn' + (group === g ? ' is-on' : '')}
            onClick={() => setGroup(g)}
          >
            {g}
          </button>
        ))}
      </div>
      <div className="learn__grid">
        {candleLessons.map((l, i) =>
          group !== 'All' && l.group !== group ? null : (
            <LessonCard key={l.id} lesson={l} number={i + 1} select={setOpen} />
          ),
        )}
      </div>
    </>
  );
}

function LessonCard({
  lesson: l,
  number,
  select,
}: {
  lesson: CandleLesson;
  number: number;
  select: (id: string) => void;
}) {
  return (
    <button type="button" className="learn-card" onClick={() => select(l.id)}>
      {l.pattern ? (
        <LessonReplay example={exampleOf(l, true)} size={l.size} playing={false} compact />
      ) : (
        <PatternTruthMini />
      )}
      <span className="learn-card__meta">
        {two(number)} · {l.group}
        {l.pattern && l.id !== 'candle' && (
          <span title="Worked on the next 1-min candle, real OTC">
            {' '}
            · {percentText(patternStats[l.pattern].win1, 1)}
          </span>
        )}
      </span>
      <b className="learn-card__name">{l.title}</b>
      <span className="learn-card__line">{l.line}</span>
    </button>
  );
}

function exampleOf(lesson: CandleLesson, won: boolean): PatternExample | undefined {
  const ex = lesson.pattern ? patternStats[lesson.pattern]?.examples : undefined;
  return won ? (ex?.won ?? ex?.lost) : (ex?.lost ?? ex?.won);
}

function LessonDetail({
  lesson,
  playing,
  select,
}: {
  lesson: CandleLesson;
  playing: boolean;
  select: (id: string | null) => void;
}) {
  const [won, setWon] = useState(true);
  const index = candleLessons.indexOf(lesson);
  const next = candleLessons[(index + 1) % candleLessons.length];
  const stat = lesson.pattern && lesson.id !== 'candle' ? patternStats[lesson.pattern] : null;
  const example = exampleOf(lesson, won);
  return (
    <article className="learn-detail">
      <button type="button" className="cm-btn" onClick={() => select(null)}>
        ← All lessons
      </button>
      <p className="cm-muted">{lesson.group}</p>
      <h2>{lesson.title}</h2>
      <p>{lesson.line}</p>
      <div className="learn-stage">
        {lesson.pattern ? (
          <>
            {lesson.id !== 'candle' && (
              <div className="cm-row">
                <button type="button" className={'cm-btn' + (won ? ' is-on' : '')} onClick={() => setWon(true)}>
                  When it worked
                </button>
                <button type="button" className={'cm-btn' + (!won ? ' is-on' : '')} onClick={() => setWon(false)}>
                  When it didn’t
                </button>
              </div>
            )}
            <LessonReplay key={String(won)} example={example} size={lesson.size} playing={playing} />
          </>
        ) : (
          <PatternTruthTable />
        )}
      </div>
      <p>{lesson.what}</p>
      <h3>{lesson.spotTitle ?? 'How to spot it'}</h3>
      <ul>
        {lesson.spot.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ul>
      <h3>{lesson.useTitle ?? 'How to use it'}</h3>
      <ul>
        {lesson.use.map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ul>
      {stat && <OtcStatPanel stat={stat} />}
      <button type="button" className="cm-btn cm-btn--primary" onClick={() => select(next.id)}>
        Next: {next.title} →
      </button>
    </article>
  );
}

function OtcStatPanel({ stat }: { stat: { n: number; win1: number; win3: number } }) {
  return (
    <div className="cm-card otc-stat">
      <b>On real OTC</b>
      <span>{countText(stat.n)} times</span>
      <span>Next 1 min {stat.win1}%</span>
      <span>Next 3 min {stat.win3}%</span>
      <span className="otc-stat__track">
        <span className="otc-stat__fill" style={{ width: `${truthFill(stat.win1)}%` }} />
        <span
          className="otc-stat__even"
          style={{ left: `${truthFill(breakEvenPct)}%` }}
          title={`Break even ${breakEvenPct}%`}
        />
      </span>
      <span className="cm-muted">
        Break even at 92% payout is {breakEvenPct}%. {statsMeta.assets} assets, {statsMeta.window}.
      </span>
    </div>
  );
}

const truthRows = () =>
  candleLessons
    .filter((l) => l.pattern && l.id !== 'candle')
    .map((l) => ({ title: l.title, ...patternStats[l.pattern!] }));

function PatternTruthTable() {
  return (
    <>
      <table className="truth-table">
        <thead>
          <tr>
            <th>Pattern</th>
            <th>Times seen</th>
            <th>Worked (1 min)</th>
          </tr>
        </thead>
        <tbody>
          {truthRows().map((r) => (
            <tr key={r.title}>
              <td>{r.title}</td>
              <td>{countText(r.n)}</td>
              <td>
                <span className="truth-bar" style={{ width: `${truthFill(r.win1)}%` }} /> {r.win1}%
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="cm-muted">
        Break even is {breakEvenPct}%. {statsMeta.assets} assets, {statsMeta.window}.
      </p>
    </>
  );
}

function PatternTruthMini() {
  const rows = truthRows();
  const even = 60 + ((breakEvenPct - 40) / 20) * 520;
  return (
    <svg viewBox="0 0 640 280" className="lesson-replay is-compact" aria-hidden="true">
      {rows.map((r, i) => (
        <rect
          key={r.title}
          x={60}
          y={24 + 18 * i}
          height={10}
          width={((r.win1 - 40) / 20) * 520}
          className="truth-mini"
        />
      ))}
      <line x1={even} x2={even} y1={16} y2={270} className="truth-even" />
    </svg>
  );
}

type Phase = 'build' | 'mark' | 'after' | 'done';

const reducedMotion = () =>
  typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

export function LessonReplay({
  example,
  size,
  playing,
  compact = false,
}: {
  example: PatternExample | undefined;
  size: number;
  playing: boolean;
  compact?: boolean;
}) {
  const still = compact || reducedMotion();
  const frame = example ? replayWindow(example) : { start: 0, end: 0, u: 0 };
  const total = frame.end - frame.start + 1;
  const [state, setState] = useState<{ phase: Phase; shown: number }>(() =>
    still ? { phase: 'done', shown: total } : { phase: 'build', shown: 1 },
  );

  useEffect(() => {
    if (still || !playing || !example) return;
    const { phase, shown } = state;
    let delay: number;
    let next: { phase: Phase; shown: number };
    if (phase === 'build') {
      if (shown >= frame.u + 1) [delay, next] = [420, { phase: 'mark', shown }];
      else [delay, next] = [shown < frame.u - size + 1 ? 110 : 420, { phase, shown: shown + 1 }];
    } else if (phase === 'mark') [delay, next] = [1500, { phase: 'after', shown }];
    else if (phase === 'after')
      [delay, next] = shown >= total ? [650, { phase: 'done', shown }] : [650, { phase, shown: shown + 1 }];
    else [delay, next] = [3200, { phase: 'build', shown: 1 }];
    const timer = window.setTimeout(() => setState(next), delay);
    return () => window.clearTimeout(timer);
  }, [state, still, playing, example, frame.u, size, total]);

  if (!example) return null;
  const candles = example.candles.slice(frame.start, frame.end + 1);
  const hi = Math.max(...candles.map((c) => c.h));
  const lo = Math.min(...candles.map((c) => c.l));
  const span = hi - lo || hi * 0.0001 || 1;
  const step = 608 / candles.length;
  const y = (p: number) => 22 + ((hi - p) / span) * 236;
  const x = (i: number) => 16 + step * i + step / 2;
  const w = Math.max(3, step * 0.56);
  const marked = state.phase !== 'build';
  const pat = candles[frame.u];
  const first = frame.u - size + 1;
  const patHi = Math.max(...candles.slice(first, frame.u + 1).map((c) => c.h));
  const patLo = Math.min(...candles.slice(first, frame.u + 1).map((c) => c.l));
  const result = nextCandleResult(example);
  return (
    <figure className={'lesson-replay-wrap' + (compact ? ' is-compact' : '')}>
      <svg viewBox="0 0 640 280" className="lesson-replay" role="img" aria-label="Example, 1 minute candles">
        {marked && (
          <>
            <rect
              x={x(first) - step / 2}
              y={y(patHi) - 6}
              width={step * size}
              height={y(patLo) - y(patHi) + 12}
              rx={4}
              className="lr-mark"
            />
            <line x1={x(frame.u)} x2={624} y1={y(pat.c)} y2={y(pat.c)} className="lr-entry" />
          </>
        )}
        {candles.slice(0, state.shown).map((c, i) => {
          const cls = i > frame.u ? 'lr-after' : c.c >= c.o ? 'lr-up' : 'lr-down';
          const top = y(Math.max(c.o, c.c));
          return (
            <g key={i} className={cls}>
              <line x1={x(i)} x2={x(i)} y1={y(c.h)} y2={y(c.l)} />
              <rect x={x(i) - w / 2} y={top} width={w} height={Math.max(1.5, y(Math.min(c.o, c.c)) - top)} />
            </g>
          );
        })}
        {!compact && marked && (
          <text
            x={x(frame.u)}
            y={example.dir > 0 ? Math.min(272, y(patLo) + 22) : Math.max(14, y(patHi) - 12)}
            textAnchor="middle"
            className="lr-arrow"
          >
            {example.dir > 0 ? '▲' : '▼'}
          </text>
        )}
      </svg>
      {!compact && (
        <figcaption className="cm-muted">
          Example · 1m
          {state.phase === 'done' &&
            (result === 'worked'
              ? ' · Next candle: worked'
              : result === 'tie'
                ? ' · Next candle: tie'
                : ' · Next candle: didn’t work')}
        </figcaption>
      )}
    </figure>
  );
}
