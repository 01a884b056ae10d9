import { Suspense, lazy, useEffect, type ComponentType } from 'react';
import { HomeView } from '../trading/home';
import { LiveDesk as LiveDeskSection } from '../trading/live-desk';
import { homeFeeds } from './home-feeds';
import { lazySections, type SectionLoader } from './lazy-sections';
import { useDeskNav } from '../shell/nav/desk-nav';
import { SectionStage, type SectionProps } from '../shell/nav/section-stage';
import { LAZY_SECTIONS, type SectionId } from '../shell/nav/sections';

export const PRELOAD_AFTER_MS = 1500;

function lazySection(load: SectionLoader): ComponentType<SectionProps> {
  const Section = lazy(load);
  // An empty main area while the chunk loads; a failed load reaches the desk's error boundary.
  return function LazySection(props: SectionProps) {
    return (
      <Suspense fallback={null}>
        <Section {...props} />
      </Suspense>
    );
  };
}

/** Home, with what it shows of the community's pages. */
function HomeSection(props: SectionProps) {
  return <HomeView {...props} feeds={homeFeeds} />;
}

const SECTIONS: Partial<Record<SectionId, ComponentType<SectionProps>>> = {
  home: HomeSection,
  bots: LiveDeskSection,
  ...Object.fromEntries(LAZY_SECTIONS.map((id) => [id, lazySection(lazySections[id as keyof typeof lazySections])])),
};

export function SectionRouter() {
  const { section } = useDeskNav();

  useEffect(() => {
    const timer = window.setTimeout(() => {
      for (const id of LAZY_SECTIONS) {
        lazySections[id as keyof typeof lazySections]().catch(() => {});
      }
    }, PRELOAD_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, []);

  return <SectionStage active={section} sections={SECTIONS} />;
}
