// The Studio bot builder: five steps over one bot in memory (strategies,
// rules, chart, money, review). The section opens it with a bot, saves what
// it hands back and decides what comes next.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { hasScorecard, MAX_OTC_PAIRS, MAX_STRATEGIES, type StrategyEntry, type StudioBot } from './bot';
import {
  confirmTimeframes,
  presetById,
  CHART_TIMEFRAMES,
  EXPIRY_CHOICES,
  FAMILY_FILTERS,
  FILTER_STRENGTHS,
  OTC_PAIRS,
  OWN_RULES_PRESET,
  PAYOUT_FLOORS,
  PRESETS,
  type FilterSettings,
  type OwnRules,
  type Preset,
  type StrategyRules,
} from './catalogue';
import { describeRules } from './rules';
import { stakingSummary } from './money';
import {
  activeLadder,
  backtestFingerprint,
  builderProblem,
  chosenStrength,
  coverLadder,
  defaultOwnRules,
  ladderSum,
  ladderText,
  numText,
  pickerLists,
  BotBuilderStore,
  BUILDER_STEPS,
  CHART_COPY_REFUSED,
  FAMILY_LABELS,
  MIX_FULL_NOTE,
  NAME_MAX,
  NOTE_MS,
  STEP_COUNT,
} from './builder-model';
import { Choices, MoneyStrategyEditor, NumberField, OwnRulesEditor } from './builder-editors';
import { LadderBars, StrategySketch } from './builder-sketch';
import './studio.css';
import './builder.css';

export { backtestFingerprint, builderProblem, coverLadder };
export {
  ConditionEditor,
  ConditionRow,
  LadderEditor,
  MoneyPlanPicker,
  MoneyStrategyEditor,
  OwnRulesEditor,
  PatternEditor,
} from './builder-editors';

// ── The hook ───────────────────────────────────────────────────────────────

/** The builder over a bot (a new one when none is given). */
export function useBotBuilder(bot?: StudioBot | null, now?: () => number) {
  const [store] = useState(() => new BotBuilderStore(bot, now));
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return useMemo(
    () => ({
      ...snap,
      meta: BUILDER_STEPS[snap.step],
      progress: Math.round(((snap.step + 1) / STEP_COUNT) * 100),
      setStep: store.setStep,
      reset: store.reset,
      patch: store.patch,
      toggleStrategy: store.toggleStrategy,
      setStrategyMode: store.setStrategyMode,
      patchStrategyRules: store.patchStrategyRules,
      setStrategyPreset: store.setStrategyPreset,
      resetStrategy: store.resetStrategy,
      removeStrategyAt: store.removeStrategyAt,
      setStrategyTf: store.setStrategyTf,
      copyStrategyToChart: store.copyStrategyToChart,
      setWatch: store.setWatch,
      next: store.next,
      back: store.back,
      finish: store.finish,
      testChanged: store.testChanged,
    }),
    [snap, store],
  );
}

export type BotBuilderState = ReturnType<typeof useBotBuilder>;

// ── Shared bits ────────────────────────────────────────────────────────────

const strategyLabel = (s: Pick<StrategyEntry, 'id' | 'tf'>) => `${presetById(s.id).name}${s.tf ? ` (${s.tf})` : ''}`;

function mixText(bot: StudioBot): string {
  const labels = bot.strategies.map(strategyLabel).join(', ');
  if (bot.strategies.length < 2) return labels;
  return `${labels} · ${bot.strategyMode === 'all' ? 'all agree' : 'any match'}`;
}

const chartText = (bot: StudioBot) => (bot.watch.length ? bot.watch.join(' + ') : bot.timeframe);

function Sketches({ bot, size = 30 }: { bot: StudioBot; size?: number }) {
  return (
    <span className="bb-sketches">
      {bot.strategies.map((s, i) => (
        <StrategySketch key={i} id={s.id} size={size} />
      ))}
    </span>
  );
}

function Tile({
  label,
  value,
  onClick,
  disabled,
}: {
  label: string;
  value: string;
  onClick: () => void;
  disabled?: boolean;
}) {
  return (
    <button type="button" className="bb-tile" onClick={onClick} disabled={disabled}>
      <small>{label}</small>
      <b>{value}</b>
    </button>
  );
}

