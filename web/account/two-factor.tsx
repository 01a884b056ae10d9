// Two-factor sign-in in the Security tab, and the owner's reset for users
// who lost their authenticator. Every action goes through the sign-in relay's
// "2fa" step with the signed-in user's identity token.
import QRCode from 'qrcode';
import { useCallback, useEffect, useState } from 'react';
import { callAuthOtp, type OtpReply } from './auth-flows';
import { currentCloudUser } from './cloud';
import { dateText } from '../shell/format';
import { CodeInputs } from './code-inputs';
import { SIGN_IN_FIRST } from './profile-store';

/** One two-factor action; never throws. */
export async function twoFactorCall(action: string, fields: Record<string, unknown> = {}): Promise<OtpReply> {
  const user = currentCloudUser();
  if (!user) return { ok: false, message: SIGN_IN_FIRST };
  try {
    const idToken = await user.getIdToken(false);
    return await callAuthOtp('2fa', { idToken, action, ...fields });
  } catch (e) {
    return { ok: false, message: e instanceof Error && e.message ? e.message : 'Server not reachable. Try again.' };
  }
}

const messageOf = (r: OtpReply, fallback: string) => (typeof r.message === 'string' && r.message) || fallback;

/** A setup key in groups of four characters. */
export const groupKey = (secret: string) => secret.replace(/\s+/g, '').replace(/(.{4})(?=.)/g, '$1 ');

function QrImage({ uri }: { uri: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    QRCode.toDataURL(uri, { errorCorrectionLevel: 'M', margin: 1, width: 220 }).then(
      (url) => live && setSrc(url),
      () => live && setSrc(null),
    );
    return () => {
      live = false;
    };
  }, [uri]);
  return src ? (
    <img className="twofa__qr" src={src} width={220} height={220} alt="QR code for your authenticator app" />
  ) : (
    <div className="twofa__qr twofa__qr--blank" />
  );
}

type State =
  | { kind: 'loading' }
  | { kind: 'error'; message: string }
  | { kind: 'off' }
  | { kind: 'setup'; secret: string; uri: string }
  | { kind: 'on'; since: number | null };

