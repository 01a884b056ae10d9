// The builder's editors: the loss ladder, the money strategy and plan
// pickers, own-rule conditions and candle patterns. Each takes its value and
// hands back the changed one; the maths lives in builder-model.
import { useState, type ReactNode } from 'react';
import type { CandlePattern, Condition, OwnRules } from './catalogue';
import type { LadderMode } from './bot';
import {
  coverLadder,
  cycleColour,
  cycleSize,
  growPattern,
  hasPattern,
  ladderFooter,
  ladderPresets,
  ladderRows,
  ladderValue,
  makePattern,
  martingaleExample,
  moneyChoice,
  moneyChoiceFields,
  moneyNote,
  numText,
  oppositePattern,
  planExample,
  planPickerNote,
  sameLadder,
  shrinkPattern,
  usesSizes,
  PLAN_OPTIONS,
  type ExampleStake,
  type MoneyChoice,
} from './builder-model';
import { LadderBars } from './builder-sketch';
import { normalizeStakingPlan, PLAN_MODES, type StakingPlan } from './money';
import { MAX_LADDER, type StudioBot } from './bot';
import {
  describeCondition,
  describePattern,
  describeRules,
  indicatorById,
  newCondition,
  normalizePattern,
  validatePatterns,
  validateRules,
  INDICATORS,
  MAX_CONDITIONS,
  MAX_PATTERN_CANDLES,
  MAX_PATTERNS,
  READY_PATTERN_SETS,
  READY_RULE_SETS,
} from './rules';

// ── Small parts ────────────────────────────────────────────────────────────

/** A number input that shows what is typed while focused and passes every edit on. */
export function NumberField({
  label,
  value,
  onValue,
  step = 1,
  min,
  max,
  className,
}: {
  label: string;
  value: number;
  onValue: (text: string) => void;
  step?: number;
  min?: number;
  max?: number;
  className?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className={`bb-num ${className ?? ''}`}>
      <span>{label}</span>
      <input
        type="number"
        inputMode="decimal"
        aria-label={label}
        step={step}
        min={min}
        max={max}
        value={draft ?? String(value)}
        onFocus={() => setDraft(String(value))}
        onBlur={() => setDraft(null)}
        onChange={(e) => {
          setDraft(e.target.value);
          onValue(e.target.value);
        }}
      />
    </label>
  );
}

export function Choices<T extends string | number>({
  label,
  options,
  value,
  onChange,
  disabled,
}: {
  label: string;
  options: readonly { value: T; label: ReactNode; hint?: ReactNode; title?: string; disabled?: boolean }[];
  value: T | null;
  onChange: (v: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="bb-choices" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          aria-pressed={o.value === value}
          disabled={disabled || o.disabled}
          title={o.title}
          onClick={() => onChange(o.value)}
        >
          <b>{o.label}</b>
          {o.hint && <small>{o.hint}</small>}
        </button>
      ))}
    </div>
  );
}

const signed = (v: number) => `${v > 0 ? '+' : v < 0 ? '−' : ''}${numText(Math.abs(v))}`;

// ── Loss ladder ────────────────────────────────────────────────────────────

