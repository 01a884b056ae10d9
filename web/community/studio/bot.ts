// The Studio bot record as the hub stores it, read back defensively, plus
// its ladders, day limits, desk history and scorecard helpers.
import { readJson, writeItem } from '../../shell/storage';
import {
  confirmTimeframes,
  presetRules,
  type OwnRules,
  type StrategyRules,
  DEFAULT_FILTERS,
  PRESETS,
} from './catalogue';
import { DEFAULT_STAKING_PLAN, normalizeStakingPlan, type StakingPlan, cents } from './money';
import { normalizeOwnRules } from './rules';

export {
  DESK_TRADE_MAX_ATTEMPT,
  dailyStopText,
  localDayKey,
  normalizeDeskTrades,
  readDailyLimits,
  readDayTally,
  recordDayResult,
  writeDailyLimits,
  type DailyLimits,
  type DayTally,
  type DeskTrade,
} from '../../trading/money/studio-day';

export type BotStatus = 'idle' | 'live' | 'paused' | 'checking';
export type LadderMode = 'standard' | 'compact' | 'custom';

export interface StrategyEntry {
  id: string;
  rules: StrategyRules;
  tf?: string;
  tfMode?: 'hold' | 'close';
}

/** The hub's test result; the pages read a few fields and pass the rest through. */
export type Scorecard = Record<string, unknown>;

export interface StudioBot {
  id: string;
  name: string;
  status: BotStatus;
  style: string;
  timeframe: string;
  watch: string[];
  watchMode: 'single' | 'combined';
  expiry: string;
  payoutMin: number;
  martingale: number[];
  maxAttempts: number;
  ladderMode: LadderMode;
  staking: StakingPlan;
  otcMode: 'all' | 'pick';
  otcPairs: string[];
  checkWindow: string;
  checkPayout: 'at_time' | 'any';
  signalGap: string;
  entry: 'next' | 'instant';
  cookStep: number;
  cookComplete: boolean;
  rules: StrategyRules;
  strategies: StrategyEntry[];
  strategyMode: 'any' | 'all';
  lastCheck: Scorecard | null;
  published: boolean;
  globalId: string;
  createdAt: number;
  updatedAt: number;
  intent: string;
  reliability: string;
  [extra: string]: unknown;
}