export function TwoFactorPanel() {
  const [state, setState] = useState<State>({ kind: 'loading' });
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const [turningOff, setTurningOff] = useState(false);
  const [copied, setCopied] = useState(false);

  const load = useCallback(async () => {
    setState({ kind: 'loading' });
    const r = await twoFactorCall('status');
    if (r.ok)
      setState(r.enabled ? { kind: 'on', since: typeof r.since === 'number' ? r.since : null } : { kind: 'off' });
    else setState({ kind: 'error', message: messageOf(r, 'Could not load two-factor status.') });
  }, []);
  useEffect(() => {
    // the first status load
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void load();
  }, [load]);

  const start = async () => {
    setBusy(true);
    setNote(null);
    const r = await twoFactorCall('setup');
    setBusy(false);
    if (!r.ok || typeof r.secret !== 'string' || typeof r.uri !== 'string' || !r.secret || !r.uri) {
      setNote(messageOf(r, 'Could not start setup.'));
      return;
    }
    setCode('');
    setState({ kind: 'setup', secret: r.secret, uri: r.uri });
  };

  const enable = async () => {
    setBusy(true);
    const r = await twoFactorCall('enable', { code });
    setBusy(false);
    setCode('');
    if (r.ok) {
      setState({ kind: 'on', since: Date.now() });
      setNote('Two-factor is on. Sign-ins now ask for a code from your app.');
    } else setNote(messageOf(r, 'Wrong code.'));
  };

  const disable = async () => {
    setBusy(true);
    const r = await twoFactorCall('disable', { code });
    setBusy(false);
    setCode('');
    if (r.ok) {
      setTurningOff(false);
      setState({ kind: 'off' });
      setNote('Two-factor is off.');
    } else setNote(messageOf(r, 'Wrong code.'));
  };

  const copy = (secret: string) => {
    void navigator.clipboard?.writeText(secret).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1_500);
      },
      () => {},
    );
  };

  const badge = state.kind === 'on' ? 'On' : state.kind === 'loading' ? '…' : 'Off';
  return (
    <section className="twofa" aria-label="Two-factor sign-in">
      <header className="twofa__head">
        <div>
          <h3>Two-factor sign-in</h3>
          <p>
            After your password, sign-in also asks for a 6-digit code from an authenticator app on your phone (Google
            Authenticator, Microsoft Authenticator, Authy, 1Password…).
          </p>
        </div>
        <span className={`twofa__badge twofa__badge--${badge === 'On' ? 'on' : 'off'}`}>{badge}</span>
      </header>

      {state.kind === 'error' && (
        <div className="twofa__row">
          <p className="profile__error">{state.message}</p>
          <button type="button" onClick={() => void load()}>
            Try again
          </button>
        </div>
      )}

      {state.kind === 'off' && (
        <button type="button" className="profile__primary" disabled={busy} onClick={() => void start()}>
          {busy ? 'Starting…' : 'Turn on two-factor'}
        </button>
      )}

      {state.kind === 'setup' && (
        <div className="twofa__setup">
          <ol className="twofa__steps">
            <li>
              Open your authenticator app and tap <b>+</b> / <b>Scan QR code</b>.
            </li>
            <li>Scan this code. Can't scan? Type the key below instead.</li>
            <li>Enter the 6-digit code the app shows.</li>
          </ol>
          <div className="twofa__pair">
            <QrImage uri={state.uri} />
            <div className="twofa__key">
              <span className="profile__label">Setup key</span>
              <code>{groupKey(state.secret)}</code>
              <button type="button" onClick={() => copy(state.secret)}>
                {copied ? 'Copied' : 'Copy key'}
              </button>
            </div>
          </div>
          <CodeInputs length={6} value={code} onChange={setCode} disabled={busy} autoFocus />
          <div className="twofa__row">
            <button
              type="button"
              className="profile__primary"
              disabled={busy || code.length !== 6}
              onClick={() => void enable()}
            >
              {busy ? 'Checking…' : 'Confirm & turn on'}
            </button>
            <button type="button" onClick={() => setState({ kind: 'off' })}>
              Cancel
            </button>
          </div>
        </div>
      )}

      {state.kind === 'on' && (
        <div className="twofa__on">
          <p>
            On
            {state.since ? ` since ${dateText(state.since, { month: 'short', day: 'numeric', year: 'numeric' })}` : ''}.
            Lost your phone? Use “Lost your authenticator?” on the sign-in screen and support will help you get back in.
          </p>
          {turningOff ? (
            <>
              <p>Enter a code from your app to turn two-factor off.</p>
              <CodeInputs length={6} value={code} onChange={setCode} disabled={busy} autoFocus />
              <div className="twofa__row">
                <button type="button" disabled={busy || code.length !== 6} onClick={() => void disable()}>
                  {busy ? 'Checking…' : 'Turn off'}
                </button>
                <button type="button" onClick={() => setTurningOff(false)}>
                  Keep it on
                </button>
              </div>
            </>
          ) : (
            <button type="button" onClick={() => setTurningOff(true)}>
              Turn off
            </button>
          )}
        </div>
      )}

      {note && (
        <p className="twofa__note" role="status">
          {note}
        </p>
      )}
    </section>
  );
}

export function OwnerTwoFactorReset() {
  const [email, setEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);

  const reset = async () => {
    const target = email.trim().toLowerCase();
    if (!target) return;
    if (!window.confirm(`Turn off two-factor for ${target}? Only do this after checking it's really them.`)) return;
    setBusy(true);
    const r = await twoFactorCall('admin-reset', { email: target });
    setBusy(false);
    if (!r.ok) setNote(messageOf(r, 'Reset failed.'));
    else if (r.wasOn) {
      setNote(`Two-factor is off for ${target}. They can sign in with password + email code.`);
      setEmail('');
    } else setNote(`${target} did not have two-factor on.`);
  };

  return (
    <section className="twofa twofa--owner" aria-label="Reset a user's two-factor">
      <h3>Reset a user's two-factor</h3>
      <p>Owner only. For “lost my authenticator” requests, after you've checked it's really them.</p>
      <div className="twofa__row">
        <input
          type="email"
          value={email}
          placeholder="user@example.com"
          aria-label="E-mail"
          onChange={(e) => setEmail(e.target.value)}
        />
        <button type="button" disabled={busy || !email.trim()} onClick={() => void reset()}>
          {busy ? 'Resetting…' : 'Reset'}
        </button>
      </div>
      {note && <p className="twofa__note">{note}</p>}
    </section>
  );
}
