// Feedback: the five-step wizard, the one-time prompt after sign-in, the
// pointer that shows where feedback lives, and the Profile tab's content.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { getVersion, platformName } from '../shell/bridge';
import { useDeskNav } from '../shell/nav/desk-nav';
import { writeItem } from '../shell/storage';
import { useStore } from '../shell/store';
import { useAuth } from './auth-provider';
import {
  CHANGE_CHIPS,
  CHANGE_MAX,
  chipChosen,
  emptyAnswers,
  FEEDBACK_ASKED_PREFIX,
  FEEDBACK_TEXT,
  feedbackErrorText,
  feedbackName,
  feedbackPointer,
  GOING,
  hasAnswer,
  MAX_SHOTS,
  PROFILE_TAB_EVENT,
  requestProfileFeedbackTab,
  sendFeedback,
  shotProblem,
  showPointer,
  clearPointer,
  STAR_LABELS,
  TEXT_MAX,
  TOO_MANY_SHOTS,
  toggleChip,
  USES,
  type FeedbackAnswers,
  type FeedbackSource,
  type PointerRequest,
} from './feedback-model';
import { useGuide } from './guide';
import { hubRequest } from './hub';
import { useProfile } from './profile';
import './feedback.css';

export { askFeedback } from './feedback-model';

export const PROMPT_AFTER_MS = 40_000;
export const PROMPT_RECHECK_MS = 4_000;
export const ASK_DELAY_MS = 450;
export const THANKS_POINTER_AFTER_MS = 2_300;
const STAR_NEXT_MS = 650;
const GOING_NEXT_MS = 420;
const STEPS = 5;

// ── The asked flag ─────────────────────────────────────────────────────────

/** A flag that cannot be read counts as asked, so the prompt never shows then. */
export function wasAsked(uid: string): boolean {
  try {
    return localStorage.getItem(FEEDBACK_ASKED_PREFIX + uid) === '1';
  } catch {
    return true;
  }
}

const markAskedHere = (uid: string) => void writeItem(FEEDBACK_ASKED_PREFIX + uid, '1');

/** Marks the user asked here and on the hub (the hub's failures are ignored). */
export function markAsked(uid: string): void {
  markAskedHere(uid);
  hubRequest('POST', '/feedback/prompted', {}).catch(() => {});
}

let programVersion = '';
getVersion().then(
  (v) => {
    if (typeof v === 'string') programVersion = v;
  },
  () => {},
);

// Kept sections stay mounted while hidden (inert, visibility hidden): they count as off screen.
const visible = (el: HTMLElement | null) =>
  !!el && el.getClientRects().length > 0 && !el.closest('[inert]') && getComputedStyle(el).visibility !== 'hidden';
const inTextArea = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.tagName === 'TEXTAREA' || t.tagName === 'INPUT' || t.isContentEditable);

// ── The wizard ─────────────────────────────────────────────────────────────

/** Turns a picked or pasted screenshot into a small inline JPEG (a data URL). */
export type ShotEncoder = (file: Blob) => Promise<string>;

// The desk plugs in chat's image encoder; until it does, a screenshot is refused as unreadable.
let encodeShot: ShotEncoder = () => Promise.reject(new Error('bad_image'));
export function setFeedbackShotEncoder(encode: ShotEncoder): void {
  encodeShot = encode;
}

export interface FeedbackWizardProps {
  source: FeedbackSource;
  variant: 'modal' | 'inline';
  onClose?(): void;
  onSent?(): void;
}

