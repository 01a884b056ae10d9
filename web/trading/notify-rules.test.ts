import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  ChimeRules,
  entryKey,
  mondayOf,
  readNotifyPrefs,
  runRecaps,
  tradeNoticeOf,
  type NoticeInput,
  type NotifyPrefs,
} from './notify-rules';

const BOTS = ['VOREL', 'TANIS', 'QOR'];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 11, 16, 10));
});
afterEach(() => vi.useRealTimers());

function chime(prefs: Partial<NotifyPrefs> = {}, allowed = true) {
  const pushed: NoticeInput[] = [];
  let rings = 0;
  const rules = new ChimeRules({
    now: () => Date.now(),
    prefs: () => ({ enabled: true, sound: true, house: { VOREL: true, TANIS: true, QOR: true }, ...prefs }),
    gateIdle: () => true,
    pushNotice: (n) => pushed.push(n),
    desktopNotifyAllowed: async () => allowed,
    playChime: () => rings++,
  });
  const entry = (over = {}) => ({
    phase: 'Signal',
    symbol: 'EURUSD',
    direction: 'BUY',
    attempt: 1,
    openedAtMs: Date.now(),
    ...over,
  });
  return { rules, pushed, entry, rings: () => rings };
}

describe('the entry chime', () => {
  test('twice within 12 s: two notices offered, one chime', async () => {
    const c = chime();
    const e = c.entry();
    await c.rules.chimeOnEntry({ bot: 'VOREL', signal: e });
    vi.advanceTimersByTime(5_000);
    await c.rules.chimeOnEntry({ bot: 'VOREL', signal: e });
    expect(c.pushed).toHaveLength(2);
    expect(c.pushed[0]).toMatchObject({
      kind: 'signal',
      side: 'CALL',
      title: 'VOREL opened EURUSD',
      body: 'Call · price expected up',
      key: `sig|${entryKey('VOREL', e)}`,
    });
    expect(c.rings()).toBe(1);
  });

  test.each([
    ['sound off', { sound: false }, true, 1],
    ['QOR off', { house: { QOR: false } }, true, 1],
    ['busy desktop', {}, false, 1],
  ])('%s: a notice, no sound', async (_n, prefs, allowed, notices) => {
    const c = chime(prefs, allowed);
    await c.rules.chimeOnEntry({ bot: 'QOR', signal: c.entry() });
    expect(c.pushed).toHaveLength(notices);
    expect(c.rings()).toBe(0);
  });

  test('a Saving signal is silent; a loss holds the bot until a win, the ladder limit or 15 minutes', async () => {
    const c = chime();
    await c.rules.chimeOnEntry({ bot: 'TANIS', signal: c.entry({ attempt: 2 }) });
    expect(c.pushed).toHaveLength(0);
    c.rules.noteChimeResult('TANIS', { result: 'LOSS', attempt: 2 }, 5);
    await c.rules.chimeOnEntry({ bot: 'TANIS', signal: c.entry() });
    expect(c.pushed).toHaveLength(0);
    c.rules.noteChimeResult('TANIS', { result: 'WIN', attempt: 3 }, 5);
    await c.rules.chimeOnEntry({ bot: 'TANIS', signal: c.entry({ symbol: 'AUDCAD' }) });
    expect(c.pushed).toHaveLength(1);

    c.rules.noteChimeResult('QOR', { result: 'LOSS', attempt: 1 }, 3);
    c.rules.noteChimeResult('QOR', { result: 'LOSS', attempt: 2 }, 3);
    expect(c.rules.lossHold('QOR')).not.toBeNull();
    c.rules.noteChimeResult('QOR', { result: 'LOSS', attempt: 3 }, 3);
    expect(c.rules.lossHold('QOR')).toBeNull();

    c.rules.noteChimeResult('VOREL', { result: 'LOSS', attempt: 1 }, 5);
    vi.advanceTimersByTime(900_001);
    expect(c.rules.lossHold('VOREL')).toBeNull();
  });

  test('prefs read as on unless stored as false', () => {
    expect(readNotifyPrefs(() => '{"sound":false,"house":{"QOR":false}}', BOTS)).toEqual({
      enabled: true,
      sound: false,
      house: { VOREL: true, TANIS: true, QOR: false },
    });
    expect(readNotifyPrefs(() => '{oops', BOTS).enabled).toBe(true);
  });
});

test('Autotrade notices: placements and final failures, not the ones trying again', () => {
  expect(tradeNoticeOf('VOREL', { at: 5, kind: 'placed', text: 'Placed BUY X' })).toEqual({
    kind: 'trade',
    source: 'VOREL',
    title: 'Autotrade placed for VOREL',
    body: 'Placed BUY X',
    key: 'ht|VOREL|5',
  });
  expect(tradeNoticeOf('QOR', { at: 6, kind: 'error', text: 'Nope. Trying again…' })).toBeNull();
  expect(tradeNoticeOf('QOR', { at: 6, kind: 'error', text: 'Nope.' })?.outcome).toBe('ERROR');
  expect(tradeNoticeOf('QOR', { at: 6, kind: 'skip', text: 'x' })).toBeNull();
});

describe('recaps', () => {
  const shift = (key: string, days: number) => {
    const d = new Date(`${key}T12:00:00Z`);
    d.setUTCDate(d.getUTCDate() + days);
    return d.toISOString().slice(0, 10);
  };
  const deps = (today: string, figures: (bot: string, day: string) => { wins: number; wipes: number } | null) => {
    const items = new Map<string, string>();
    const pushed: NoticeInput[] = [];
    return {
      items,
      pushed,
      deps: {
        today: () => today,
        shiftDayKey: shift,
        shortDayLabel: (k: string) => `${k.slice(5, 7)}/${k.slice(8)}`,
        bots: BOTS,
        dayFigures: async (b: string, d: string) => figures(b, d),
        readItem: (k: string) => items.get(k) ?? null,
        writeItem: (k: string, v: string) => void items.set(k, v),
        pushNotice: (n: NoticeInput) => pushed.push(n),
      },
    };
  };

  test('on a Monday the week is the previous Monday to Sunday; it runs once a week', async () => {
    expect(mondayOf('2026-12-16', shift)).toBe('2026-12-14');
    expect(mondayOf('2026-12-14', shift)).toBe('2026-12-14');
    const r = deps('2026-12-14', (b) => (b === 'QOR' ? null : { wins: 2, wipes: 1 }));
    await runRecaps(r.deps);
    expect(r.pushed.map((n) => [n.title, n.body, n.key])).toEqual([
      ["Yesterday's recap (12/13)", 'VOREL 2 won, 1 wiped · TANIS 2 won, 1 wiped', 'recap-day|2026-12-13'],
      [
        'Your week with the house bots',
        '12/07 – 12/13: VOREL 14 won, 7 wiped · TANIS 14 won, 7 wiped',
        'recap-week|2026-12-13',
      ],
    ]);
    await runRecaps(r.deps);
    expect(r.pushed).toHaveLength(2);
  });

  test('no history for any bot: nothing pushed, nothing stored, tried again next pass', async () => {
    const r = deps('2026-12-16', () => null);
    await runRecaps(r.deps);
    expect(r.pushed).toEqual([]);
    expect(r.items.size).toBe(0);
  });
});
