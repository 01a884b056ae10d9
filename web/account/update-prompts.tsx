// The three places that offer the self-update: the launch dialog (above
// everything, at start), the desk's pill, and the Profile section's panel.
import { useCallback, useEffect, useRef, useState } from 'react';
import { dragRegion, getVersion, invoke, listen, openUrl, serviceSettings } from '../shell/bridge';
import { readJson, writeItem } from '../shell/storage';
import { pushNotice } from './notices';
import {
  checkDeskUpdate,
  formatMegabytes,
  installDeskUpdate,
  isInstallable,
  isInstallingUpdate,
  isUsable,
  LAUNCH_ATTEMPT_KEY,
  LAUNCH_RETRY_GUARD_MS,
  panelFailureText,
  PILL_FOCUS_GAP_MS,
  PILL_PERIOD_MS,
  PILL_RETRY_MS,
  PROGRESS_EVENT,
  SNOOZE_KEY,
  SNOOZE_MS,
  updateErrorText,
  type DeskUpdateCheck,
  type DeskUpdateProgress,
} from './updates';

const siteHost = () => serviceSettings()?.siteHost ?? 'sarnavel.com';
const siteUrl = () => serviceSettings()?.site ?? `https://${siteHost()}`;

/**
 * Where the browser goes after a failed install. A file the desk refused
 * (unsigned, no or a wrong checksum, too small) is never offered again: only
 * the maker's site is.
 */
export function fallbackAddress(error: string, check: DeskUpdateCheck): { url: string; refused: boolean } {
  const refused = /wasn’t installed|wasn't installed|did not match the published checksum|looks incomplete/i.test(
    error,
  );
  return refused || !check.url ? { url: `${siteUrl()}/`, refused: true } : { url: check.url, refused: false };
}

