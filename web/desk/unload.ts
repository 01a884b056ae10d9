import { onSessionEnd } from '../account/session-end';
import {
  clearAllGates as clearAllChainGates,
  disarmAll as disarmAllHouseBots,
  endAutotradeSession,
} from '../trading/autotrade-page';
import { disarmAllStudioBots, endStudioSession } from '../community/studio/runner-page';

let installed = false;

// Each step runs even if an earlier one throws.
function runEach(steps: readonly (() => void)[]): void {
  for (const step of steps) {
    try {
      step();
    } catch {
      // What follows must go ahead whatever a step does.
    }
  }
}

/**
 * Whenever the page goes (reload, navigation, the web view shutting down),
 * Autotrade is switched off for every bot first; and whenever a user's
 * session ends (sign-out, the other device, the cloud dropping the user),
 * every house bot and Studio bot goes with it, so a later sign-in starts with
 * nothing armed. Installed once per page and never removed.
 */
export function installUnloadHandlers(win: Window = window): void {
  if (installed) return;
  installed = true;
  const disarm = () => runEach([disarmAllHouseBots, disarmAllStudioBots, clearAllChainGates]);
  win.addEventListener('pagehide', disarm);
  win.addEventListener('beforeunload', disarm);
  onSessionEnd(() => runEach([endStudioSession, endAutotradeSession]));
}
