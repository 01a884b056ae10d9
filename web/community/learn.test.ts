import { describe, expect, it } from 'vitest';
import { candleLessons, nextCandleResult, patternStats, replayWindow } from './learn-lessons';
import { isKnownSetup, openSetup, setupOfTheDay, strategySetups, takePendingSetup } from './learn-setups';
import { chartSpec, expiryResult, SetupChart } from './setup-chart';

describe('learn catalogue', () => {
  it('walks one setup per local day, wrapping to the first', () => {
    const day = new Date(2026, 11, 16, 12);
    const next = new Date(2026, 11, 17, 12);
    const a = strategySetups.indexOf(setupOfTheDay(day));
    expect(strategySetups.indexOf(setupOfTheDay(next))).toBe((a + 1) % 9);
    expect(strategySetups.map((s) => s.id).at(-1)).toBe('level-breakout');
  });

  it('hands a pending setup over once', () => {
    openSetup('band-snap');
    expect(takePendingSetup()).toBe('band-snap');
    expect(takePendingSetup()).toBeNull();
    expect(isKnownSetup('nope')).toBe(false);
    expect(isKnownSetup('')).toBe(false);
  });

  it('each chart shows its own example and the entry wins; unknown types draw the breakout', () => {
    for (const s of strategySetups) {
      const spec = chartSpec(s.chartType);
      expect(spec.bars).toHaveLength(18);
      expect(expiryResult(spec).win).toBe(true);
    }
    expect(chartSpec('nothing')).toBe(chartSpec('breakout'));
    const a = SetupChart('meanReversion');
    const b = SetupChart('meanReversion');
    expect(a).toContain('EXPIRY · 3 BARS → WIN');
    expect(a.match(/id="(sc\d+)-band"/)![1]).not.toBe(b.match(/id="(sc\d+)-band"/)![1]);
  });

  it('lesson examples replay 23 candles and their next candle matches the label', () => {
    expect(candleLessons).toHaveLength(15);
    for (const [key, stat] of Object.entries(patternStats)) {
      const { won, lost } = stat.examples;
      const w = replayWindow(won!);
      expect(w.end - w.start + 1, key).toBe(23);
      expect(nextCandleResult(won!), key).toBe('worked');
      expect(nextCandleResult(lost!), key).toBe('didnt');
    }
  });
});
