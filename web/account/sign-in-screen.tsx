// The sign-in screens: password sign-in, registration, the e-mail code, the
// authenticator code, Google through the browser and the takeover of an
// account that is active on another device.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode, type RefObject } from 'react';
import { dragRegion } from '../shell/bridge';
import {
  continueHereWithPassword,
  resendEmailCode,
  sendTakeoverCode,
  signInWithGoogle,
  signInWithPassword,
  startRegistration,
  verifyEmailCode,
  verifyTwoFactorCode,
  type FlowResult,
  type PendingCode,
  type PendingTwoFactor,
  type TakeoverOffer,
} from './auth-flows';
import { offersMailReport } from './auth-text';
import { ELSEWHERE_SIGN_OUT_TEXT } from './auth-provider';
import { CodeInputs } from './code-inputs';
import { displayNameOf, forgetEmail, savedEmail } from './device';
import { DotOrb } from './dot-orb';
import { reportAuthMailFailure, requestTwoFactorReset } from './support';
import './sign-in.css';

export type View = 'login' | 'register' | 'verify' | 'twofactor';
const ORDER: View[] = ['login', 'register', 'verify', 'twofactor'];

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const ROTATING = [
  'Three house bots watch the market for you, all day.',
  'Live signals, clear results, every trade on record.',
  'Let Autotrade place the signals while you watch.',
  'A desk built to feel fast and calm.',
];
const TITLE = 'Trade with clarity.';

