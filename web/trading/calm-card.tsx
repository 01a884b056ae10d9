// "A note before you trade": a one-time card on the Live desk, shown once the
// desk has loaded, never over the app tour or the cashback announcement.
import { useCallback, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { writeItem } from '../shell/storage';
import { useGuide } from '../account/guide';

export const CALM_SEEN_KEY = 'qev-bots-calm-4';
export const CALM_FIRST_WAIT_MS = 900;
export const CALM_RECHECK_MS = 1_500;

/** Seen once closed; a store that cannot be read counts as seen, so the card never nags. */
function calmSeen(): boolean {
  try {
    return localStorage.getItem(CALM_SEEN_KEY) === '1';
  } catch {
    return true;
  }
}

const cashbackShown = () => document.querySelector('.cbl') !== null;

export function CalmCard({ active }: { active: boolean }) {
  const { running, pending } = useGuide();
  const tour = running || pending;
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!active || tour || open || calmSeen()) return;
    let timer = 0;
    const check = () => {
      if (cashbackShown()) timer = window.setTimeout(check, CALM_RECHECK_MS);
      else setOpen(true);
    };
    timer = window.setTimeout(check, CALM_FIRST_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [active, tour, open]);

  const close = useCallback(() => {
    writeItem(CALM_SEEN_KEY, '1');
    setOpen(false);
  }, []);

  useEffect(() => {
    if (!open || tour) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [open, tour, close]);

  if (!open || tour) return null;
  return createPortal(
    <div className="calm-card" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="calm-card__card" role="dialog" aria-modal="true" aria-label="A note before you trade">
        <button type="button" className="calm-card__close" aria-label="Close" onClick={close}>
          ×
        </button>
        <p className="calm-card__eyebrow">A note before you trade</p>
        <h2 className="calm-card__title">
          Markets run 24/7. <span>Your wallet doesn&apos;t.</span>
        </h2>
        <p>The bots don&apos;t stop, and nothing here limits you. You can trade them all day.</p>
        <p>
          But the traders who actually make money don&apos;t. They wait for a few good setups, take them, and close the
          app. Some days that&apos;s three trades. Some days it&apos;s none.
        </p>
        <p>
          <b>Most accounts aren&apos;t lost on one bad trade. They&apos;re lost on the ten after it,</b> trying to win
          it back.
        </p>
        <p>Set your plan. Hit it. Log off. The market will still be here tomorrow. Make sure your account is too.</p>
        <p className="calm-card__signature">Merrok, Sarnavel</p>
        <button type="button" className="calm-card__ok" autoFocus onClick={close}>
          I hear you
        </button>
        <p className="calm-card__fine">Trading is risky. Only use money you can afford to lose. 18+.</p>
      </div>
    </div>,
    document.body,
  );
}