function Section({ title, hint, children }: { title: string; hint?: string; children: React.ReactNode }) {
  return (
    <section className="bb-section">
      <h3>{title}</h3>
      {hint && <p className="muted">{hint}</p>}
      {children}
    </section>
  );
}

// ── Step 0: strategies ─────────────────────────────────────────────────────

function StrategyPicker({ b, onNote }: { b: BotBuilderState; onNote: (text: string) => void }) {
  const [family, setFamily] = useState<string>('All');
  const [query, setQuery] = useState('');
  const list = b.bot.strategies;
  const full = list.length >= MAX_STRATEGIES;
  const lists = pickerLists<Preset>(PRESETS, OWN_RULES_PRESET, family, query);
  const pick = (id: string) => {
    if (!b.toggleStrategy(id)) onNote(MIX_FULL_NOTE);
  };
  return (
    <div className="bb-picker">
      <Section title="Your mix">
        <div className="bb-mix">
          {Array.from({ length: MAX_STRATEGIES }, (_, i) => {
            const s = list[i];
            return s ? (
              <div key={i} className="bb-slot filled">
                <StrategySketch id={s.id} size={40} />
                <span>{strategyLabel(s)}</span>
                <button
                  type="button"
                  className="bb-x"
                  aria-label={`Remove ${strategyLabel(s)}`}
                  onClick={() => b.removeStrategyAt(i)}
                >
                  ×
                </button>
              </div>
            ) : (
              <div key={i} className="bb-slot">
                <span className="muted">Empty</span>
              </div>
            );
          })}
          <span className="bb-count">
            {list.length}/{MAX_STRATEGIES}
          </span>
        </div>
        {list.length > 1 && (
          <div className="bb-field">
            <span className="bb-label">How strategies combine</span>
            <Choices
              label="How strategies combine"
              options={[
                { value: 'any', label: 'Any match', hint: 'Trades when any one fires' },
                { value: 'all', label: 'All agree', hint: 'Trades only when all fire together' },
              ]}
              value={b.bot.strategyMode}
              onChange={b.setStrategyMode}
            />
          </div>
        )}
      </Section>
      <div className="bb-filter">
        <Choices
          label="Family"
          options={FAMILY_FILTERS.map((f) => ({ value: f, label: f }))}
          value={family}
          onChange={setFamily}
        />
        <input
          type="search"
          placeholder="Search"
          aria-label="Search strategies"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      {lists.length === 0 && <p className="muted">No strategy matches “{query}”.</p>}
      {lists.map((l) => (
        <Section key={l.title} title={l.title}>
          <div className="bb-cards">
            {l.rows.map((p) => {
              const at = list.findIndex((s) => s.id === p.id);
              return (
                <button
                  key={p.id}
                  type="button"
                  className={`bb-card ${at >= 0 ? 'picked' : ''} ${full && at < 0 ? 'dim' : ''}`}
                  aria-pressed={at >= 0}
                  aria-label={p.name}
                  onClick={() => pick(p.id)}
                >
                  <span className="bb-pos">{at >= 0 ? at + 1 : '+'}</span>
                  <StrategySketch id={p.id} size={54} />
                  <b>{p.name}</b>
                  <small>{p.blurb}</small>
                  <em>{FAMILY_LABELS[p.family]}</em>
                </button>
              );
            })}
          </div>
        </Section>
      ))}
    </div>
  );
}

// ── Step 1: rules ──────────────────────────────────────────────────────────

const FILTER_TOGGLES: readonly [string, keyof FilterSettings][] = [
  ['RSI leave zone', 'rsiLeave'],
  ['Rejection wick', 'rejectionWick'],
  ['Bollinger bands', 'useBb'],
  ['EMA trend', 'useEma'],
  ['Stochastic', 'useStoch'],
  ['MACD', 'useMacd'],
  ['CCI', 'useCci'],
  ['Williams %R', 'useWilliams'],
  ['ATR expansion', 'useAtr'],
  ['Pin / hammer', 'usePinbar'],
  ['Engulfing', 'useEngulfing'],
  ['Doji', 'useDoji'],
  ['Morning / evening star', 'useStar'],
  ['RSI divergence', 'useRsiDiv'],
  ['Double top / bottom', 'useDouble'],
  ['VWAP', 'useVwap'],
  ['Heikin trend', 'useHeikin'],
];

