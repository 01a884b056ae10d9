import type { ReactNode } from 'react';
import { SectionHeader } from './art/section-header';
import { sectionRow, type SectionId } from './nav/sections';

/** What a section shows until its area provides the real one. */
export function SectionPlaceholder({ id, active, children }: { id: SectionId; active: boolean; children?: ReactNode }) {
  const row = sectionRow(id);
  return (
    <div className="section-placeholder" data-placeholder={id}>
      <SectionHeader bright={row?.title} lede={row?.subtitle ?? 'Nothing here yet.'} active={active} />
      {children}
    </div>
  );
}
