// The bot builder's state and rules: five steps over one Studio bot kept in
// memory, the strategy list operations, the back-test fingerprint, the checks
// that block a step, and the ladder and pattern maths the editors show.
// Plain data and functions; the React view only wires them.
import {
  confirmTimeframes,
  presetRules,
  FILTER_STRENGTHS,
  type CandlePattern,
  type FilterStrength,
  type OwnRules,
  type StrategyRules,
} from './catalogue';
import {
  normalizeStudioBot,
  newStudioBot,
  LADDERS,
  MAX_LADDER,
  MAX_STRATEGIES,
  type StrategyEntry,
  type StudioBot,
} from './bot';
import { cents, normalizeStakingPlan, simulateStakes, type StakingPlan } from './money';
import { validateRules, MAX_PATTERN_CANDLES } from './rules';

export const STEP_COUNT = 5;
const LAST_STEP = STEP_COUNT - 1;
export const NAME_MAX = 40;

export const BUILDER_STEPS: readonly { title: string; hint: string }[] = [
  {
    title: 'Strategies',
    hint: 'Pick 1 to 4 ideas the bot trades on. More picks = more signals, unless you make them all agree.',
  },
  { title: 'Rules', hint: 'Fine-tune each pick. Not sure? Leave the defaults, they already work.' },
  { title: 'Chart', hint: 'The candle size your bot reads. Smaller = more signals, bigger = calmer ones.' },
  { title: 'Money', hint: 'How long trades last, which pairs count, and how much each step stakes.' },
  { title: 'Review', hint: 'Check it, save it, then run a backtest to see how it would have done.' },
];

export const MIX_FULL_NOTE = '4 is the max. Remove one first.';
export const CHART_COPY_REFUSED = 'Your mix is full, or this strategy already uses every chart.';
export const NOTE_MS = 2_600;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// ── Fingerprint ────────────────────────────────────────────────────────────

/** Everything a back-test result depends on, as one comparable text. */
export function backtestFingerprint(bot: StudioBot): string {
  return JSON.stringify([
    bot.strategies,
    bot.strategyMode,
    bot.watch,
    bot.watchMode,
    bot.expiry,
    bot.payoutMin,
    bot.martingale.slice(0, bot.maxAttempts),
    bot.otcMode,
    bot.otcPairs,
    bot.signalGap,
    bot.entry ?? 'next',
  ]);
}

// ── Strategy rules ─────────────────────────────────────────────────────────

export const defaultOwnRules = (): OwnRules => ({ enabled: true, sides: 'both', conditions: [] });

/** The rules a freshly picked strategy starts with. */
export function defaultRules(id: string): StrategyRules {
  return id === 'custom' ? { ...presetRules(id), custom: defaultOwnRules() } : presetRules(id);
}

/** The filter strength whose settings the rules carry exactly, or null. */
export function chosenStrength(rules: StrategyRules): FilterStrength | null {
  return (
    FILTER_STRENGTHS.find((s) =>
      Object.entries(s.settings).every(([k, v]) => (rules as unknown as Record<string, unknown>)[k] === v),
    ) ?? null
  );
}

// ── The builder ────────────────────────────────────────────────────────────

export interface BuilderSnapshot {
  bot: StudioBot;
  step: number;
  reached: number;
  dir: 1 | -1;
}

const reachedOf = (bot: StudioBot) => (bot.cookComplete ? LAST_STEP : Math.min(LAST_STEP, bot.cookStep));

/**
 * The builder over one bot. Every operation replaces the snapshot, so a view
 * can subscribe to it; nothing here is stored anywhere.
 */
export class BotBuilderStore {
  private state: BuilderSnapshot;
  private fingerprint: string;
  private listeners = new Set<() => void>();

  constructor(
    bot?: StudioBot | null,
    private readonly now: () => number = Date.now,
  ) {
    const b = this.open(bot);
    this.fingerprint = backtestFingerprint(b);
    this.state = { bot: b, step: 0, reached: reachedOf(b), dir: 1 };
  }