/** A typed filter number: empty or invalid reads as 0, and 0 takes the field's stand-in. */
const filterNumber = (text: string, zeroAs = 0) => {
  const v = Number(text);
  const n = text.trim() === '' || !Number.isFinite(v) ? 0 : v;
  return n === 0 ? zeroAs : n;
};

function PresetRules({ b, index }: { b: BotBuilderState; index: number }) {
  const rules = b.bot.strategies[index].rules;
  const strength = chosenStrength(rules);
  const set = (fields: Partial<StrategyRules>) => b.patchStrategyRules(index, fields);
  const num = (label: string, key: keyof FilterSettings, zeroAs = 0, step = 1) => (
    <NumberField
      key={key}
      label={label}
      value={rules[key] as number}
      step={step}
      onValue={(t) => set({ [key]: filterNumber(t, zeroAs) })}
    />
  );
  return (
    <>
      <Section title="How picky">
        <Choices
          label="How picky"
          options={FILTER_STRENGTHS.map((s) => ({ value: s.id, label: s.label, hint: s.blurb }))}
          value={strength?.id ?? null}
          onChange={(id) => b.setStrategyPreset(index, id)}
        />
      </Section>
      <details className="bb-details">
        <summary>Fine-tune filters</summary>
        <div className="bb-toggles">
          {FILTER_TOGGLES.map(([label, key]) => (
            <label key={key} className="bb-check">
              <input type="checkbox" checked={rules[key] === true} onChange={(e) => set({ [key]: e.target.checked })} />
              {label}
            </label>
          ))}
        </div>
        <div className="bb-row">
          {num('Stretch z', 'zScore', 0, 0.1)}
          {num('RSI low', 'rsiLo', 30)}
          {num('RSI high', 'rsiHi', 70)}
          {num('Vol rank min', 'volRankMin')}
          {rules.useCci && num('CCI low', 'cciLo', -100)}
          {rules.useCci && num('CCI high', 'cciHi', 100)}
          {rules.useWilliams && num('Will low', 'willLo', -80)}
          {rules.useWilliams && num('Will high', 'willHi', -20)}
        </div>
        <button type="button" onClick={() => b.resetStrategy(index)}>
          Reset to defaults
        </button>
      </details>
    </>
  );
}

function CustomRules({ b, index }: { b: BotBuilderState; index: number }) {
  const rules = b.bot.strategies[index].rules;
  const own: OwnRules = rules.custom ?? defaultOwnRules();
  return (
    <>
      <OwnRulesEditor rules={own} onChange={(r) => b.patchStrategyRules(index, { custom: { ...r, enabled: true } })} />
      <div className="bb-row">
        <NumberField
          label="Skip quiet markets (0 = off)"
          value={rules.volRankMin}
          min={0}
          max={100}
          onValue={(t) => b.patchStrategyRules(index, { volRankMin: Math.min(100, Math.max(0, filterNumber(t))) })}
        />
      </div>
    </>
  );
}

function RulesStep({ b }: { b: BotBuilderState }) {
  const [tab, setTab] = useState(0);
  const list = b.bot.strategies;
  const index = Math.min(tab, list.length - 1);
  const entry = list[index];
  if (!entry) return <p className="muted">Pick a strategy first.</p>;
  const preset = presetById(entry.id);
  return (
    <div className="bb-rules">
      {list.length > 1 && (
        <div className="bb-tabs" role="tablist">
          {list.map((s, i) => (
            <button key={i} type="button" role="tab" aria-selected={i === index} onClick={() => setTab(i)}>
              <StrategySketch id={s.id} size={24} />
              {strategyLabel(s)}
            </button>
          ))}
        </div>
      )}
      <header className="bb-rules-head">
        <StrategySketch id={entry.id} size={64} />
        <div>
          <h3>{strategyLabel(entry)}</h3>
          <p>{preset.explain}</p>
          {entry.id !== 'custom' && <p className="muted">Best when: {preset.useWhen}</p>}
        </div>
      </header>
      {entry.id === 'custom' ? (
        <CustomRules key={index} b={b} index={index} />
      ) : (
        <PresetRules key={index} b={b} index={index} />
      )}
    </div>
  );
}

