// The sign-in flows: they drive the steps of the native sign-in relay and
// turn its custom token into a cloud sign-in under the single-device claim.
// Codes, passwords and tokens stay in memory: only the device token is kept
// (under its e-mail), and the custom token is used once and dropped.
import { failureText, invoke } from '../shell/bridge';
import { ACTIVE_ELSEWHERE_TEXT, authErrorText } from './auth-text';
import {
  deviceId,
  deviceToken,
  forgetEmail,
  markGuidePending,
  normalEmail,
  randomHex,
  rememberEmail,
  storeDeviceToken,
} from './device';
import { doc, getDoc, setCloudPersistence, setDoc, signInWithCustomToken, signOutOfCloud, updateDoc } from './cloud';
import type { CloudUser } from './cloud-types';
import { sessionLock } from './session';
import { ACTIVE_ELSEWHERE } from './session-lock';

export const OTP_TIMEOUT_MS = 30_000;
export const OTP_TIMEOUT_TEXT = 'Sign-in server timed out';
const CODE_LIFE_MS = 600_000;
const TWO_FACTOR_LIFE_MS = 300_000;

export type OtpReply = Record<string, unknown> & { ok?: boolean; message?: string };

/** One step of the sign-in relay, raced against 30 s (the native call runs on to its own end). */
export function callAuthOtp(step: string, body: Record<string, unknown>): Promise<OtpReply> {
  return new Promise<OtpReply>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(OTP_TIMEOUT_TEXT)), OTP_TIMEOUT_MS);
    invoke<OtpReply>('auth_otp', { step, body }).then(
      (v) => {
        clearTimeout(timer);
        resolve(v && typeof v === 'object' ? v : { ok: false });
      },
      (e) => {
        clearTimeout(timer);
        reject(new Error(failureText(e)));
      },
    );
  });
}

export interface PendingCode {
  challengeId: string;
  email: string;
  mode: 'login' | 'register';
  rememberMe: boolean;
  sealed?: string;
  expiresAt: number;
  attemptsLeft: number;
  takeover: boolean;
}

export interface PendingTwoFactor {
  ticket: string;
  email: string;
  rememberMe: boolean;
  takeover: boolean;
  expiresAt: number;
}

export interface TakeoverOffer {
  email: string;
  password: string;
  remember: boolean;
  mode: 'code' | 'verified' | 'google';
}

export type FlowResult =
  | { status: 'signed_in'; user: CloudUser }
  | { status: 'needs_verification'; pending: PendingCode }
  | { status: 'needs_2fa'; pending: PendingTwoFactor }
  | { status: 'blocked'; email?: string }
  | { status: 'error'; message: string; raw?: string };

const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v : null);
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const error = (message: string, raw?: string): FlowResult => ({ status: 'error', message, raw });
const refused = (e: unknown) => e instanceof Error && e.message === ACTIVE_ELSEWHERE;

async function flow(run: () => Promise<FlowResult>, fallback?: string): Promise<FlowResult> {
  sessionLock.beginSignInFlow();
  try {
    return await run();
  } catch (e) {
    return error(authErrorText(e, fallback), e instanceof Error ? e.message : String(e));
  } finally {
    sessionLock.endSignInFlow();
  }
}

function pendingCode(
  reply: OtpReply,
  email: string,
  mode: 'login' | 'register',
  rememberMe: boolean,
  takeover: boolean,
): PendingCode {
  return {
    challengeId: String(reply.challengeId ?? ''),
    email,
    mode,
    rememberMe,
    sealed: typeof reply.sealed === 'string' ? reply.sealed : undefined,
    expiresAt: num(reply.expiresAt, Date.now() + CODE_LIFE_MS),
    attemptsLeft: num(reply.attemptsLeft, 3),
    takeover,
  };
}

function pendingTwoFactor(reply: OtpReply, email: string, rememberMe: boolean, takeover: boolean): PendingTwoFactor {
  return {
    ticket: String(reply.ticket),
    email,
    rememberMe,
    takeover,
    expiresAt: num(reply.expiresAt, Date.now() + TWO_FACTOR_LIFE_MS),
  };
}

const nowIso = () => new Date().toISOString();

/** Claims the account for this device; a refusal signs back out of the cloud. */
async function claim(user: CloudUser, email: string): Promise<'ok' | 'blocked'> {
  try {
    await sessionLock.acquireSessionClaim(user.uid, email);
  } catch (e) {
    if (!refused(e)) throw e;
    await signOutOfCloud().catch(() => {});
    return 'blocked';
  }
  await updateDoc(doc('users', user.uid), { lastLogin: nowIso() }).catch(() => {});
  return 'ok';
}

