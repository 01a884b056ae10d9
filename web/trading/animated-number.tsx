// A number that moves to its new value instead of jumping.
import { useEffect, useRef } from 'react';

export const ANIMATED_NUMBER_MS = 1_200;

/** Quartic ease-out: fast at first, settling gently. */
export const easeOutQuart = (t: number): number => 1 - (1 - Math.min(1, Math.max(0, t))) ** 4;

const reducedMotion = () => !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

/**
 * Moves from the last shown value to `value` over `duration` ms, formatting
 * each frame; jumps at once when the user prefers reduced motion. The frames
 * write the text directly, so an animation never re-renders its parents.
 */
export function AnimatedNumber({
  value,
  format,
  duration = ANIMATED_NUMBER_MS,
  className,
}: {
  value: number;
  format: (v: number) => string;
  duration?: number;
  className?: string;
}) {
  const el = useRef<HTMLSpanElement>(null);
  const shown = useRef(value);
  const formatRef = useRef(format);
  formatRef.current = format;

  useEffect(() => {
    const node = el.current;
    const from = shown.current;
    const paint = (v: number) => {
      shown.current = v;
      if (node) node.textContent = formatRef.current(v);
    };
    if (from === value || reducedMotion() || duration <= 0) {
      paint(value);
      return;
    }
    const start = performance.now();
    let frame = requestAnimationFrame(function step(t) {
      const k = easeOutQuart((t - start) / duration);
      paint(k >= 1 ? value : from + (value - from) * k);
      if (k < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [value, duration]);

  return (
    <span ref={el} className={className} data-value={value}>
      {format(shown.current)}
    </span>
  );
}
