// The page's chime and notification preferences, on the page's storage,
// clock, notification list and the core's busy check.
import { pushNotice } from '../account/notices';
import { invoke } from '../shell/bridge';
import { readItem, writeItem } from '../shell/storage';
import { chainGates } from './autotrade-page';
import { isIdleGate } from './chain-gate';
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

// A short two-tone chime, made once as a WAV in memory.
function chimeWav(): Blob {
  const rate = 22_050;
  const n = Math.floor(rate * 0.45);
  const data = new DataView(new ArrayBuffer(44 + n * 2));
  const text = (at: number, s: string) => [...s].forEach((c, i) => data.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  data.setUint32(4, 36 + n * 2, true);
  text(8, 'WAVEfmt ');
  data.setUint32(16, 16, true);
  data.setUint16(20, 1, true);
  data.setUint16(22, 1, true);
  data.setUint32(24, rate, true);
  data.setUint32(28, rate * 2, true);
  data.setUint16(32, 2, true);
  data.setUint16(34, 16, true);
  text(36, 'data');
  data.setUint32(40, n * 2, true);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const f = t < 0.15 ? 880 : 1320;
    const v = Math.sin(2 * Math.PI * f * t) * Math.exp(-6 * t) * 0.6;
    data.setInt16(44 + i * 2, Math.round(v * 32767), true);
  }
  return new Blob([data.buffer], { type: 'audio/wav' });
}

let audio: HTMLAudioElement | null = null;
function chimeAudio(): HTMLAudioElement | null {
  if (audio) return audio;
  try {
    audio = new Audio(URL.createObjectURL(chimeWav()));
    audio.preload = 'auto';
    audio.volume = 0.9;
  } catch {
    audio = null;
  }
  return audio;
}

/** Makes the chime's sound ahead of the first gesture, which then only starts it. */
export function prepareChime(): void {
  chimeAudio();
}

let unlocked = false;
/** Plays the chime muted once, from a user gesture, so that later chimes may sound. */
export function unlockChime(): void {
  const a = chimeAudio();
  if (unlocked || !a) return;
  a.muted = true;
  a.play().then(
    () => {
      a.pause();
      a.currentTime = 0;
      a.muted = false;
      unlocked = true;
    },
    () => {
      a.muted = false;
    },
  );
}

export function playChime(): void {
  const a = chimeAudio();
  if (!a) return;
  try {
    a.currentTime = 0;
    void a.play().catch(() => {});
  } catch {
    // no sound
  }
}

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
