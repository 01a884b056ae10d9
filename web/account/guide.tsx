// The app tour: `GuideProvider` starts it for a fresh registration (and on
// request), the overlay walks the ten steps with a spotlight, a typed speech
// bubble and a little voice.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { isDeskRevealed } from '../shell/desk/desk-veil';
import { useDeskNav } from '../shell/nav/desk-nav';
import { readItem, removeItem, writeItem } from '../shell/storage';
import { useAuth } from './auth-provider';
import { onGuidePending } from './device';
import {
  dockedBubble,
  GUIDE_NAME,
  GUIDE_PENDING_PREFIX,
  GUIDE_TARGETS,
  heightChanged,
  letterFrequency,
  placeBubble,
  readVoice,
  speaks,
  spotlightRect,
  SSID_HOWTO,
  SSID_WARNING,
  TOUR_STEPS,
  typingDelay,
  voiceAfterMute,
  voiceAfterSlider,
  writeVoice,
  type Page,
  type Rect,
  type VoiceSettings,
} from './guide-steps';
import { createGuideVoice, type GuideVoice } from './guide-voice';
import './guide.css';

export const AUTO_START_POLL_MS = 300;
export const AUTO_START_DELAY_MS = 1_200;
const MEASURE_MS = 200;

export interface GuideState {
  startGuide(): void;
  running: boolean;
  /** Not running, and the signed-in user's tour flag is set. */
  pending: boolean;
}

const GuideContext = createContext<GuideState | null>(null);

export function useGuide(): GuideState {
  const value = useContext(GuideContext);
  if (!value) throw new Error('useGuide must be used inside GuideProvider');
  return value;
}

const settings = { read: readItem, write: (k: string, v: string) => void writeItem(k, v) };

// One audio context for the page, made on the first sound.
let voiceOfPage: GuideVoice | null = null;

/** The desk is on screen and the sign-in hand-over is over. */
const deskOnScreen = () => isDeskRevealed() && !document.querySelector('.auth-desk.is-veiled, .boot');

export function GuideProvider({ children }: { children: ReactNode }) {
  const { user } = useAuth();
  const uid = user?.uid ?? null;
  const [running, setRunning] = useState(false);
  const [run, setRun] = useState(0);
  // Bumped when the flag is cleared or set, so the flag is read again: a
  // registration sets it after its cloud calls, often after the desk mounted.
  const [flagChanges, setFlagChanges] = useState(0);
  const flagKey = uid ? `${GUIDE_PENDING_PREFIX}:${uid}` : null;
  const flagged = useMemo(() => {
    void flagChanges;
    return !!flagKey && readItem(flagKey) === '1';
  }, [flagKey, flagChanges]);
  useEffect(() => {
    if (!uid) return;
    return onGuidePending((flaggedUid) => {
      if (flaggedUid === uid) setFlagChanges((n) => n + 1);
    });
  }, [uid]);

  const startGuide = useCallback(() => {
    setRunning(true);
    setRun((n) => n + 1);
  }, []);

  useEffect(() => {
    const key = flagKey;
    if (!key || !flagged) return;
    let wait = 0;
    const poll = window.setInterval(() => {
      if (!deskOnScreen()) return;
      window.clearInterval(poll);
      wait = window.setTimeout(() => {
        // Cleared as it starts, so an interrupted first tour does not come back.
        removeItem(key);
        setFlagChanges((n) => n + 1);
        startGuide();
      }, AUTO_START_DELAY_MS);
    }, AUTO_START_POLL_MS);
    return () => {
      window.clearInterval(poll);
      window.clearTimeout(wait);
    };
  }, [flagKey, flagged, startGuide]);

  const value = useMemo(() => ({ startGuide, running, pending: !running && flagged }), [startGuide, running, flagged]);
  return (
    <GuideContext.Provider value={value}>
      {children}
      {running && <GuideOverlay key={run} onEnd={() => setRunning(false)} />}
    </GuideContext.Provider>
  );
}

const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (!!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);

