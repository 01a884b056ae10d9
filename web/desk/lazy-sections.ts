import type { ComponentType } from 'react';
import type { SectionProps } from '../shell/nav/section-stage';

// The sections that load on first visit, each in its own chunk.
export type SectionLoader = () => Promise<{ default: ComponentType<SectionProps> }>;

export const lazySections = {
  studio: () => import('../community/studio/section').then((m) => ({ default: m.StudioSection })),
  calendar: () => import('../community/calendar').then((m) => ({ default: m.CalendarSection })),
  strategies: () => import('../community/learn').then((m) => ({ default: m.LearnHub })),
  chat: () => import('../community/chat'),
  affiliate: () => import('../community/affiliate').then((m) => ({ default: m.AffiliateSection })),
  warnings: () => import('../community/warnings').then((m) => ({ default: m.WarningsSection })),
  vision: () => import('../community/vision').then((m) => ({ default: m.VisionSection })),
  profile: () => import('../account/profile-section'),
} satisfies Record<string, SectionLoader>;