function useProgress(onProgress: (p: DeskUpdateProgress) => void) {
  const handler = useRef(onProgress);
  useEffect(() => {
    handler.current = onProgress;
  });
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen<DeskUpdateProgress>(PROGRESS_EVENT, (e) => handler.current(e.payload))
      .then((u) => (gone ? u() : (stop = u)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}

// ── Launch dialog ─────────────────────────────────────────────────────────

export function LaunchUpdater() {
  const [check, setCheck] = useState<DeskUpdateCheck | null>(null);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<DeskUpdateProgress | null>(null);
  const started = useRef(false);
  const retry = useRef<HTMLButtonElement>(null);

  const install = useCallback((c: DeskUpdateCheck) => {
    setError(null);
    setProgress({ phase: 'download', received: 0, total: null, percent: 0, message: 'Starting download…' });
    writeItem(LAUNCH_ATTEMPT_KEY, JSON.stringify({ version: c.latestVersion, at: Date.now() }));
    installDeskUpdate(c).catch((e: unknown) => setError(updateErrorText(e)));
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void checkDeskUpdate().then((c) => {
      if (!isInstallable(c)) return;
      setCheck(c);
      setOpen(true);
      const attempt = readJson(LAUNCH_ATTEMPT_KEY) as { version?: unknown; at?: unknown } | undefined;
      if (
        attempt &&
        attempt.version === c.latestVersion &&
        typeof attempt.at === 'number' &&
        Date.now() - attempt.at < LAUNCH_RETRY_GUARD_MS
      ) {
        setError('The last update didn’t finish installing.');
        return;
      }
      install(c);
    });
  }, [install]);

  useProgress(setProgress);
  useEffect(() => {
    if (error) retry.current?.focus();
  }, [error]);

  if (!open || !check) return null;
  const percent = progress?.percent ?? null;
  const eyebrow = error ? 'Update paused' : progress?.phase === 'install' ? 'Installing' : 'Downloading';
  const line = error ?? progress?.message ?? 'Preparing…';
  const sizes =
    !error && percent !== null
      ? `${progress?.total ? `${formatMegabytes(progress.received)} / ${formatMegabytes(progress.total)} MB · ` : ''}${percent}%`
      : null;
  return (
    <div className="launch-update" role="dialog" aria-modal="true" aria-labelledby="launch-update-title">
      <div className="launch-update__drag" {...dragRegion} />
      <div className="launch-update__card">
        <img src="/logo.png" alt="" width={40} height={40} />
        <p className="launch-update__eyebrow">{eyebrow}</p>
        <h2 id="launch-update-title">Updating Sarnavel</h2>
        <p className="launch-update__versions">
          v{check.currentVersion} <span aria-hidden="true">→</span> v{check.latestVersion}
        </p>
        <div
          className={'launch-update__bar' + (error ? ' is-error' : percent === null ? ' is-indeterminate' : '')}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={error || percent === null ? undefined : percent}
        >
          <i style={{ width: error ? '100%' : percent === null ? undefined : `${percent}%` }} />
        </div>
        <p className="launch-update__line">
          <span>{line}</span>
          {sizes && <span className="launch-update__sizes">{sizes}</span>}
        </p>
        {check.notes && !error && <p className="launch-update__notes">{check.notes}</p>}
        {error ? (
          <div className="launch-update__actions">
            <button type="button" className="signin__primary" ref={retry} onClick={() => install(check)}>
              Try again
            </button>
            <button type="button" className="signin__link" onClick={() => setOpen(false)}>
              Continue without updating
            </button>
          </div>
        ) : (
          <p className="launch-update__hint">The app reopens by itself when it’s done.</p>
        )}
      </div>
    </div>
  );
}

// ── Desk pill ─────────────────────────────────────────────────────────────

function snoozedFor(c: DeskUpdateCheck): boolean {
  const s = readJson(SNOOZE_KEY) as { version?: unknown; until?: unknown } | undefined;
  return !!s && s.version === c.latestVersion && typeof s.until === 'number' && Date.now() < s.until;
}

export function UpdatePill() {
  const [answer, setAnswer] = useState<DeskUpdateCheck | null>(null);
  const [snoozed, setSnoozed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const running = useRef(false);
  const gone = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const lastStart = useRef(0);
  const checks = useRef(0);

  const apply = useCallback((c: DeskUpdateCheck | null) => {
    if (isInstallingUpdate()) return;
    if (isInstallable(c)) {
      pushNotice({
        kind: 'update',
        source: 'SYSTEM',
        side: '',
        title: `Update v${c.latestVersion} is ready`,
        body: 'Restart from the pill at the bottom of the desk to install it.',
        key: `upd|${c.latestVersion}`,
        once: true,
      });
      setAnswer(c);
      setSnoozed(snoozedFor(c));
    } else if (c?.status === 'up_to_date') setAnswer(null);
  }, []);

  const run = useCallback(async () => {
    if (running.current || gone.current) return;
    running.current = true;
    window.clearTimeout(timer.current);
    lastStart.current = Date.now();
    try {
      const c = await checkDeskUpdate(checks.current++ > 0);
      if (gone.current) return;
      apply(c);
      timer.current = window.setTimeout(() => void run(), isUsable(c) ? PILL_PERIOD_MS : PILL_RETRY_MS);
    } finally {
      running.current = false;
    }
  }, [apply]);

  useEffect(() => {
    gone.current = false;
    void run();
    const again = () => {
      if (document.visibilityState === 'hidden') return;
      if (Date.now() - lastStart.current >= PILL_FOCUS_GAP_MS) void run();
    };
    window.addEventListener('focus', again);
    window.addEventListener('online', again);
    document.addEventListener('visibilitychange', again);
    return () => {
      gone.current = true;
      window.clearTimeout(timer.current);
      window.removeEventListener('focus', again);
      window.removeEventListener('online', again);
      document.removeEventListener('visibilitychange', again);
    };
  }, [run]);

  useProgress((p) => {
    setMessage(p.message);
    setPercent(p.percent ?? null);
  });

  if (!answer || answer.status !== 'available' || snoozed) return null;

  const later = () => {
    writeItem(SNOOZE_KEY, JSON.stringify({ version: answer.latestVersion, until: Date.now() + SNOOZE_MS }));
    setSnoozed(true);
  };
  const restart = () => {
    if (!answer.url || busy) return;
    setBusy(true);
    setPercent(0);
    setMessage('Downloading update…');
    installDeskUpdate(answer).catch((e: unknown) => {
      setBusy(false);
      setPercent(null);
      const text = updateErrorText(e);
      const target = fallbackAddress(text, answer);
      openUrl(target.url).then(
        () =>
          setMessage(
            target.refused
              ? `${text} Opened ${siteHost()} in your browser.`
              : `${text} Opened the installer in your browser.`,
          ),
        () => setMessage(text),
      );
    });
  };

  return (
    <div className="update-pill" role="status" aria-label="Update">
      <div className="update-pill__text">
        <strong>{busy ? 'Updating' : `v${answer.latestVersion} ready`}</strong>
        <span>{message ?? (busy ? 'Updating…' : 'Restart to update, about 10 seconds.')}</span>
      </div>
      {busy ? (
        <div className="update-pill__progress">
          <span>{percent ?? 0}%</span>
          <i style={{ width: `${percent ?? 0}%` }} />
        </div>
      ) : (
        <div className="update-pill__actions">
          <button type="button" className="signin__link" onClick={later}>
            Later
          </button>
          <button type="button" className="signin__primary" onClick={restart}>
            Restart &amp; update
          </button>
        </div>
      )}
    </div>
  );
}

// ── Profile panel ─────────────────────────────────────────────────────────

export function UpdatesPanel() {
  const [version, setVersion] = useState('…');
  const [answer, setAnswer] = useState<DeskUpdateCheck | null>(null);
  const [status, setStatus] = useState('Checks quietly for new desk builds — install happens in-app.');
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);

  const check = useCallback(async () => {
    setChecking(true);
    setStatus('Checking for updates…');
    try {
      const c = await invoke<DeskUpdateCheck>('check_desk_update');
      setAnswer(c);
      setStatus(c.message);
    } catch {
      setAnswer(null);
      setStatus('Couldn’t check right now. You’re fine to keep trading.');
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    getVersion().then(setVersion, () => setVersion('0.1.0'));
    // The first check runs once, on mount.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void check();
  }, [check]);

  useProgress((p) => {
    setStatus(p.message);
    setPercent(p.percent ?? null);
  });

  const install = async () => {
    if (!answer || !isInstallable(answer) || installing) return;
    setInstalling(true);
    setPercent(0);
    setStatus('Downloading update…');
    try {
      await invoke('install_desk_update', { url: answer.url, version: answer.latestVersion ?? null });
      setStatus('Installing — desk closes in a moment, then reopens on the new build.');
    } catch (e) {
      setInstalling(false);
      setPercent(null);
      const text = panelFailureText(e, siteHost());
      const target = fallbackAddress(text, answer);
      openUrl(target.url).then(
        () =>
          setStatus(
            target.refused
              ? `${text} Opened ${siteHost()} in your browser.`
              : `${text} Opened the setup in your browser — run it, then reopen the desk.`,
          ),
        () => setStatus(text),
      );
    }
  };

  const installable = isInstallable(answer);
  const installLabel = !installing
    ? `Update to v${answer?.latestVersion}`
    : percent === null
      ? 'Updating…'
      : percent >= 100
        ? 'Installing…'
        : `Downloading… ${percent}%`;
  return (
    <section className="updates-panel">
      <h3>Updates</h3>
      <p>
        Installed <strong>v{version}</strong>
        {answer?.latestVersion && (
          <>
            {' · Latest '}
            <strong>v{answer.latestVersion}</strong>
          </>
        )}
      </p>
      <p>
        When a newer build is published, install it here. The desk downloads the setup, updates itself, and reopens —
        like a normal desktop app.
      </p>
      <button
        type="button"
        className="signin__secondary"
        disabled={checking || installing}
        onClick={() => void check()}
      >
        {checking ? 'Checking…' : 'Check for updates'}
      </button>
      {installable && (
        <button type="button" className="signin__primary" disabled={installing} onClick={() => void install()}>
          {installLabel}
        </button>
      )}
      {installing && percent !== null && (
        <div className="launch-update__bar">
          <i style={{ width: `${percent}%` }} />
        </div>
      )}
      {installable && answer.notes && <p>{answer.notes}</p>}
      <p className="updates-panel__status">{status}</p>
      <p className="updates-panel__credit">Charts by TradingView Lightweight Charts™ — https://www.tradingview.com/</p>
    </section>
  );
}
