// The news cards' building blocks: the blur-in headline and the pill button.
import { motion } from 'framer-motion';
import type { ReactNode } from 'react';

export const EASE_OUT: [number, number, number, number] = [0.16, 1, 0.3, 1];

const words = (text: string) => text.split(' ').filter(Boolean);

export function BlurWords({
  dim,
  bright,
  delay = 0,
  className,
}: {
  dim: string;
  bright: string;
  delay?: number;
  className?: string;
}) {
  const all = [...words(dim).map((w) => ({ w, dim: true })), ...words(bright).map((w) => ({ w, dim: false }))];
  return (
    <span className={className}>
      {all.map((part, i) => (
        <span key={i}>
          {i > 0 ? '\u00a0' : null}
          <motion.span
            className={part.dim ? 'blur-word is-dim' : 'blur-word'}
            style={{ display: 'inline-block' }}
            initial={{ opacity: 0, filter: 'blur(12px)', y: 10 }}
            animate={{ opacity: 1, filter: 'blur(0px)', y: 0 }}
            transition={{ duration: 0.9, delay: delay + 0.06 * i, ease: EASE_OUT }}
          >
            {part.w}
          </motion.span>
        </span>
      ))}
    </span>
  );
}

export function PillButton({
  children,
  onClick,
  ghost = false,
  arrow = true,
  disabled,
  type = 'button',
}: {
  children: ReactNode;
  onClick?: () => void;
  ghost?: boolean;
  arrow?: boolean;
  disabled?: boolean;
  type?: 'button' | 'submit';
}) {
  return (
    <button type={type} className={ghost ? 'pill pill--ghost' : 'pill'} onClick={onClick} disabled={disabled}>
      <span>{children}</span>
      {!ghost && arrow ? (
        <svg className="pill__arrow" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M2 6h8M7 3l3 3-3 3" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      ) : null}
    </button>
  );
}
