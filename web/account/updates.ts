// The update wrappers the launch dialog and the desk's pill share: one cached
// check per page, and the flag of an install under way.
import { failureText, invoke } from '../shell/bridge';

export interface DeskUpdateCheck {
  status: 'available' | 'up_to_date' | 'offline' | 'unavailable' | string;
  currentVersion: string;
  latestVersion: string | null;
  notes: string | null;
  url: string | null;
  message: string;
}

export interface DeskUpdateProgress {
  phase: 'download' | 'install' | string;
  received: number;
  total: number | null;
  percent: number | null;
  message: string;
}

export const PROGRESS_EVENT = 'desk-update-progress';
export const LAUNCH_ATTEMPT_KEY = 'qev-launch-update-attempt';
export const SNOOZE_KEY = 'qev-desk-update-snooze';
export const LAUNCH_RETRY_GUARD_MS = 600_000;
export const PILL_PERIOD_MS = 900_000;
export const PILL_RETRY_MS = 120_000;
export const PILL_FOCUS_GAP_MS = 60_000;
export const SNOOZE_MS = 14_400_000;
export const NO_INSTALLER = 'No installer in the feed.';

export const isUsable = (c: DeskUpdateCheck | null | undefined) =>
  c?.status === 'available' || c?.status === 'up_to_date';
export const isInstallable = (c: DeskUpdateCheck | null | undefined): c is DeskUpdateCheck & { url: string } =>
  c?.status === 'available' && typeof c.url === 'string' && c.url !== '';

let cached: Promise<DeskUpdateCheck | null> | null = null;
let installing = false;

export function checkDeskUpdate(force = false): Promise<DeskUpdateCheck | null> {
  if (!force && cached) return cached;
  const p = invoke<DeskUpdateCheck>('check_desk_update').then(
    (v) => v ?? null,
    () => null,
  );
  if (!force) {
    cached = p;
    void p.then((answer) => {
      if (!isUsable(answer) && cached === p) cached = null;
    });
  }
  return p;
}

export async function installDeskUpdate(check: DeskUpdateCheck): Promise<void> {
  if (!check.url) throw new Error(NO_INSTALLER);
  installing = true;
  try {
    await invoke('install_desk_update', { url: check.url, version: check.latestVersion });
  } catch (e) {
    installing = false;
    throw e;
  }
}

export const isInstallingUpdate = () => installing;

export function updateErrorText(error: unknown): string {
  if (typeof error === 'string' && error.trim()) return error;
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    const m = (error as { message: string }).message;
    if (m) return m;
  }
  return 'Update failed. Check your connection and try again.';
}

export function formatMegabytes(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '0.0';
  return (bytes / 1_048_576).toFixed(1);
}

/** The failure text as the Profile panel shows it. */
export function panelFailureText(error: unknown, siteHost: string): string {
  if (typeof error === 'string' && error.trim()) return error;
  if (error && typeof error === 'object') {
    const o = error as { message?: unknown; error?: unknown };
    for (const v of [o.message, o.error]) if (typeof v === 'string' && v.trim()) return v;
    try {
      const json = JSON.stringify(error);
      if (json && json !== '{}') return json;
    } catch {
      // fall through
    }
  }
  return `Update failed. Try again or download from ${siteHost}.`;
}

export { failureText };
