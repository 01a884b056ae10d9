import { useEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { ArtCanvas } from '../shell/art/art-canvas';
import type { SectionProps } from '../shell/nav/section-stage';
import { readStatus } from '../vault/ssid-vault-client';
import { BUILTIN_PHOTOS } from '../shell/theme/skins';
import { useSkins } from '../shell/theme/theme-provider';
import {
  calendarDayKey,
  calendarMonthStats,
  dayAmountText,
  dayResult,
  dayTone,
  formatCalendarMoney,
  monthGrid,
  monthLargest,
  parseDayAmount,
  readCalendarStore,
  readCover,
  setCalendarDay,
  signDayAmount,
  subscribeCalendar,
  weekSum,
  writeCover,
  type CalendarBook,
  type CalendarCover,
  type CalendarDay,
} from './calendar-store';
import { dateText } from '../shell/format';
import './community.css';

const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

const useCalendar = () => useSyncExternalStore(subscribeCalendar, readCalendarStore, readCalendarStore);

export function CalendarSection({ active }: SectionProps) {
  const store = useCalendar();
  const [shown, setShown] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() };
  });
  const [currency, setCurrency] = useState('USD');
  const [editing, setEditing] = useState<string | null>(null);

  useEffect(() => {
    if (!active) return;
    let live = true;
    readStatus()
      .then((s) => live && setCurrency(s.realCurrency || 'USD'))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [active]);

  const now = new Date();
  const todayKey = calendarDayKey(now);
  const days = store.books.real;
  const rows = monthGrid(shown.year, shown.month);
  const largest = monthLargest(rows, days);
  const stats = calendarMonthStats('real', shown.year, shown.month);
  const logged = stats.winDays + stats.lossDays + stats.flatDays;
  const first = new Date(shown.year, shown.month, 1).getTime();
  const monthName = dateText(first, { month: 'long' });
  const title = dateText(first, { month: 'long', year: 'numeric' });
  const isCurrent = shown.year === now.getFullYear() && shown.month === now.getMonth();
  const move = (by: number) =>
    setShown(({ year, month }) => {
      const d = new Date(year, month + by, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });
  const money = (v: number) => formatCalendarMoney(v, currency);
  const tone = (v: number) => (v > 0 ? 'up' : v < 0 ? 'down' : 'flat');

  return (
    <div className="calendar" data-community="calendar">
      <CalendarCoverView />
      <div className="calendar__bar">
        <button type="button" className="cm-btn" aria-label="Previous month" onClick={() => move(-1)}>
          ‹
        </button>
        <h2 className="calendar__title">{title}</h2>
        <button type="button" className="cm-btn" aria-label="Next month" onClick={() => move(1)}>
          ›
        </button>
        {!isCurrent && (
          <button
            type="button"
            className="cm-btn"
            onClick={() => setShown({ year: now.getFullYear(), month: now.getMonth() })}
          >
            Today
          </button>
        )}
      </div>
      <div className="calendar__figures">
        <Figure label="Month P&L" value={money(stats.pnl)} tone={logged ? tone(stats.pnl) : undefined} />
        <Figure label="Green / red days" value={`${stats.winDays} / ${stats.lossDays}`} />
        <Figure
          label="Day win rate"
          value={
            stats.winDays + stats.lossDays
              ? `${Math.round((100 * stats.winDays) / (stats.winDays + stats.lossDays))}%`
              : '—'
          }
        />
        <Figure label="Best day" value={stats.best && stats.best.pnl > 0 ? money(stats.best.pnl) : '—'} />
        <Figure label="Days logged" value={logged ? String(logged) : '—'} />
      </div>
      <p className="calendar__status">Tap a day to type your real account result and a note. Saved on this PC.</p>
      {!logged && (
        <div className="calendar__empty">
          <p className="calendar__empty-title">Nothing logged in {monthName} yet.</p>
          <p>
            Tap any day and type what you made or lost. Green and red days, week totals and your day win rate fill in by
            themselves.
          </p>
          <button type="button" className="cm-btn cm-btn--primary" onClick={() => setEditing(todayKey)}>
            Log today
          </button>
        </div>
      )}
      <div className="calendar__grid" role="grid" aria-label={title}>
        <div className="calendar__row calendar__row--head" role="row">
          {WEEKDAYS.map((d) => (
            <span key={d} role="columnheader">
              {d}
            </span>
          ))}
          <span role="columnheader">Week</span>
        </div>
        {rows.map((row, r) => {
          const sum = weekSum(row, days);
          return (
            <div className="calendar__row" role="row" key={row[0].key}>
              {row.map((cell) => {
                const day = days[cell.key];
                const value = dayResult(day);
                const note = day?.note?.trim() ?? '';
                const classes = ['calendar__day'];
                if (!cell.inMonth) classes.push('is-outside');
                if (cell.key === todayKey) classes.push('is-today');
                else if (cell.date > now) classes.push('is-future');
                if (value !== null) classes.push('is-' + tone(value));
                return (
                  <button
                    type="button"
                    role="gridcell"
                    key={cell.key}
                    className={classes.join(' ')}
                    data-day={cell.key}
                    style={{ ['--tone' as string]: String(dayTone(value, largest)) }}
                    onClick={() => setEditing(cell.key)}
                  >
                    <span className="calendar__num">{cell.date.getDate()}</span>
                    {value !== null && <span className="calendar__pnl">{money(value)}</span>}
                    {note && (
                      <span className="calendar__note" title={note} aria-label="Has a note">
                        ✎
                      </span>
                    )}
                  </button>
                );
              })}
              <span className={'calendar__week' + (sum === null ? '' : ' is-' + tone(sum))} role="gridcell">
                <span className="calendar__week-label">W{r + 1}</span>
                <span>{sum === null ? '—' : money(sum)}</span>
              </span>
            </div>
          );
        })}
      </div>
      {editing && (
        <DayEditor
          book="real"
          dayKey={editing}
          entry={days[editing] ?? null}
          currency={currency}
          close={() => setEditing(null)}
        />
      )}
    </div>
  );
}

function Figure({ label, value, tone }: { label: string; value: string; tone?: string }) {
  return (
    <div className={'calendar__figure' + (tone ? ' is-' + tone : '')}>
      <span className="calendar__figure-label">{label}</span>
      <span className="calendar__figure-value">{value}</span>
    </div>
  );
}

interface DayEditorProps {
  book: CalendarBook;
  dayKey: string;
  entry: CalendarDay | null;
  currency: string;
  close: () => void;
}

export function DayEditor({ book, dayKey, entry, currency, close }: DayEditorProps) {
  const [amount, setAmount] = useState(() => dayAmountText(dayResult(entry)));
  const [note, setNote] = useState(entry?.note ?? '');
  const field = useRef<HTMLInputElement>(null);
  const parsed = parseDayAmount(amount);
  const bad = amount.trim() !== '' && parsed === null;
  const [y, m, d] = dayKey.split('-').map(Number);
  const title = dateText(new Date(y, m - 1, d).getTime(), {
    weekday: 'long',
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  });

  useEffect(() => {
    field.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  const save = () => {
    if (bad) return;
    setCalendarDay(book, dayKey, {
      manual: amount.trim() === '' || parsed === null ? null : Math.round(parsed * 100) / 100,
      note: note.trim(),
    });
    close();
  };
  const clear = () => {
    setCalendarDay(book, dayKey, { manual: null, note: '' });
    close();
  };
  const hasEdits = dayResult(entry) !== null || !!entry?.note?.trim();

  return (
    <div className="cm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="cm-dialog day-editor" role="dialog" aria-modal="true" aria-label={title}>
        <h3 className="cm-dialog__title">{title}</h3>
        <label className="cm-field">
          <span>Profit / loss for the day</span>
          <span className="day-editor__amount">
            <input
              ref={field}
              value={amount}
              inputMode="decimal"
              placeholder="e.g. 42.50 or -18"
              aria-invalid={bad || undefined}
              className={bad ? 'is-bad' : undefined}
              onChange={(e) => setAmount(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && save()}
            />
            <span className="day-editor__currency">{currency}</span>
          </span>
        </label>
        <div className="day-editor__signs">
          <button type="button" className="cm-btn is-up" onClick={() => setAmount(String(signDayAmount(amount, 1)))}>
            Profit
          </button>
          <button type="button" className="cm-btn is-down" onClick={() => setAmount(String(signDayAmount(amount, -1)))}>
            Loss
          </button>
        </div>
        <label className="cm-field">
          <span>Notes</span>
          <textarea
            rows={5}
            value={note}
            placeholder="What worked, what didn't, mood, rules kept…"
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        <div className="cm-dialog__actions">
          {hasEdits && (
            <button type="button" className="cm-btn" onClick={clear}>
              Clear my edits
            </button>
          )}
          <button type="button" className="cm-btn cm-btn--primary" disabled={bad} onClick={save}>
            Save day
          </button>
        </div>
      </div>
    </div>
  );
}

/** The skin photo behind the cover: a plain address only, its dark image in dark mode. */
function useSkinPhoto(): string | null {
  const { resolvedMode, skins, skinId } = useSkins();
  const skin = skins.find((s) => s.id === skinId);
  if (!skin || skin.scene !== 'photo') return null;
  const image = (resolvedMode === 'dark' && skin.heroImageDark) || skin.heroImage;
  if (!image || image.startsWith('data:') || image.startsWith('bundled:') || image in BUILTIN_PHOTOS) return null;
  return image;
}

export function CalendarCoverView() {
  const [cover, setCover] = useState<CalendarCover>(readCover);
  const [editing, setEditing] = useState(false);
  const [message, setMessage] = useState('');
  const skinPhoto = useSkinPhoto();
  const photo = cover.img === 'default' ? skinPhoto : cover.img === 'none' ? null : cover.img;

  useEffect(() => {
    if (!editing) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setEditing(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editing]);

  const change = (patch: Partial<CalendarCover>) => {
    const next = { ...cover, ...patch };
    if (writeCover(next)) {
      setCover(next);
      setMessage('');
    } else {
      setMessage('That photo is too big to save. Try a smaller one.');
    }
  };

  const upload = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    try {
      change({ img: await scaledJpeg(file), y: 50 });
    } catch {
      setMessage('Could not read that image.');
    }
  };

  return (
    <section className="cal-cover" aria-label="Cover">
      {photo ? (
        <img className="cal-cover__photo" src={photo} alt="" style={{ objectPosition: `50% ${cover.y}%` }} />
      ) : (
        <ArtCanvas shape="candles" seed={7} active className="cal-cover__art" />
      )}
      <div className="cal-cover__text">
        {cover.quote && <p className="cal-cover__quote">{cover.quote}</p>}
        {cover.by && <p className="cal-cover__by">{cover.by}</p>}
      </div>
      <button type="button" className="cm-btn cal-cover__edit" onClick={() => setEditing(!editing)}>
        {editing ? 'Done' : 'Edit cover'}
      </button>
      {editing && (
        <div className="cal-cover__panel">
          <div className="cm-field">
            <span>Photo</span>
            <div className="cm-row">
              <label className="cm-btn">
                Upload
                <input type="file" accept="image/png,image/jpeg,image/webp" hidden onChange={upload} />
              </label>
              <button type="button" className="cm-btn" onClick={() => change({ img: 'default', y: 55 })}>
                Theme
              </button>
              <button type="button" className="cm-btn" onClick={() => change({ img: 'none' })}>
                Dots
              </button>
            </div>
          </div>
          {photo && (
            <label className="cm-field">
              <span>Photo position</span>
              <input
                type="range"
                min={0}
                max={100}
                value={cover.y}
                onChange={(e) => change({ y: Number(e.target.value) })}
              />
            </label>
          )}
          <label className="cm-field">
            <span>Your line</span>
            <input
              maxLength={140}
              value={cover.quote}
              placeholder="A goal, a rule, a reminder"
              onChange={(e) => change({ quote: e.target.value.slice(0, 140) })}
            />
          </label>
          <label className="cm-field">
            <span>Signed</span>
            <input
              maxLength={40}
              value={cover.by}
              placeholder="Optional"
              onChange={(e) => change({ by: e.target.value.slice(0, 40) })}
            />
          </label>
        </div>
      )}
      {message && (
        <p className="cm-error" role="status">
          {message}
        </p>
      )}
    </section>
  );
}

async function scaledJpeg(file: File): Promise<string> {
  if (!/^image\/(png|jpeg|webp)$/.test(file.type)) throw new Error('unsupported image');
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, 1800 / bitmap.width);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no canvas');
  ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  return canvas.toDataURL('image/jpeg', 0.84);
}

export default CalendarSection;
