// The house bots' daily and weekly recaps, run while the signed-in desk is
// mounted: shortly after it opens and then every half hour.
import { useEffect } from 'react';
import { pushNotice } from '../account/notices';
import { readItem, writeItem } from '../shell/storage';
import { berlinDayKey, shiftDayKey, shortDayLabel } from './berlin-day';
import { houseBotIds, isHouseBotId } from './house-bots';
import { RECAP_EVERY_MS, RECAP_FIRST_MS, runRecaps, type RecapDeps } from './notify-rules';
import { historyStore } from './page';

const recapDeps: RecapDeps = {
  today: () => berlinDayKey(),
  shiftDayKey,
  shortDayLabel,
  bots: houseBotIds,
  async dayFigures(bot, day) {
    if (!isHouseBotId(bot)) return null;
    const entry = await historyStore.refreshHistory(bot, day).catch(() => null);
    if (!entry || entry.error) return null;
    const { wins, wipes } = historyStore.buildHistoryView(bot, entry, day).stats;
    return { wins, wipes };
  },
  readItem,
  writeItem: (k, v) => void writeItem(k, v),
  pushNotice: (n) => pushNotice({ ...n }),
};

/** Invisible: runs the recap passes until unmounted. */
export function RecapScheduler() {
  useEffect(() => {
    let every: number | undefined;
    const first = window.setTimeout(() => {
      void runRecaps(recapDeps);
      every = window.setInterval(() => void runRecaps(recapDeps), RECAP_EVERY_MS);
    }, RECAP_FIRST_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(every);
    };
  }, []);
  return null;
}