export function LadderEditor({
  ladder,
  payout,
  onChange,
  martingaleOnly = false,
}: {
  ladder: readonly number[];
  payout: number;
  onChange: (ladder: number[], mode: LadderMode) => void;
  martingaleOnly?: boolean;
}) {
  const presets = ladderPresets(payout, martingaleOnly);
  const rows = ladderRows(ladder, payout);
  const footer = ladderFooter(ladder, payout);
  const minSteps = martingaleOnly ? 2 : 1;
  const setAt = (i: number, text: string) => {
    const v = ladderValue(text);
    if (v === null) return;
    onChange(
      ladder.map((m, k) => (k === i ? v : m)),
      'custom',
    );
  };
  return (
    <div className="bb-ladder">
      <Choices
        label="Ladder presets"
        options={presets.map((p) => ({ value: p.id, label: p.label, hint: p.hint }))}
        value={presets.find((p) => sameLadder(p.ladder, ladder))?.id ?? null}
        onChange={(id) => {
          const p = presets.find((x) => x.id === id);
          if (p) onChange([...p.ladder], p.mode);
        }}
      />
      <table className="bb-ladder-table" aria-label="Loss ladder">
        <caption>Loss ladder</caption>
        <thead>
          <tr>
            <th>Step</th>
            <th>Stake ×</th>
            <th>At risk</th>
            <th>If it wins here</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>
              <td>{r.label}</td>
              <td>
                <LadderInput label={`${r.label} stake ×`} value={r.mult} onValue={(t) => setAt(i, t)} />
              </td>
              <td>{numText(r.atRisk)}×</td>
              <td className={r.ifWins > 0 ? 'up' : 'down'}>{signed(r.ifWins)}×</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="bb-row">
        <button
          type="button"
          disabled={ladder.length >= MAX_LADDER}
          onClick={() => onChange([...ladder, coverLadder(ladder.length + 1, payout)[ladder.length]], 'custom')}
        >
          + Add save step
        </button>
        <button
          type="button"
          disabled={ladder.length <= minSteps}
          onClick={() => onChange(ladder.slice(0, -1), 'custom')}
        >
          − Remove last step
        </button>
        <button type="button" onClick={() => onChange(coverLadder(ladder.length, payout), 'custom')}>
          Make every step cover losses
        </button>
      </div>
      <p className={`bb-foot ${footer.bad ? 'bad' : ''}`} data-bad={footer.bad}>
        {footer.text}
      </p>
    </div>
  );
}

function LadderInput({ label, value, onValue }: { label: string; value: number; onValue: (t: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      aria-label={label}
      min={0.1}
      step={0.1}
      value={draft ?? String(value)}
      onFocus={() => setDraft(String(value))}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        onValue(e.target.value);
      }}
    />
  );
}

// ── Money plans ────────────────────────────────────────────────────────────

function PlanOptions({ plan, onChange }: { plan: StakingPlan; onChange: (plan: StakingPlan) => void }) {
  return (
    <div className="bb-plan-options">
      {PLAN_OPTIONS[plan.mode].map((o) => (
        <div key={o.key} className="bb-field">
          <span className="bb-label">{o.label}</span>
          <Choices
            label={o.label}
            options={o.values.map((v) => ({ value: v, label: o.unit(v) }))}
            value={plan[o.key]}
            onChange={(v) => onChange(normalizeStakingPlan({ ...plan, [o.key]: v }))}
          />
        </div>
      ))}
    </div>
  );
}

function Example({ stakes, base }: { stakes: readonly ExampleStake[]; base: number }) {
  return (
    <div className="bb-example">
      <span className="bb-label">Example with a ${base} base stake</span>
      <ol>
        {stakes.map((s, i) => (
          <li key={i} className={s.won ? 'up' : 'down'}>
            <b>${numText(s.stake)}</b>
            <small>{s.won ? 'win' : 'loss'}</small>
          </li>
        ))}
      </ol>
    </div>
  );
}

export function MoneyPlanPicker({
  plan,
  onChange,
  base = 10,
  payout = 90,
  compact = false,
}: {
  plan: StakingPlan;
  onChange: (plan: StakingPlan) => void;
  base?: number;
  payout?: number;
  compact?: boolean;
}) {
  return (
    <div className={`bb-plan ${compact ? 'compact' : ''}`}>
      <Choices
        label="Money plan"
        options={PLAN_MODES.map((m) => ({ value: m.mode, label: m.label, hint: compact ? undefined : m.hint }))}
        value={plan.mode}
        onChange={(mode) => onChange(normalizeStakingPlan({ ...plan, mode }))}
      />
      <PlanOptions plan={plan} onChange={onChange} />
      {!compact && (
        <>
          <Example stakes={planExample(plan, base, payout)} base={base} />
          <p className="bb-note">{planPickerNote(plan, base)}</p>
        </>
      )}
    </div>
  );
}

