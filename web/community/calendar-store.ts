// The trading diary: a day's typed profit or loss and a note, per account
// kind, kept in local storage on this computer only. The live desk reads the
// same store for its "Today" card.
import { moneyText } from '../shell/format';
import { readItem, writeItem } from '../shell/storage';

export const CALENDAR_KEY = 'qev-calendar-v1';

export type CalendarBook = 'real' | 'demo';

export interface CalendarDay {
  manual: number | null;
  note: string;
  po: { wins: number; losses: number; draws: number } | null;
}

export interface CalendarStore {
  v: number;
  books: Record<CalendarBook, Record<string, CalendarDay>>;
  auto: boolean;
  lastSync: Record<string, unknown>;
}

export interface DayStat {
  key: string;
  pnl: number;
}

export interface MonthStats {
  pnl: number;
  winDays: number;
  lossDays: number;
  flatDays: number;
  trades: number;
  best: DayStat | null;
  worst: DayStat | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const defaults = (): CalendarStore => ({ v: 1, books: { real: {}, demo: {} }, auto: true, lastSync: {} });

export function parseCalendarStore(text: string | null): CalendarStore {
  const base = defaults();
  if (text == null) return base;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return base;
  }
  if (!isObject(raw)) return base;
  const books = isObject(raw.books) ? raw.books : {};
  return {
    ...base,
    ...raw,
    books: {
      ...books,
      real: isObject(books.real) ? (books.real as Record<string, CalendarDay>) : {},
      demo: isObject(books.demo) ? (books.demo as Record<string, CalendarDay>) : {},
    },
    lastSync: isObject(raw.lastSync) ? raw.lastSync : {},
  } as CalendarStore;
}

let store = parseCalendarStore(readItem(CALENDAR_KEY));
const listeners = new Set<() => void>();

const notify = () => {
  for (const listener of [...listeners]) listener();
};

if (typeof window !== 'undefined') {
  window.addEventListener('storage', (e) => {
    if (e.key !== CALENDAR_KEY) return;
    store = parseCalendarStore(readItem(CALENDAR_KEY));
    notify();
  });
}

export const readCalendarStore = (): CalendarStore => store;