// ── Step 2: chart ──────────────────────────────────────────────────────────

const TF_HINTS: Record<string, string> = { '5s': 'Fastest', '15s': 'Quick', '1m': 'Classic', '5m': 'Calm' };
const tfOptions = CHART_TIMEFRAMES.map((tf) => ({ value: tf as string, label: tf, hint: TF_HINTS[tf] }));

function ChartStep({ b, onNote }: { b: BotBuilderState; onNote: (text: string) => void }) {
  const bot = b.bot;
  const two = bot.watchMode === 'combined';
  const main = bot.watch[0] ?? bot.timeframe;
  const confirms = confirmTimeframes(bot.timeframe);
  return (
    <div className="bb-chart">
      <Section title="Charts">
        <Choices
          label="Charts"
          options={[
            { value: 'single', label: 'Single chart', hint: 'One candle size decides' },
            { value: 'combined', label: 'Two charts', hint: 'A second one must agree' },
          ]}
          value={bot.watchMode}
          onChange={(mode) =>
            mode === 'single'
              ? b.setWatch('single', bot.watch[0] ?? '1m')
              : b.setWatch('combined', main, bot.watch[1] ?? '15s')
          }
        />
      </Section>
      <Section title={two ? 'Main chart' : 'Candle size'}>
        <Choices
          label={two ? 'Main chart' : 'Candle size'}
          options={tfOptions}
          value={main}
          onChange={(tf) => b.setWatch(bot.watchMode, tf, bot.watch[1])}
        />
      </Section>
      {two && (
        <Section title="Must also agree">
          <Choices
            label="Must also agree"
            options={tfOptions}
            value={bot.watch[1] ?? null}
            onChange={(tf) => b.setWatch('combined', main, tf)}
          />
        </Section>
      )}
      <Section title="Chart per strategy">
        {bot.strategies.length === 0 || confirms.length === 0 ? (
          <p className="muted">On a {bot.timeframe} chart every strategy reads the same candles.</p>
        ) : (
          <div className="bb-per-strategy">
            {bot.strategies.map((s, i) => (
              <div key={`${s.id}-${s.tf ?? ''}-${i}`} className="bb-strategy-chart" aria-label={strategyLabel(s)}>
                <div className="bb-row">
                  <StrategySketch id={s.id} size={28} />
                  <b>{strategyLabel(s)}</b>
                  <button
                    type="button"
                    onClick={() => {
                      if (!b.copyStrategyToChart(i)) onNote(CHART_COPY_REFUSED);
                    }}
                  >
                    + Same on another chart
                  </button>
                </div>
                <Choices
                  label={`${strategyLabel(s)} chart`}
                  options={['', ...confirms].map((tf) => ({
                    value: tf,
                    label: tf || `Bot chart · ${bot.timeframe}`,
                    // Two entries of one strategy on one chart would be one entry.
                    disabled:
                      tf !== (s.tf ?? '') &&
                      bot.strategies.some((o, k) => k !== i && o.id === s.id && (o.tf ?? '') === tf),
                  }))}
                  value={s.tf ?? ''}
                  onChange={(tf) => b.setStrategyTf(i, tf, s.tfMode ?? 'close')}
                />
                {s.tf && (
                  <Choices
                    label={`${strategyLabel(s)} timing`}
                    options={[
                      { value: 'close', label: 'At its close', hint: `Signals once, when the ${s.tf} candle closes` },
                      {
                        value: 'hold',
                        label: 'Until the next one',
                        hint: `Stays on for the whole next ${s.tf} candle`,
                      },
                    ]}
                    value={s.tfMode ?? 'close'}
                    onChange={(mode) => b.setStrategyTf(i, s.tf ?? '', mode)}
                  />
                )}
              </div>
            ))}
          </div>
        )}
      </Section>
    </div>
  );
}