const BASE = 10;

const MONEY_CHOICES: readonly { value: MoneyChoice; label: string; hint: string }[] = [
  { value: 'flat', label: PLAN_MODES[0].label, hint: PLAN_MODES[0].hint },
  {
    value: 'martingale',
    label: 'Martingale',
    hint: 'Raise the stake after a loss',
  },
  ...PLAN_MODES.slice(1).map((m) => ({ value: m.mode as MoneyChoice, label: m.label, hint: m.hint })),
];
const MARTINGALE_HINT =
  'When a trade loses, the next one on the same signal is bigger, so one win pays back the losses before it. A full miss costs the whole ladder.';

export function MoneyStrategyEditor({
  ladder,
  ladderMode: _ladderMode,
  staking,
  payout,
  onChange,
}: {
  ladder: readonly number[];
  ladderMode: LadderMode;
  staking: StakingPlan;
  payout: number;
  onChange: (fields: Partial<StudioBot>) => void;
}) {
  const choice = moneyChoice(staking, ladder);
  const plan = choice === 'martingale' || choice === 'flat' ? null : staking;
  return (
    <div className="bb-money">
      <Choices
        label="Money strategy"
        options={MONEY_CHOICES}
        value={choice}
        onChange={(c) => onChange(moneyChoiceFields(c, staking))}
      />
      {choice === 'martingale' && <p className="bb-note">{MARTINGALE_HINT}</p>}
      {plan && <PlanOptions plan={plan} onChange={(p) => onChange({ staking: p })} />}
      <Example
        stakes={choice === 'martingale' ? martingaleExample(ladder, BASE) : planExample(staking, BASE, payout)}
        base={BASE}
      />
      <p className="bb-note">{moneyNote(choice, staking, BASE)}</p>
      {plan && (
        <p className="bb-note muted">
          Changing these settings never needs a new backtest. The backtest window shows how this plan would have done.
        </p>
      )}
      {choice === 'martingale' && (
        <>
          <LadderBars ladder={ladder} />
          <LadderEditor
            ladder={ladder}
            payout={payout}
            martingaleOnly
            onChange={(l, mode) => onChange({ martingale: l, maxAttempts: l.length, ladderMode: mode })}
          />
        </>
      )}
    </div>
  );
}

// ── Own rules: conditions ──────────────────────────────────────────────────

const GROUPS = ['Oscillators', 'Trend', 'Bands', 'Candles', 'Volatility'] as const;
const clampInt = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(v)));