export const LADDERS: Record<'standard' | 'compact', readonly number[]> = {
  standard: [1, 2, 4, 10, 20],
  compact: [1, 2, 4, 8, 16],
};
export const MAX_LADDER = 10;
export const MAX_STRATEGIES = 4;
export const MAX_OTC_PAIRS = 24;
const CONFIRM_TFS = ['1m', '3m', '5m', '15m'];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function randomId(): string {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  return 'b_' + Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A ladder of stake multipliers per chain step. */
export function studioLadder(values: unknown, mode: unknown): number[] {
  if (mode === 'compact') return [...LADDERS.compact];
  if (mode !== 'custom' || !Array.isArray(values)) return [...LADDERS.standard];
  const out = values.slice(0, MAX_LADDER).map((v) => (finite(v) && v !== 0 ? cents(clamp(v, 0.1, 500)) : 1));
  return out.length ? out : [1];
}

function normalizeRules(raw: unknown, withOwn: boolean): StrategyRules {
  const given = isObject(raw) ? raw : {};
  const out: Record<string, unknown> = { ...DEFAULT_FILTERS };
  for (const key of Object.keys(DEFAULT_FILTERS) as (keyof typeof DEFAULT_FILTERS)[]) {
    const v = given[key];
    if (typeof v === typeof DEFAULT_FILTERS[key] && (typeof v !== 'number' || Number.isFinite(v))) out[key] = v;
  }
  if (withOwn) out.custom = normalizeOwnRules(given.custom ?? { enabled: true, sides: 'both', conditions: [] });
  return out as unknown as StrategyRules;
}

const hasOwnRules = (rules: unknown) =>
  isObject(rules) && isObject(rules.custom) && (rules.custom as unknown as OwnRules).enabled === true;

function normalizeStrategies(raw: unknown, chart: string, style: unknown, rules: unknown): StrategyEntry[] {
  const allowed = new Set(confirmTimeframes(chart));
  const seen = new Set<string>();
  const out: StrategyEntry[] = [];
  for (const item of Array.isArray(raw) ? raw : []) {
    if (out.length >= MAX_STRATEGIES) break;
    if (!isObject(item) || typeof item.id !== 'string') continue;
    const id = item.id.trim().slice(0, 40);
    if (!id) continue;
    let tf = typeof item.tf === 'string' && CONFIRM_TFS.includes(item.tf) ? item.tf : undefined;
    if (tf && !allowed.has(tf)) tf = undefined;
    const key = `${id}|${tf ?? ''}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const entryRules =
      id === 'custom'
        ? normalizeRules(item.rules, true)
        : item.rules === undefined || item.rules === null
          ? presetRules(id)
          : normalizeRules(item.rules, false);
    const entry: StrategyEntry = { id, rules: entryRules };
    if (tf) {
      entry.tf = tf;
      entry.tfMode = item.tfMode === 'close' ? 'close' : 'hold';
    }
    out.push(entry);
  }
  if (out.length) return out;
  const id = style === 'custom' || hasOwnRules(rules) ? 'custom' : text(style, '').trim() || PRESETS[0].id;
  const fromRules = isObject(rules)
    ? normalizeRules(rules, id === 'custom')
    : id === 'custom'
      ? normalizeRules({}, true)
      : presetRules(id);
  return [{ id, rules: fromRules }];
}

function normalizeWatch(raw: unknown, mode: 'single' | 'combined'): string[] {
  const list = texts(raw);
  if (list.length === 0) list.push('1m');
  if (mode === 'single') return [list[0]];
  if (list.length < 2) list.push(list[0] === '1m' ? '15s' : '1m');
  return list;
}

/** Any stored or hand-made bot record, made whole; unknown keys stay as they were. */
export function normalizeStudioBot(raw: unknown, now: number = Date.now()): StudioBot {
  const r = isObject(raw) ? raw : {};
  const ladderMode: LadderMode = r.ladderMode === 'compact' || r.ladderMode === 'custom' ? r.ladderMode : 'standard';
  const martingale = studioLadder(r.martingale, ladderMode);
  const watchMode = r.watchMode === 'combined' ? 'combined' : 'single';
  const timeframe = text(r.timeframe, '1m');
  const strategies = normalizeStrategies(r.strategies, timeframe, r.style, r.rules);
  const status: BotStatus =
    r.status === 'armed' || r.status === 'live'
      ? 'live'
      : r.status === 'paused' || r.status === 'checking'
        ? r.status
        : 'idle';
  const name = text(r.name, '').trim() || 'My bot';
  return {
    ...r,
    id: text(r.id, '') || randomId(),
    name,
    status,
    style: strategies[0].id,
    timeframe,
    watch: normalizeWatch(r.watch, watchMode),
    watchMode,
    expiry: text(r.expiry, '1m'),
    payoutMin: clamp(Math.round(finite(r.payoutMin) ? r.payoutMin : 92), 90, 92),
    martingale,
    maxAttempts: clamp(Math.round(finite(r.maxAttempts) ? r.maxAttempts : 10), 1, martingale.length),
    ladderMode,
    staking: normalizeStakingPlan(r.staking),
    otcMode: r.otcMode === 'pick' ? 'pick' : 'all',
    otcPairs: texts(r.otcPairs).slice(0, MAX_OTC_PAIRS),
    checkWindow: text(r.checkWindow, '7d'),
    checkPayout: r.checkPayout === 'any' ? 'any' : 'at_time',
    signalGap: text(r.signalGap, '1m'),
    entry: r.entry === 'instant' ? 'instant' : 'next',
    cookStep: clamp(Math.round(finite(r.cookStep) ? r.cookStep : 0), 0, 5),
    cookComplete: r.cookComplete === true,
    rules: strategies[0].rules,
    strategies,
    strategyMode: r.strategyMode === 'all' ? 'all' : 'any',
    lastCheck: isObject(r.lastCheck) ? r.lastCheck : null,
    published: r.published === true,
    globalId: text(r.globalId, ''),
    createdAt: finite(r.createdAt) ? r.createdAt : now,
    updatedAt: finite(r.updatedAt) ? r.updatedAt : now,
    intent: text(r.intent, 'Fade'),
    reliability: text(r.reliability, 'balanced'),
  };
}

export function newStudioBot(base?: Partial<StudioBot> | null, now: number = Date.now()): StudioBot {
  const first = PRESETS[0].id;
  return normalizeStudioBot(
    {
      maxAttempts: 5,
      staking: { ...DEFAULT_STAKING_PLAN },
      strategies: [{ id: first, rules: presetRules(first) }],
      createdAt: now,
      updatedAt: now,
      ...base,
      id: base?.id || randomId(),
    },
    now,
  );
}

// ── Per-bot local settings ─────────────────────────────────────────────────

const PLAN_KEY = 'qev.studio.plan.';

export const loadStakingPlan = (botId: string) => normalizeStakingPlan(readJson(PLAN_KEY + botId));
export const saveStakingPlan = (botId: string, plan: StakingPlan) =>
  void writeItem(PLAN_KEY + botId, JSON.stringify(normalizeStakingPlan(plan)));

const numberOf = (v: unknown): number | null => {
  const n = typeof v === 'string' && v.trim() ? Number(v) : v;
  return finite(n) ? n : null;
};

const two = (n: number) => String(n).padStart(2, '0');
export function deskTimeText(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
export function deskPriceText(v: unknown): string {
  if (!finite(v)) return '—';
  const a = Math.abs(v);
  return v.toFixed(a >= 100 ? 2 : a >= 1 ? 4 : 5);
}
export const deskStepText = (attempt: number) => (attempt === 1 ? 'Entry' : `S${attempt - 1}`);
export const STATUS_WORDS: Record<BotStatus, string> = {
  live: 'Live',
  paused: 'Paused',
  checking: 'Testing',
  idle: 'Idle',
};

// ── Scorecards ─────────────────────────────────────────────────────────────

const EQUITY_POINTS = 60;

export function slimScorecard(card: unknown): Scorecard | null {
  if (!isObject(card)) return null;
  const out: Scorecard = { ...card };
  for (const k of ['pairNames', 'proof', 'candlesRoot', 'tradeLog']) delete out[k];
  if (Array.isArray(card.equity)) {
    let points = card.equity.filter((p): p is [number, number] => Array.isArray(p) && finite(p[0]) && finite(p[1]));
    if (points.length > EQUITY_POINTS) {
      const last = points.length - 1;
      points = Array.from({ length: EQUITY_POINTS }, (_, k) => points[Math.round((k * last) / (EQUITY_POINTS - 1))]);
    }
    out.equity = points.map(([t, v]) => [Math.round(t), cents(v)]);
  }
  if (Array.isArray(card.perPair) && card.perPair.length > 10) {
    out.perPair = [...card.perPair.slice(0, 5), ...card.perPair.slice(-5)];
  }
  return out;
}

export function hasScorecard(card: unknown): boolean {
  if (!isObject(card)) return false;
  if (card.ok === true || card.ok === 1 || card.ok === 'true') return true;
  const n = numberOf(card.wr1N ?? card.trades);
  return n !== null && n > 0;
}

export function entryWinRate(card: unknown): number | null {
  if (!isObject(card)) return null;
  const n = numberOf(card.wr1N);
  const wins = numberOf(card.wr1Wins);
  if (n !== null && n > 0 && wins !== null) return Math.round((wins / n) * 1000) / 10;
  const wr = numberOf(card.wr1);
  if (wr === null) return null;
  const trades = numberOf(card.wr1N ?? card.trades);
  if (trades !== null && trades <= 0) return null;
  return Math.round((wr <= 1 ? wr * 100 : wr) * 10) / 10;
}

// ── Errors ─────────────────────────────────────────────────────────────────

export function describeStudioError(error: unknown, fallback = 'Something went wrong. Try again.'): string {
  const name = error instanceof Error ? error.name : '';
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (name === 'TimeoutError' || name === 'AbortError' || /timed? ?out|abort/i.test(message)) {
    return 'Connection is slow right now. Try again in a moment.';
  }
  if (/failed to fetch|network|load failed/i.test(message)) return 'No connection. Check your internet and try again.';
  if (/\s/.test(message.trim())) return message.trim();
  return fallback;
}
