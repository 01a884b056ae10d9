// Texts the island shows: money in the account's own currency, countdowns and
// pair labels. Money is written as everywhere else in the app.
import { moneyText } from '../format';

/** 1234.5 → "$1,234.50" (or "€1,234.50" for a euro account). */
export const money = (value: number, currency?: string | null): string => moneyText(value, { currency });

/** "+$4.20", "−$1.00" (a real minus sign) or "$0.00". */
export const signedMoney = (value: number, currency?: string | null): string =>
  moneyText(value, { currency, sign: true });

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
