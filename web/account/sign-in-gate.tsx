import { useEffect, useRef, useState, type ReactNode } from 'react';
import { BootIndicator } from '../shell/desk/desk-veil';
import { useAuth } from './auth-provider';
import { mailTokenWarning } from './notices';
import { SignInScreen } from './sign-in-screen';

export const HAND_OVER_MS = 1_100;

/** The boot indicator until the account state is known, the sign-in screens while signed out, then the desk. */
export function SignInGate({ children }: { children: ReactNode }) {
  const { user, ready, kickMessage, clearKickMessage } = useAuth();
  const warned = useRef(false);
  const [screenShown, setScreenShown] = useState(false);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    if (!ready || warned.current) return;
    warned.current = true;
    void mailTokenWarning();
  }, [ready]);

  if (ready && !user && !screenShown) setScreenShown(true);
  if (user && screenShown && !leaving) setLeaving(true);
  if (!user && leaving) setLeaving(false);

  useEffect(() => {
    if (!leaving) return;
    const timer = window.setTimeout(() => {
      setLeaving(false);
      setScreenShown(false);
    }, HAND_OVER_MS);
    return () => window.clearTimeout(timer);
  }, [leaving]);

  const dialog = kickMessage && (
    <div className="exit-modal signin-kick" role="dialog" aria-modal="true" aria-labelledby="signin-kick-title">
      <div className="exit-modal__card">
        <h2 className="exit-modal__title" id="signin-kick-title">
          Signed out
        </h2>
        <p className="exit-modal__text">{kickMessage}</p>
        <button type="button" className="signin__primary" autoFocus onClick={clearKickMessage}>
          Okay
        </button>
      </div>
    </div>
  );

  if (!ready) return <BootIndicator />;
  if (!user || leaving) {
    return (
      <>
        <SignInScreen leaving={leaving} />
        {dialog}
      </>
    );
  }
  return (
    <>
      {children}
      {dialog}
    </>
  );
}
