import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/bridge';
import { quitCompletely } from './quit';

export const EXIT_CLOSE_MS = 280;

interface ExitDialogProps {
  open: boolean;
  onClose: () => void;
  onBeforeQuit: () => Promise<void>;
}

/**
 * "Leaving?": keep the app in the tray or quit completely. A close (any of the
 * dismiss paths or either choice) plays out for 280 ms before the choice's
 * follow-up runs, and only the first close of an opening counts, so one
 * opening can never both hide to the tray and quit.
 */
export function ExitDialog({ open, onClose, onBeforeQuit }: ExitDialogProps) {
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const preferred = useRef<HTMLButtonElement>(null);
  const [shownFor, setShownFor] = useState(open);

  if (shownFor !== open) {
    setShownFor(open);
    setClosing(false);
  }

  useEffect(() => {
    if (!open) return;
    closingRef.current = false;
    preferred.current?.focus();
    return () => window.clearTimeout(timer.current);
  }, [open]);

  const close = useCallback(
    (followUp?: () => void) => {
      if (closingRef.current) return;
      closingRef.current = true;
      setClosing(true);
      timer.current = window.setTimeout(() => {
        closingRef.current = false;
        onClose();
        followUp?.();
      }, EXIT_CLOSE_MS);
    },
    [onClose],
  );

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || closingRef.current) return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, close]);

  if (!open) return null;

  const keepInTray = () => close(() => void invoke('hide_to_tray').catch(() => {}));
  const quit = () => close(() => void quitCompletely(onBeforeQuit));

  return (
    <div
      className={'exit-modal' + (closing ? ' is-closing' : '')}
      role="dialog"
      aria-modal="true"
      aria-labelledby="exit-modal-title"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className="exit-modal__card">
        <button type="button" className="exit-modal__dismiss" aria-label="Cancel" onClick={() => close()}>
          ×
        </button>
        <h2 id="exit-modal-title" className="exit-modal__title">
          Leaving?
        </h2>
        <p className="exit-modal__text">Keep Sarnavel in the tray, or quit completely.</p>
        <div className="exit-modal__choices">
          <button ref={preferred} type="button" className="exit-choice exit-choice--keep" onClick={keepInTray}>
            <span className="exit-choice__head">
              <span className="exit-choice__label">Keep in tray</span>
              <span className="exit-choice__tag">Recommended</span>
            </span>
            <span className="exit-choice__line">App stays ready in the background</span>
          </button>
          <button type="button" className="exit-choice exit-choice--quit" onClick={quit}>
            <span className="exit-choice__head">
              <span className="exit-choice__label">Quit completely</span>
            </span>
            <span className="exit-choice__line">Turns Autotrade off and closes the app</span>
          </button>
        </div>
        <button type="button" className="exit-modal__cancel" onClick={() => close()}>
          Cancel
        </button>
      </div>
    </div>
  );
}