// ── Step 3: money ──────────────────────────────────────────────────────────

const GAPS: readonly { value: string; label: string }[] = [
  { value: '0', label: 'No wait' },
  { value: '30s', label: '30s' },
  { value: '1m', label: '1 min' },
  { value: '2m', label: '2 min' },
  { value: '5m', label: '5 min' },
  { value: '10m', label: '10 min' },
];
const gapText = (gap: string) => GAPS.find((g) => g.value === gap)?.label ?? gap;

function MoneyStep({ b }: { b: BotBuilderState }) {
  const bot = b.bot;
  const expiry = EXPIRY_CHOICES.find((e) => e.id === bot.expiry);
  const togglePair = (pair: string) => {
    const picked = bot.otcPairs.includes(pair);
    if (!picked && bot.otcPairs.length >= MAX_OTC_PAIRS) return;
    b.patch({ otcPairs: picked ? bot.otcPairs.filter((p) => p !== pair) : [...bot.otcPairs, pair] });
  };
  return (
    <div className="bb-moneystep">
      <Section title="Expiry" hint="How long each trade stays open on Pocket Option.">
        <Choices
          label="Expiry"
          options={EXPIRY_CHOICES.map((e) => ({ value: e.id, label: e.id }))}
          value={bot.expiry}
          onChange={(expiry) => b.patch({ expiry })}
        />
        {expiry && <p className="bb-note">{expiry.hint}</p>}
      </Section>
      <Section title="Min payout" hint="Pairs paying less than this are skipped, live and in the backtest.">
        <Choices
          label="Min payout"
          options={PAYOUT_FLOORS.map((p) => ({ value: p as number, label: `${p}% or more` }))}
          value={bot.payoutMin}
          onChange={(payoutMin) => b.patch({ payoutMin })}
        />
      </Section>
      <Section title="Pairs" hint="Where the bot looks for signals. All OTC finds the most trades.">
        <Choices
          label="Pairs"
          options={[
            { value: 'all', label: 'All OTC (no indices)' },
            { value: 'pick', label: 'Pick pairs' },
          ]}
          value={bot.otcMode}
          onChange={(mode) => b.patch(mode === 'all' ? { otcMode: 'all', otcPairs: [] } : { otcMode: 'pick' })}
        />
        {bot.otcMode === 'pick' && (
          <div className="bb-pairs" role="group" aria-label="Pick pairs">
            {OTC_PAIRS.map((pair) => (
              <button
                key={pair}
                type="button"
                aria-pressed={bot.otcPairs.includes(pair)}
                onClick={() => togglePair(pair)}
              >
                {pair}
              </button>
            ))}
          </div>
        )}
      </Section>
      <Section title="Wait between signals">
        <Choices
          label="Wait between signals"
          options={GAPS}
          value={bot.signalGap}
          onChange={(signalGap) => b.patch({ signalGap })}
        />
      </Section>
      <Section title="When to enter">
        <Choices
          label="When to enter"
          options={[
            {
              value: 'next',
              label: 'Next candle',
              hint: 'Waits for the next candle to close, then enters. Slower, but every signal gets a second look.',
            },
            {
              value: 'instant',
              label: 'Right away',
              hint: 'Enters about 3 seconds after the signal candle closes, at the live price. Skipped if the signal is spotted more than 20 seconds late.',
            },
          ]}
          value={bot.entry ?? 'next'}
          onChange={(entry) => b.patch({ entry })}
        />
      </Section>
      <Section title="Money strategy" hint="How much the bot bets on each trade. Pick one to see how it works.">
        <MoneyStrategyEditor
          ladder={activeLadder(bot)}
          ladderMode={bot.ladderMode}
          staking={bot.staking}
          payout={bot.payoutMin}
          onChange={(fields) => b.patch(fields)}
        />
      </Section>
    </div>
  );
}

// ── Step 4: review ─────────────────────────────────────────────────────────

