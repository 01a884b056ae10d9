// What Home shows of the community's pages: the trading calendar's real book,
// Learn's setup of the day and the Studio bots running now.
import {
  calendarDayKey,
  calendarMonthStats,
  dayResult,
  readCalendarStore,
  subscribeCalendar,
} from '../community/calendar-store';
import { openSetup, setupOfTheDay } from '../community/learn-setups';
import { onStudioRunnerChange, studioRunnerSnapshot } from '../community/studio/runner-page';
import type { HomeFeeds } from '../trading/home';

export const homeFeeds: HomeFeeds = {
  calendar: {
    subscribe: subscribeCalendar,
    version: readCalendarStore,
    dayKey: calendarDayKey,
    realDay: (key) => dayResult(readCalendarStore().books.real[key]),
    realMonth: (year, month) => calendarMonthStats('real', year, month),
  },
  setupOfTheDay: () => setupOfTheDay(),
  openSetup,
  studio: { subscribe: onStudioRunnerChange, liveCount: () => studioRunnerSnapshot().length },
};
