import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { ArmRegistry } from './money/arm-registry';
import { BrokerHoldKeeper, warmBackoffMs } from './hold-keeper';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function keeper(warmAnswers: boolean[]) {
  const registry = new ArmRegistry();
  const calls: string[] = [];
  const warmTimes: number[] = [];
  const k = new BrokerHoldKeeper({
    anyArmed: registry.anyArmed,
    anyPlacing: registry.anyPlacing,
    onArmChange: (l) => registry.onArmChange(l),
    warmBroker: async (a) => (calls.push(`warm ${a}`), warmTimes.push(Date.now()), warmAnswers.shift() ?? true),
    holdBroker: async (a) => (calls.push(`hold ${a}`), true),
    releaseBroker: async () => (calls.push('release'), true),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (t) => clearInterval(t as ReturnType<typeof setInterval>),
    onWake: () => () => {},
  });
  return { registry, calls, warmTimes, k };
}

test('the hold follows arming; warm-ups every 12 s, none while a place is in flight', async () => {
  const { registry, calls, k } = keeper([]);
  let account: string | null = 'demo';
  const stop = k.register(() => account);
  expect(calls).toEqual([]);
  registry.setArmed('VOREL', true);
  await vi.advanceTimersByTimeAsync(0);
  expect(calls).toEqual(['hold demo', 'warm demo']);
  registry.setPlacing('VOREL', true);
  await vi.advanceTimersByTimeAsync(12_000);
  expect(calls.filter((c) => c.startsWith('warm'))).toHaveLength(1);
  registry.setPlacing('VOREL', false);
  await vi.advanceTimersByTimeAsync(12_000);
  expect(calls.filter((c) => c.startsWith('warm'))).toHaveLength(2);
  account = null;
  k.poke();
  expect(calls.at(-1)).toBe('release');
  account = 'real';
  registry.setArmed('VOREL', false);
  expect(calls.at(-1)).toBe('release');
  calls.length = 0;
  await vi.advanceTimersByTimeAsync(60_000);
  expect(calls).toEqual([]);
  stop();
  expect(calls).toEqual(['release']);
});

test('failed warm-ups back off 1.2 s, 2.4 s, 3 s; a success resets the spacing', async () => {
  expect([0, 1, 2, 3, 4].map(warmBackoffMs)).toEqual([600, 1200, 2400, 3000, 3000]);
  const { registry, warmTimes, k } = keeper([false, false, false, true, false]);
  k.register(() => 'demo');
  const t0 = Date.now();
  registry.setArmed('TANIS', true);
  await vi.advanceTimersByTimeAsync(7_000);
  expect(warmTimes.map((t) => t - t0)).toEqual([0, 1200, 3600, 6600]);
  expect(k.failureCount).toBe(0);
});
