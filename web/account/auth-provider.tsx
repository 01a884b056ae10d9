// The one source of the signed-in user: the cloud sign-in, held only while
// this device holds the account's single-device claim.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { onCloudUser, signOutOfCloud } from './cloud';
import type { CloudUser } from './cloud-types';
import { migrateStoredSignIn } from './device';
import { sessionLock } from './session';
import { endSession, sessionBegan } from './session-end';
import { ACTIVE_ELSEWHERE } from './session-lock';

export const ELSEWHERE_SIGN_OUT_TEXT = 'This account is active on another device. Sign in again to continue here.';

export interface AuthUser {
  uid: string;
  email: string | null;
}

export interface AuthState {
  /** null while signed out. */
  user: AuthUser | null;
  /** The account state is known. */
  ready: boolean;
  kickMessage: string | null;
  clearKickMessage(): void;
  signOutUser(): Promise<void>;
  /** Releases the single-device claim; never fails. */
  prepareQuit(): Promise<void>;
}

const AuthContext = createContext<AuthState | null>(null);

/** Ends the session (every bot off), releases the claim, then signs out of the cloud. */
export async function signOutUser(): Promise<void> {
  endSession();
  await sessionLock.releaseSessionClaim();
  await signOutOfCloud().catch(() => {});
}

/** Before quitting: releases the claim and leaves the cloud sign-in in place for the next start. */
export const prepareQuit = (): Promise<void> => sessionLock.releaseSessionClaim();

export function AuthProvider({ children }: { children: ReactNode }) {
  const [user, setUser] = useState<CloudUser | null>(null);
  const [ready, setReady] = useState(false);
  const [kickMessage, setKickMessage] = useState<string | null>(null);

  useEffect(() => {
    migrateStoredSignIn();
    sessionLock.setKickHandler((text) => {
      setKickMessage(text);
      void signOutUser();
    });
    let seq = 0;
    let held: string | null = null;
    const stop = onCloudUser((next) => {
      const mine = ++seq;
      // The user this page acted for is gone or another one comes: that session ends first.
      if (held !== null && next?.uid !== held) {
        held = null;
        endSession();
      }
      const take = (user: CloudUser) => {
        held = user.uid;
        sessionBegan();
        setUser(user);
        setReady(true);
      };
      // Back to the sign-in screen: never with a session still going.
      const leave = () => {
        held = null;
        endSession();
        setUser(null);
        setReady(true);
      };
      if (!next) {
        leave();
        return;
      }
      sessionLock.acquireSessionClaim(next.uid, next.email).then(
        () => {
          if (mine !== seq) return;
          take(next);
        },
        (e: unknown) => {
          if (mine !== seq) return;
          if (e instanceof Error && e.message === ACTIVE_ELSEWHERE) {
            leave();
            if (!sessionLock.signInFlowRunning()) {
              setKickMessage(ELSEWHERE_SIGN_OUT_TEXT);
              void signOutUser();
            }
            return;
          }
          take(next);
        },
      );
    });
    return () => {
      stop();
      sessionLock.setKickHandler(null);
    };
  }, []);

  const clearKickMessage = useCallback(() => setKickMessage(null), []);
  const value = useMemo<AuthState>(
    () => ({
      user: user ? { uid: user.uid, email: user.email } : null,
      ready,
      kickMessage,
      clearKickMessage,
      signOutUser,
      prepareQuit,
    }),
    [user, ready, kickMessage, clearKickMessage],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside AuthProvider');
  return value;
}
