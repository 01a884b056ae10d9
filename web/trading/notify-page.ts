// The page's chime and notification preferences, on the page's storage,
// clock, notification list and the core's busy check.
import { pushNotice } from '../account/notices';
import { invoke } from '../shell/bridge';
import { chimeSound } from '../shell/sounds';
import { readItem, writeItem } from '../shell/storage';
import { chainGates } from './autotrade-page';
import { ChimePlayer } from './chime-player';
import { isIdleGate } from './money/chain-gate';
import { houseBotIds } from './house-bots';
import { ChimeRules, NOTIFY_PREFS_EVENT, NOTIFY_PREFS_KEY, readNotifyPrefs, type NotifyPrefs } from './notify-rules';
import { maxChainSteps } from './page';

export const loadNotifyPrefs = (): NotifyPrefs => readNotifyPrefs(readItem, houseBotIds);

export function saveNotifyPrefs(prefs: NotifyPrefs): void {
  void writeItem(NOTIFY_PREFS_KEY, JSON.stringify(prefs));
  window.dispatchEvent(new CustomEvent(NOTIFY_PREFS_EVENT, { detail: prefs }));
}

export function onNotifyPrefs(listener: (prefs: NotifyPrefs) => void): () => void {
  const handler = (e: Event) => listener((e as CustomEvent<NotifyPrefs>).detail ?? loadNotifyPrefs());
  window.addEventListener(NOTIFY_PREFS_EVENT, handler);
  return () => window.removeEventListener(NOTIFY_PREFS_EVENT, handler);
}

// The chime: the embedded sound, one element for the page's lifetime.
const chimePlayer = new ChimePlayer(() => new Audio(chimeSound));

/** Makes the chime's element ahead of the first gesture, which then only starts it. */
export function prepareChime(): void {
  chimePlayer.element();
}

/** Plays the chime muted once, from a user gesture, so that later chimes may sound. */
export const unlockChime = (): void => chimePlayer.unlock();

export const playChime = (): void => chimePlayer.play();

export const dismissAllToasts = (): void => void invoke('dismiss_all_signal_toasts').catch(() => {});

const chime = new ChimeRules({
  now: () => Date.now(),
  prefs: loadNotifyPrefs,
  gateIdle: (bot) => isIdleGate(chainGates.loadGate(bot)),
  pushNotice: (n) => pushNotice({ ...n }),
  desktopNotifyAllowed: async () => (await invoke('desktop_notify_allowed')) !== false,
  playChime,
});

export const chimeOnEntry = (entry: Parameters<ChimeRules['chimeOnEntry']>[0]): void =>
  void chime.chimeOnEntry(entry).catch(() => {});
export const noteChimeResult = (bot: string, result: { result?: string | null; attempt: number }): void =>
  chime.noteChimeResult(bot, result, maxChainSteps());
