import { describe, expect, test } from 'vitest';
import { trade, T0 } from './test-fixtures';
import {
  dedupeTrades,
  dropOverlaps,
  pairKey,
  parseTapeTrade,
  TAPE_BASE_KEY,
  TradeTapeClient,
  type TapeTrade,
} from './tape';

describe('parseTapeTrade', () => {
  test.each<[string, Record<string, unknown>, Partial<TapeTrade> | null]>([
    [
      'a full row',
      {
        id: 5,
        bot: 'tanis',
        result: 'loss',
        currency: 'gbp/usd otc',
        side: 'put',
        attempt: 2,
        stakeMultiplier: 2.2,
        openingTime: 1_760_000_000,
        closingTime: '1760000060',
        price: '1.25',
        closingPrice: 1.3,
        duration: 60,
      },
      {
        id: '5',
        bot: 'TANIS',
        result: 'LOSS',
        symbol: 'GBP/USD OTC',
        direction: 'SELL',
        attempt: 2,
        stakeMultiplier: 2.2,
        openedAtMs: T0,
        closedAtMs: T0 + 60_000,
        openingPrice: 1.25,
        closingPrice: 1.3,
        durationSec: 60,
      },
    ],
    ['attempt from the id', { id: 'VOREL__a3__x', bot: 'VOREL', result: 'WIN', openedAtMs: T0 }, { attempt: 3 }],
    ['attempt from the id end', { id: 'x__a2', bot: 'VOREL', result: 'WIN', openedAtMs: T0 }, { attempt: 2 }],
    ['attempt capped at 5', { bot: 'VOREL', result: 'WIN', openedAtMs: T0, attempt: 9 }, { attempt: 5 }],
    [
      'id made up without one',
      { bot: 'VOREL', result: 'WIN', openedAtMs: T0 },
      { id: `VOREL|${T0}|WIN|1`, stakeMultiplier: 1, symbol: '—' },
    ],
    ['no bot', { result: 'WIN', openedAtMs: T0 }, null],
    ['no result', { bot: 'VOREL', result: 'TIE', openedAtMs: T0 }, null],
    ['no opening', { bot: 'VOREL', result: 'WIN' }, null],
  ])('%s', (_name, row, want) => {
    const got = parseTapeTrade(row);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  test.each([
    ['EURUSD_otc', 'EURUSD'],
    ['eur/usd OTC', 'EURUSD'],
    ['#AAPL_otc', 'AAPL'],
  ])('pair key %s → %s', (symbol, key) => expect(pairKey(symbol)).toBe(key));
});

describe('dedupeTrades and dropOverlaps', () => {
  test('two rows of one trade merge into the complete one', () => {
    const partial = trade({ id: 'a', closingPrice: null, closedAtMs: null });
    const full = trade({ id: 'b' });
    expect(dedupeTrades([partial, full]).map((t) => t.id)).toEqual(['b']);
    expect(dedupeTrades([full, partial]).map((t) => t.id)).toEqual(['b']);
  });

  test('equal completeness: the later close wins, then the newer row', () => {
    const early = trade({ id: 'early', closedAtMs: T0 + 60_000 });
    const late = trade({ id: 'late', closedAtMs: T0 + 61_000 });
    expect(dedupeTrades([late, early])[0].id).toBe('late');
    expect(dedupeTrades([trade({ id: 'x' }), trade({ id: 'y' })])[0].id).toBe('y');
  });

  test('rows of one opening with different attempts merge in the second pass', () => {
    const rows = [trade({ id: 'a1', attempt: 1, closingPrice: null }), trade({ id: 'a2', attempt: 2 })];
    expect(dedupeTrades(rows).map((t) => t.id)).toEqual(['a2']);
  });

  test.each<[string, Partial<TapeTrade>, number]>([
    ['opened 2 s after a kept one', { openedAtMs: T0 + 2_000 }, 1],
    ['opened 2 s before', { openedAtMs: T0 - 2_000 }, 1],
    ['opened while the kept one runs', { openedAtMs: T0 + 30_000 }, 1],
    ['opened after the kept one ended', { openedAtMs: T0 + 60_000 }, 2],
    ['of another pair at the same time', { openedAtMs: T0 + 1_000, symbol: 'GBPUSD' }, 2],
    ['of the same pair spelt otherwise', { openedAtMs: T0 + 1_000, symbol: 'eur/usd' }, 1],
  ])('a row %s: %i kept', (_name, fields, kept) => {
    const first = trade({ id: 'first' });
    const other = trade({ id: 'other', ...fields, closedAtMs: (fields.openedAtMs ?? T0) + 60_000 });
    expect(dropOverlaps([first, other])).toHaveLength(kept);
  });

  test('a row without close time runs for its duration, capped at 630 s, else 30 s', () => {
    const a = trade({ id: 'a', closedAtMs: null, durationSec: 900 });
    expect(dropOverlaps([a, trade({ id: 'b', openedAtMs: T0 + 629_000 })]).map((t) => t.id)).toEqual(['a']);
    expect(dropOverlaps([a, trade({ id: 'b', openedAtMs: T0 + 631_000 })])).toHaveLength(2);
    const c = trade({ id: 'c', closedAtMs: null, durationSec: null });
    expect(dropOverlaps([c, trade({ id: 'd', openedAtMs: T0 + 29_000 })])).toHaveLength(1);
    expect(dropOverlaps([c, trade({ id: 'd', openedAtMs: T0 + 31_000 })])).toHaveLength(2);
  });

  test('the answer is newest first', () => {
    const rows = [trade({ id: 'a', openedAtMs: T0 }), trade({ id: 'b', openedAtMs: T0 + 120_000 })];
    expect(dedupeTrades(rows).map((t) => t.id)).toEqual(['b', 'a']);
  });
});

type Reply = { status?: number; body?: unknown; fail?: boolean };

function client(replies: Record<string, Reply[]>) {
  const calls: { url: string; init: RequestInit }[] = [];
  const stored = new Map<string, string>();
  const next = new Map<string, number>();
  const tape = new TradeTapeClient({
    fetch: async (url, init) => {
      calls.push({ url, init });
      const base = url.startsWith('https://api.test') ? 'api' : 'site';
      const list = replies[base] ?? [{ fail: true }];
      const i = next.get(base) ?? 0;
      next.set(base, i + 1);
      const r = list[Math.min(i, list.length - 1)];
      if (r.fail) throw new TypeError('network');
      return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body ?? {}), {
        status: r.status ?? 200,
      });
    },
    bases: () => ['https://api.test/tape', 'https://site.test/api/bot-tape'],
    writeItem: (k, v) => void stored.set(k, v),
    timeout: () => new AbortController().signal,
  });
  return { tape, calls, stored };
}

