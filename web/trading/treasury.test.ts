import { describe, expect, test, vi } from 'vitest';
import { profileOf, smartFormRow, stakePlan, TreasuryRules, TREASURY_KEY, withinHours } from './treasury';

function rules(server: { status: string; config?: { bots?: unknown } } | null = null) {
  const items = new Map<string, string>();
  const calls: string[] = [];
  const timers: [() => void, number][] = [];
  let now = Date.UTC(2026, 11, 16, 9);
  const disarmed: string[] = [];
  const t = new TreasuryRules({
    now: () => now,
    readItem: (k) => items.get(k) ?? null,
    writeItem: (k, v) => void items.set(k, v),
    armSource: () => 'treasury',
    disarmTreasuryBots: () => disarmed.push('treasury'),
    disarmAllStudioBots: () => disarmed.push('studio'),
    hub: async (method, path) => {
      calls.push(`${method} ${path}`);
      if (method === 'DELETE') server = server && { ...server, status: 'stopped' };
      return { run: server };
    },
    setTimeout: (fn, ms) => timers.push([fn, ms]),
  });
  t.signedIn = true;
  return { t, items, calls, timers, disarmed, tick: (ms: number) => (now += ms) };
}

describe('switched off', () => {
  test('any switch-on is undone at once and no bot is run by the Treasury', () => {
    const { t, items, disarmed } = rules();
    t.onTreasuryChange(() => t.enforceSwitchedOff());
    t.setTreasuryConfig({ enabled: true });
    expect(t.treasuryState().config.enabled).toBe(false);
    expect(JSON.parse(items.get(TREASURY_KEY)!).config.enabled).toBe(false);
    expect(disarmed).toEqual(['treasury', 'studio']);
    expect(t.treasuryRunsBot('VOREL')).toBe(false);
    expect(t.treasuryGate({ botId: 'VOREL', amount: 1, attempt: 1 })).toEqual({ ok: true });
  });

  test.each([
    ['running', ['GET /treasury', 'DELETE /treasury', 'GET /treasury']],
    ['stopped', ['GET /treasury']],
  ])('at start a server run "%s" gets %j', async (status, calls) => {
    const r = rules({ status });
    await r.t.stopRunningServerTreasury();
    expect(r.calls).toEqual(calls);
  });

  test('the server poll starts at the first place, every 15 s while idle; a run listing VOREL holds VOREL', async () => {
    const r = rules({ status: 'running', config: { bots: ['VOREL'] } });
    expect(r.t.serverTreasuryRuns('VOREL')).toBe(false);
    await vi.waitFor(() => expect(r.timers).toHaveLength(1));
    expect(r.t.serverTreasuryRuns('bot1')).toBe(true);
    expect(r.t.serverTreasuryRuns('TANIS')).toBe(false);
    expect(r.timers[0][1]).toBe(2_000);
    await r.t.stopRunningServerTreasury();
    expect(r.t.serverPollDelay()).toBe(15_000);
  });

  test('the settlement listener and the sweep are idle when nothing was booked', () => {
    const { t } = rules();
    t.dealSettled({ dealId: '1', outcome: 'win', profit: 0.9, attempt: 1, amount: 1 });
    t.sweep();
    expect(t.treasuryState().day.realized).toBe(0);
    expect(t.openTrades()).toEqual([]);
  });
});

describe('money maths', () => {
  test('balanced profile: 1,000 gives 1.35 a unit; 500 is not enough', () => {
    const ladder = [1, 2, 4, 10, 20];
    expect(stakePlan(profileOf('balanced'), 1000, ladder)).toEqual({
      stake: 1.35,
      saving: true,
      feasible: true,
      chainCost: 49.95,
      note: '$1.35 entry · saving on',
    });
    expect(stakePlan(profileOf('nope'), 500, ladder)).toMatchObject({
      stake: 0,
      feasible: false,
      note: 'Needs at least $740',
    });
    expect(stakePlan(profileOf('steady'), null, ladder).note).toBe('Waiting for your balance.');
  });

  test.each([
    ['00:00', '00:00', 3, true],
    ['09:00', '17:00', 12, true],
    ['09:00', '17:00', 17, false],
    ['22:00', '06:00', 2, true],
    ['22:00', '06:00', 12, false],
  ])('hours %s–%s at %i:00 → %s', (from, to, hour, within) => {
    expect(withinHours(from, to, new Date(2026, 0, 1, hour))).toBe(within);
  });
});

test('the smart form: a bot that loses at any payout is held to its profile depth', () => {
  const day = { entry: 10, s1: 5, s2: 3, s3: 1, s4: 1, wins: 20, wipes: 10 };
  const losing = smartFormRow('VOREL', day, day, [1, 2, 4, 10, 20], profileOf('balanced'));
  expect(losing).toMatchObject({ trades: 30, entryWinPct: 33, wipes: 10, depth: 3, minPayout: null });
  expect(losing.losing).toBe('loses money at any payout Pocket Option pays (60 chains)');
  const good = { entry: 40, s1: 5, s2: 0, s3: 0, s4: 0, wins: 45, wipes: 0 };
  expect(smartFormRow('TANIS', good, null, [1, 2, 4, 10, 20], profileOf('balanced'))).toMatchObject({
    losing: null,
    minPayout: 80,
  });
  expect(smartFormRow('QOR', null, null, [1, 2], profileOf('growth'))).toMatchObject({
    trades: 0,
    depth: 5,
    minPayout: null,
  });
});
