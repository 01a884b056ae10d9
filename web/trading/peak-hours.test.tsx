// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { shiftDayKey } from './berlin-day';
import { tradesOf } from './test-fixtures';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TODAY = '2026-12-16';
const YESTERDAY = shiftDayKey(TODAY, -1);
const KEY = `qev-peak-day-v1:VOREL:${YESTERDAY}`;

// The tape: 25 wins from 10:00 London time (December: London is UTC) on
// yesterday's day, nothing on any other day.
const tape = vi.hoisted(() => ({ fetched: [] as string[] }));
vi.mock('./page', () => ({
  tradeTape: {
    fetchTape: async (_bot: string, q: { day: string }) => {
      tape.fetched.push(q.day);
      return { trades: q.day === YESTERDAY ? tradesOf('W'.repeat(25), Date.parse(`${q.day}T10:00:00Z`), 60_000) : [] };
    },
  },
}));

const { PeakHours } = await import('./peak-hours');

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse(`${TODAY}T12:00:00Z`));
  tape.fetched.length = 0;
  localStorage.clear();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  vi.useRealTimers();
});

test.each<[string, unknown]>([
  ['a day of nulls', Array(24).fill(null)],
  ['a day of objects', Array(24).fill({ trades: 1, wins: 1 })],
])('a stored day in the wrong shape (%s) is read from the tape again and the hours are ranked', async (_name, day) => {
  localStorage.setItem(KEY, JSON.stringify(day));
  act(() => root.render(<PeakHours bot="VOREL" />));
  for (let i = 0; i < 10; i++) await act(() => vi.advanceTimersByTimeAsync(0));
  expect(host.textContent).not.toContain('Reading the tape…');
  expect(host.querySelector('.peak-hours__top')?.textContent).toContain('10:00');
  expect(tape.fetched).toContain(YESTERDAY);
  expect(JSON.parse(localStorage.getItem(KEY)!)[10]).toEqual([25, 25]);
});
