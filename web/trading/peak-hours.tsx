// Peak hours: the bot's win rate per London hour over the last 14 days.
import { useEffect, useState } from 'react';
import { readItem, writeItem } from '../shell/storage';
import { berlinDayKey, shiftDayKey } from './berlin-day';
import type { HouseBotId } from './house-bots';
import { useClock } from './desk-widgets';
import { tradeTape } from './page';
import type { TapeTrade } from './tape';

export const PEAK_REFRESH_MS = 1_800_000;
export const PEAK_DAYS = 14;
export const PEAK_MIN_TRADES = 20;
export const BREAK_EVEN = 52.1;
export const PEAK_DAY_PREFIX = 'qev-peak-day-v1:';

export type HourTable = [number, number][];

const londonHourFmt = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Europe/London',
  hour: '2-digit',
  hourCycle: 'h23',
});
export const londonHour = (ms: number): number => Number(londonHourFmt.format(new Date(ms))) % 24;

export function hourTable(trades: readonly TapeTrade[]): HourTable {
  const t: HourTable = Array.from({ length: 24 }, () => [0, 0]);
  for (const x of trades) {
    if (x.result !== 'WIN' && x.result !== 'LOSS') continue;
    const at = x.openedAtMs || x.closedAtMs;
    if (!at) continue;
    const h = londonHour(at);
    t[h][0] += 1;
    if (x.result === 'WIN') t[h][1] += 1;
  }
  return t;
}

export function sumTables(tables: readonly HourTable[]): HourTable {
  const t: HourTable = Array.from({ length: 24 }, () => [0, 0]);
  for (const day of tables) day.forEach(([n, w], h) => ((t[h][0] += n), (t[h][1] += w)));
  return t;
}

export function topHours(t: HourTable): { hour: number; trades: number; wins: number; rate: number }[] {
  return t
    .map(([trades, wins], hour) => ({ hour, trades, wins, rate: trades ? (wins / trades) * 100 : 0 }))
    .filter((h) => h.trades >= PEAK_MIN_TRADES)
    .sort((a, b) => b.rate - a.rate || b.trades - a.trades)
    .slice(0, 3);
}

function readStored(key: string): HourTable | null {
  try {
    const v = JSON.parse(readItem(key) ?? 'null') as unknown;
    return Array.isArray(v) && v.length === 24 ? (v as HourTable) : null;
  } catch {
    return null;
  }
}

async function loadDays(bot: HouseBotId): Promise<{ table: HourTable; days: number }> {
  const today = berlinDayKey();
  const keys = Array.from({ length: PEAK_DAYS }, (_, i) => shiftDayKey(today, -i));
  const tables: HourTable[] = [];
  for (let i = 0; i < keys.length; i += 3) {
    const got = await Promise.all(
      keys.slice(i, i + 3).map(async (day) => {
        const key = `${PEAK_DAY_PREFIX}${bot}:${day}`;
        const stored = day === today ? null : readStored(key);
        if (stored) return stored;
        const answer = await tradeTape.fetchTape(bot, { day, limit: 500 }).catch(() => null);
        if (!answer) return null;
        const t = hourTable(answer.trades);
        if (day !== today) void writeItem(key, JSON.stringify(t));
        return t;
      }),
    );
    for (const t of got) if (t) tables.push(t);
  }
  return { table: sumTables(tables), days: tables.length };
}

const two = (n: number) => String(n).padStart(2, '0');

export function PeakHours({ bot }: { bot: HouseBotId }) {
  const [loaded, setLoaded] = useState<{ bot: HouseBotId; table: HourTable; days: number } | null>(null);
  const data = loaded?.bot === bot ? loaded : null;
  useEffect(() => {
    let gone = false;
    const run = () =>
      void loadDays(bot).then(
        (d) => !gone && setLoaded({ bot, ...d }),
        () => {},
      );
    run();
    const t = window.setInterval(run, PEAK_REFRESH_MS);
    return () => {
      gone = true;
      window.clearInterval(t);
    };
  }, [bot]);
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
                <b>{i + 1}</b> {two(h.hour)}:00 <span>{h.rate.toFixed(1)}%</span> <small>{h.trades} trades</small>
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
                  title={n ? `${two(h)}:00 · ${rate.toFixed(1)}% · ${n} trades` : `${two(h)}:00 · no trades`}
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
