import { describe, expect, it } from 'vitest';
import { normalizeStudioBot } from './bot';
import { copyOfBot, duplicateName, globalDeskBot, nextAction, publishGate } from './section-rules';

const FORTY = 'A'.repeat(40);

describe('the Studio section rules', () => {
  it.each([
    ['Scalper copy', ['Scalper', 'Scalper copy', 'Scalper copy 2'], 'Scalper copy 3'],
    ['Scalper', ['Scalper'], 'Scalper copy'],
    ['Scalper copy 7', ['Scalper copy 7'], 'Scalper copy'],
    ['', [], 'My bot copy'],
    [FORTY, [FORTY], `${'A'.repeat(35)} copy`],
    [FORTY, [FORTY, `${'A'.repeat(35)} copy`], `${'A'.repeat(33)} copy 2`],
  ])('a copy of %j among %j is named %j', (name, taken, expected) => {
    expect(duplicateName(name, taken)).toBe(expected);
    expect(expected.length).toBeLessThanOrEqual(40);
  });

  it('a copy is private, idle and new, with everything else the same', () => {
    const bot = normalizeStudioBot({
      id: 'b1',
      name: 'X',
      status: 'live',
      published: true,
      globalId: 'g1',
      martingale: [1, 3],
      ladderMode: 'custom',
      lastCheck: { ok: true },
    });
    const copy = copyOfBot(bot, 'X copy', 5);
    expect(copy).toMatchObject({
      name: 'X copy',
      status: 'idle',
      published: false,
      globalId: '',
      createdAt: 5,
      updatedAt: 5,
      martingale: [1, 3],
      lastCheck: { ok: true },
    });
    expect(copy.id).not.toBe('b1');
    copy.martingale.push(9);
    expect(bot.martingale).toEqual([1, 3]);
  });

  it.each([
    ['live and above the bar', 'live', { trades: 25, bestStreak: 10, wipeRate: 20 }, []],
    [
      '24 live trades',
      'live',
      { trades: 24, bestStreak: 12, wipeRate: 10 },
      ['Need at least 25 live trades (have 24).'],
    ],
    [
      'paused with nothing',
      'paused',
      null,
      [
        'Bot must be live on your desk first.',
        'Need at least 25 live trades (have 0).',
        'Need a live streak of 10+ (best 0).',
      ],
    ],
    [
      'too many wipes',
      'live',
      { trades: 40, bestStreak: 11, wipeRate: 20.5 },
      ['Wipe rate must stay at or under 20%.'],
    ],
  ])('publish bar: %s', (_, status, numbers, reasons) => {
    expect(publishGate({ status }, numbers)).toEqual({ ok: reasons.length === 0, reasons });
  });

  it('a community card with ladder [1, 3, 9] gives its bot that ladder and 3 attempts', () => {
    const bot = globalDeskBot({ id: 'g1', name: 'Tide' }, { ladder: [1, 3, 9] });
    expect([bot.martingale, bot.ladderMode, bot.maxAttempts]).toEqual([[1, 3, 9], 'custom', 3]);
    expect(globalDeskBot({ id: 'g1' }, { ladder: [] }).martingale).toEqual([1, 2, 4, 10, 20]);
  });

  it.each([
    [{ cookComplete: false }, false, 'Finish building', 'builder'],
    [{ cookComplete: true }, false, 'Run backtest', 'backtest'],
    [{ cookComplete: true, lastCheck: { ok: true }, status: 'paused' }, false, 'Go live', 'desk'],
    [{ cookComplete: true, lastCheck: { ok: true }, status: 'live' }, false, 'Open desk', 'desk'],
    [{ cookComplete: true, lastCheck: { ok: true }, status: 'live' }, true, 'Open desk', 'desk'],
  ])('next action of %j (armed %s): %s', (raw, armed, label, opens) => {
    expect(nextAction(normalizeStudioBot(raw), armed)).toMatchObject({ label, opens });
  });
});
