import { invoke, listen } from '../shell/bridge';
import { disarmAll as disarmAllHouseBots } from '../trading/autotrade-page';
import { disarmAllStudioBots } from '../community/studio/runner-page';

/** Sent by the tray's "Quit completely": the app ends soon after, whatever the page does. */
export const TRAY_QUIT_EVENT = 'desk-quit';

/**
 * Quitting completely: every bot is switched off and the account's
 * single-device claim given up (`release`, which never fails for long)
 * before the app is asked to end.
 */
export async function quitCompletely(release: () => Promise<void>): Promise<void> {
  for (const step of [disarmAllHouseBots, disarmAllStudioBots]) {
    try {
      step();
    } catch {
      // The quit goes ahead.
    }
  }
  try {
    await release();
  } catch {
    // The single-device release must not stop the quit.
  }
  await invoke('quit_app').catch(() => {});
}

/** The tray's "Quit completely" ends the session as the exit dialog does; answers the function that stops listening. */
export function listenForTrayQuit(release: () => Promise<void>): () => void {
  let quitting = false;
  let stop: (() => void) | null = null;
  let gone = false;
  listen(TRAY_QUIT_EVENT, () => {
    if (quitting) return;
    quitting = true;
    void quitCompletely(release);
  }).then(
    (un) => (gone ? un() : (stop = un)),
    () => {},
  );
  return () => {
    gone = true;
    stop?.();
  };
}