export function FeedbackWizard({ source, variant, onClose, onSent }: FeedbackWizardProps) {
  const { user } = useAuth();
  const { profile } = useProfile();
  const [step, setStep] = useState(0);
  const [answers, setAnswers] = useState<FeedbackAnswers>(emptyAnswers);
  const [hover, setHover] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const advance = useRef(0);
  const shots = useRef(answers.shots);
  useEffect(() => {
    shots.current = answers.shots;
  }, [answers.shots]);

  const patch = (p: Partial<FeedbackAnswers>) => setAnswers((a) => ({ ...a, ...p }));
  const go = useCallback((n: number) => {
    window.clearTimeout(advance.current);
    setNote(null);
    setStep(Math.max(0, Math.min(STEPS - 1, n)));
  }, []);
  const later = (n: number, ms: number) => {
    window.clearTimeout(advance.current);
    advance.current = window.setTimeout(() => go(n), ms);
  };
  useEffect(() => () => window.clearTimeout(advance.current), []);

  const chooseStar = useCallback(
    (n: number) => {
      setAnswers((a) => ({ ...a, stars: n }));
      window.clearTimeout(advance.current);
      advance.current = window.setTimeout(() => go(1), STAR_NEXT_MS);
    },
    [go],
  );

  const addShots = useCallback(async (files: File[]) => {
    if (!files.length) return;
    setStep(4);
    let room = MAX_SHOTS - shots.current.length;
    let problem: string | null = null;
    for (const file of files) {
      if (room <= 0) {
        problem = TOO_MANY_SHOTS;
        break;
      }
      const bad = shotProblem(file);
      if (bad) {
        problem = FEEDBACK_TEXT[bad];
        continue;
      }
      room--;
      try {
        const url = await encodeShot(file);
        setAnswers((a) => (a.shots.length < MAX_SHOTS ? { ...a, shots: [...a.shots, url] } : a));
      } catch (e) {
        room++;
        problem = feedbackErrorText(e);
      }
    }
    setNote(problem);
  }, []);

  // Keys and pastes reach the wizard only while it is on screen.
  useEffect(() => {
    if (step > 4) return;
    const key = (e: KeyboardEvent) => {
      if (!visible(root.current) || e.ctrlKey || e.altKey || e.metaKey || inTextArea(e.target)) return;
      if (step === 0 && /^[1-5]$/.test(e.key)) {
        e.preventDefault();
        chooseStar(Number(e.key));
      } else if (e.key === 'Enter' && step >= 1 && step <= 3) {
        e.preventDefault();
        go(step + 1);
      }
    };
    const paste = (e: ClipboardEvent) => {
      if (!visible(root.current)) return;
      const files = Array.from(e.clipboardData?.files ?? []).filter((f) => f.type.startsWith('image/'));
      if (!files.length) return;
      e.preventDefault();
      void addShots(files);
    };
    window.addEventListener('keydown', key);
    window.addEventListener('paste', paste);
    return () => {
      window.removeEventListener('keydown', key);
      window.removeEventListener('paste', paste);
    };
  }, [step, chooseStar, go, addShots]);

  const send = async () => {
    if (!hasAnswer(answers)) return setNote(FEEDBACK_TEXT.empty);
    setSending(true);
    setNote(null);
    try {
      await sendFeedback(hubRequest, answers, {
        source,
        name: feedbackName(profile?.username, user?.email ?? profile?.email),
        version: programVersion,
        platform: platformName(),
      });
      setStep(5);
      onSent?.();
    } catch (e) {
      setNote(feedbackErrorText(e));
    } finally {
      setSending(false);
    }
  };

  const again = () => {
    setAnswers(emptyAnswers());
    setNote(null);
    setStep(0);
  };

  const answered = [answers.stars > 0, answers.going !== '', answers.uses.length > 0, !!answers.change.trim()][step];

  let body: ReactNode;
  if (step === 0) {
    const shown = hover || answers.stars;
    body = (
      <>
        <h3>How many stars would you give us?</h3>
        <p className="fb__sub">Be honest. A one-star day tells us as much as a five.</p>
        <div className="fb__stars" onMouseLeave={() => setHover(0)}>
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              className={'fb__star' + (n <= shown ? ' is-on' : '')}
              aria-label={`${n} star${n > 1 ? 's' : ''}`}
              aria-pressed={answers.stars === n}
              onMouseEnter={() => setHover(n)}
              onClick={() => chooseStar(n)}
            >
              ★
            </button>
          ))}
        </div>
        <p className="fb__star-label">{shown ? STAR_LABELS[shown - 1] : 'Tap a star · or press 1–5'}</p>
      </>
    );
  } else if (step === 1) {
    body = (
      <>
        <h3>How is it going for you?</h3>
        <p className="fb__sub">With the bots, the signals, your trading so far.</p>
        <div className="fb__tiles">
          {GOING.map((g) => (
            <button
              key={g.id}
              type="button"
              className={'fb__tile' + (answers.going === g.id ? ' is-on' : '')}
              aria-pressed={answers.going === g.id}
              onClick={() => {
                patch({ going: g.id });
                later(2, GOING_NEXT_MS);
              }}
            >
              <strong>{g.label}</strong>
              <span>{g.sub}</span>
            </button>
          ))}
        </div>
      </>
    );
  } else if (step === 2) {
    body = (
      <>
        <h3>What do you use the most?</h3>
        <p className="fb__sub">Pick as many as you like.</p>
        <div className="fb__tiles fb__tiles--uses">
          {USES.map((u) => {
            const on = answers.uses.includes(u.id);
            return (
              <button
                key={u.id}
                type="button"
                className={'fb__tile' + (on ? ' is-on' : '')}
                aria-pressed={on}
                onClick={() =>
                  setAnswers((a) => ({
                    ...a,
                    uses: on
                      ? a.uses.filter((x) => x !== u.id)
                      : USES.map((x) => x.id).filter((id) => id === u.id || a.uses.includes(id)),
                  }))
                }
              >
                <strong>{u.label}</strong>
              </button>
            );
          })}
        </div>
      </>
    );
  } else if (step === 3) {
    body = (
      <>
        <h3>What would you change?</h3>
        <p className="fb__sub">If you ran the Sarnavel for a day, what would you fix or add first?</p>
        <div className="fb__chips">
          {CHANGE_CHIPS.map((chip) => {
            const on = chipChosen(answers.change, chip);
            return (
              <button
                key={chip}
                type="button"
                className={'fb__chip' + (on ? ' is-on' : '')}
                aria-pressed={on}
                onClick={() => setAnswers((a) => ({ ...a, change: toggleChip(a.change, chip) }))}
              >
                {on ? '✓ ' : '+ '}
                {chip}
              </button>
            );
          })}
        </div>
        <textarea
          className="fb__text"
          value={answers.change}
          maxLength={CHANGE_MAX}
          placeholder="Tell us in your own words…"
          onChange={(e) => patch({ change: e.target.value })}
        />
      </>
    );
  } else if (step === 4) {
    body = (
      <>
        <h3>Anything else? Show us.</h3>
        <p className="fb__sub">Wins, losses, cool finds, bugs. Screenshots help a lot.</p>
        {answers.shots.length === 0 ? (
          <button type="button" className="fb__drop" onClick={() => picker.current?.click()}>
            <strong>Add screenshots</strong>
            <span>Drop, paste (Ctrl+V) or click · up to {MAX_SHOTS} · PNG, JPG, WebP</span>
          </button>
        ) : (
          <div className="fb__shots">
            {answers.shots.map((url, i) => (
              <span key={i} className="fb__shot">
                <img src={url} alt={`Screenshot ${i + 1}`} />
                <button
                  type="button"
                  aria-label="Remove screenshot"
                  onClick={() => setAnswers((a) => ({ ...a, shots: a.shots.filter((_, j) => j !== i) }))}
                >
                  ×
                </button>
              </span>
            ))}
            {answers.shots.length < MAX_SHOTS && (
              <button
                type="button"
                className="fb__add"
                aria-label="Add screenshots"
                onClick={() => picker.current?.click()}
              >
                +
              </button>
            )}
          </div>
        )}
        <input
          ref={picker}
          type="file"
          accept="image/png,image/jpeg,image/webp"
          multiple
          hidden
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = '';
            void addShots(files);
          }}
        />
        <textarea
          className="fb__text"
          value={answers.text}
          maxLength={TEXT_MAX}
          placeholder="Anything else on your mind? (optional)"
          onChange={(e) => patch({ text: e.target.value })}
        />
      </>
    );
  } else {
    body = (
      <div className="fb__thanks">
        <div className="fb__burst" aria-hidden="true">
          {Array.from({ length: 12 }, (_, i) => (
            <i key={i} style={{ '--a': `${i * 30}deg` } as CSSProperties}>
              ♥
            </i>
          ))}
          <b>♥</b>
        </div>
        <h3>Thank you so much for your feedback!!</h3>
        <p className="fb__sub">
          Every word goes straight to the team and shapes what we build next. You can write more any time in Profile ›
          Feedback.
        </p>
        {variant === 'inline' && (
          <button type="button" className="fb__primary" onClick={again}>
            Write more
          </button>
        )}
      </div>
    );
  }

  return (
    <div
      ref={root}
      className={'fb fb--' + variant}
      data-step={step}
      onDragOver={(e) => {
        if (step < 5) e.preventDefault();
      }}
      onDrop={(e) => {
        if (step > 4) return;
        e.preventDefault();
        void addShots(Array.from(e.dataTransfer.files));
      }}
    >
      <header className="fb__head">
        <span className="fb__badge">
          <span aria-hidden="true">♥</span> Your voice · 30 seconds
        </span>
        {step < 5 && (
          <span className="fb__progress" role="group" aria-label={`Step ${step + 1} of ${STEPS}`}>
            {Array.from({ length: STEPS }, (_, i) => (
              <button
                key={i}
                type="button"
                className={'fb__dot' + (i === step ? ' is-on' : i < step ? ' is-past' : '')}
                aria-label={`Go to step ${i + 1}`}
                onClick={() => go(i)}
              />
            ))}
            <span className="fb__count">
              {step + 1}/{STEPS}
            </span>
          </span>
        )}
        {onClose && (
          <button type="button" className="fb__close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        )}
      </header>
      <div className="fb__body">{body}</div>
      {step < 5 && (
        <footer className="fb__foot">
          {note ? (
            <p className="fb__note is-error" role="alert">
              {note}
            </p>
          ) : (
            <p className="fb__note">{step === 4 ? 'Only the Sarnavel team reads this.' : ''}</p>
          )}
          <span className="fb__buttons">
            {step > 0 && (
              <button type="button" className="fb__quiet" onClick={() => go(step - 1)}>
                Back
              </button>
            )}
            {step < 4 ? (
              <button type="button" className="fb__primary" onClick={() => go(step + 1)}>
                {answered ? 'Next' : 'Skip'}
              </button>
            ) : (
              <button type="button" className="fb__primary" disabled={sending} onClick={() => void send()}>
                {sending ? 'Sending…' : 'Send feedback'}
              </button>
            )}
          </span>
        </footer>
      )}
    </div>
  );
}

// ── The prompt ─────────────────────────────────────────────────────────────

/** Another overlay is on screen: a modal dialog, the tour or a news card. */
const overlayOpen = () => !!document.querySelector('[aria-modal="true"], .guide, .cbl');
const profileFeedbackShown = () => visible(document.querySelector<HTMLElement>('.profile-feedback'));

function rectOf(el: Element | null): PointerRequest['from'] {
  const r = el?.getBoundingClientRect();
  return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
}

export function FeedbackPrompt() {
  const { user } = useAuth();
  const { running, pending } = useGuide();
  const uid = user?.uid ?? null;
  const [open, setOpen] = useState(false);
  // The uid that may be prompted automatically in this run.
  const [candidateOf, setCandidateOf] = useState<string | null>(null);
  const candidate = !!uid && candidateOf === uid;
  const since = useRef(0);
  const card = useRef<HTMLDivElement>(null);
  const { ask } = useStore(feedbackPointer);
  const seenAsk = useRef(ask?.key ?? 0);

  useEffect(() => {
    since.current = Date.now();
    if (!uid || wasAsked(uid)) return;
    let live = true;
    hubRequest('GET', '/feedback/me').then(
      ({ data }) => {
        if (!live) return;
        if (data.prompted === true) markAskedHere(uid);
        else setCandidateOf(uid);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [uid]);

  useEffect(() => {
    if (!uid || !candidate || open || running || pending) return;
    let timer = 0;
    const check = () => {
      if (wasAsked(uid) || profileFeedbackShown()) return setCandidateOf(null);
      if (overlayOpen()) {
        timer = window.setTimeout(check, PROMPT_RECHECK_MS);
        return;
      }
      setCandidateOf(null);
      setOpen(true);
    };
    timer = window.setTimeout(check, Math.max(0, since.current + PROMPT_AFTER_MS - Date.now()));
    return () => window.clearTimeout(timer);
  }, [uid, candidate, open, running, pending]);

  useEffect(() => {
    if (!ask || ask.key === seenAsk.current) return;
    seenAsk.current = ask.key;
    if (!uid || !(ask.force || !wasAsked(uid))) return;
    const timer = window.setTimeout(() => setOpen(true), ASK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [ask, uid]);

  // The tour starting while the prompt is open closes it.
  const [tourBefore, setTourBefore] = useState(running);
  if (running !== tourBefore) {
    setTourBefore(running);
    if (running && open) setOpen(false);
  }

  // The thank-you pointer due after a send; a close before it comes keeps its own pointer.
  const thanks = useRef(0);
  useEffect(() => () => window.clearTimeout(thanks.current), []);

  const close = useCallback(() => {
    window.clearTimeout(thanks.current);
    const from = rectOf(card.current);
    setOpen(false);
    if (uid) markAsked(uid);
    showPointer('later', from);
  }, [uid]);

  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [open, close]);

  const sent = () => {
    if (uid) markAsked(uid);
    window.clearTimeout(thanks.current);
    thanks.current = window.setTimeout(() => {
      const from = rectOf(card.current);
      setOpen(false);
      showPointer('thanks', from);
    }, THANKS_POINTER_AFTER_MS);
  };

  if (!open) return null;
  return createPortal(
    <div
      className="fb-prompt"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div ref={card} className="fb-prompt__card" role="dialog" aria-modal="true" aria-label="Share your feedback">
        <FeedbackWizard source="popup" variant="modal" onClose={close} onSent={sent} />
      </div>
    </div>,
    document.body,
  );
}

// ── The pointer ────────────────────────────────────────────────────────────

const POINTER_TEXT = {
  later: {
    title: 'You can write feedback later here :)',
    text: 'Profile › Feedback is always open. Wins, losses, ideas, anything, as often as you like.',
    action: 'Open Feedback',
    dismiss: 'Got it',
    ms: 8_000,
  },
  thanks: {
    title: 'Thank you so much for your feedback!!',
    text: 'It truly helps us build a better Sarnavel. Write us more any time, right here in Profile › Feedback.',
    action: 'Write more',
    dismiss: 'Close',
    ms: 9_000,
  },
} as const;
const FLIGHT_MS = 1_150;
const BUBBLE_WIDTH = 320;

function pointerTarget(): { left: number; top: number; width: number; height: number; el: HTMLElement | null } {
  const el =
    document.querySelector<HTMLElement>('.profile-btn') ??
    Array.from(document.querySelectorAll<HTMLElement>('[role="tablist"] [role="tab"]')).at(-1) ??
    null;
  const r = el?.getBoundingClientRect();
  if (el && r && r.width > 0) return { left: r.left, top: r.top, width: r.width, height: r.height, el };
  return { left: window.innerWidth - 150, top: 8, width: 120, height: 32, el: null };
}

type Box = NonNullable<PointerRequest['from']>;

/** A ghost of the prompt card flying to the target (on the document's timeline). */
function Ghost({ from, to, zoom }: { from: Box; to: Box; zoom: number }) {
  const el = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const frame = (b: Box, opacity: number) => ({
      left: `${b.left / zoom}px`,
      top: `${b.top / zoom}px`,
      width: `${b.width / zoom}px`,
      height: `${b.height / zoom}px`,
      opacity,
    });
    const flight = el.current?.animate?.([frame(from, 0.9), frame(to, 0.2)], {
      duration: FLIGHT_MS,
      easing: 'cubic-bezier(0.5, 0, 0.2, 1)',
      fill: 'forwards',
    });
    return () => flight?.cancel();
  }, [from, to, zoom]);
  return <div ref={el} className="fb-ghost" aria-hidden="true" />;
}

export function FeedbackPointer() {
  const { pointer } = useStore(feedbackPointer);
  const { setSection } = useDeskNav();
  // The request whose ghost has landed, so its bubble shows.
  const [landed, setLanded] = useState<number | null>(null);
  const target = useMemo(() => (pointer ? pointerTarget() : null), [pointer]);
  const phase = !pointer ? null : !pointer.from || landed === pointer.key ? 'show' : 'fly';

  // The Vision section asks for the Profile feedback tab with a window event.
  useEffect(() => {
    const onTab = (e: Event) => {
      if ((e as CustomEvent).detail === 'feedback') requestProfileFeedbackTab('vision');
    };
    window.addEventListener(PROFILE_TAB_EVENT, onTab);
    return () => window.removeEventListener(PROFILE_TAB_EVENT, onTab);
  }, []);

  useEffect(() => {
    if (!pointer) return;
    const flight = pointer.from ? FLIGHT_MS : 0;
    const shown = window.setTimeout(() => setLanded(pointer.key), flight);
    const gone = window.setTimeout(clearPointer, flight + POINTER_TEXT[pointer.kind].ms);
    return () => {
      window.clearTimeout(shown);
      window.clearTimeout(gone);
    };
  }, [pointer]);

  useEffect(() => {
    if (phase !== 'show' || !target?.el) return;
    const el = target.el;
    el.classList.add('fb-flash');
    const timer = window.setTimeout(() => el.classList.remove('fb-flash'), 1_200);
    return () => {
      window.clearTimeout(timer);
      el.classList.remove('fb-flash');
    };
  }, [phase, target]);

  if (!pointer || !target || !phase) return null;
  const copy = POINTER_TEXT[pointer.kind];
  const zoom = parseFloat(getComputedStyle(document.documentElement).zoom || '1') || 1;
  const pageWidth = window.innerWidth / zoom;
  const centre = (target.left + target.width / 2) / zoom;
  const left = Math.max(16, Math.min(centre - BUBBLE_WIDTH / 2, pageWidth - BUBBLE_WIDTH - 16));
  const top = (target.top + target.height) / zoom + 12;
  const open = () => {
    clearPointer();
    requestProfileFeedbackTab();
    setSection('profile');
  };

  return createPortal(
    <>
      {phase === 'fly' && pointer.from && <Ghost from={pointer.from} to={target} zoom={zoom} />}
      {phase === 'show' && (
        <div
          key={pointer.key}
          className={'fb-pointer fb-pointer--' + pointer.kind}
          role="status"
          style={{ left, top, width: BUBBLE_WIDTH }}
        >
          <span className="fb-pointer__tag">Profile › Feedback</span>
          <strong>{copy.title}</strong>
          <p>{copy.text}</p>
          <span className="fb-pointer__buttons">
            <button type="button" className="fb__primary" onClick={open}>
              {copy.action}
            </button>
            <button type="button" className="fb__quiet" onClick={clearPointer}>
              {copy.dismiss}
            </button>
          </span>
          <span className="fb-pointer__timer" style={{ animationDuration: `${copy.ms}ms` }} />
          {pointer.kind === 'thanks' && (
            <span className="fb-pointer__hearts" aria-hidden="true">
              {Array.from({ length: 7 }, (_, i) => (
                <i key={i} style={{ left: `${8 + i * 13}%`, animationDelay: `${i * 120}ms` }}>
                  ♥
                </i>
              ))}
            </span>
          )}
        </div>
      )}
    </>,
    document.body,
  );
}

// ── The Profile tab ────────────────────────────────────────────────────────

/** The Profile section's feedback tab: opening it marks the user asked. */
export function ProfileFeedbackTab({ source = 'profile' }: { source?: FeedbackSource }) {
  const { user } = useAuth();
  const uid = user?.uid ?? null;
  useEffect(() => {
    if (uid) markAsked(uid);
  }, [uid]);
  return (
    <div className="profile-feedback">
      <FeedbackWizard source={source} variant="inline" />
    </div>
  );
}
