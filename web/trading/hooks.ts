// React wiring of the trading modules; the logic lives in the modules.
import { useEffect, useState } from 'react';
import { startHouseLadder } from './page';
import { subscribeSignalFeed } from './signal-feed';

/** Starts the house ladder's refresh (once per page). */
export function useHouseLadder(): void {
  useEffect(() => startHouseLadder(), []);
}

/** Whether the signal feed is live, after its grace period for outages. */
export function useFeedOnline(): boolean {
  const [online, setOnline] = useState(false);
  useEffect(() => subscribeSignalFeed({ onSignal: () => {}, onStatus: setOnline }), []);
  return online;
}
