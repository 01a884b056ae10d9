// Days as the bot server counts them: Europe/Berlin wall-clock dates, never
// the machine's own zone.

export const DAY_MS = 86_400_000;
const KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

const berlin = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Europe/Berlin',
  hourCycle: 'h23',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
});

interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

function berlinWallClock(ms: number): WallClock {
  const parts: Record<string, number> = {};
  for (const p of berlin.formatToParts(new Date(ms))) if (p.type !== 'literal') parts[p.type] = Number(p.value);
  return {
    year: parts.year,
    month: parts.month,
    day: parts.day,
    hour: parts.hour,
    minute: parts.minute,
    second: parts.second,
  };
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function berlinDayKey(ms: number = Date.now()): string {
  const w = berlinWallClock(ms);
  return `${pad(w.year, 4)}-${pad(w.month)}-${pad(w.day)}`;
}

const isDayKey = (key: unknown): key is string => typeof key === 'string' && KEY.test(key);

/** The instant the Berlin clock reads 00:00:00 on that date; 0 for a malformed key. */
export function berlinDayStart(key: string): number {
  const m = KEY.exec(key);
  if (!m) return 0;
  const midnight = Date.UTC(+m[1], +m[2] - 1, +m[3]);
  if (!Number.isFinite(midnight)) return 0;
  let guess = midnight;
  for (let i = 0; i < 3; i++) {
    const w = berlinWallClock(guess);
    const wallAsUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
    guess += midnight - wallAsUtc;
  }
  return guess;
}

export interface DayRange {
  key: string;
  start: number;
  end: number;
}

export function dayRange(key: string): DayRange {
  const start = berlinDayStart(key);
  return { key, start, end: start + DAY_MS };
}

export const todayRange = (now: number = Date.now()): DayRange => dayRange(berlinDayKey(now));

export function shiftDayKey(key: string, days: number): string {
  if (!isDayKey(key)) return key;
  return berlinDayKey(berlinDayStart(key) + days * DAY_MS + DAY_MS / 2);
}

export function clampDayKey(key: string, maxBack = 30, now: number = Date.now()): string {
  const today = berlinDayKey(now);
  if (!isDayKey(key)) return today;
  if (key > today) return today;
  const earliest = shiftDayKey(today, -maxBack);
  return key < earliest ? earliest : key;
}

export const shortDayLabel = (key: string): string => {
  const m = KEY.exec(key);
  return m ? `${m[2]}/${m[3]}` : key;
};

export interface ViewDayPick {
  key: string;
  fallback: boolean;
}

/** The day a bot's history opens on: today once it has a trade, else a remembered or the latest trading day. */
export function pickViewDay(
  trades: readonly { openedAtMs: number; closedAtMs: number | null }[],
  remembered: string | null,
  now: number = Date.now(),
): ViewDayPick {
  const today = berlinDayKey(now);
  let latest = 0;
  for (const t of trades) {
    const at = t.closedAtMs ?? t.openedAtMs;
    if (at > 0 && berlinDayKey(at) === today) return { key: today, fallback: false };
    if (at > latest) latest = at;
  }
  if (remembered && remembered !== today) return { key: remembered, fallback: true };
  if (latest > 0) {
    const key = berlinDayKey(latest);
    if (key !== today) return { key, fallback: true };
  }
  return { key: today, fallback: false };
}
