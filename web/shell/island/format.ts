// Texts the island shows: money in the account's own currency, countdowns and
// pair labels.

const formatters = new Map<string, Intl.NumberFormat>();

function formatterFor(currency: string | null | undefined): Intl.NumberFormat {
  const code = (currency ?? '').trim().toUpperCase() || 'USD';
  let f = formatters.get(code);
  if (!f) {
    try {
      f = new Intl.NumberFormat('en-US', {
        style: 'currency',
        currency: code,
        minimumFractionDigits: 2,
        maximumFractionDigits: 2,
      });
    } catch {
      // An unknown code from the broker: show dollars rather than nothing.
      f = formatterFor('USD');
    }
    formatters.set(code, f);
  }
  return f;
}

/** 1234.5 → "$1,234.50" (or "€1,234.50" for a euro account). */
export function money(value: number, currency?: string | null): string {
  return formatterFor(currency).format(Math.abs(value) < 0.005 ? 0 : value);
}

/** "+$4.20", "−$1.00" (a real minus sign) or "$0.00". */
export function signedMoney(value: number, currency?: string | null): string {
  const rounded = Math.round(value * 100) / 100;
  const sign = rounded > 0 ? '+' : rounded < 0 ? '\u2212' : '';
  return sign + money(Math.abs(rounded), currency);
}

/** Remaining seconds rounded up, never below 0, as "m:ss". */
export function countdown(remainingMs: number): string {
  const secs = Math.max(0, Math.ceil(remainingMs / 1000));
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;
}

/** "#EURUSD_otc" → "EUR/USD OTC". */
export function pairLabel(symbol: string | null | undefined): string {
  let s = (symbol ?? '').trim();
  let otc = false;
  if (/_otc$/i.test(s)) {
    s = s.slice(0, -4);
    otc = true;
  }
  if (s.startsWith('#')) s = s.slice(1);
  if (/^[A-Z]{6}$/.test(s)) s = `${s.slice(0, 3)}/${s.slice(3)}`;
  return otc ? `${s} OTC` : s;
}

/** "92%" for a known payout, "" otherwise. */
export function payoutText(payout: number | null | undefined): string {
  return typeof payout === 'number' && Number.isFinite(payout) ? `${Math.round(payout)}%` : '';
}
