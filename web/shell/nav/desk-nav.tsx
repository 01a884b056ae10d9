import { createContext, startTransition, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { setLearnTab } from './learn-tab';
import { sectionTarget, type SectionId } from './sections';

interface DeskNav {
  section: SectionId;
  setSection(id: SectionId): void;
}

const DeskNavContext = createContext<DeskNav | null>(null);

export function DeskNavProvider({ children }: { children: ReactNode }) {
  const [section, setCurrent] = useState<SectionId>('home');
  const setSection = useCallback((id: SectionId) => {
    if (id === 'learn') setLearnTab('candles');
    // Setting the shown section again is a no-op: React skips equal state.
    // The switch renders after the click's own task, so the click never waits
    // for a whole section to be drawn; a section's first load still shows its
    // empty pane at once.
    startTransition(() => setCurrent(sectionTarget(id)));
  }, []);
  const value = useMemo(() => ({ section, setSection }), [section, setSection]);
  return <DeskNavContext.Provider value={value}>{children}</DeskNavContext.Provider>;
}

export function useDeskNav(): DeskNav {
  const value = useContext(DeskNavContext);
  if (!value) throw new Error('useDeskNav must be used inside DeskNavProvider');
  return value;
}

/** `go` navigates and answers whether it could: every section is open to a signed-in user. */
export function useSectionNav() {
  const { section, setSection } = useDeskNav();
  const go = useCallback(
    (id: SectionId) => {
      setSection(id);
      return true;
    },
    [setSection],
  );
  return { section, go, setSection };
}
