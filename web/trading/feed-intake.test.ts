import { expect, test } from 'vitest';
import { FeedIntake } from './feed-intake';
import { parseSignal, type FeedSignal } from './house-bots';

const NOW = 1_800_000_000_000;

function intake() {
  const calls: string[] = [];
  const i = new FeedIntake(
    {
      placeSignal: (s) => calls.push(`place ${s.signalId}`),
      noteBotSignal: (s) => calls.push(`note ${s.signalId} ${s.phase}`),
      botChainEnded: (bot, won) => calls.push(`end ${bot} ${won}`),
      feedOnlineChanged: (online) => calls.push(`online ${online}`),
    },
    () => NOW,
  );
  return { i, calls };
}

const msg = (fields: Record<string, unknown>): FeedSignal =>
  parseSignal(
    { phase: 'signal', bot: 'VOREL', selectedCurrency: 'EURUSD', duration: 300, openedAtMs: NOW - 1000, ...fields },
    NOW,
  )!;

test('a new signal and its repeat are placed; a newer one waits while the first still runs, until its result', () => {
  const { i, calls } = intake();
  const a = msg({ signalId: 'a' });
  i.onSignal(a);
  i.onSignal(a);
  i.onSignal(msg({ signalId: 'b', openedAtMs: NOW - 500, attempt: 2 }));
  expect(calls).toEqual(['place a', 'place a']);
  i.onSignal(msg({ signalId: 'a', phase: 'trading result', result: 'LOSS' }));
  i.onSignal(msg({ signalId: 'b', openedAtMs: NOW - 500, attempt: 2 }));
  expect(calls.slice(2)).toEqual(['note a Result', 'place b']);
  expect(i.liveSignal('VOREL')?.signalId).toBe('b');
  i.onSignal(msg({ signalId: 'b', phase: 'cancelled', openedAtMs: NOW - 500, attempt: 2 }));
  expect(calls.at(-1)).toBe('note b Cancelled');
  expect(i.liveSignal('VOREL')).toBeNull();
  i.onChainEnd('QOR', true);
  i.onStatus(false);
  expect(calls.slice(-2)).toEqual(['end QOR true', 'online false']);
});
