import { useCallback, useEffect, useState } from 'react';
import {
  UI_SCALE_EVENT,
  UI_SCALE_MAX,
  UI_SCALE_MIN,
  UI_SCALE_STEP,
  applyUiScale,
  readUiScale,
  setUiScale,
  stepUiScale,
} from './ui-scale';

export function useUiScale() {
  const [scale, setScale] = useState(readUiScale);

  useEffect(() => {
    applyUiScale(readUiScale());
    const follow = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      setScale(typeof detail === 'number' && Number.isFinite(detail) ? detail : readUiScale());
    };
    window.addEventListener(UI_SCALE_EVENT, follow);
    return () => window.removeEventListener(UI_SCALE_EVENT, follow);
  }, []);

  const zoomOut = useCallback(() => setScale(stepUiScale(-UI_SCALE_STEP)), []);
  const zoomIn = useCallback(() => setScale(stepUiScale(UI_SCALE_STEP)), []);
  const reset = useCallback(() => setScale(setUiScale(1)), []);
  return { scale, zoomOut, zoomIn, reset };
}

export function ZoomControls() {
  const { scale, zoomOut, zoomIn, reset } = useUiScale();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      if (e.key === '-' || e.key === '_') zoomOut();
      else if (e.key === '+' || e.key === '=') zoomIn();
      else if (e.key === '0') reset();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [zoomOut, zoomIn, reset]);

  return (
    <div className="zoom" role="group" aria-label="UI size">
      <button
        type="button"
        id="zoom-minus"
        className="zoom__btn"
        title="Smaller UI (Ctrl −)"
        aria-label="Zoom out"
        disabled={scale <= UI_SCALE_MIN}
        onClick={zoomOut}
      >
        −
      </button>
      <button
        type="button"
        id="zoom-plus"
        className="zoom__btn"
        title="Larger UI (Ctrl +)"
        aria-label="Zoom in"
        disabled={scale >= UI_SCALE_MAX}
        onClick={zoomIn}
      >
        +
      </button>
    </div>
  );
}
