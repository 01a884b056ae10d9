// The hub's candles for a pair, trying the pair's spellings in turn and
// remembering the one that worked.
import { HubError } from '../account/hub-client';

export type Candle = [number, number, number, number, number];
export type HubGet = (path: string) => Promise<unknown>;

export class NoCandlesError extends Error {
  constructor(pair: string) {
    super(pair);
    this.name = 'NoCandlesError';
  }
}

/** The pair's spellings, in the order the hub is asked. */
export function pairForms(pair: string): string[] {
  const clean = pair
    .toUpperCase()
    .replace(/#/g, '')
    .replace(/\s+/g, '')
    .replace(/[_-]?OTC$/, '');
  const flat = clean.replace(/\//g, '');
  const dashed = clean.includes('/')
    ? clean.replace('/', '-')
    : flat.length === 6
      ? `${flat.slice(0, 3)}-${flat.slice(3)}`
      : null;
  return dashed && dashed !== flat ? [flat, dashed] : [flat];
}

export function pricePrecision(v: number): number {
  const a = Math.abs(v);
  return a >= 1000 ? 2 : a >= 100 ? 3 : a >= 10 ? 4 : a >= 0.01 ? 5 : 6;
}

const isCandle = (r: unknown): r is Candle =>
  Array.isArray(r) && r.length >= 5 && r.slice(0, 5).every((v) => typeof v === 'number' && Number.isFinite(v));

export function candleReader(get: HubGet) {
  const worked = new Map<string, string>();
  return async function fetchCandles(pair: string, timeframe: string, limit: number): Promise<Candle[]> {
    const known = worked.get(pair);
    const forms = known ? [known] : pairForms(pair);
    for (const form of forms) {
      const query = new URLSearchParams({ pair: form, tf: timeframe, limit: String(limit) });
      try {
        const body = (await get(`/candles?${query.toString()}`)) as { candles?: unknown } | null;
        worked.set(pair, form);
        const rows = Array.isArray(body?.candles) ? body.candles : [];
        return rows.filter(isCandle).map((r) => r.slice(0, 5) as Candle);
      } catch (e) {
        if (e instanceof HubError && (e.status === 404 || e.code === 'bad_request')) continue;
        throw e;
      }
    }
    if (known) worked.delete(pair);
    throw new NoCandlesError(pair);
  };
}

/** The page's language when the platform accepts it as a locale (a "C" locale is not one), else English. */
export function chartLocale(language: string | undefined = globalThis.navigator?.language): string {
  try {
    return Intl.getCanonicalLocales(language || 'en-US')[0] ?? 'en-US';
  } catch {
    return 'en-US';
  }
}
