// Peak hours: the bot's win rate per London hour over the last 14 days.
import { useEffect, useRef, useState } from 'react';
import { readItem, removeItem, writeItem } from '../shell/storage';
import { berlinDayKey, shiftDayKey } from './berlin-day';
import type { HouseBotId } from './house-bots';
import { useClock, useDeskShown } from './desk-widgets';
import { percentText } from '../shell/format';
import { tradeTape } from './page';
import {
  BREAK_EVEN,
  londonHour,
  loadPeakDays,
  PEAK_DAYS,
  PEAK_MIN_TRADES,
  PEAK_REFRESH_MS,
  topHours,
  type HourTable,
  type PeakDeps,
} from './peak-hours-model';

const peakDeps = (): PeakDeps => ({
  today: berlinDayKey(),
  shiftDay: shiftDayKey,
  readItem,
  writeItem: (k, v) => void writeItem(k, v),
  removeItem,
  fetchTape: (bot, q) => tradeTape.fetchTape(bot, q),
});

const loadDays = (bot: HouseBotId) => loadPeakDays(bot, peakDeps());

const two = (n: number) => String(n).padStart(2, '0');

export function PeakHours({ bot }: { bot: HouseBotId }) {
  const [loaded, setLoaded] = useState<{ bot: HouseBotId; table: HourTable; days: number } | null>(null);
  const data = loaded?.bot === bot ? loaded : null;
  // Refreshed every 30 minutes while shown; a refresh that fell due while the
  // desk was hidden runs when it shows again.
  const shown = useDeskShown();
  const lastRead = useRef<{ bot: HouseBotId; at: number } | null>(null);
  useEffect(() => {
    if (!shown) return;
    let gone = false;
    let timer = 0;
    const run = () => {
      void loadDays(bot).then(
        (d) => {
          if (gone) return;
          lastRead.current = { bot, at: Date.now() };
          setLoaded({ bot, ...d });
        },
        () => {},
      );
      timer = window.setTimeout(run, PEAK_REFRESH_MS);
    };
    const last = lastRead.current?.bot === bot ? lastRead.current.at : -Infinity;
    timer = window.setTimeout(run, Math.max(0, last + PEAK_REFRESH_MS - Date.now()));
    return () => {
      gone = true;
      window.clearTimeout(timer);
    };
  }, [bot, shown]);
  const top = data ? topHours(data.table) : [];
  const nowHour = londonHour(useClock(60_000));
  return (
    <section className="peak-hours">
      <div className="peak-hours__head">
        <span className="eyebrow">Peak hours</span>
        <span>{`London time · last ${PEAK_DAYS} days`}</span>
      </div>
      {!data ? (
        <p className="peak-hours__empty">Reading the tape…</p>
      ) : top.length === 0 ? (
        <p className="peak-hours__empty">Not enough trades yet to rank hours.</p>
      ) : (
        <>
          <ol className="peak-hours__top">
            {top.map((h, i) => (
              <li key={h.hour} title={`${h.wins} wins of ${h.trades} trades`}>
                <b>{i + 1}</b> {two(h.hour)}:00 <span>{percentText(h.rate, 1)}</span> <small>{h.trades} trades</small>
              </li>
            ))}
          </ol>
          <div className="peak-hours__strip">
            {data.table.map(([n, w], h) => {
              const rate = n ? (w / n) * 100 : 0;
              const height = n ? `${Math.min(100, Math.max(6, ((rate - 35) / 30) * 100))}%` : '3px';
              return (
                <i
                  key={h}
                  style={{ height }}
                  data-thin={n > 0 && n < PEAK_MIN_TRADES}
                  data-good={n >= PEAK_MIN_TRADES && rate >= BREAK_EVEN}
                  data-current={h === nowHour}
                  title={n ? `${two(h)}:00 · ${percentText(rate, 1)} · ${n} trades` : `${two(h)}:00 · no trades`}
                />
              );
            })}
            <hr style={{ bottom: `${((BREAK_EVEN - 35) / 30) * 100}%` }} title={`Break even ${BREAK_EVEN}%`} />
          </div>
          <div className="peak-hours__axis">
            <span>00</span>
            <span>06</span>
            <span>12</span>
            <span>18</span>
            <span>23</span>
          </div>
        </>
      )}
      <p className="peak-hours__note">
        {`Every trade counts, saving steps too. Break even is ${BREAK_EVEN}%. Past hours don’t promise future wins.`}
      </p>
    </section>
  );
}