function ReviewStep({ b }: { b: BotBuilderState }) {
  const bot = b.bot;
  const ladder = activeLadder(bot);
  const changed = b.testChanged();
  const money = ladder.length > 1 && bot.staking.mode === 'flat' ? 'Martingale' : stakingSummary(bot.staking);
  const pairs = bot.otcMode === 'pick' ? (bot.otcPairs.length ? bot.otcPairs.join(', ') : 'none picked') : 'All OTC';
  return (
    <div className="bb-review">
      <header className="bb-review-head">
        <Sketches bot={bot} size={44} />
        <h3>{bot.name.trim() || 'Untitled'}</h3>
      </header>
      {bot.strategies.map((s, i) => {
        if (s.id !== 'custom') return null;
        const words = describeRules(s.rules);
        if (!words.call && !words.put) return null;
        const on = s.tf ? ` on the ${s.tf} chart` : '';
        return (
          <div key={i} className="bb-words">
            {words.call && (
              <p>
                CALL when {words.call}
                {on}
              </p>
            )}
            {words.put && (
              <p>
                PUT when {words.put}
                {on}
              </p>
            )}
          </div>
        );
      })}
      <div className="bb-tiles">
        <Tile label="Chart" value={chartText(bot)} onClick={() => b.setStep(2)} />
        <Tile label="Expiry" value={bot.expiry} onClick={() => b.setStep(3)} />
        <Tile
          label="Min payout"
          value={`${bot.payoutMin}% · ${gapText(bot.signalGap)} gap`}
          onClick={() => b.setStep(3)}
        />
        <Tile label="Loss ladder" value={ladderText(ladder)} onClick={() => b.setStep(3)} />
      </div>
      <dl className="bb-list">
        <div>
          <dt>Strategies</dt>
          <dd>{mixText(bot)}</dd>
          <button type="button" aria-label="Edit strategies" onClick={() => b.setStep(0)}>
            Edit
          </button>
        </div>
        <div>
          <dt>Pairs</dt>
          <dd>{pairs}</dd>
          <button type="button" aria-label="Edit pairs" onClick={() => b.setStep(3)}>
            Edit
          </button>
        </div>
        <div>
          <dt>Money strategy</dt>
          <dd>{money}</dd>
          <button type="button" aria-label="Edit money strategy" onClick={() => b.setStep(3)}>
            Edit
          </button>
        </div>
      </dl>
      <p className="bb-closing">
        {changed && bot.status === 'live'
          ? 'Saving pauses this live bot until you backtest the changes.'
          : 'Next: a backtest replays past days exactly like live trading would.'}
      </p>
    </div>
  );
}

// ── Summary aside ──────────────────────────────────────────────────────────

function Summary({ b }: { b: BotBuilderState }) {
  const bot = b.bot;
  const ladder = activeLadder(bot);
  const jump = (n: number) => ({ onClick: () => b.setStep(n), disabled: n > b.reached });
  return (
    <aside className="bb-summary" aria-label="Your bot so far">
      <h4>Your bot so far</h4>
      <Sketches bot={bot} />
      <small className="muted">Your bot</small>
      <b>{bot.name.trim() || 'Untitled'}</b>
      <p className="muted">{mixText(bot)}</p>
      <div className="bb-tiles small">
        <Tile label="Chart" value={chartText(bot)} {...jump(2)} />
        <Tile label="Expiry" value={bot.expiry} {...jump(3)} />
        <Tile label="Payout" value={`${bot.payoutMin}%+`} {...jump(3)} />
        <Tile label="Pairs" value={bot.otcMode === 'pick' ? String(bot.otcPairs.length) : 'All'} {...jump(3)} />
      </div>
      <LadderBars ladder={ladder} />
      <p className="muted">
        {ladder.length <= 1
          ? 'One shot per signal'
          : `${ladder.length} steps · full miss ${numText(ladderSum(ladder))}×`}
      </p>
    </aside>
  );
}

// ── The view ───────────────────────────────────────────────────────────────

