// The desk's reveal: whether its entrance has finished, and the boot cover
// shown until then (and while the sign-in gate waits).
import { dragRegion } from '../bridge';
import { createStore, useStore } from '../store';

/** Turns true once per desk, when its entrance has finished. */
const deskRevealed = createStore(false);
export const useDeskRevealed = () => useStore(deskRevealed);
export const isDeskRevealed = deskRevealed.get;
/** Set by the desk's veil as the desk mounts (false) and once its entrance has finished (true). */
export const setDeskRevealed = deskRevealed.set;

export function BootIndicator({ label = 'Opening Sarnavel', done = false }: { label?: string; done?: boolean }) {
  return (
    <div
      className={'boot' + (done ? ' is-done' : '')}
      role="status"
      aria-live="polite"
      aria-hidden={done || undefined}
      {...dragRegion}
    >
      <span className="boot__dots" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
      <span className="sr-only">{label}</span>
    </div>
  );
}
