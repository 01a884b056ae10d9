import { memo, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { STICKY_SECTIONS, WARM_SECTIONS, type SectionId } from './sections';

export const DESK_WARMING_EVENT = 'qev:desk-warming';
const WARM_FIRST_MS = 120;
const WARM_STEP_MS = 220;

export interface SectionProps {
  active: boolean;
}

interface StageProps {
  active: SectionId;
  sections: Partial<Record<SectionId, ComponentType<SectionProps>>>;
  sticky?: readonly SectionId[];
  warm?: readonly SectionId[];
}

/**
 * A pane that turns inactive renders once more (with active false) and then
 * keeps that element; a pane mounted inactive keeps its first element. The
 * desk's own updates therefore never re-render hidden sections, while their
 * own state changes still do.
 */
export const SectionFreeze = memo(
  function SectionFreeze({ children }: { active: boolean; children: ReactNode }) {
    return children;
  },
  (prev, next) => !prev.active && !next.active,
);

export function SectionStage({ active, sections, sticky = STICKY_SECTIONS, warm = WARM_SECTIONS }: StageProps) {
  const [mounted, setMounted] = useState<SectionId[]>([active]);
  if (!mounted.includes(active)) setMounted([...mounted, active]);

  const activeAtMount = useRef(active);
  useEffect(() => {
    const queue = warm.filter((id) => id !== activeAtMount.current);
    let started = false;
    let timer: number | undefined;
    const step = () => {
      const id = queue.shift();
      if (id === undefined) return;
      setMounted((list) => (list.includes(id) ? list : [...list, id]));
      if (queue.length) timer = window.setTimeout(step, WARM_STEP_MS);
    };
    const start = () => {
      if (started) return;
      started = true;
      if (queue.length) timer = window.setTimeout(step, WARM_FIRST_MS);
    };
    window.addEventListener(DESK_WARMING_EVENT, start);
    start();
    return () => {
      window.removeEventListener(DESK_WARMING_EVENT, start);
      window.clearTimeout(timer);
    };
  }, [warm]);

  const keep = new Set(sticky);
  return (
    <div className="section-keep">
      {mounted
        .filter((id) => id === active || keep.has(id))
        .map((id) => {
          const Section = sections[id];
          const on = id === active;
          const kept = keep.has(id);
          return (
            <div
              key={id}
              className={'section-keep__pane' + (on ? ' is-on' : '') + (kept ? ' is-sticky' : '')}
              data-section={id}
              aria-hidden={on ? undefined : true}
              inert={on ? undefined : true}
            >
              <SectionFreeze active={on}>{Section ? <Section active={on} /> : null}</SectionFreeze>
            </div>
          );
        })}
    </div>
  );
}