export function firstView(location: Pick<Location, 'search' | 'hash'> = window.location): View {
  const q = new URLSearchParams(location.search);
  const hash = location.hash.replace(/^#/, '');
  return q.has('join') || q.has('signup') || hash === 'join' || hash === 'signup' ? 'register' : 'login';
}

interface LastAttempt {
  email: string;
  password: string;
  remember: boolean;
}

function ProblemReport({ error, raw, email }: { error: string; raw?: string | null; email: string }) {
  const [state, setState] = useState<'idle' | 'busy' | 'done'>('idle');
  const [note, setNote] = useState<string | null>(null);
  if (!offersMailReport(error, raw)) return null;
  const report = async () => {
    setState('busy');
    const r = await reportAuthMailFailure(email, raw || error);
    if (r.ok) {
      setState('done');
      setNote(
        r.via === 'mailto'
          ? 'Opened a mail draft — send it so we see the report.'
          : 'Report sent. Thanks — we’ll fix mail as soon as we can.',
      );
    } else {
      setState('idle');
      setNote(r.message);
    }
  };
  return (
    <div className="signin__report">
      <button type="button" className="signin__link" disabled={state !== 'idle'} onClick={() => void report()}>
        {state === 'busy' ? 'Reporting…' : state === 'done' ? 'Reported' : 'Report this problem'}
      </button>
      {note && <p className="signin__note">{note}</p>}
    </div>
  );
}

function Field({
  label,
  type = 'text',
  value,
  onChange,
  placeholder,
  error,
  shake,
  ref,
  autoComplete,
  autoFocus,
}: {
  label: string;
  type?: string;
  value: string;
  onChange(v: string): void;
  placeholder?: string;
  error?: string | null;
  shake?: number;
  ref?: RefObject<HTMLInputElement | null>;
  autoComplete?: string;
  autoFocus?: boolean;
}) {
  return (
    <label className={'signin__field' + (error ? ' has-error' : '')} data-shake={error ? shake : undefined}>
      <span className="signin__label">{label}</span>
      <input
        ref={ref}
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        aria-invalid={error ? true : undefined}
      />
      {error && <span className="signin__field-error">{error}</span>}
    </label>
  );
}

function BrandSide() {
  const [typed, setTyped] = useState(0);
  const [line, setLine] = useState(0);
  useEffect(() => {
    let timer = window.setTimeout(function step() {
      setTyped((n) => {
        if (n + 1 < TITLE.length) timer = window.setTimeout(step, 45);
        return n + 1;
      });
    }, 1200);
    const rotate = window.setInterval(() => setLine((n) => (n + 1) % ROTATING.length), 4200);
    return () => {
      window.clearTimeout(timer);
      window.clearInterval(rotate);
    };
  }, []);
  return (
    <section className="signin__brand">
      <header className="signin__brand-head">
        <img src="/logo.png" alt="" width={28} height={28} />
        <span>Sarnavel</span>
      </header>
      <div className="signin__brand-body">
        <h1 className="signin__title" aria-label={TITLE}>
          <span aria-hidden="true">{TITLE.slice(0, typed)}</span>
          <span className="signin__caret" aria-hidden="true" />
        </h1>
        <p className="signin__rotating" key={line}>
          {ROTATING[line]}
        </p>
        <dl className="signin__facts">
          <div>
            <dt>3</dt>
            <dd>house bots</dd>
          </div>
          <div>
            <dt>24/7</dt>
            <dd>OTC signals</dd>
          </div>
          <div>
            <dt>100%</dt>
            <dd>on record</dd>
          </div>
        </dl>
      </div>
      <footer className="signin__brand-foot">
        <span>Sign-in checked on our server with an email code</span>
        <span>Trading carries risk. Practice on demo first.</span>
      </footer>
    </section>
  );
}

export function SignInScreen({ leaving = false }: { leaving?: boolean }) {
  const [view, setViewState] = useState<View>(() => firstView());
  const [direction, setDirection] = useState<'forward' | 'back'>('forward');
  const [busy, setBusy] = useState(false);
  const [error, setErrorText] = useState<string | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const [shake, setShake] = useState(0);
  const [pending, setPending] = useState<PendingCode | null>(null);
  const [twoFactor, setTwoFactor] = useState<PendingTwoFactor | null>(null);
  const [offer, setOffer] = useState<TakeoverOffer | null>(null);
  const [last, setLast] = useState<LastAttempt | null>(null);
  const [googleWaiting, setGoogleWaiting] = useState(false);
  const googleAttempt = useRef(0);
  const [pulse, setPulse] = useState(0);

  const [saved, setSaved] = useState<string | null>(() => savedEmail());
  const [email, setEmail] = useState(() => savedEmail() ?? '');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [remember, setRemember] = useState(() => !!savedEmail());
  const [fieldError, setFieldError] = useState<{ field: string; text: string } | null>(null);
  const [code, setCode] = useState('');
  const [lastSubmitted, setLastSubmitted] = useState('');
  const [lostOpen, setLostOpen] = useState(false);
  const [story, setStory] = useState('');
  const [lostNote, setLostNote] = useState<string | null>(null);
  const [lostBusy, setLostBusy] = useState(false);

  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLInputElement>(null);

  const setError = useCallback((text: string | null, rawText?: string | null) => {
    setErrorText(text);
    setRaw(rawText ?? null);
    if (text) setShake((n) => n + 1);
  }, []);

  const go = useCallback(
    (next: View) => {
      setDirection(ORDER.indexOf(next) >= ORDER.indexOf(view) ? 'forward' : 'back');
      setViewState(next);
      setCode('');
      setLastSubmitted('');
      setLostOpen(false);
      if (next === 'login') {
        setError(null);
        setPending(null);
        setTwoFactor(null);
        setOffer(null);
      } else if (next === 'register') {
        setError(null);
        setPending(null);
        setOffer(null);
      }
    },
    [view, setError],
  );

  const settle = useCallback(
    (r: FlowResult, onBlocked: (email?: string) => void) => {
      if (r.status === 'error') setError(r.message, r.raw);
      else if (r.status === 'needs_verification') {
        setPending(r.pending);
        setError(null);
        go('verify');
      } else if (r.status === 'needs_2fa') {
        setTwoFactor(r.pending);
        setError(null);
        go('twofactor');
      } else if (r.status === 'blocked') onBlocked(r.email);
    },
    [go, setError],
  );

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setPulse((n) => n + 1);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const check = (register: boolean): boolean => {
    const fail = (field: string, text: string, ref: RefObject<HTMLInputElement | null>) => {
      setFieldError({ field, text });
      setShake((n) => n + 1);
      ref.current?.focus();
      return false;
    };
    if (!(saved && view === 'login')) {
      if (!email.trim()) return fail('email', 'Enter your email', emailRef);
      if (!EMAIL_PATTERN.test(email.trim())) return fail('email', "That email doesn't look right", emailRef);
    }
    if (!password) return fail('password', 'Enter your password', passwordRef);
    if (register) {
      if (password.length < 6) return fail('password', 'Use at least 6 characters', passwordRef);
      if (!confirm) return fail('confirm', 'Type the password again', confirmRef);
      if (confirm !== password) return fail('confirm', "Passwords don't match", confirmRef);
    }
    setFieldError(null);
    return true;
  };

  const onLogin = (e: FormEvent) => {
    e.preventDefault();
    if (busy || !check(false)) return;
    const attempt = { email: saved ?? email, password, remember };
    void run(async () => {
      setLast(attempt);
      const r = await signInWithPassword(attempt.email, attempt.password, attempt.remember);
      settle(r, () => {
        setError(null);
        setOffer({ ...attempt, mode: 'code' });
      });
    });
  };

  const onRegister = (e: FormEvent) => {
    e.preventDefault();
    if (busy || !check(true)) return;
    void run(async () => settle(await startRegistration(email, password, confirm), () => {}));
  };

  // The browser wait holds `busy` like every flow; only this attempt can be abandoned.
  const google = (takeover: boolean) => {
    if (busy) return;
    const attempt = ++googleAttempt.current;
    setGoogleWaiting(true);
    setBusy(true);
    setError(null);
    setPulse((n) => n + 1);
    void signInWithGoogle(takeover).then((r) => {
      if (attempt !== googleAttempt.current) return;
      setGoogleWaiting(false);
      setBusy(false);
      settle(r, (blockedEmail) =>
        setOffer({ email: blockedEmail ?? '', password: '', remember: true, mode: 'google' }),
      );
    });
  };
  const cancelGoogle = () => {
    googleAttempt.current += 1;
    setGoogleWaiting(false);
    setBusy(false);
  };

  const blockedAfterCode = (takeover: boolean) => (blockedEmail?: string) => {
    go('login');
    if (last && !takeover && blockedEmail && last.email.trim().toLowerCase() === blockedEmail) {
      setOffer({ ...last, mode: 'verified' });
    } else setError(ELSEWHERE_SIGN_OUT_TEXT);
  };

  const submitCode = (value: string) => {
    if (!pending || busy) return;
    setLastSubmitted(value);
    const record = pending;
    void run(async () => {
      const r = await verifyEmailCode(record, value);
      if (r.status === 'error') setPending({ ...record });
      settle(r, blockedAfterCode(record.takeover));
    });
  };

  const submitTwoFactor = (value: string) => {
    if (!twoFactor || busy) return;
    setLastSubmitted(value);
    const record = twoFactor;
    void run(async () => {
      const r = await verifyTwoFactorCode(record, value);
      // The cells are cleared, so the same code typed again goes out by itself.
      if (r.status === 'error') {
        setCode('');
        setLastSubmitted('');
      }
      settle(r, (blockedEmail) => {
        go('login');
        if (last && blockedEmail && last.email.trim().toLowerCase() === blockedEmail)
          setOffer({ ...last, mode: 'code' });
        else setError(ELSEWHERE_SIGN_OUT_TEXT);
      });
    });
  };

  const onCodeChange = (value: string) => {
    setCode(value);
    if (view === 'verify' && value.length === 4 && value !== lastSubmitted) submitCode(value);
    if (view === 'twofactor' && value.length === 6 && value !== lastSubmitted && !lostOpen) submitTwoFactor(value);
  };

  const continueHere = () => {
    if (!offer || busy) return;
    const o = offer;
    if (o.mode === 'google') {
      setOffer(null);
      google(true);
      return;
    }
    void run(async () => {
      const r = o.mode === 'verified' ? await continueHereWithPassword(o) : await sendTakeoverCode(o);
      if (r.status === 'signed_in') {
        setOffer(null);
        setLast(null);
        return;
      }
      if (r.status === 'needs_verification' || r.status === 'needs_2fa') setOffer(null);
      settle(r, () => setError(ELSEWHERE_SIGN_OUT_TEXT));
    });
  };

  const resend = () => {
    if (!pending || busy) return;
    const record = pending;
    void run(async () => {
      const r = await resendEmailCode(record);
      if (r.ok) {
        setPending(r.pending);
        setError(null);
        setPulse((n) => n + 1);
      } else setError(r.message);
    });
  };

  const sendLost = () => {
    if (!twoFactor || lostBusy) return;
    setLostBusy(true);
    void requestTwoFactorReset(twoFactor.email, story).then((r) => {
      setLostBusy(false);
      setLostNote(
        r.ok
          ? r.via === 'api'
            ? "Sent. We'll email you at this address to check it's you, then turn two-factor off."
            : "Your mail app opened with the request. Send it and we'll get back to you."
          : r.message,
      );
    });
  };

  const errorBlock = error && (
    <div className="signin__error" role="alert" data-shake={shake}>
      <p>{error}</p>
      <ProblemReport
        key={`${error}\n${raw ?? ''}`}
        error={error}
        raw={raw}
        email={pending?.email ?? twoFactor?.email ?? email}
      />
    </div>
  );

  const googleBlock =
    (view === 'login' && !offer) || view === 'register' ? (
      <div className="signin__google">
        <div className="signin__divider">
          <span>or</span>
        </div>
        {googleWaiting ? (
          <div className="signin__google-wait">
            <span>Finish signing in with Google in your browser…</span>
            <button type="button" className="signin__link" onClick={cancelGoogle}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" className="signin__secondary" disabled={busy} onClick={() => google(false)}>
            Continue with Google
          </button>
        )}
      </div>
    ) : null;

  // The forms' own buttons say they are at work only for their own flow, not for the browser wait.
  const submitting = busy && !googleWaiting;
  const fe = (field: string) => (fieldError?.field === field ? fieldError.text : null);
  const panelName = view === 'login' ? 'Sign in' : view === 'register' ? 'Join' : 'Verify';
  const takeoverTail = '. Entering it signs your other device out.';

  let body: ReactNode;
  if (view === 'login' && offer) {
    const who = offer.email
      ? `${offer.email} is signed in somewhere else. `
      : 'This account is signed in somewhere else. ';
    const why =
      offer.mode === 'verified'
        ? 'You already confirmed your email code, so you can sign the other device out and continue here.'
        : offer.mode === 'google'
          ? 'Continue here? Confirm with Google once more, and the other device gets signed out.'
          : 'Continue here? We’ll email you a code, and the other device gets signed out.';
    body = (
      <div className="signin__takeover" role="dialog" aria-modal="true" aria-labelledby="signin-takeover-title">
        <h2 id="signin-takeover-title">Active on another device</h2>
        <p>
          {who}
          {why}
        </p>
        <button type="button" className="signin__primary" disabled={busy} onClick={continueHere}>
          {busy
            ? offer.mode === 'code'
              ? 'Sending code'
              : 'Signing the other device out'
            : offer.mode === 'verified'
              ? 'Sign out other device and continue'
              : 'Continue here'}
        </button>
        <button
          type="button"
          className="signin__link"
          disabled={busy}
          onClick={() => {
            setOffer(null);
            setError(null);
          }}
        >
          Cancel
        </button>
        {errorBlock}
      </div>
    );
  } else if (view === 'login' && saved) {
    const name = displayNameOf(saved);
    body = (
      <form className="signin__form" onSubmit={onLogin} noValidate>
        <div className="signin__avatar" aria-hidden="true">
          {name.charAt(0) || 'U'}
        </div>
        <h2>Welcome back, {name}</h2>
        <p className="signin__sub">{saved}</p>
        <Field
          label="Password"
          type="password"
          value={password}
          onChange={setPassword}
          placeholder="••••••••"
          error={fe('password')}
          shake={shake}
          ref={passwordRef}
          autoComplete="current-password"
          autoFocus
        />
        <RememberBox checked={remember} onChange={setRemember} />
        {errorBlock}
        <button type="submit" className="signin__primary" disabled={busy}>
          {submitting ? 'Opening' : 'Enter Sarnavel'}
        </button>
        <button
          type="button"
          className="signin__link"
          disabled={busy}
          onClick={() => {
            forgetEmail();
            setSaved(null);
            setEmail('');
            setRemember(false);
            setError(null);
          }}
        >
          Use another account
        </button>
        {googleBlock}
      </form>
    );
  } else if (view === 'login') {
    body = (
      <form className="signin__form" onSubmit={onLogin} noValidate>
        <h2>Welcome back</h2>
        <p className="signin__sub">Sign in to your sarnavel.</p>
        <Field
          label="Email"
          type="email"
          value={email}
          onChange={setEmail}
          placeholder="you@example.com"
          error={fe('email')}
          shake={shake}
          ref={emailRef}
          autoComplete="email"
        />
        <Field
          label="Password"
          type="password"
          value={password}
          onChange={setPassword}
          placeholder="••••••••"
          error={fe('password')}
          shake={shake}
          ref={passwordRef}
          autoComplete="current-password"
        />
        <RememberBox checked={remember} onChange={setRemember} />
        {errorBlock}
        <button type="submit" className="signin__primary" disabled={busy}>
          {submitting ? 'Signing in' : 'Sign in'}
        </button>
        <p className="signin__switch">
          New here?{' '}
          <button type="button" className="signin__link" disabled={busy} onClick={() => go('register')}>
            Create an account
          </button>
        </p>
        {googleBlock}
      </form>
    );
  } else if (view === 'register') {
    body = (
      <form className="signin__form" onSubmit={onRegister} noValidate>
        <h2>Create account</h2>
        <p className="signin__sub">Join Sarnavel in under a minute.</p>
        <Field
          label="Email"
          type="email"
          value={email}
          onChange={setEmail}
          placeholder="you@example.com"
          error={fe('email')}
          shake={shake}
          ref={emailRef}
          autoComplete="email"
        />
        <Field
          label="Password"
          type="password"
          value={password}
          onChange={setPassword}
          placeholder="At least 6 characters"
          error={fe('password')}
          shake={shake}
          ref={passwordRef}
          autoComplete="new-password"
        />
        <Field
          label="Confirm password"
          type="password"
          value={confirm}
          onChange={setConfirm}
          placeholder="Repeat password"
          error={fe('confirm')}
          shake={shake}
          ref={confirmRef}
          autoComplete="new-password"
        />
        {errorBlock}
        <button type="submit" className="signin__primary" disabled={busy}>
          {submitting ? 'Sending code' : 'Continue'}
        </button>
        <p className="signin__switch">
          Already have an account?{' '}
          <button type="button" className="signin__link" disabled={busy} onClick={() => go('login')}>
            Sign in
          </button>
        </p>
        {googleBlock}
      </form>
    );
  } else if (view === 'verify' && pending) {
    body = (
      <form
        className="signin__form"
        onSubmit={(e) => {
          e.preventDefault();
          if (code.length === 4) submitCode(code);
        }}
      >
        <h2>Check your email</h2>
        <p className="signin__sub">
          We sent a 4-digit code to {pending.email}
          {pending.takeover ? takeoverTail : ''}
        </p>
        <CodeInputs length={4} value={code} onChange={onCodeChange} disabled={busy} autoFocus />
        {errorBlock}
        <button type="submit" className="signin__primary" disabled={busy || code.length !== 4}>
          {busy ? 'Verifying' : 'Verify & continue'}
        </button>
        <button type="button" className="signin__link" disabled={busy} onClick={resend}>
          Resend code
        </button>
        <button
          type="button"
          className="signin__link"
          disabled={busy}
          onClick={() => go(pending.mode === 'register' ? 'register' : 'login')}
        >
          Go back
        </button>
      </form>
    );
  } else if (view === 'twofactor' && twoFactor && lostOpen) {
    body = (
      <div className="signin__form">
        <h2>Lost your authenticator?</h2>
        <p className="signin__sub">
          Tell support what happened. We check it&apos;s really you, then turn two-factor off for {twoFactor.email}.
        </p>
        <textarea
          className="signin__story"
          maxLength={2000}
          value={story}
          onChange={(e) => setStory(e.target.value)}
          placeholder="e.g. New phone, the old one with the app is gone. Last signed in on Friday from Windows."
        />
        <button
          type="button"
          className="signin__primary"
          disabled={lostBusy || story.trim().length < 10}
          onClick={sendLost}
        >
          {lostBusy ? 'Sending' : 'Send to support'}
        </button>
        {lostNote && <p className="signin__note">{lostNote}</p>}
        <button type="button" className="signin__link" onClick={() => setLostOpen(false)}>
          I have my code
        </button>
        <button type="button" className="signin__link" onClick={() => go('login')}>
          Go back
        </button>
      </div>
    );
  } else if (view === 'twofactor' && twoFactor) {
    body = (
      <form
        className="signin__form"
        onSubmit={(e) => {
          e.preventDefault();
          if (code.length === 6) submitTwoFactor(code);
        }}
      >
        <h2>Two-factor code</h2>
        <p className="signin__sub">
          Open your authenticator app and enter the 6-digit code for {twoFactor.email}
          {twoFactor.takeover ? takeoverTail : '.'}
        </p>
        <CodeInputs length={6} value={code} onChange={onCodeChange} disabled={busy} autoFocus />
        {errorBlock}
        <button type="submit" className="signin__primary" disabled={busy || code.length !== 6}>
          {busy ? 'Checking' : 'Confirm & sign in'}
        </button>
        <button
          type="button"
          className="signin__link"
          onClick={() => {
            setLostNote(null);
            setLostOpen(true);
          }}
        >
          Lost your authenticator?
        </button>
        <button type="button" className="signin__link" disabled={busy} onClick={() => go('login')}>
          Go back
        </button>
      </form>
    );
  }

  const stepped = view === 'verify' || view === 'twofactor';
  return (
    <div className={'signin' + (leaving ? ' is-leaving' : '')} data-view={view}>
      <div className="signin__drag" {...dragRegion} />
      <BrandSide />
      <section className="signin__side">
        <DotOrb pulse={pulse} leaving={leaving} />
        <div className="signin__panel" role="region" aria-label={panelName}>
          {stepped ? (
            <p className="signin__step">
              Step 2 of 2 <span>{view === 'verify' ? 'Email code' : 'Two-factor code'}</span>
            </p>
          ) : (
            <div className="signin__tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={view === 'login'}
                disabled={busy}
                onClick={() => view !== 'login' && go('login')}
              >
                Sign in
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={view === 'register'}
                disabled={busy}
                onClick={() => view !== 'register' && go('register')}
              >
                Create account
              </button>
            </div>
          )}
          <div className={`signin__view is-${direction}`} key={view + (offer ? ':offer' : '')}>
            {body}
          </div>
        </div>
      </section>
    </div>
  );
}

function RememberBox({ checked, onChange }: { checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="signin__remember">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        Keep me signed in
        <small>Stay signed in after closing the app</small>
      </span>
    </label>
  );
}
