// The page's reading of the servers' clocks. The signal feed and the trade
// tape carry the bot server's times, the Studio desks the hub's: each is
// learned from what arrives, and the money path and the views that count
// down a signal read the server's time now from here, never `Date.now()`.
import { SourceClock } from './money/source-clock';

export const botServerClock = new SourceClock();
export const hubClock = new SourceClock();

/** The bot server's time now, as this page reads it. */
export const feedNow = (): number => botServerClock.toRemote(Date.now());

/** The hub's time now, as this page reads it. */
export const hubNow = (): number => hubClock.toRemote(Date.now());

/** A bot server's time as the trader's clock shows it (for times written out on the desk). */
export const localTime = (remoteMs: number | null | undefined): number | null =>
  typeof remoteMs === 'number' && Number.isFinite(remoteMs) ? botServerClock.toLocal(remoteMs) : null;