function keepEmail(email: string, remember: boolean) {
  if (remember) rememberEmail(email);
  else forgetEmail();
}

async function finishSignIn(token: string, email: string, remember: boolean, takeover: boolean): Promise<FlowResult> {
  try {
    await setCloudPersistence(remember ? 'local' : 'session');
    if (takeover) sessionLock.setForceNextAcquire(true);
    const user = await signInWithCustomToken(token);
    if ((await claim(user, email)) === 'blocked') return { status: 'blocked', email };
    keepEmail(email, remember);
    return { status: 'signed_in', user };
  } finally {
    sessionLock.setForceNextAcquire(false);
  }
}

async function createProfile(user: CloudUser, email: string): Promise<void> {
  const username = email.split('@')[0] ?? '';
  const now = nowIso();
  await setDoc(doc('users', user.uid), {
    username,
    usernameLower: username.toLowerCase().replace(/[^a-z0-9]/g, ''),
    email,
    createdAt: now,
    lastLogin: now,
    emailVerified: true,
  });
}

function loginBody(email: string, password: string, withToken: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = { email, password, mode: 'login', deviceId: deviceId() };
  const token = withToken ? deviceToken(email) : null;
  if (token) body.deviceToken = token;
  return body;
}

export function signInWithPassword(rawEmail: string, password: string, remember: boolean): Promise<FlowResult> {
  return flow(async () => {
    const email = normalEmail(rawEmail);
    if (!email || !password) return error('Enter your email and password.');
    const reply = await callAuthOtp('start', loginBody(email, password, true));
    if (!reply.ok) return error(text(reply.message) ?? 'Sign-in failed.');
    if (reply.need2fa && reply.ticket)
      return { status: 'needs_2fa', pending: pendingTwoFactor(reply, email, remember, false) };
    if (text(reply.customToken)) return finishSignIn(String(reply.customToken), email, remember, false);
    return { status: 'needs_verification', pending: pendingCode(reply, email, 'login', remember, false) };
  });
}

export function continueHereWithPassword(offer: TakeoverOffer): Promise<FlowResult> {
  return flow(async () => {
    const email = normalEmail(offer.email);
    const reply = await callAuthOtp('start', loginBody(email, offer.password, true));
    if (!reply.ok) return error(text(reply.message) ?? 'Could not continue here.');
    if (reply.need2fa && reply.ticket)
      return { status: 'needs_2fa', pending: pendingTwoFactor(reply, email, offer.remember, true) };
    if (!text(reply.customToken)) {
      if (reply.challengeId)
        return { status: 'needs_verification', pending: pendingCode(reply, email, 'login', offer.remember, true) };
      return error('Could not continue here. Try again.');
    }
    const result = await finishSignIn(String(reply.customToken), email, offer.remember, true);
    return result.status === 'blocked' ? { status: 'blocked', email } : result;
  }, 'Could not continue here.');
}

export async function sendTakeoverCode(offer: TakeoverOffer): Promise<FlowResult> {
  const email = normalEmail(offer.email);
  try {
    const reply = await callAuthOtp('start', loginBody(email, offer.password, false));
    if (!reply.ok) return error(text(reply.message) ?? 'Could not send the code.');
    if (!reply.challengeId) return error('Could not send the code. Try again.');
    return { status: 'needs_verification', pending: pendingCode(reply, email, 'login', offer.remember, true) };
  } catch (e) {
    return error(authErrorText(e, 'Could not send the code.'));
  }
}

export async function startRegistration(rawEmail: string, password: string, confirmation: string): Promise<FlowResult> {
  const email = normalEmail(rawEmail);
  if (!email) return error('Please enter an email address.');
  if (password !== confirmation) return error('Passwords do not match.');
  if (password.length < 6) return error('Password must be at least 6 characters.');
  try {
    const reply = await callAuthOtp('start', { email, password, mode: 'register' });
    if (!reply.ok) return error(text(reply.message) ?? 'Failed to send verification code.');
    return { status: 'needs_verification', pending: pendingCode(reply, email, 'register', false, false) };
  } catch (e) {
    return error(authErrorText(e, 'Failed to send verification code.'), e instanceof Error ? e.message : undefined);
  }
}