describe('TradeTapeClient', () => {
  test.each<[string, Record<string, Reply[]>, unknown, string[]]>([
    ['the API host answers', { api: [{ body: { trades: [] } }] }, { trades: [] }, ['api']],
    ['a failure moves on', { api: [{ fail: true }], site: [{ body: { board: {} } }] }, { board: {} }, ['api', 'site']],
    ['a 500 moves on', { api: [{ status: 500 }], site: [{ body: { streaks: [] } }] }, { streaks: [] }, ['api', 'site']],
    [
      'a bot server without data moves on',
      { api: [{ body: { service: 'bot-tape' } }], site: [{ body: { service: 'bot-tape', trades: [] } }] },
      { service: 'bot-tape', trades: [] },
      ['api', 'site'],
    ],
    ['unreadable moves on', { api: [{ body: '<html>' }], site: [{ status: 404 }] }, null, ['api', 'site']],
    ['all fail', {}, null, ['api', 'site']],
  ])('%s', async (_name, replies, want, asked) => {
    const c = client(replies);
    expect(await c.tape.tapeFetch('/live?bot=VOREL')).toEqual(want);
    expect(c.calls.map((x) => (x.url.startsWith('https://api.test') ? 'api' : 'site'))).toEqual(asked);
    expect(c.calls[0].init).toMatchObject({ cache: 'no-store', headers: { Accept: 'application/json' } });
    expect(c.stored.has(TAPE_BASE_KEY)).toBe(asked.length === 1 && want !== null);
  });

  test('fetchTape asks with clamped limits and keeps only this bot’s clean rows', async () => {
    const c = client({
      api: [
        {
          body: {
            trades: [
              { id: 'a', bot: 'VOREL', result: 'WIN', openedAtMs: T0, closingPrice: 1 },
              { id: 'b', bot: 'QOR', result: 'WIN', openedAtMs: T0 },
              { id: 'c', bot: 'VOREL', result: 'WIN' },
            ],
            daily: { wins: 3 },
          },
        },
      ],
    });
    const got = await c.tape.fetchTape('VOREL', { limit: 9999, from: 12.7, to: Number.NaN, day: '2025-10-09' });
    expect(got?.trades.map((t) => t.id)).toEqual(['a']);
    expect(got?.daily).toEqual({ wins: 3 });
    expect(c.calls[0].url).toBe('https://api.test/tape/tape?bot=VOREL&limit=500&from=12&day=2025-10-09');
    const none = client({ api: [{ body: { trades: 'no' } }] });
    expect(await none.tape.fetchTape('VOREL')).toBeNull();
  });

  test('fetchTape reads no more rows than it asked for, and says how many came', async () => {
    const rows = Array.from({ length: 2000 }, (_, i) => ({
      id: `r${i}`,
      bot: 'VOREL',
      result: 'WIN',
      symbol: 'EURUSD_otc',
      openedAtMs: T0 - i * 60_000,
    }));
    const c = client({ api: [{ body: { trades: rows } }] });
    const got = await c.tape.fetchTape('VOREL', { limit: 300 });
    expect(got?.trades).toHaveLength(300);
    expect(got?.trades[299].id).toBe('r299');
    expect(got?.received).toBe(2000);
  });

  test('fetchLive keeps the signal only for its bot; fetchStreaks keeps usable rows', async () => {
    const c = client({
      api: [
        { body: { signal: { bot: 'QOR', phase: 'signal' }, board: { currentWinStreak: 3 } } },
        { body: { streaks: [{ length: 4, endedAt: T0 }, { length: 0, endedAt: T0 }, { length: 2 }] } },
        { body: {} },
      ],
    });
    const live = await c.tape.fetchLive('VOREL');
    expect(live?.signal).toBeNull();
    expect(live?.board.currentWinStreak).toBe(3);
    expect(await c.tape.fetchStreaks('VOREL')).toEqual([{ length: 4, endedAt: T0 }]);
    expect(await c.tape.fetchStreaks('VOREL')).toEqual([]);
  });
});
