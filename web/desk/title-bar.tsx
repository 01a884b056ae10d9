import type { ReactNode } from 'react';
import { currentWindow, dragRegion } from '../shell/bridge';
import { minimizeToIsland } from './island/driver';

// The window glyphs are drawn inline: the Windows icon fonts do not exist on
// every system the app runs on.
const glyph = (children: ReactNode) => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
    {children}
  </svg>
);

const MINIMIZE = glyph(<path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" />);
const MAXIMIZE = glyph(<rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" strokeWidth="1" />);
const CLOSE = glyph(<path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke="currentColor" strokeWidth="1" />);

export function Brand({ children }: { children?: ReactNode }) {
  return (
    <span className="chrome__brand" {...dragRegion}>
      <img className="chrome__logo" src="/logo.png" alt="" draggable={false} width={18} height={18} />
      <span className="chrome__name" {...dragRegion}>
        Sarnavel
      </span>
      {children}
    </span>
  );
}

interface TitleBarProps {
  onRequestClose: () => void;
  leading?: ReactNode;
  center?: ReactNode;
  trailing?: ReactNode;
}

/** The frameless window's own title bar. Closing always goes through onRequestClose (the exit dialog). */
export function TitleBar({ onRequestClose, leading, center, trailing }: TitleBarProps) {
  const ignore = () => {};
  return (
    <header className="chrome" {...dragRegion}>
      <div className="chrome__row" {...dragRegion}>
        <div className="chrome__leading" {...dragRegion}>
          {leading ?? <Brand />}
        </div>
        <div className="chrome__center" {...dragRegion}>
          {center ?? null}
        </div>
        <div className="chrome__trailing" {...dragRegion}>
          {trailing}
        </div>
        <div className="chrome__buttons">
          <button
            type="button"
            className="chrome__btn"
            aria-label="Minimize"
            title="Minimize"
            onClick={() => minimizeToIsland().catch(ignore)}
          >
            {MINIMIZE}
          </button>
          <button
            type="button"
            className="chrome__btn"
            aria-label="Maximize"
            title="Maximize"
            onClick={() => currentWindow().toggleMaximize().catch(ignore)}
          >
            {MAXIMIZE}
          </button>
          <button
            type="button"
            className="chrome__btn chrome__btn--close"
            aria-label="Close"
            title="Close"
            onClick={onRequestClose}
          >
            {CLOSE}
          </button>
        </div>
      </div>
    </header>
  );
}
