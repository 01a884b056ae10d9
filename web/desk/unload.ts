import { clearAllGates as clearAllChainGates, disarmAll as disarmAllHouseBots } from '../trading/autotrade-page';
import { disarmAllStudioBots } from '../community/studio/runner-page';

let installed = false;

/**
 * Whenever the page goes (reload, navigation, the web view shutting down),
 * Autotrade is switched off for every bot first. Installed once per page and
 * never removed; each step runs even if an earlier one throws.
 */
export function installUnloadHandlers(win: Window = window): void {
  if (installed) return;
  installed = true;
  const disarm = () => {
    for (const step of [disarmAllHouseBots, disarmAllStudioBots, clearAllChainGates]) {
      try {
        step();
      } catch {
        // The unload must go ahead whatever a step does.
      }
    }
  };
  win.addEventListener('pagehide', disarm);
  win.addEventListener('beforeunload', disarm);
}
