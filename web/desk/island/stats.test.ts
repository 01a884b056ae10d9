import { describe, expect, test } from 'vitest';
import { buildIslandStats, dealOutcome, islandNames, linkSummary, thinCurve, type StatsInput } from './stats';

const house = (id: string, extra: Partial<StatsInput['houseBots'][number]> = {}) => ({
  id,
  connected: true,
  wins: 0,
  wipes: 0,
  streak: 0,
  signal: null,
  ...extra,
});

const studio = (name: string, key = name) => ({
  key,
  botId: key,
  name,
  connected: true,
  wins: 1,
  wipes: 0,
  signal: null,
});

const base = (over: Partial<StatsInput> = {}): StatsInput => ({
  now: 1_000,
  hubLive: true,
  houseBots: [house('VOREL'), house('TANIS'), house('QOR')],
  armedHouse: [],
  studioBots: [],
  openTrades: [],
  treasury: { balance: null, day: { trades: 0, realized: 0, wins: 0, losses: 0, curve: [] } },
  calendarPnl: null,
  rect: null,
  vault: null,
  mode: 'auto',
  ...over,
});

describe('buildIslandStats: bots shown by mode', () => {
  test.each([
    ['auto', [], [], ['VOREL', 'TANIS', 'QOR'], 0],
    ['auto', ['VOREL'], [], ['VOREL'], 2],
    ['auto', [], ['Mine'], ['Mine'], 3],
    ['auto', ['QOR', 'VOREL'], ['Mine'], ['VOREL', 'QOR', 'Mine'], 1],
    ['all', ['VOREL'], [], ['VOREL', 'TANIS', 'QOR'], 0],
    ['eyes', ['VOREL'], ['Mine'], ['VOREL', 'TANIS', 'QOR', 'Mine'], 0],
  ] as const)('mode %s, armed %j, studio %j', (mode, armed, studios, ids, hidden) => {
    const s = buildIslandStats(base({ mode, armedHouse: [...armed], studioBots: studios.map((n) => studio(n)) }));
    expect(s.bots.map((b) => b.id)).toEqual(ids);
    expect(s.hidden).toBe(hidden);
    expect(s.armed).toEqual([...armed, ...studios]);
    expect(s.mode).toBe(mode);
  });

  test('keys come in the declared order and signals only while in phase "Signal"', () => {
    const s = buildIslandStats(
      base({
        houseBots: [
          house('VOREL', {
            signal: {
              phase: 'Signal',
              symbol: 'EURUSD_otc',
              direction: 'SELL',
              endsAtMs: 9000,
              attempt: 2,
              payout: 91,
            },
          }),
          house('TANIS', { signal: { phase: 'Result', symbol: 'X' } }),
        ],
      }),
    );
    expect(Object.keys(s)).toEqual([
      'at',
      'hubLive',
      'balance',
      'rect',
      'po',
      'armed',
      'trades',
      'pnl',
      'mode',
      'hidden',
      'bots',
    ]);
    expect(s.bots[0].signal).toEqual({
      symbol: 'EURUSD_otc',
      direction: 'SELL',
      endsAtMs: 9000,
      attempt: 2,
      payout: 91,
    });
    expect(s.bots[1].signal).toBeNull();
  });
});

describe('island names of Studio bots', () => {
  test.each([
    [['Alpha'], ['Alpha']],
    [[''], ['Studio bot']],
    [['<b>!!</b>'], ['bb']],
    [['***'], ['Studio bot']],
    [['Scalper Supreme 3000'], ['Scalper Sup…']],
    [
      ['Scalper Supreme 3000', 'Scalper Supreme 3000', 'Scalper Supreme 3000'],
      ['Scalper Sup…', 'Scalper Su 2', 'Scalper Su 3'],
    ],
    [
      ['Mine', 'Mine'],
      ['Mine', 'Mine 2'],
    ],
    [['VOREL'], ['VOREL 2']],
    [['  émile_bot-1 '], ['émile_bot-1']],
  ])('%j → %j', (input, names) => {
    expect(islandNames(input, ['VOREL', 'TANIS', 'QOR'])).toEqual(names);
  });

  test('a Studio trade names its bot, or STUDIO when it left the runner', () => {
    const trade = (botId: string) => ({
      id: botId,
      amount: 1,
      at: 1,
      botKey: 'studio',
      botId,
      pair: null,
      side: null,
      endsAt: null,
    });
    const s = buildIslandStats(
      base({
        studioBots: [studio('Mine', 'k1')],
        openTrades: [trade('k1'), trade('gone'), trade('k1'), trade('k1'), trade('k1')],
      }),
    );
    expect(s.trades.map((t) => t.bot)).toEqual(['Mine', 'STUDIO', 'Mine', 'Mine']);
  });
});

describe('deal outcome', () => {
  test.each([
    ['win', 'win'],
    ['WIN', 'win'],
    ['Winner', 'win'],
    ['Refund', 'draw'],
    ['draw', 'draw'],
    ['TIE', 'draw'],
    ['loss', 'loss'],
    ['', 'loss'],
    [null, 'loss'],
  ])('%j → %s', (text, outcome) => {
    expect(dealOutcome(text)).toBe(outcome);
  });
});

describe('day result', () => {
  const day = (trades: number, n = 3) => ({
    balance: 50,
    day: {
      trades,
      realized: 12.5,
      wins: 2,
      losses: 1,
      curve: Array.from({ length: n }, (_, i) => ({ at: i, pnl: i })),
    },
  });
  test.each([
    ['treasury wins over the calendar', day(3), 40, { value: 12.5, source: 'treasury', trades: 3, wins: 2, losses: 1 }],
    ['calendar when the book is empty', day(0), -4, { value: -4, source: 'calendar', trades: 0, wins: 0, losses: 0 }],
    ['nothing', day(0), null, { value: null, source: null, trades: 0, wins: 0, losses: 0 }],
  ])('%s', (_name, treasury, calendarPnl, expected) => {
    expect(buildIslandStats(base({ treasury, calendarPnl })).pnl).toMatchObject(expected);
  });

  test.each([
    [0, 0],
    [1, 1],
    [40, 40],
    [41, 21],
    [100, 34],
    [500, 40],
  ])('a curve of %i points is thinned to %i, keeping the last', (n, kept) => {
    const pts = Array.from({ length: n }, (_, i) => i);
    const out = thinCurve(pts);
    expect(out.length).toBe(kept);
    if (n) expect(out[out.length - 1]).toBe(n - 1);
  });
});

describe('link summary', () => {
  const vault = (over = {}) => ({
    hasDemo: false,
    hasReal: false,
    account: null,
    demoBalance: null,
    realBalance: null,
    demoCurrency: null,
    realCurrency: null,
    demoMasked: null,
    realMasked: null,
    balanceError: null,
    ...over,
  });
  test.each([
    ['no status yet', null, null],
    ['empty vault', vault(), { linked: false, account: null, balance: null, currency: null }],
    [
      'a real id only',
      vault({ hasReal: true, realBalance: 10, realCurrency: 'EUR', demoCurrency: 'USD' }),
      { linked: true, account: 'real', balance: 10, currency: 'EUR' },
    ],
    [
      'the chosen account wins',
      vault({ hasReal: true, hasDemo: true, account: 'demo', demoBalance: 5, demoCurrency: 'USD' }),
      { linked: true, account: 'demo', balance: 5, currency: 'USD' },
    ],
  ])('%s', (_name, input, expected) => {
    expect(linkSummary(input)).toEqual(expected);
  });
});
