import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ArtCanvas } from '../shell/art/art-canvas';
import './community.css';

export interface DeckSlide {
  id: string;
  label: string;
  watermark: string;
  content: ReactNode;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Keys typed into a field stay with the field. */
export function keyStaysInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

export function deckStep(key: string): 1 | -1 | 0 {
  if (key === 'ArrowDown' || key === 'PageDown' || key === ' ') return 1;
  if (key === 'ArrowUp' || key === 'PageUp') return -1;
  return 0;
}

export function Deck({ slides, active }: { slides: DeckSlide[]; active: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [current, setCurrent] = useState(0);
  const [seen, setSeen] = useState<ReadonlySet<number>>(() => new Set([0]));

  const goTo = useCallback(
    (i: number) => {
      const index = Math.max(0, Math.min(slides.length - 1, i));
      const el = scroller.current?.children[index] as HTMLElement | undefined;
      scroller.current?.scrollTo({ top: el ? el.offsetTop : 0, behavior: 'smooth' });
    },
    [slides.length],
  );

  useEffect(() => {
    const root = scroller.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const shown = new IntersectionObserver(
      (entries) => {
        for (const e of entries) if (e.isIntersecting) setCurrent(Number((e.target as HTMLElement).dataset.index));
      },
      { root, threshold: 0.6 },
    );
    const half = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const i = Number((e.target as HTMLElement).dataset.index);
          setSeen((s) => {
            const next = new Set(s);
            if (e.isIntersecting) next.add(i);
            else next.delete(i);
            return next;
          });
        }
      },
      { root, threshold: 0.5 },
    );
    for (const el of Array.from(root.children)) {
      shown.observe(el);
      half.observe(el);
    }
    return () => {
      shown.disconnect();
      half.disconnect();
    };
  }, [slides]);

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (keyStaysInField(e.target) || keyStaysInField(document.activeElement)) return;
      const step = deckStep(e.key);
      if (!step) return;
      e.preventDefault();
      goTo(current + step);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, current, goTo]);

  return (
    <div className="deck">
      <div className="deck__scroller" ref={scroller}>
        {slides.map((s, i) => (
          <section key={s.id} className="deck__slide" data-index={i} aria-label={s.label}>
            <span className="deck__watermark" aria-hidden="true">
              {s.watermark}
            </span>
            <div className={'deck__content' + (seen.has(i) ? ' is-in' : '')}>{s.content}</div>
            {i === current && i < slides.length - 1 && (
              <button type="button" className="deck__next" aria-label="Next" onClick={() => goTo(i + 1)}>
                {slides[i + 1].label} ↓
              </button>
            )}
          </section>
        ))}
      </div>
      <nav className="deck__rail" aria-label="Slides">
        {slides.map((s, i) => (
          <button
            key={s.id}
            type="button"
            className={'deck__rail-item' + (i === current ? ' is-current' : '')}
            aria-current={i === current ? 'step' : undefined}
            onClick={() => goTo(i)}
          >
            {s.label}
          </button>
        ))}
        <span className="deck__counter">
          {pad2(current + 1)} / {pad2(slides.length)}
        </span>
      </nav>
    </div>
  );
}

interface SlideTextProps {
  eyebrow: string;
  title: ReactNode;
  text?: ReactNode;
  children?: ReactNode;
}

export function SlideText({ eyebrow, title, text, children }: SlideTextProps) {
  return (
    <>
      <p className="deck__eyebrow">{eyebrow}</p>
      <h2 className="deck__title">{title}</h2>
      {text && <p className="deck__text">{text}</p>}
      {children}
    </>
  );
}

export function Figures({ items }: { items: [string, string][] }) {
  return (
    <div className="deck__figures">
      {items.map(([value, label]) => (
        <div key={label} className="deck__figure">
          <span className="deck__figure-value">{value}</span>
          <span className="deck__figure-label">{label}</span>
        </div>
      ))}
    </div>
  );
}

export const FinePrint = ({ children }: { children: ReactNode }) => <p className="deck__fine">{children}</p>;

export const Globe = ({ active }: { active: boolean }) => (
  <ArtCanvas shape="globe" seed={3} active={active} className="deck__globe" />
);