export function ConditionRow({
  condition,
  lead,
  onChange,
  onRemove,
}: {
  condition: Condition;
  lead: string;
  onChange: (c: Condition) => void;
  onRemove: () => void;
}) {
  const row = indicatorById(condition.ind);
  const number = (text: string, apply: (v: number) => Condition) => {
    const v = Number(text);
    if (text.trim() !== '' && Number.isFinite(v)) onChange(apply(v));
  };
  return (
    <div className="bb-cond">
      <span className="bb-lead">{lead}</span>
      <select aria-label="Indicator" value={condition.ind} onChange={(e) => onChange(newCondition(e.target.value))}>
        {GROUPS.map((g) => (
          <optgroup key={g} label={g}>
            {INDICATORS.filter((i) => i.group === g).map((i) => (
              <option key={i.id} value={i.id}>
                {i.label}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      {row.ops.length > 1 ? (
        <select
          aria-label="Comparison"
          value={condition.op}
          onChange={(e) => onChange({ ...condition, op: e.target.value })}
        >
          {row.ops.map((o) => (
            <option key={o.id} value={o.id}>
              {o.wording}
            </option>
          ))}
        </select>
      ) : (
        <span className="bb-op">{row.ops[0].wording}</span>
      )}
      {row.valueField && (
        <NumberField
          label={row.valueField}
          value={condition.value}
          step={Math.abs(condition.value) < 5 ? 0.1 : 1}
          onValue={(t) => number(t, (v) => ({ ...condition, value: v }))}
        />
      )}
      {row.periodField && (
        <NumberField
          label={row.periodField}
          value={condition.period}
          min={2}
          max={200}
          onValue={(t) => number(t, (v) => ({ ...condition, period: clampInt(v, 2, 200) }))}
        />
      )}
      {row.period2Field && (
        <NumberField
          label={row.period2Field}
          value={condition.period2}
          min={2}
          max={300}
          onValue={(t) => number(t, (v) => ({ ...condition, period2: clampInt(v, 2, 300) }))}
        />
      )}
      <button type="button" className="bb-x" aria-label="Remove condition" title="Remove condition" onClick={onRemove}>
        ×
      </button>
    </div>
  );
}

function ConditionList({
  list,
  first,
  then,
  onChange,
}: {
  list: readonly Condition[];
  first: string;
  then: string;
  onChange: (list: Condition[]) => void;
}) {
  return (
    <div className="bb-conds">
      {list.map((c, i) => (
        <ConditionRow
          key={i}
          condition={c}
          lead={i === 0 ? first : then}
          onChange={(x) => onChange(list.map((y, k) => (k === i ? x : y)))}
          onRemove={() => onChange(list.filter((_, k) => k !== i))}
        />
      ))}
    </div>
  );
}

const CONDITION_NOTE =
  'Checked on every closed candle of every pair. When it matches, the bot gets ready and enters on the next closed candle (about 10s later), exactly like the backtest.';

export function ConditionEditor({ rules, onChange }: { rules: OwnRules; onChange: (rules: OwnRules) => void }) {
  const conditions = rules.conditions;
  const failure = validateRules({ custom: rules });
  const words = describeRules({ custom: rules });
  return (
    <div className="bb-own">
      <div className="bb-field">
        <span className="bb-label">Start from an example (you can change everything)</span>
        <div className="bb-row">
          {READY_RULE_SETS.map((set) => (
            <button key={set.id} type="button" title={set.blurb} onClick={() => onChange(structuredClone(set.rules))}>
              {set.name}
            </button>
          ))}
        </div>
      </div>
      <div className="bb-field">
        <span className="bb-label">Trade direction</span>
        <Choices
          label="Trade direction"
          options={[
            { value: 'both', label: 'Both (PUT is the mirror)' },
            { value: 'call', label: 'CALL only' },
            { value: 'put', label: 'PUT only' },
          ]}
          value={rules.sides}
          onChange={(sides) => onChange({ ...rules, sides })}
        />
      </div>
      <div className="bb-field">
        <span className="bb-label">Enter CALL when ALL of these are true on a closed candle</span>
        {conditions.length === 0 && <p className="muted">No conditions yet. Load an example above or add one below.</p>}
        <ConditionList
          list={conditions}
          first="If"
          then="and"
          onChange={(list) => onChange({ ...rules, conditions: list })}
        />
        <button
          type="button"
          disabled={conditions.length >= MAX_CONDITIONS}
          onClick={() =>
            onChange({ ...rules, conditions: [...conditions, newCondition(conditions.length ? 'candle' : 'rsi')] })
          }
        >
          + Add condition
        </button>
      </div>
      <PlainWords>
        {failure && <p className="bad">{failure}</p>}
        {words.call && <p>CALL when {words.call}</p>}
        {words.put && <p>PUT when {words.put}</p>}
        <p className="muted">{CONDITION_NOTE}</p>
      </PlainWords>
    </div>
  );
}

function PlainWords({ children }: { children: ReactNode }) {
  return (
    <section className="bb-words" aria-label="Your bot in plain words">
      <h4>Your bot in plain words</h4>
      {children}
    </section>
  );
}

// ── Own rules: candle patterns ─────────────────────────────────────────────

const COLOUR_WORD: Record<string, string> = { g: 'green', r: 'red', x: 'any' };
const SIZE_WORD: Record<string, string> = { a: 'any', b: 'big', s: 'small' };

function patternNote(rules: OwnRules): string {
  const base =
    'Checked on every closed candle of every pair. When a pattern matches, the bot enters on the next closed candle, exactly like the backtest.' +
    ' When a CALL and a PUT pattern match on the same candle, the bot skips it.' +
    ' A flat candle (open equals close) is neither green nor red.';
  if (!usesSizes(rules.patterns ?? [])) return base;
  return `${base} Big = body at least ${rules.bigAt ?? 1.5}× the average of the 20 candles before it; small = at most ${rules.smallAt ?? 0.6}×.`;
}

export function PatternEditor({ rules, onChange }: { rules: OwnRules; onChange: (rules: OwnRules) => void }) {
  const patterns = rules.patterns ?? [];
  const filters = rules.filters ?? [];
  const setPatterns = (list: CandlePattern[]) => onChange({ ...rules, patterns: list });
  const at = (i: number, p: CandlePattern) => setPatterns(patterns.map((x, k) => (k === i ? p : x)));
  const failure = validatePatterns(patterns);
  const valid = patterns.map(normalizePattern).filter((p): p is CandlePattern => p !== null);
  const big = rules.bigAt ?? 1.5;
  const small = rules.smallAt ?? 0.6;
  return (
    <div className="bb-own">
      <div className="bb-field">
        <span className="bb-label">Start from an example (you can change everything)</span>
        <div className="bb-row">
          {READY_PATTERN_SETS.map((set) => (
            <button
              key={set.id}
              type="button"
              title={set.blurb}
              onClick={() => setPatterns(set.patterns.map((p) => ({ ...p })))}
            >
              {set.name}
            </button>
          ))}
        </div>
      </div>
      <p className="bb-legend">
        <i className="g" /> green = closed higher <i className="r" /> red = closed lower <i className="x" /> any =
        either · big / small = body size
      </p>
      <p className="muted">
        Tap a candle to change its colour and the word under it to change its size. The last candle is the one that just
        closed.
      </p>
      {patterns.length === 0 && <p className="muted">No patterns yet. Load an example above or add one below.</p>}
      <ol className="bb-patterns">
        {patterns.map((p, i) => {
          const opposite = oppositePattern(p);
          const listed = hasPattern(patterns, opposite);
          const sizes = (p.size ?? '').padEnd(p.seq.length, 'a');
          return (
            <li key={i} className="bb-pattern" aria-label={`Pattern ${i + 1}`}>
              <span className="bb-pnum">{i + 1}</span>
              <button
                type="button"
                aria-label="Add an older candle"
                disabled={p.seq.length >= MAX_PATTERN_CANDLES}
                onClick={() => at(i, growPattern(p))}
              >
                +
              </button>
              <button
                type="button"
                aria-label="Remove the oldest candle"
                disabled={p.seq.length <= 1}
                onClick={() => at(i, shrinkPattern(p))}
              >
                −
              </button>
              <span className="bb-candles">
                {[...p.seq].map((c, k) => (
                  <span key={k} className="bb-candle">
                    <button
                      type="button"
                      className={`c ${c}`}
                      aria-label={`Candle ${k + 1}: ${COLOUR_WORD[c]}`}
                      onClick={() => at(i, cycleColour(p, k))}
                    />
                    <button
                      type="button"
                      className="size"
                      aria-label={`Candle ${k + 1} size: ${SIZE_WORD[sizes[k]]}`}
                      onClick={() => at(i, cycleSize(p, k))}
                    >
                      {SIZE_WORD[sizes[k]]}
                    </button>
                    {k === p.seq.length - 1 && <small>last</small>}
                  </span>
                ))}
              </span>
              <Choices
                label={`Pattern ${i + 1} side`}
                options={[
                  { value: 'call', label: '▲ CALL' },
                  { value: 'put', label: '▼ PUT' },
                ]}
                value={p.side}
                onChange={(side) => at(i, makePattern(p.seq, side, sizes))}
              />
              <button
                type="button"
                disabled={patterns.length >= MAX_PATTERNS || listed}
                title={listed ? 'The opposite is already in your list' : undefined}
                onClick={() => setPatterns([...patterns.slice(0, i + 1), opposite, ...patterns.slice(i + 1)])}
              >
                ⇄ Opposite
              </button>
              <button
                type="button"
                className="bb-x"
                aria-label={`Remove pattern ${i + 1}`}
                onClick={() => setPatterns(patterns.filter((_, k) => k !== i))}
              >
                ×
              </button>
            </li>
          );
        })}
      </ol>
      <button
        type="button"
        disabled={patterns.length >= MAX_PATTERNS}
        onClick={() => setPatterns([...patterns, { seq: 'rrr', side: 'call' }])}
      >
        + Add pattern
      </button>
      {usesSizes(patterns) && (
        <div className="bb-field">
          <span className="bb-label">What counts as big or small</span>
          <div className="bb-row">
            <NumberField
              label="Big = at least ×"
              value={big}
              step={0.1}
              min={1}
              max={5}
              onValue={(t) => {
                const v = Number(t);
                if (t.trim() === '' || !Number.isFinite(v)) return;
                const bigAt = Math.min(5, Math.max(1, v));
                onChange({ ...rules, bigAt, smallAt: Math.min(small, bigAt) });
              }}
            />
            <NumberField
              label="Small = at most ×"
              value={small}
              step={0.05}
              min={0.05}
              max={1}
              onValue={(t) => {
                const v = Number(t);
                if (t.trim() === '' || !Number.isFinite(v)) return;
                onChange({ ...rules, smallAt: Math.min(big, Math.min(1, Math.max(0.05, v))) });
              }}
            />
          </div>
        </div>
      )}
      <div className="bb-field">
        <span className="bb-label">Extra filters (optional)</span>
        <p className="muted">Written for CALL; PUT uses the mirror.</p>
        <ConditionList
          list={filters}
          first="Only if"
          then="and"
          onChange={(list) => onChange({ ...rules, filters: list })}
        />
        <button
          type="button"
          disabled={filters.length >= MAX_CONDITIONS}
          onClick={() => onChange({ ...rules, filters: [...filters, newCondition('rsi')] })}
        >
          + Add filter
        </button>
      </div>
      <PlainWords>
        {failure && <p className="bad">{failure}</p>}
        {valid.map((p, i) => (
          <p key={i}>
            {p.side === 'call' ? 'CALL' : 'PUT'} when {describePattern(p)}
            {filters.length > 0 && `, only if ${filters.map((f) => describeCondition(f, p.side)).join(' and ')}`}
          </p>
        ))}
        <p className="muted">{patternNote(rules)}</p>
      </PlainWords>
    </div>
  );
}

/** The own-rules editor: indicators or candle colours. */
export function OwnRulesEditor({ rules, onChange }: { rules: OwnRules; onChange: (rules: OwnRules) => void }) {
  const patterns = rules.mode === 'patterns';
  return (
    <div className="bb-rules-editor">
      <div className="bb-field">
        <span className="bb-label">Build your rules with</span>
        <Choices
          label="Build your rules with"
          options={[
            {
              value: 'conditions',
              label: 'Indicators',
              hint: 'Combine RSI, EMA, Bollinger, candle shapes and more. PUT can mirror CALL automatically.',
            },
            {
              value: 'patterns',
              label: 'Candle colours',
              hint: 'Watch the colours of the last few candles and pick CALL or PUT for each pattern.',
            },
          ]}
          value={patterns ? 'patterns' : 'conditions'}
          onChange={(mode) => {
            if (mode === 'patterns') {
              const list = rules.patterns?.length
                ? rules.patterns
                : READY_PATTERN_SETS[1].patterns.map((p) => ({ ...p }));
              onChange({ ...rules, mode: 'patterns', patterns: list });
            } else {
              const { mode: _m, ...rest } = rules;
              onChange(rest);
            }
          }}
        />
      </div>
      {patterns ? (
        <PatternEditor rules={rules} onChange={onChange} />
      ) : (
        <ConditionEditor rules={rules} onChange={onChange} />
      )}
    </div>
  );
}