  get snapshot(): BuilderSnapshot {
    return this.state;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.state;

  private open(bot: StudioBot | null | undefined): StudioBot {
    return bot ? normalizeStudioBot(bot, this.now()) : newStudioBot(null, this.now());
  }

  private set(next: Partial<BuilderSnapshot>) {
    this.state = { ...this.state, ...next };
    for (const l of [...this.listeners]) l();
  }

  reset = (bot?: StudioBot | null, options: { fromStart?: boolean } = {}) => {
    const b = this.open(bot);
    this.fingerprint = backtestFingerprint(b);
    const reached = reachedOf(b);
    this.set({ bot: b, reached, dir: 1, step: options.fromStart === false ? reached : 0 });
  };

  setStep = (n: number) => {
    const step = clamp(Math.round(n), 0, LAST_STEP);
    this.set({ dir: n >= this.state.step ? 1 : -1, step });
  };

  /** Bot fields merged and normalised; a bot with no strategies keeps none. */
  patch = (fields: Partial<StudioBot>) => {
    const before = this.state.bot;
    const bot = normalizeStudioBot({ ...before, ...fields, updatedAt: this.now() }, this.now());
    if (before.strategies.length === 0) bot.strategies = [];
    // The name is kept as typed (a space between words included); finishing trims it.
    bot.name = typeof fields.name === 'string' ? fields.name.slice(0, NAME_MAX) : before.name;
    this.set({ bot });
  };

  private setStrategies(list: StrategyEntry[]) {
    const strategies = list.slice(0, MAX_STRATEGIES);
    const before = this.state.bot;
    const stamped = { ...before, strategies, updatedAt: this.now() };
    const bot = strategies.length ? normalizeStudioBot(stamped, this.now()) : stamped;
    bot.name = before.name;
    this.set({ bot });
  }

  private strategies = () => this.state.bot.strategies;

  toggleStrategy = (id: string): boolean => {
    const list = this.strategies();
    if (list.some((s) => s.id === id)) {
      this.setStrategies(list.filter((s) => s.id !== id));
      return true;
    }
    if (list.length >= MAX_STRATEGIES) return false;
    this.setStrategies([...list, { id, rules: defaultRules(id) }]);
    return true;
  };

  setStrategyMode = (mode: 'any' | 'all') => this.patch({ strategyMode: mode });

  private mapAt(index: number, change: (s: StrategyEntry) => StrategyEntry) {
    const list = this.strategies();
    if (!list[index]) return;
    this.setStrategies(list.map((s, i) => (i === index ? change(s) : s)));
  }

  patchStrategyRules = (index: number, fields: Partial<StrategyRules>) =>
    this.mapAt(index, (s) => ({ ...s, rules: { ...s.rules, ...fields } }));

  setStrategyPreset = (index: number, strength: FilterStrength['id']) => {
    const patch = FILTER_STRENGTHS.find((s) => s.id === strength)?.settings ?? {};
    this.mapAt(index, (s) => ({ ...s, rules: { ...presetRules(s.id), ...patch } }));
  };

  resetStrategy = (index: number) => this.mapAt(index, (s) => ({ ...s, rules: defaultRules(s.id) }));

  removeStrategyAt = (index: number) => {
    const list = this.strategies();
    if (!list[index]) return;
    this.setStrategies(list.filter((_, i) => i !== index));
  };

  setStrategyTf = (index: number, tf: string, mode: 'hold' | 'close' = 'close') =>
    this.mapAt(index, ({ tf: _tf, tfMode: _mode, ...rest }) => (tf ? { ...rest, tf, tfMode: mode } : rest));

  /** A copy of the strategy on the first chart its id does not use yet. */
  copyStrategyToChart = (index: number): boolean => {
    const list = this.strategies();
    const source = list[index];
    if (!source || list.length >= MAX_STRATEGIES) return false;
    const used = new Set(list.filter((s) => s.id === source.id).map((s) => s.tf ?? ''));
    const tf = ['', ...confirmTimeframes(this.state.bot.timeframe)].find((t) => !used.has(t));
    if (tf === undefined) return false;
    const copy: StrategyEntry = { id: source.id, rules: structuredClone(source.rules) };
    if (tf) Object.assign(copy, { tf, tfMode: 'close' });
    this.setStrategies([...list.slice(0, index + 1), copy, ...list.slice(index + 1)]);
    return true;
  };

  setWatch = (mode: 'single' | 'combined', tf: string, second?: string | null) =>
    this.patch(
      mode === 'combined' && second
        ? { watchMode: 'combined', watch: [tf, second], timeframe: tf }
        : { watchMode: 'single', watch: [tf], timeframe: tf },
    );

  next = () => {
    const { step, reached, bot } = this.state;
    const to = Math.min(LAST_STEP, step + 1);
    const cookStep = Math.min(LAST_STEP, Math.max(bot.cookStep, step + 1));
    this.set({ dir: 1, step: to, reached: Math.max(reached, to), bot: { ...bot, cookStep } });
  };

  back = () => this.set({ dir: -1, step: Math.max(0, this.state.step - 1) });

  testChanged = (): boolean => backtestFingerprint(this.state.bot) !== this.fingerprint;

  /** The finished bot: marked built, its back-test dropped when what it tested changed. */
  finish = (): StudioBot => {
    const changed = this.testChanged();
    const current = this.state.bot;
    const bot = normalizeStudioBot(
      {
        ...current,
        cookStep: LAST_STEP,
        cookComplete: true,
        lastCheck: changed ? null : current.lastCheck,
        updatedAt: this.now(),
      },
      this.now(),
    );
    this.set({ bot, step: LAST_STEP });
    return bot;
  };
}

// ── Checks ─────────────────────────────────────────────────────────────────

/** Why the user cannot go on from this step (checks of every step apply on Review), or null. */
export function builderProblem(builder: { bot: StudioBot }, step: number): string | null {
  const bot = builder.bot;
  const review = step === LAST_STEP;
  if (bot.name.trim().length < 2) return 'Name your bot (2+ letters).';
  if ((step === 0 || review) && bot.strategies.length === 0) return 'Pick at least one strategy.';
  if (step === 1 || review) {
    for (const s of bot.strategies) {
      if (s.id !== 'custom') continue;
      const failure = validateRules({ custom: s.rules.custom ?? defaultOwnRules() });
      if (failure) return `Your own rules: ${failure}`;
    }
  }
  if ((step === 3 || review) && bot.otcMode === 'pick' && bot.otcPairs.length === 0) {
    return 'Pick at least one pair, or switch to All.';
  }
  return null;
}

// ── Ladders ────────────────────────────────────────────────────────────────

export const HOUSE_LADDER = LADDERS.standard;

/**
 * A ladder of n steps where a win at any step pays back every earlier stake
 * plus about one Entry stake, at payout p %.
 */
export function coverLadder(n: number, payoutPct: number): number[] {
  const steps = clamp(Math.round(n), 1, MAX_LADDER);
  const r = Math.max(0.5, payoutPct / 100);
  const out = [1];
  let sum = 1;
  while (out.length < steps) {
    // The small allowance keeps an exact tenth from rounding up a whole tenth.
    const m = Math.min(500, Math.ceil(((sum + r) / r) * 10 - 1e-9) / 10);
    out.push(cents(m));
    sum += m;
  }
  return out;
}

/** A typed stake multiplier: empty reads as 1, then 0.1..500 in cents. */
export function ladderValue(text: string): number | null {
  if (text.trim() === '') return 1;
  const v = Number(text);
  return Number.isFinite(v) ? cents(clamp(v, 0.1, 500)) : null;
}

export interface LadderRow {
  label: string;
  mult: number;
  atRisk: number;
  ifWins: number;
}

export function ladderRows(ladder: readonly number[], payoutPct: number): LadderRow[] {
  let sum = 0;
  return ladder.map((mult, i) => {
    const ifWins = cents((mult * payoutPct) / 100 - sum);
    sum = cents(sum + mult);
    return { label: i === 0 ? 'Entry' : `Save ${i}`, mult, atRisk: sum, ifWins };
  });
}

export const ladderSum = (ladder: readonly number[]) => cents(ladder.reduce((a, b) => a + b, 0));
export const numText = (v: number) => String(cents(v));

export function ladderFooter(ladder: readonly number[], payoutPct: number): { text: string; bad: boolean } {
  const bad = ladderRows(ladder, payoutPct).some((r) => r.ifWins <= 0);
  const tail = ladder.length > 1 ? ` after ${ladder.length} losses in a row` : '';
  return {
    text:
      `Numbers are in Entry stakes at ${payoutPct}% payout. A full loss costs ${numText(ladderSum(ladder))}× your stake${tail}.` +
      (bad ? ' A red step does not win back what was lost before it.' : ''),
    bad,
  };
}

/** The ladder as the review shows it. */
export function ladderText(ladder: readonly number[]): string {
  if (ladder.length <= 1) return 'No martingale';
  return `${ladder.map(numText).join(' · ')} (full loss ${numText(ladderSum(ladder))}× stake)`;
}

export interface LadderPreset {
  id: string;
  label: string;
  hint: string;
  ladder: number[];
  mode: 'standard' | 'compact' | 'custom';
}

export function ladderPresets(payoutPct: number, martingaleOnly: boolean): LadderPreset[] {
  const all: LadderPreset[] = [
    { id: 'none', label: 'No martingale', hint: 'One trade per signal. Lowest risk.', ladder: [1], mode: 'custom' },
    {
      id: 'save1',
      label: '1 save step',
      hint: 'One more try that wins back the first loss.',
      ladder: coverLadder(2, payoutPct),
      mode: 'custom',
    },
    {
      id: 'save2',
      label: '2 save steps',
      hint: 'Two more tries, each winning back what came before.',
      ladder: coverLadder(3, payoutPct),
      mode: 'custom',
    },
    {
      id: 'house',
      label: '1 2 4 10 20',
      hint: 'House ladder, 5 steps.',
      ladder: [...LADDERS.standard],
      mode: 'standard',
    },
    { id: 'doubling', label: '1 2 4 8 16', hint: 'Doubling, 5 steps.', ladder: [...LADDERS.compact], mode: 'compact' },
  ];
  return martingaleOnly ? all.slice(1) : all;
}

export const sameLadder = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** The ladder a bot trades: its first maxAttempts values, at least one. */
export const activeLadder = (bot: Pick<StudioBot, 'martingale' | 'maxAttempts'>) =>
  bot.martingale.slice(0, Math.max(1, bot.maxAttempts));

// ── Candle patterns ────────────────────────────────────────────────────────

const NEXT_COLOUR: Record<string, string> = { g: 'r', r: 'x', x: 'g' };
const NEXT_SIZE: Record<string, string> = { a: 'b', b: 's', s: 'a' };

const sizesOf = (p: CandlePattern) => (p.size ?? '').padEnd(p.seq.length, 'a').slice(0, p.seq.length);

/** A pattern with size letters kept only when one candle is big or small. */
export function makePattern(seq: string, side: 'call' | 'put', size: string): CandlePattern {
  return /[bs]/.test(size) ? { seq, side, size } : { seq, side };
}

export function cycleColour(p: CandlePattern, i: number): CandlePattern {
  const seq = [...p.seq].map((c, k) => (k === i ? NEXT_COLOUR[c] : c)).join('');
  return makePattern(seq, p.side, sizesOf(p));
}

export function cycleSize(p: CandlePattern, i: number): CandlePattern {
  const size = [...sizesOf(p)].map((c, k) => (k === i ? NEXT_SIZE[c] : c)).join('');
  return makePattern(p.seq, p.side, size);
}

/** One older candle in front, coloured like the current oldest (green for "any"). */
export function growPattern(p: CandlePattern): CandlePattern {
  if (p.seq.length >= MAX_PATTERN_CANDLES) return p;
  const first = p.seq[0] === 'x' || !p.seq[0] ? 'g' : p.seq[0];
  return makePattern(first + p.seq, p.side, 'a' + sizesOf(p));
}

export function shrinkPattern(p: CandlePattern): CandlePattern {
  if (p.seq.length <= 1) return p;
  return makePattern(p.seq.slice(1), p.side, sizesOf(p).slice(1));
}

const FLIP: Record<string, string> = { g: 'r', r: 'g', x: 'x' };

export function oppositePattern(p: CandlePattern): CandlePattern {
  const seq = [...p.seq].map((c) => FLIP[c]).join('');
  return makePattern(seq, p.side === 'call' ? 'put' : 'call', sizesOf(p));
}

const samePattern = (a: CandlePattern, b: CandlePattern) =>
  a.seq === b.seq && a.side === b.side && sizesOf(a) === sizesOf(b);

export const hasPattern = (list: readonly CandlePattern[], p: CandlePattern) => list.some((x) => samePattern(x, p));

export const usesSizes = (list: readonly CandlePattern[]) => list.some((p) => /[bs]/.test(p.size ?? ''));

// ── Strategy picker lists ──────────────────────────────────────────────────

export const POPULAR_IDS = [
  'rsi-extreme',
  'bollinger',
  'mean-revert',
  'ema-cross',
  'macd',
  'engulfing',
  'pinbar',
  'support-resist',
  'breakout',
  'stoch-fade',
  'rsi-div',
  'doji',
  'trend-follow',
  'fib-fade',
  'double-top',
  'vwap',
] as const;

export const FAMILY_LABELS: Record<string, string> = {
  Fade: 'Reversal',
  Trend: 'Trend',
  Range: 'Range',
  Candle: 'Candle pattern',
  Momentum: 'Momentum',
  Custom: 'Your rules',
};

interface PickRow {
  id: string;
  name: string;
  blurb: string;
  family: string;
  fame: string;
}

export interface PickerList<T> {
  title: string;
  rows: T[];
}

export function matchesQuery(row: PickRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [row.name, row.blurb, row.family].join(' ').toLowerCase().includes(q);
}

/** The picker's lists for a family filter and a search text, empty lists left out. */
export function pickerLists<T extends PickRow>(
  presets: readonly T[],
  ownRules: T,
  family: string,
  query: string,
): PickerList<T>[] {
  const rows = presets.filter(
    (p) => p.id !== 'custom' && (family === 'All' || p.family === family) && matchesQuery(p, query),
  );
  const popular = POPULAR_IDS.map((id) => rows.find((r) => r.id === id)).filter((r): r is T => r !== undefined);
  const rest = rows.filter((r) => !popular.includes(r));
  const lists: PickerList<T>[] = [
    { title: 'Most popular', rows: popular },
    { title: 'More classics', rows: rest.filter((r) => r.fame !== 'niche') },
    { title: 'Deep cuts', rows: rest.filter((r) => r.fame === 'niche') },
    { title: 'Build your own', rows: family === 'All' && matchesQuery(ownRules, query) ? [ownRules] : [] },
  ];
  return lists.filter((l) => l.rows.length > 0);
}

// ── Money plans ────────────────────────────────────────────────────────────

export type MoneyChoice = 'flat' | 'martingale' | 'double' | 'climb' | 'compound';

/** The money strategy a bot shows as chosen: its plan, or Martingale for a flat plan with a ladder. */
export function moneyChoice(plan: StakingPlan, ladder: readonly number[]): MoneyChoice {
  return plan.mode === 'flat' && ladder.length > 1 ? 'martingale' : plan.mode;
}

/** The bot fields a money strategy choice sets. */
export function moneyChoiceFields(choice: MoneyChoice, plan: StakingPlan): Partial<StudioBot> {
  if (choice === 'martingale') {
    return {
      martingale: [...HOUSE_LADDER],
      maxAttempts: HOUSE_LADDER.length,
      ladderMode: 'standard',
      staking: normalizeStakingPlan({ ...plan, mode: 'flat' }),
    };
  }
  return {
    martingale: [1],
    maxAttempts: 1,
    ladderMode: 'custom',
    staking: normalizeStakingPlan({ ...plan, mode: choice }),
  };
}

export interface ExampleStake {
  stake: number;
  won: boolean;
}

const EXAMPLE_OUTCOMES = 'WWWWLW';

/** A plan's example: its stakes over win, win, win, win, loss, win. */
export function planExample(plan: StakingPlan, base: number, payoutPct: number): ExampleStake[] {
  return simulateStakes(plan, base, EXAMPLE_OUTCOMES, payoutPct).map((stake, i) => ({
    stake,
    won: EXAMPLE_OUTCOMES[i] === 'W',
  }));
}

/** Martingale's example: losses at the first steps, a win at the next, then a win at the base stake. */
export function martingaleExample(ladder: readonly number[], base: number): ExampleStake[] {
  const losses = Math.max(0, Math.min(2, ladder.length - 1));
  const out: ExampleStake[] = [];
  for (let i = 0; i < losses; i++) out.push({ stake: cents(base * ladder[i]), won: false });
  out.push({ stake: cents(base * ladder[losses]), won: true });
  out.push({ stake: cents(base), won: true });
  return out;
}

const winsText = (n: number) => `${n} win${n === 1 ? '' : 's'}`;

/** The money strategy editor's note for a choice, with the chosen numbers. */
export function moneyNote(choice: MoneyChoice, plan: StakingPlan, base: number): string {
  switch (choice) {
    case 'martingale':
      return `Losses raise the stake for the next try on the same signal. A win pays them back, and the next signal starts at $${base} again.`;
    case 'double':
      return `After each win the stake is multiplied by ${plan.winMult}, for up to ${winsText(plan.maxWins)} in a row and never above ${plan.maxMult}× base. A loss goes back to $${base}.`;
    case 'climb':
      return `After each win the stake grows by ${plan.winAdd}× base, for up to ${winsText(plan.maxWins)} in a row and never above ${plan.maxMult}× base. A loss goes back to $${base}.`;
    case 'compound':
      return `${plan.reinvestPct}% of the profit so far goes back into the stake, never above ${plan.maxMult}× base and never below $${base}.`;
    default:
      return 'Same stake whatever happens.';
  }
}

/** The compact plan picker's note. */
export function planPickerNote(plan: StakingPlan, base: number): string {
  if (plan.mode === 'flat') return 'Same stake whatever happens.';
  const head =
    plan.mode === 'compound'
      ? 'The stake grows as profit builds up, and shrinks back when losses eat into it. It never goes below your base stake.'
      : `The stake grows while the bot keeps winning, then goes back to $${base} after a loss or after ${winsText(plan.maxWins)} in a row, so that profit is kept.`;
  return `${head} The loss ladder still works inside each signal, at the bigger stake.`;
}

export interface PlanOption {
  key: 'winMult' | 'winAdd' | 'maxWins' | 'reinvestPct' | 'maxMult';
  label: string;
  values: readonly number[];
  unit: (v: number) => string;
}

const MAX_MULT: PlanOption = {
  key: 'maxMult',
  label: 'Never bet more than',
  values: [4, 8, 16],
  unit: (v) => `${v}× base`,
};

export const PLAN_OPTIONS: Record<StakingPlan['mode'], readonly PlanOption[]> = {
  flat: [],
  double: [
    { key: 'winMult', label: 'After a win, multiply by', values: [1.5, 2, 3], unit: (v) => `×${v}` },
    { key: 'maxWins', label: 'Back to base after', values: [2, 3, 4, 5], unit: winsText },
    MAX_MULT,
  ],
  climb: [
    { key: 'winAdd', label: 'After a win, add', values: [0.5, 1, 2], unit: (v) => `${v}× base` },
    { key: 'maxWins', label: 'Back to base after', values: [3, 5, 8], unit: winsText },
    MAX_MULT,
  ],
  compound: [
    { key: 'reinvestPct', label: 'Profit put back in', values: [25, 50, 100], unit: (v) => `${v}%` },
    MAX_MULT,
  ],
};