export function verifyEmailCode(pending: PendingCode, rawCode: string): Promise<FlowResult> {
  return flow(async () => {
    const code = rawCode.trim();
    if (!/^\d{4}$/.test(code)) return error('Enter all 4 digits.');
    const body: Record<string, unknown> = {
      challengeId: pending.challengeId,
      code,
      deviceId: deviceId(),
      trustDevice: true,
    };
    if (pending.sealed) body.sealed = pending.sealed;
    const reply = await callAuthOtp('verify', body);
    if (!reply.ok || !text(reply.customToken)) {
      if (typeof reply.attemptsLeft === 'number') pending.attemptsLeft = reply.attemptsLeft;
      if (reply.ok && reply.need2fa && reply.ticket) {
        return {
          status: 'needs_2fa',
          pending: pendingTwoFactor(reply, pending.email, pending.rememberMe, pending.takeover),
        };
      }
      return error(text(reply.message) ?? 'Invalid code.');
    }
    const register = pending.mode === 'register';
    await setCloudPersistence(pending.rememberMe || register ? 'local' : 'session');
    if (pending.takeover) sessionLock.setForceNextAcquire(true);
    try {
      const user = await signInWithCustomToken(String(reply.customToken));
      storeDeviceToken(pending.email, reply.deviceToken);
      if (register) {
        await sessionLock.acquireSessionClaim(user.uid, pending.email).catch(() => {});
        await updateDoc(doc('users', user.uid), { lastLogin: nowIso() }).catch(() => {});
        await createProfile(user, pending.email);
        rememberEmail(pending.email);
        markGuidePending(user.uid);
        return { status: 'signed_in', user };
      }
      if ((await claim(user, pending.email)) === 'blocked') return { status: 'blocked', email: pending.email };
      keepEmail(pending.email, pending.rememberMe);
      return { status: 'signed_in', user };
    } finally {
      sessionLock.setForceNextAcquire(false);
    }
  });
}

export function verifyTwoFactorCode(pending: PendingTwoFactor, rawCode: string): Promise<FlowResult> {
  return flow(async () => {
    const code = rawCode.trim();
    if (!/^\d{6}$/.test(code)) return error('Enter all 6 digits.');
    const reply = await callAuthOtp('totp', { ticket: pending.ticket, code, deviceId: deviceId(), trustDevice: true });
    if (!reply.ok || !text(reply.customToken)) return error(text(reply.message) ?? 'Wrong code.');
    await setCloudPersistence(pending.rememberMe ? 'local' : 'session');
    if (pending.takeover) sessionLock.setForceNextAcquire(true);
    try {
      const user = await signInWithCustomToken(String(reply.customToken));
      storeDeviceToken(pending.email, reply.deviceToken);
      if ((await claim(user, pending.email)) === 'blocked') return { status: 'blocked', email: pending.email };
      keepEmail(pending.email, pending.rememberMe);
      return { status: 'signed_in', user };
    } finally {
      sessionLock.setForceNextAcquire(false);
    }
  });
}

export async function resendEmailCode(
  pending: PendingCode,
): Promise<{ ok: true; pending: PendingCode } | { ok: false; message: string }> {
  try {
    const reply = await callAuthOtp('resend', { challengeId: pending.challengeId });
    if (!reply.ok) return { ok: false, message: text(reply.message) ?? 'Could not resend code.' };
    return {
      ok: true,
      pending: {
        ...pending,
        expiresAt: num(reply.expiresAt, Date.now() + CODE_LIFE_MS),
        attemptsLeft: num(reply.attemptsLeft, 3),
      },
    };
  } catch (e) {
    return { ok: false, message: authErrorText(e, 'Could not resend code.') };
  }
}

export function signInWithGoogle(takeover: boolean): Promise<FlowResult> {
  return flow(async () => {
    let handle: string;
    try {
      handle = await invoke<string>('google_sign_in', { state: randomHex(16) });
    } catch (e) {
      return error(typeof e === 'string' ? e : authErrorText(e, 'Google sign-in failed.'));
    }
    const reply = await callAuthOtp('google', { handle });
    if (!reply.ok) return error(text(reply.message) ?? 'Google sign-in failed.');
    const email = normalEmail(typeof reply.email === 'string' ? reply.email : '');
    if (reply.need2fa && reply.ticket)
      return { status: 'needs_2fa', pending: pendingTwoFactor(reply, email, true, takeover) };
    if (!text(reply.customToken)) return error('Google sign-in failed. Try again.');
    const result = await finishSignIn(String(reply.customToken), email, true, takeover);
    if (result.status !== 'signed_in') return result.status === 'blocked' ? { status: 'blocked', email } : result;
    let exists: boolean | null;
    try {
      exists = (await getDoc(doc('users', result.user.uid))).exists();
    } catch {
      exists = null;
    }
    if (exists === false) {
      await createProfile(result.user, email).catch(() => {});
      markGuidePending(result.user.uid);
    }
    rememberEmail(email);
    return result;
  }, 'Google sign-in failed.');
}

export { ACTIVE_ELSEWHERE_TEXT };
