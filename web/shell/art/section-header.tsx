import type { ReactNode } from 'react';
import { ART_SHAPES, type ArtShape } from './art';
import { ArtCanvas } from './art-canvas';

interface SectionHeaderProps {
  eyebrow?: ReactNode;
  dim?: ReactNode;
  bright?: ReactNode;
  lede?: ReactNode;
  actions?: ReactNode;
  art?: string;
  seed?: number;
  active: boolean;
}

/** The header of a section page: a two-tone title beside an animated picture. */
export function SectionHeader({
  eyebrow,
  dim,
  bright,
  lede,
  actions,
  art = 'coin',
  seed = 1,
  active,
}: SectionHeaderProps) {
  const shape: ArtShape = (ART_SHAPES as readonly string[]).includes(art) ? (art as ArtShape) : 'coin';
  return (
    <header className="section-header">
      <div className="section-header__text">
        {eyebrow && <p className="section-header__eyebrow">{eyebrow}</p>}
        <h1 className="section-header__title">
          {dim && <span className="section-header__dim">{dim}</span>}
          {dim && bright ? ' ' : null}
          {bright && <span className="section-header__bright">{bright}</span>}
        </h1>
        {lede && <p className="section-header__lede">{lede}</p>}
        {actions && <div className="section-header__actions">{actions}</div>}
      </div>
      <ArtCanvas shape={shape} seed={seed} active={active} className="section-header__art" />
    </header>
  );
}
