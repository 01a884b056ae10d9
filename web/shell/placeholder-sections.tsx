// Stand-ins for the lazily loaded sections, in one chunk of their own.
import { useLearnTab } from './nav/learn-tab';
import type { SectionProps } from './nav/section-stage';
import { SectionPlaceholder } from './section-placeholder';

export const StudioSection = ({ active }: SectionProps) => <SectionPlaceholder id="studio" active={active} />;
export const CalendarSection = ({ active }: SectionProps) => <SectionPlaceholder id="calendar" active={active} />;
export const ChatSection = ({ active }: SectionProps) => <SectionPlaceholder id="chat" active={active} />;
export const AffiliateSection = ({ active }: SectionProps) => <SectionPlaceholder id="affiliate" active={active} />;
export const WarningsSection = ({ active }: SectionProps) => <SectionPlaceholder id="warnings" active={active} />;
export const VisionSection = ({ active }: SectionProps) => <SectionPlaceholder id="vision" active={active} />;

export function LearnHub({ active }: SectionProps) {
  const tab = useLearnTab();
  return (
    <div data-learn-tab={tab}>
      <SectionPlaceholder id="strategies" active={active} />
    </div>
  );
}
