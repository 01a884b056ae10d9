// A small live area chart of a pair's 5 s closes.
import {
  AreaSeries,
  createChart,
  LineStyle,
  type IChartApi,
  type ISeriesApi,
  type UTCTimestamp,
} from 'lightweight-charts';
import { useEffect, useRef, useState } from 'react';
import { hubRequest } from '../account/hub';
import { candleReader, chartLocale, NoCandlesError, pricePrecision, type Candle } from './candles';

export const fetchCandles = candleReader(async (path) => (await hubRequest('GET', path)).data);

export const PAIR_CHART_POLL_MS = 5_000;
const NO_CANDLES: Candle[] = [];

const css = (name: string, fallback: string) =>
  getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;

function alpha(color: string, a: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(color);
  if (!m) return color;
  const n = parseInt(m[1], 16);
  return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

export function PairChart({
  pair,
  entry,
  side,
}: {
  pair: string;
  entry?: number | null;
  side?: 'BUY' | 'SELL' | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<{ chart: IChartApi; series: ISeriesApi<'Area'> } | null>(null);
  // What the chart shows belongs to one pair: a new pair (the Studio desk
  // changes it in place) starts without candles and not off.
  const [shown, setShown] = useState<{ pair: string; candles: Candle[]; off: boolean }>(() => ({
    pair,
    candles: NO_CANDLES,
    off: false,
  }));
  const candles = shown.pair === pair ? shown.candles : NO_CANDLES;
  const off = shown.pair === pair && shown.off;

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const c = createChart(el, {
      autoSize: true,
      // The chart's number and date formats throw on a locale the platform rejects.
      localization: { locale: chartLocale() },
      layout: { background: { color: 'transparent' }, textColor: css('--c-muted', '#8a93a6'), attributionLogo: false },
      grid: { vertLines: { visible: false }, horzLines: { visible: false } },
      timeScale: { visible: false },
      crosshair: { vertLine: { visible: false }, horzLine: { visible: false } },
      rightPriceScale: { borderVisible: false },
      handleScroll: false,
      handleScale: false,
    });
    const series = c.addSeries(AreaSeries, {
      lineWidth: 2,
      lineType: 2,
      lastValueVisible: true,
      priceLineVisible: false,
    });
    chart.current = { chart: c, series };
    return () => {
      chart.current = null;
      c.remove();
    };
  }, []);

  useEffect(() => {
    let gone = false;
    let timer: number | undefined;
    const tick = async () => {
      const el = box.current;
      if (document.visibilityState === 'visible' && el && el.offsetParent !== null) {
        try {
          const rows = await fetchCandles(pair, '5s', 60);
          if (!gone) setShown({ pair, candles: rows, off: false });
        } catch (e) {
          if (e instanceof NoCandlesError) {
            if (!gone) setShown({ pair, candles: NO_CANDLES, off: true });
            return;
          }
        }
      }
      if (!gone) timer = window.setTimeout(() => void tick(), PAIR_CHART_POLL_MS);
    };
    void tick();
    return () => {
      gone = true;
      window.clearTimeout(timer);
    };
  }, [pair]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    if (candles.length === 0) {
      c.series.setData([]);
      for (const l of c.series.priceLines()) c.series.removePriceLine(l);
      return;
    }
    const last = candles[candles.length - 1][4];
    const accent = css('--c-accent', '#6c8cff');
    const up = css('--c-up', '#22c55e');
    const down = css('--c-down', '#ef4444');
    const winning = entry && side ? (side === 'BUY' ? last > entry : last < entry) : null;
    const color = winning === null ? accent : winning ? up : down;
    const precision = pricePrecision(entry && entry > 0 ? entry : last);
    c.series.applyOptions({
      lineColor: color,
      topColor: alpha(color, 0.22),
      bottomColor: alpha(color, 0),
      priceFormat: { type: 'price', precision, minMove: 1 / 10 ** precision },
    });
    const seen = new Set<number>();
    const points = candles
      .filter((r) => !seen.has(r[0]) && seen.add(r[0]))
      .sort((a, b) => a[0] - b[0])
      .map((r) => ({ time: (r[0] > 1e12 ? Math.floor(r[0] / 1000) : r[0]) as UTCTimestamp, value: r[4] }));
    c.series.setData(points);
    for (const l of c.series.priceLines()) c.series.removePriceLine(l);
    if (entry && entry > 0)
      c.series.createPriceLine({
        price: entry,
        title: 'Open',
        lineStyle: LineStyle.Dashed,
        color: accent,
        lineWidth: 1,
      });
    c.chart.timeScale().fitContent();
  }, [candles, entry, side]);

  return (
    <div className={'pair-chart' + (off ? ' is-off' : '')} data-points={candles.length}>
      <div ref={box} className="pair-chart__canvas" />
      <span className="pair-chart__label">
        <i aria-hidden="true" className="pair-chart__logo" />
        Live · 5s
      </span>
    </div>
  );
}
