// The trading side of the notice list, as decisions: which fresh Entry gets
// a notice and a chime, the loss hold that keeps a losing bot quiet, the
// Autotrade notices taken from the arm registry, and the daily and weekly
// recaps. The list, the sound, the clock and storage are passed in.
import type { BotNotice } from './money/arm-registry';

export interface NotifyPrefs {
  enabled: boolean;
  sound: boolean;
  house: Record<string, boolean>;
}

export const NOTIFY_PREFS_KEY = 'qev-house-notify-v1';
export const NOTIFY_PREFS_EVENT = 'qev-notify-prefs';
export const RECAP_DAILY_KEY = 'qev-recap-daily-v1';
export const RECAP_WEEKLY_KEY = 'qev-recap-weekly-v1';
export const CHIME_MEMORY_MS = 36_000;
export const CHIME_DEDUP_MS = 12_000;
export const LOSS_HOLD_MS = 900_000;
export const LOSS_HOLD_CLEARS_AT = 5;
export const RECAP_EVERY_MS = 1_800_000;
export const RECAP_FIRST_MS = 20_000;

export interface NoticeInput {
  kind: string;
  source?: string;
  side?: string;
  outcome?: string;
  title: string;
  body: string;
  key: string;
  once?: boolean;
}

export function readNotifyPrefs(readItem: (key: string) => string | null, bots: readonly string[]): NotifyPrefs {
  let stored: Record<string, unknown> = {};
  try {
    const v = JSON.parse(readItem(NOTIFY_PREFS_KEY) ?? 'null') as unknown;
    if (v && typeof v === 'object' && !Array.isArray(v)) stored = v as Record<string, unknown>;
  } catch {
    // defaults
  }
  const house = stored.house && typeof stored.house === 'object' ? (stored.house as Record<string, unknown>) : {};
  return {
    enabled: stored.enabled !== false,
    sound: stored.sound !== false,
    house: Object.fromEntries(bots.map((b) => [b, house[b] !== false])),
  };
}

/** What the chime decisions read of a feed signal. */
export interface ChimeSignal {
  phase: string;
  symbol: string;
  direction: string;
  attempt: number;
  openedAtMs: number;
  result?: string | null;
}

export function entryKey(bot: string, s: ChimeSignal): string {
  const bucket = Number.isFinite(s.openedAtMs) ? Math.floor(s.openedAtMs / 3_000) : 0;
  return [bot, bucket, s.symbol, s.direction, 'entry'].join('|');
}

const attemptOf = (a: unknown) => (typeof a === 'number' && Number.isFinite(a) ? Math.max(1, Math.floor(a)) : 1);

export interface ChimeDeps {
  now(): number;
  prefs(): NotifyPrefs;
  /** The bot's stored chain gate is idle (neither in Saving nor awaiting a settle). */
  gateIdle(bot: string): boolean;
  pushNotice(n: NoticeInput): void;
  desktopNotifyAllowed(): Promise<boolean>;
  playChime(): void;
}

export class ChimeRules {
  private readonly memory = new Map<string, number>();
  private readonly holds = new Map<string, { losses: number; at: number }>();

  constructor(private readonly deps: ChimeDeps) {}

  /** The bot's loss hold, if it is still in force. */
  lossHold(bot: string): { losses: number; at: number } | null {
    const hold = this.holds.get(bot);
    if (!hold) return null;
    if (this.deps.now() - hold.at > LOSS_HOLD_MS) {
      this.holds.delete(bot);
      return null;
    }
    return hold;
  }

  /** Answers whether the chime was asked to sound (after the notify check). */
  async chimeOnEntry({ bot, signal }: { bot: string; signal: ChimeSignal }): Promise<boolean> {
    if (signal.phase !== 'Signal' || attemptOf(signal.attempt) !== 1) return false;
    if (this.lossHold(bot) || !this.deps.gateIdle(bot)) return false;
    const side = signal.direction === 'BUY' ? 'CALL' : signal.direction === 'SELL' ? 'PUT' : '';
    const key = entryKey(bot, signal);
    this.deps.pushNotice({
      kind: 'signal',
      source: bot,
      side,
      title: `${bot} opened ${signal.symbol}`,
      body: side === 'CALL' ? 'Call · price expected up' : side === 'PUT' ? 'Put · price expected down' : 'New entry',
      key: `sig|${key}`,
    });
    const prefs = this.deps.prefs();
    if (!prefs.enabled || prefs.house[bot] === false) return false;
    const now = this.deps.now();
    for (const [k, at] of this.memory) if (now - at > CHIME_MEMORY_MS) this.memory.delete(k);
    const rang = this.memory.get(key);
    if (rang !== undefined && now - rang < CHIME_DEDUP_MS) return false;
    this.memory.set(key, now);
    const allowed = await this.deps.desktopNotifyAllowed().catch(() => true);
    if (allowed === false || !prefs.sound) return false;
    this.deps.playChime();
    return true;
  }