export interface BotBuilderProps {
  builder: BotBuilderState;
  saving: boolean;
  onCancel: () => void;
  /** The finished bot and whether what a back-test depends on changed. */
  onSave: (bot: StudioBot, testChanged: boolean) => void;
}

export function BotBuilder({ builder: b, saving, onCancel, onSave }: BotBuilderProps) {
  const [note, setNote] = useState<string | null>(null);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const root = useRef<HTMLDivElement>(null);
  const firstStep = useRef(true);
  const showNote = (text: string) => {
    clearTimeout(noteTimer.current);
    setNote(text);
    noteTimer.current = setTimeout(() => setNote(null), NOTE_MS);
  };
  useEffect(() => () => clearTimeout(noteTimer.current), []);
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    const el = root.current;
    if (!el || el.getBoundingClientRect().top >= 0) return;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    el.scrollIntoView({ behavior: reduced ? 'auto' : 'smooth', block: 'start' });
  }, [b.step]);

  const problem = builderProblem(b, b.step);
  const last = b.step === STEP_COUNT - 1;
  const fresh = b.testChanged() || !hasScorecard(b.bot.lastCheck);
  const main = saving ? 'Saving…' : !last ? 'Continue' : fresh ? 'Save & backtest' : 'Save';
  const press = () => {
    if (!last) return b.next();
    const changed = b.testChanged();
    onSave(b.finish(), changed);
  };
  const n = b.bot.strategies.length;

  return (
    <div className="bb-root" ref={root} data-step={b.step}>
      <div className="bb-top">
        <button type="button" className="bb-back" onClick={onCancel}>
          <span aria-hidden="true">← </span>My bots
        </button>
        <input
          className="bb-name"
          aria-label="Bot name"
          placeholder="Name your bot"
          maxLength={NAME_MAX}
          value={b.bot.name}
          onChange={(e) => b.patch({ name: e.target.value })}
        />
      </div>
      <nav className="bb-stepper" aria-label="Builder steps">
        {BUILDER_STEPS.map((s, i) => (
          <button
            key={s.title}
            type="button"
            aria-current={i === b.step ? 'step' : undefined}
            className={i < b.step ? 'done' : i === b.step ? 'now' : ''}
            disabled={saving || i > b.reached}
            onClick={() => b.setStep(i)}
          >
            <span className="bb-num-badge">{i < b.step ? '✓' : i + 1}</span>
            {s.title}
          </button>
        ))}
      </nav>
      <div
        className="bb-progress"
        role="progressbar"
        aria-label="Builder progress"
        aria-valuenow={b.progress}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <i style={{ width: `${b.progress}%` }} />
      </div>
      <header className="bb-head">
        <h2>{b.meta.title}</h2>
        <p className="muted">{b.meta.hint}</p>
      </header>
      <div className={`bb-body ${b.step >= 1 && b.step <= 3 ? 'with-aside' : ''}`}>
        <div key={b.step} className={`bb-panel ${b.dir > 0 ? 'fwd' : 'rev'}`}>
          {b.step === 0 && <StrategyPicker b={b} onNote={showNote} />}
          {b.step === 1 && <RulesStep b={b} />}
          {b.step === 2 && <ChartStep b={b} onNote={showNote} />}
          {b.step === 3 && <MoneyStep b={b} />}
          {b.step === 4 && <ReviewStep b={b} />}
        </div>
        {b.step >= 1 && b.step <= 3 && <Summary b={b} />}
      </div>
      <footer className="bb-dock">
        <div className="bb-dock-text" role="status">
          {problem || note ? (
            <span className={problem ? 'bad' : 'note'}>{problem ?? note}</span>
          ) : b.step === 0 ? (
            <span>
              <Sketches bot={b.bot} size={24} /> {n} of {MAX_STRATEGIES} picked
            </span>
          ) : (
            <span>
              Step {b.step + 1} of {STEP_COUNT}
            </span>
          )}
        </div>
        <button type="button" onClick={b.back} disabled={b.step === 0 || saving}>
          Back
        </button>
        <button type="button" className="primary" onClick={press} disabled={saving || problem !== null}>
          {main}
        </button>
      </footer>
    </div>
  );
}
