// Small widgets the desk's panels share with other sections.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

export type PillTone = 'ok' | 'info' | 'warn' | 'error';

export function StatusPill({ text, tone, kind, at }: { text: string; tone: PillTone; kind?: string; at?: number }) {
  return (
    <span
      className="status-pill"
      data-tone={tone}
      data-kind={kind ?? ''}
      data-at={at ?? ''}
      role="status"
      aria-live="polite"
      title={text}
    >
      <i aria-hidden="true" />
      <span className="status-pill__text">{text}</span>
    </span>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  body: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog({
  open,
  title,
  body,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  danger = false,
  busy = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    confirm.current?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busy) onCancel();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [open, busy, onCancel]);
  if (!open) return null;
  return createPortal(
    <div className="confirm-dialog" onClick={(e) => e.target === e.currentTarget && !busy && onCancel()}>
      <div className="confirm-dialog__card" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        <div className="confirm-dialog__body">{body}</div>
        <div className="confirm-dialog__actions">
          <button type="button" onClick={onCancel} disabled={busy}>
            {cancelLabel}
          </button>
          <button
            type="button"
            ref={confirm}
            className={danger ? 'is-danger' : 'is-primary'}
            onClick={onConfirm}
            disabled={busy}
          >
            {busy ? '…' : confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

/** Calls onDone whenever ready turns true. */
export function ReadyNotifier({ ready, onDone }: { ready: boolean; onDone(): void }) {
  const done = useRef(onDone);
  useEffect(() => {
    done.current = onDone;
  }, [onDone]);
  useEffect(() => {
    if (ready) done.current();
  }, [ready]);
  return null;
}

/**
 * Whether the view around is shown. The Live desk sets it false while another
 * section shows: its clocks stop and its store readers neither listen nor read,
 * so it keeps its last content without rendering. Elsewhere it is true.
 */
export const DeskShown = createContext(true);
export const useDeskShown = (): boolean => useContext(DeskShown);

type Subscribe = (listener: () => void) => () => void;
const listenToNothing: Subscribe = () => () => {};

/** `useSyncExternalStore` that keeps the last value it read while the view is hidden. */
export function useShownStore<T>(subscribe: Subscribe, getSnapshot: () => T): T {
  const shown = useDeskShown();
  const kept = useRef<{ value: T } | null>(null);
  const listen = useCallback<Subscribe>((l) => (shown ? subscribe(l) : listenToNothing(l)), [shown, subscribe]);
  const read = () => {
    if (shown || !kept.current) kept.current = { value: getSnapshot() };
    return kept.current.value;
  };
  return useSyncExternalStore(listen, read, read);
}

/**
 * The time, refreshed every periodMs while a period is given and the view is
 * shown (and once at once when it starts or the view shows again). `read`
 * is the clock: the page's own, or a server's for its times (`feedNow`).
 */
export function useClock(periodMs: number | null, read: () => number = Date.now): number {
  const shown = useDeskShown();
  const period = shown ? periodMs : null;
  const [now, setNow] = useState(read);
  useEffect(() => {
    if (period === null) return;
    const first = window.setTimeout(() => setNow(read()), 0);
    const t = window.setInterval(() => setNow(read()), period);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(t);
    };
  }, [period, read]);
  return now;
}
