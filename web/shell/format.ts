// How every view writes money, numbers, percentages, dates and times. The
// form is fixed, whatever the system's locale: US grouping and decimals
// ("$1,234.50", "+$25.00", "−$3.00" with a real minus sign), English month
// and day names ("Dec 17") and a 24-hour clock ("14:05").

const LOCALE = 'en-US';
export const MINUS = '\u2212';

const numberFormats = new Map<number, Intl.NumberFormat>();
const currencyFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();

function numberFormat(places: number): Intl.NumberFormat {
  let f = numberFormats.get(places);
  if (!f) {
    f = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: places, maximumFractionDigits: places });
    numberFormats.set(places, f);
  }
  return f;
}

/** A currency code as given, upper-cased; "USD" for none or anything that is not three letters. */
export function currencyCode(currency: string | null | undefined): string {
  const upper = (currency ?? '').trim().toUpperCase();
  return /^[A-Z]{3}$/.test(upper) ? upper : 'USD';
}

function currencyFormat(code: string, places: number): Intl.NumberFormat | null {
  const key = `${code}:${places}`;
  let f = currencyFormats.get(key);
  if (!f) {
    try {
      f = new Intl.NumberFormat(LOCALE, {
        style: 'currency',
        currency: code,
        minimumFractionDigits: places,
        maximumFractionDigits: places,
      });
    } catch {
      return null;
    }
    currencyFormats.set(key, f);
  }
  return f;
}

const finite = (v: number) => (Number.isFinite(v) ? v : 0);
/** Rounded to the places shown, so that a value that shows as 0 carries no sign. */
const roundTo = (v: number, places: number) => Math.round(finite(v) * 10 ** places) / 10 ** places;

/** 1234.5 → "1,234.50" with two places; a negative value starts with "−". */
export function numberText(value: number, places = 2): string {
  const v = roundTo(value, places);
  return (v < 0 ? MINUS : '') + numberFormat(places).format(Math.abs(v));
}

/** A whole count with grouping: 12345 → "12,345". */
export const countText = (value: number): string => numberText(Math.round(finite(value)), 0);

export interface MoneyOptions {
  /** The account's currency code; dollars when none is given. */
  currency?: string | null;
  /** "+" before a positive amount as well (a result, not a balance). */
  sign?: boolean;
  /** Decimal places, 2 unless told. */
  places?: number;
}

/** 1234.5 → "$1,234.50"; with `sign` "+$25.00"; a negative amount "−$3.00"; "€1,234.50" for a euro account. */
export function moneyText(value: number, { currency, sign = false, places = 2 }: MoneyOptions = {}): string {
  const v = roundTo(value, places);
  const body =
    currencyFormat(currencyCode(currency), places)?.format(Math.abs(v)) ?? `$${numberText(Math.abs(v), places)}`;
  const lead = v < 0 ? MINUS : sign && v > 0 ? '+' : '';
  return lead + body;
}

/** 61.53 → "61.5%" with one place; "+2.40%" with `sign`. */
export function percentText(value: number, places = 0, sign = false): string {
  const v = roundTo(value, places);
  return (sign && v > 0 ? '+' : '') + numberText(v, places) + '%';
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local time of day on a 24-hour clock: "14:05", or "14:05:09" with seconds. */
export function clockText(ms: number, seconds = false): string {
  const d = new Date(ms);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  return seconds ? `${hm}:${two(d.getSeconds())}` : hm;
}

export type DateParts = Pick<Intl.DateTimeFormatOptions, 'weekday' | 'year' | 'month' | 'day'>;

/** The local date with the parts asked for, in English: { month: 'short', day: 'numeric' } → "Dec 17". */
export function dateText(ms: number, parts: DateParts = { month: 'short', day: 'numeric' }): string {
  const key = JSON.stringify(parts);
  let f = dateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALE, parts);
    dateFormats.set(key, f);
  }
  return f.format(ms);
}

/** "Dec 17, 14:05"; with `year` "Dec 17, 2026, 14:05"; with `seconds` "Dec 17, 14:05:09". */
export function dateTimeText(ms: number, { year = false, seconds = false } = {}): string {
  const date = dateText(
    ms,
    year ? { month: 'short', day: 'numeric', year: 'numeric' } : { month: 'short', day: 'numeric' },
  );
  return `${date}, ${clockText(ms, seconds)}`;
}
