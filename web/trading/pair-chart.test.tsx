// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HubError } from '../account/hub-client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The chart library draws on canvases jsdom does not have; a recording stand-in takes its place.
const drawn = vi.hoisted(() => ({ data: [] as unknown[][] }));
vi.mock('lightweight-charts', () => ({
  AreaSeries: {},
  LineStyle: { Dashed: 2 },
  createChart: () => ({
    addSeries: () => ({
      applyOptions: () => {},
      setData: (points: unknown[]) => drawn.data.push(points),
      priceLines: () => [],
      removePriceLine: () => {},
      createPriceLine: () => {},
    }),
    timeScale: () => ({ fitContent: () => {} }),
    remove: () => {},
  }),
}));

// The hub: "EUR/USD" answers its candles, any other pair has none.
const hub = vi.hoisted(() => ({ request: (_m: string, _p: string): Promise<{ data: unknown }> => Promise.reject() }));
vi.mock('../account/hub', () => ({ hubRequest: (m: string, p: string) => hub.request(m, p) }));

const { PairChart } = await import('./pair-chart');

let host: HTMLDivElement;
let root: Root;
const t0 = 1_800_000_000;
const candles = (close: number) => Array.from({ length: 3 }, (_, i) => [t0 + i * 5, close, close, close, close]);

beforeEach(() => {
  vi.useFakeTimers();
  // jsdom lays nothing out; the chart counts as displayed.
  Object.defineProperty(HTMLElement.prototype, 'offsetParent', { configurable: true, get: () => document.body });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  drawn.data.length = 0;
  hub.request = async (_m, path) => {
    if (path.includes('pair=EURUSD')) return { data: { candles: candles(1.08) } };
    if (path.includes('pair=GBPUSD')) return new Promise(() => {});
    throw new HubError(404, 'not_found');
  };
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const chart = () => host.querySelector('.pair-chart')!;
const render = async (pair: string) => {
  await act(async () => root.render(<PairChart pair={pair} entry={null} side={null} />));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
};

describe('the pair chart', () => {
  test('a pair without candles turns the chart off; the next pair starts clean', async () => {
    await render('ZZZ/QQQ');
    expect(chart().classList.contains('is-off')).toBe(true);
    await render('EUR/USD');
    expect(chart().classList.contains('is-off')).toBe(false);
    expect(chart().getAttribute('data-points')).toBe('3');
  });

  test("the previous pair's line is not carried over while the next pair's candles are on their way", async () => {
    await render('EUR/USD');
    expect(drawn.data.at(-1)).toHaveLength(3);
    await render('GBP/USD');
    expect(chart().getAttribute('data-points')).toBe('0');
    expect(drawn.data.at(-1)).toEqual([]);
  });
});