export function subscribeCalendar(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function replaceStore(next: CalendarStore): void {
  store = next;
  writeItem(CALENDAR_KEY, JSON.stringify(next));
  notify();
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local date as year-month-day. */
export const calendarDayKey = (date: Date): string =>
  `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;

const validNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The typed result of a day, or null. */
export const dayResult = (day: CalendarDay | null | undefined): number | null =>
  day && validNumber(day.manual) ? day.manual : null;

export const todayResult = (book: CalendarBook, key: string = calendarDayKey(new Date())): number | null =>
  dayResult(store.books[book]?.[key]);

const poEmpty = (po: CalendarDay['po']) => !po || (!po.wins && !po.losses && !po.draws);

export function setCalendarDay(book: CalendarBook, key: string, patch: Partial<CalendarDay>): void {
  const days = { ...store.books[book] };
  const day: CalendarDay = { ...(days[key] ?? { manual: null, note: '', po: null }), ...patch };
  if (dayResult(day) === null && !(day.note ?? '').trim() && poEmpty(day.po)) delete days[key];
  else days[key] = day;
  replaceStore({ ...store, books: { ...store.books, [book]: days } });
}

const round2 = (v: number) => Math.round(v * 100) / 100;

export function calendarMonthStats(book: CalendarBook, year: number, month: number): MonthStats {
  const prefix = `${year}-${pad2(month + 1)}-`;
  const stats: MonthStats = { pnl: 0, winDays: 0, lossDays: 0, flatDays: 0, trades: 0, best: null, worst: null };
  const days = store.books[book] ?? {};
  for (const key of Object.keys(days).sort()) {
    if (!key.startsWith(prefix)) continue;
    const day = days[key];
    const value = dayResult(day);
    if (value !== null) {
      stats.pnl += value;
      if (value > 0) stats.winDays++;
      else if (value < 0) stats.lossDays++;
      else stats.flatDays++;
      if (!stats.best || value > stats.best.pnl) stats.best = { key, pnl: value };
      if (!stats.worst || value < stats.worst.pnl) stats.worst = { key, pnl: value };
    }
    const po = day?.po;
    if (po) stats.trades += (po.wins || 0) + (po.losses || 0) + (po.draws || 0);
  }
  stats.pnl = round2(stats.pnl);
  return stats;
}

/**
 * Reads a typed amount: "42.50", "-18", "1.234,56", "1,234.56", "€ 12",
 * "−7,5" and "5." are numbers; "1,2,3" and "abc" are not (null).
 */
export function parseDayAmount(typed: string): number | null {
  let s = typed.trim().replace(/[−–—]/g, '-');
  s = s.replace(/[\s$€£]/g, '');
  const negative = s.startsWith('-');
  if (s.startsWith('-') || s.startsWith('+')) s = s.slice(1);
  const comma = s.lastIndexOf(',');
  const dot = s.lastIndexOf('.');
  if (comma >= 0 && dot >= 0) {
    s = comma > dot ? s.replace(/\./g, '').replace(',', '.') : s.replace(/,/g, '');
  } else if (comma >= 0) {
    s = s.replace(',', '.');
  }
  if (!/^(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  const value = Number(s);
  if (!Number.isFinite(value)) return null;
  return negative ? -value : value;
}

/** The Profit and Loss buttons: the field's amount made positive or negative (0 when it is not a number). */
export function signDayAmount(typed: string, sign: 1 | -1): number {
  const value = parseDayAmount(typed);
  return sign * Math.abs(value ?? 0);
}

/** The editor's text for a stored value: the plain number, never the display form. */
export const dayAmountText = (value: number | null): string => (value === null ? '' : String(value));

/** "+$25.00", "−$3.00"; whole dollars from 1,000 up ("+$1,250") so that a day's cell stays short. */
export function formatCalendarMoney(value: number, currency: string = 'USD', withSign = true): string {
  return moneyText(value, { currency, sign: withSign, places: Math.abs(value) >= 1000 ? 0 : 2 });
}

export interface GridCell {
  date: Date;
  key: string;
  inMonth: boolean;
}

/** Weeks from Monday: five or six rows of seven days around the month. */
export function monthGrid(year: number, month: number): GridCell[][] {
  const first = new Date(year, month, 1);
  const back = (first.getDay() + 6) % 7;
  const rows: GridCell[][] = [];
  for (let r = 0; r < 6; r++) {
    const row: GridCell[] = [];
    for (let c = 0; c < 7; c++) {
      const date = new Date(year, month, 1 - back + r * 7 + c);
      row.push({ date, key: calendarDayKey(date), inMonth: date.getMonth() === month });
    }
    rows.push(row);
  }
  if (!rows[5][0].inMonth) rows.pop();
  return rows;
}

/** The sum of a row's days of the month that have a value, or null when none has. */
export function weekSum(row: GridCell[], days: Record<string, CalendarDay>): number | null {
  let sum: number | null = null;
  for (const cell of row) {
    const value = cell.inMonth ? dayResult(days[cell.key]) : null;
    if (value !== null) sum = (sum ?? 0) + value;
  }
  return sum === null ? null : round2(sum);
}

/** The largest |value| among the month's own days in the grid (the neighbouring months' days do not count). */
export function monthLargest(rows: GridCell[][], days: Record<string, CalendarDay>): number {
  let largest = 0;
  for (const row of rows)
    for (const cell of row) if (cell.inMonth) largest = Math.max(largest, Math.abs(dayResult(days[cell.key]) ?? 0));
  return largest;
}

/** Colour strength of a day against the largest value of the shown month. */
export const dayTone = (value: number | null, largest: number): number =>
  value === null ? 0 : 0.18 + 0.62 * Math.min(1, Math.abs(value) / (largest || 1));

// ── Cover ───────────────────────────────────────────────────────────────────

export const COVER_KEY = 'qev-cal-cover-v1';
export const DEFAULT_QUOTE = 'Plan the trade. Trade the plan.';

export interface CalendarCover {
  img: string;
  quote: string;
  by: string;
  y: number;
}

const imageDataUrl = /^data:image\/(jpeg|png|webp);base64,[A-Za-z0-9+/=]+$/;

export function parseCover(raw: unknown): CalendarCover {
  const o = isObject(raw) ? raw : {};
  const img = typeof o.img === 'string' && (o.img === 'default' || o.img === 'none' || imageDataUrl.test(o.img));
  return {
    img: img ? (o.img as string) : 'default',
    quote: typeof o.quote === 'string' ? o.quote.slice(0, 140) : DEFAULT_QUOTE,
    by: typeof o.by === 'string' ? o.by.slice(0, 40) : '',
    y: validNumber(o.y) && o.y >= 0 && o.y <= 100 ? o.y : 55,
  };
}

export function readCover(): CalendarCover {
  const text = readItem(COVER_KEY);
  try {
    return parseCover(text == null ? null : JSON.parse(text));
  } catch {
    return parseCover(null);
  }
}

/** False when local storage refused the cover (too large). */
export const writeCover = (cover: CalendarCover): boolean => writeItem(COVER_KEY, JSON.stringify(cover));

/** The day's typed result in the trading calendar (today by default), or null. */
export const calendarDayPnl = (book: CalendarBook, day: Date = new Date()): number | null =>
  todayResult(book, calendarDayKey(day));