function pageZoom(): number {
  return parseFloat(getComputedStyle(document.documentElement).zoom || '1') || 1;
}

function SsidHowTo() {
  return (
    <div className="guide__extra">
      <ol>
        {SSID_HOWTO.map((line, i) => (
          <li key={i}>
            {line.map(([plain, strong], j) => (
              <span key={j}>
                {plain}
                {strong && <strong>{strong}</strong>}
              </span>
            ))}
          </li>
        ))}
      </ol>
      <p className="guide__warning">{SSID_WARNING}</p>
    </div>
  );
}

function GuideOverlay({ onEnd }: { onEnd(): void }) {
  const { setSection } = useDeskNav();
  const [index, setIndex] = useState(0);
  // How much of which step's text shows; a new step starts from nothing.
  const [typedOf, setTypedOf] = useState({ step: 0, n: 0 });
  const typed = typedOf.step === index ? typedOf.n : 0;
  const setTyped = (n: number) => setTypedOf({ step: index, n });
  const [voice, setVoiceState] = useState<VoiceSettings>(() => readVoice(settings));
  const [spot, setSpot] = useState<Rect | null>(null);
  const [page, setPage] = useState<Page>(() => ({ width: window.innerWidth, height: window.innerHeight }));
  const [docked, setDocked] = useState(false);
  const [height, setHeight] = useState(0);
  const bubble = useRef<HTMLDivElement>(null);
  const voiceNow = useRef(voice);
  useEffect(() => {
    voiceNow.current = voice;
  }, [voice]);

  const step = TOUR_STEPS[index];
  const last = index === TOUR_STEPS.length - 1;
  const typing = typed < step.text.length;
  const sound = () => (voiceOfPage ??= createGuideVoice(voiceNow.current.volume));

  const setVoice = (next: VoiceSettings) => {
    setVoiceState(next);
    writeVoice(settings, next);
    voiceOfPage?.setVolume(next.volume);
  };

  useEffect(() => {
    if (voiceNow.current.on) sound().chime();
  }, []);

  useEffect(() => {
    if (step.section) setSection(step.section);
    const measure = () => {
      const zoom = pageZoom();
      const el = step.target ? document.querySelector(step.target) : null;
      const r = el?.getBoundingClientRect() ?? null;
      const next = spotlightRect(r && { left: r.left, top: r.top, width: r.width, height: r.height }, zoom);
      setSpot((prev) => (sameRect(prev, next) ? prev : next));
      const w = window.innerWidth / zoom;
      const h = window.innerHeight / zoom;
      setPage((p) => (p.width === w && p.height === h ? p : { width: w, height: h }));
      setDocked(!!document.querySelector(GUIDE_TARGETS.ssidDialog));
    };
    const first = window.setTimeout(measure, 0);
    const timer = window.setInterval(measure, MEASURE_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
    };
  }, [step, setSection]);

  useEffect(() => {
    if (typed >= step.text.length) return;
    const delay = typed === 0 ? typingDelay('') : typingDelay(step.text[typed - 1]);
    const timer = window.setTimeout(() => {
      const ch = step.text[typed];
      setTypedOf({ step: index, n: typed + 1 });
      if (voiceNow.current.on && speaks(ch)) sound().blip(letterFrequency(ch, step.text, Math.random()));
    }, delay);
    return () => window.clearTimeout(timer);
  }, [typed, step, index]);

  // The bubble's height places it; a change of a few pixels does not move it.
  useLayoutEffect(() => {
    const el = bubble.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const h = el.offsetHeight;
      setHeight((before) => (heightChanged(before, h) ? h : before));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const finishText = () => setTyped(step.text.length);
  const next = () => {
    if (typing) return finishText();
    if (last) return onEnd();
    setIndex((i) => i + 1);
  };
  const back = () => setIndex((i) => Math.max(0, i - 1));
  const act = useRef({ next, back, onEnd });
  useEffect(() => {
    act.current = { next, back, onEnd };
  });

  useEffect(() => {
    if (docked) return;
    const key = (e: KeyboardEvent) => {
      const run =
        e.key === 'Escape'
          ? act.current.onEnd
          : e.key === 'Enter' || e.key === 'ArrowRight'
            ? act.current.next
            : e.key === 'ArrowLeft'
              ? act.current.back
              : null;
      if (!run) return;
      e.preventDefault();
      e.stopPropagation();
      run();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [docked]);

  const place = docked ? dockedBubble(height, page) : placeBubble(spot, height, page);
  const shownSpot = docked ? null : spot;
  const clickAction = () => {
    const el = step.action && document.querySelector<HTMLElement>(step.action.click);
    el?.click();
  };

  return createPortal(
    <div className={'guide' + (docked ? ' is-docked' : '')} data-step={step.id}>
      {!docked &&
        (shownSpot ? (
          <div
            className="guide__spot"
            style={{ left: shownSpot.left, top: shownSpot.top, width: shownSpot.width, height: shownSpot.height }}
          />
        ) : (
          <div className="guide__veil" />
        ))}
      <div
        ref={bubble}
        className="guide__bubble"
        role="dialog"
        aria-label={`${GUIDE_NAME} guide`}
        data-side={place.side}
        style={{ left: place.left, top: place.top, width: place.width }}
        onClick={(e) => {
          if (typing && !(e.target as HTMLElement).closest('button, input')) finishText();
        }}
      >
        <header className="guide__head">
          <img className={'guide__avatar' + (typing ? ' is-speaking' : '')} src="/logo.png" alt="" draggable={false} />
          <div className="guide__who">
            <strong>{GUIDE_NAME}</strong>
            {typing ? (
              <span className="guide__wave" role="img" aria-label="Talking">
                <i />
                <i />
                <i />
              </span>
            ) : (
              <span className="guide__title">{step.title}</span>
            )}
          </div>
          <input
            className="guide__volume"
            type="range"
            min={0}
            max={100}
            value={Math.round(voice.volume * 100)}
            aria-label={`${GUIDE_NAME} volume`}
            title="Volume"
            onChange={(e) => setVoice(voiceAfterSlider(voice, Number(e.target.value) / 100))}
          />
          <button
            type="button"
            className="guide__mute"
            title={voice.on ? `Mute ${GUIDE_NAME}` : `Turn ${GUIDE_NAME} sound on`}
            aria-label={voice.on ? `Mute ${GUIDE_NAME}` : `Turn ${GUIDE_NAME} sound on`}
            aria-pressed={!voice.on}
            onClick={() => setVoice(voiceAfterMute(voice))}
          >
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
              <path d="M2 6h3l4-3v10L5 10H2z" fill="currentColor" />
              {voice.on ? (
                <path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.5 3.5a6 6 0 0 1 0 9" stroke="currentColor" fill="none" />
              ) : (
                <path d="M11 6l4 4M15 6l-4 4" stroke="currentColor" />
              )}
            </svg>
          </button>
        </header>
        <p className="guide__text" aria-live="polite">
          {step.text.slice(0, typed)}
        </p>
        {!typing && step.extra === 'ssid-howto' && <SsidHowTo />}
        <footer className="guide__foot">
          <span className="guide__dots">
            {TOUR_STEPS.map((s, i) => (
              <i
                key={s.id}
                className={i === index ? 'is-on' : i < index ? 'is-past' : ''}
                role="img"
                aria-label={`Step ${i + 1} of ${TOUR_STEPS.length}`}
              />
            ))}
          </span>
          <span className="guide__buttons">
            {!last && (
              <button type="button" className="guide__quiet" onClick={onEnd}>
                Skip
              </button>
            )}
            {index > 0 && (
              <button type="button" className="guide__quiet" onClick={back}>
                Back
              </button>
            )}
            {!typing && step.action && (
              <button type="button" className="guide__action" onClick={clickAction}>
                {step.action.label}
              </button>
            )}
            <button type="button" className="guide__main" onClick={next}>
              {typing ? 'Skip text' : last ? "Let's go" : 'Next'}
            </button>
          </span>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
