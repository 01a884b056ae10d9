import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useProfile } from '../account/profile';
import { BootIndicator, setDeskRevealed } from '../shell/desk/desk-veil';
import { DESK_WARMING_EVENT } from '../shell/nav/section-stage';
import { warmBroker as requestWarm } from '../trading/autotrade-page';

export const REVEAL_AFTER_READY_MS = 120;
export const REVEAL_AT_LATEST_MS = 4000;
export const COVER_REMOVED_AFTER_MS = 500;
const PROBE_FRAMES = 90;

/** Hides the desk behind the boot cover until its profile has loaded and its main area has laid out. */
export function DeskVeil({ children }: { children: ReactNode }) {
  const { ready: dataReady } = useProfile();
  const wrapper = useRef<HTMLDivElement>(null);
  const [laidOut, setLaidOut] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [coverGone, setCoverGone] = useState(false);

  useLayoutEffect(() => {
    setDeskRevealed(false);
    requestWarm(null, null).catch(() => {});
    const latest = window.setTimeout(() => setRevealed(true), REVEAL_AT_LATEST_MS);
    return () => window.clearTimeout(latest);
  }, []);

  useEffect(() => {
    if (revealed) return;
    window.dispatchEvent(new Event(DESK_WARMING_EVENT));
  }, [dataReady, revealed]);

  useEffect(() => {
    if (revealed || laidOut) return;
    let frame = 0;
    let raf = 0;
    const probe = () => {
      const main = wrapper.current?.querySelector('.desk__main');
      const r = main?.getBoundingClientRect();
      if (r && r.width > 40 && r.height > 40) {
        setLaidOut(true);
        return;
      }
      if (++frame < PROBE_FRAMES) raf = requestAnimationFrame(probe);
    };
    const timer = window.setTimeout(() => (raf = requestAnimationFrame(probe)), dataReady ? 0 : 400);
    return () => {
      window.clearTimeout(timer);
      cancelAnimationFrame(raf);
    };
  }, [dataReady, laidOut, revealed]);

  const ready = dataReady && laidOut;
  useEffect(() => {
    if (!ready || revealed) return;
    const timer = window.setTimeout(() => setRevealed(true), REVEAL_AFTER_READY_MS);
    return () => window.clearTimeout(timer);
  }, [ready, revealed]);

  useEffect(() => {
    if (!revealed) return;
    setDeskRevealed(true);
    const timer = window.setTimeout(() => setCoverGone(true), COVER_REMOVED_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [revealed]);

  return (
    <>
      <div
        ref={wrapper}
        className={'auth-desk' + (revealed ? '' : ' is-veiled')}
        data-desk-ready={ready ? '1' : '0'}
        aria-busy={revealed ? undefined : true}
      >
        {children}
      </div>
      {!coverGone && <BootIndicator done={revealed} />}
    </>
  );
}