  /**
   * A result of the bot: a win lifts its hold, a loss holds it until a win,
   * `maxSteps` losses (its chain is wiped) or 15 minutes.
   */
  noteChimeResult(bot: string, signal: { result?: string | null; attempt: number }, maxSteps: number): void {
    if (signal.result === 'WIN') {
      this.holds.delete(bot);
      return;
    }
    if (signal.result !== 'LOSS') return;
    const held = this.lossHold(bot)?.losses ?? 0;
    const losses = Math.max(attemptOf(signal.attempt), held + 1);
    if (losses >= maxSteps) this.holds.delete(bot);
    else this.holds.set(bot, { losses, at: this.deps.now() });
  }
}

/** The "trade" notice an arm-registry notice becomes, if any. */
export function tradeNoticeOf(bot: string, notice: BotNotice | null): NoticeInput | null {
  if (!notice || (notice.kind !== 'placed' && notice.kind !== 'error')) return null;
  if (notice.text.endsWith('Trying again…')) return null;
  const failed = notice.kind === 'error';
  return {
    kind: 'trade',
    source: bot,
    ...(failed ? { outcome: 'ERROR' } : {}),
    title: failed ? `Autotrade failed for ${bot}` : `Autotrade placed for ${bot}`,
    body: notice.text,
    key: `ht|${bot}|${notice.at}`,
  };
}

// ── Recaps ─────────────────────────────────────────────────────────────────

export interface RecapDeps {
  today(): string;
  shiftDayKey(key: string, days: number): string;
  shortDayLabel(key: string): string;
  bots: readonly string[];
  /** A bot's wins and wipes of a day; null when its history failed or answered an error. */
  dayFigures(bot: string, day: string): Promise<{ wins: number; wipes: number } | null>;
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
  pushNotice(n: NoticeInput): void;
}

/** The Monday on or before a day key (taken at 12:00 UTC), as a day key. */
export function mondayOf(key: string, shiftDayKey: (key: string, days: number) => string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return key;
  const weekday = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12)).getUTCDay();
  return shiftDayKey(key, -((weekday + 6) % 7));
}

const line = (bot: string, f: { wins: number; wipes: number }) => `${bot} ${f.wins} won, ${f.wipes} wiped`;

async function dailyRecap(deps: RecapDeps, today: string): Promise<boolean> {
  const day = deps.shiftDayKey(today, -1);
  const figures = await Promise.all(deps.bots.map((b) => deps.dayFigures(b, day)));
  const lines = deps.bots.flatMap((b, i) => (figures[i] ? [line(b, figures[i])] : []));
  if (!lines.length) return false;
  deps.pushNotice({
    kind: 'system',
    source: 'RECAP',
    side: '',
    title: `Yesterday's recap (${deps.shortDayLabel(day)})`,
    body: lines.join(' · '),
    key: `recap-day|${day}`,
    once: true,
  });
  return true;
}

async function weeklyRecap(deps: RecapDeps, today: string): Promise<boolean> {
  const days = [1, 2, 3, 4, 5, 6, 7].map((n) => deps.shiftDayKey(today, -n));
  const sums = new Map<string, { wins: number; wipes: number }>();
  for (const day of days) {
    const figures = await Promise.all(deps.bots.map((b) => deps.dayFigures(b, day)));
    deps.bots.forEach((b, i) => {
      const f = figures[i];
      if (!f) return;
      const s = sums.get(b) ?? { wins: 0, wipes: 0 };
      sums.set(b, { wins: s.wins + f.wins, wipes: s.wipes + f.wipes });
    });
  }
  const lines = deps.bots.flatMap((b) => {
    const s = sums.get(b);
    return s ? [line(b, s)] : [];
  });
  if (!lines.length) return false;
  deps.pushNotice({
    kind: 'system',
    source: 'RECAP',
    side: '',
    title: 'Your week with the house bots',
    body: `${deps.shortDayLabel(days[6])} – ${deps.shortDayLabel(days[0])}: ${lines.join(' · ')}`,
    key: `recap-week|${days[0]}`,
    once: true,
  });
  return true;
}

/** One recap pass; any failure ends it silently with nothing stored, so the next pass tries again. */
export async function runRecaps(deps: RecapDeps): Promise<void> {
  try {
    const today = deps.today();
    if (deps.readItem(RECAP_DAILY_KEY) !== today && (await dailyRecap(deps, today))) {
      deps.writeItem(RECAP_DAILY_KEY, today);
    }
    const week = mondayOf(today, deps.shiftDayKey);
    if (deps.readItem(RECAP_WEEKLY_KEY) !== week && (await weeklyRecap(deps, today))) {
      deps.writeItem(RECAP_WEEKLY_KEY, week);
    }
  } catch {
    // the next pass tries again
  }
}
