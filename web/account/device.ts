// Device trust and the remembered e-mail. Local storage holds the
// installation's device id, one trusted-device token per e-mail (which lets
// the sign-in service skip the e-mail code) and the last signed-in e-mail.
import { readItem, removeItem, writeItem } from '../shell/storage';

export const DEVICE_ID_KEY = 'qev_device_id';
export const SAVED_EMAIL_KEY = 'qev_saved_email';
export const DEVICE_TOKEN_PREFIX = 'qev_device_token_';
export const GUIDE_PENDING_PREFIX = 'qev-guide-pending-v2';

const DEVICE_ID_PATTERN = /^[A-Za-z0-9_-]{8,128}$/;

export const normalEmail = (email: string | null | undefined) => (email ?? '').replace(/\s+/g, '').toLowerCase();

export function randomHex(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  return [...buf].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** This installation's id: 32 hex characters made on first use; a malformed stored value is replaced. */
export function deviceId(): string {
  const stored = readItem(DEVICE_ID_KEY);
  if (stored && DEVICE_ID_PATTERN.test(stored)) return stored;
  const id = randomHex(16);
  writeItem(DEVICE_ID_KEY, id);
  return id;
}

export const deviceToken = (email: string) => readItem(DEVICE_TOKEN_PREFIX + normalEmail(email)) || null;

export function storeDeviceToken(email: string, token: unknown): void {
  if (typeof token === 'string' && token) writeItem(DEVICE_TOKEN_PREFIX + normalEmail(email), token);
}

export const savedEmail = () => readItem(SAVED_EMAIL_KEY) || null;
export const rememberEmail = (email: string) => void writeItem(SAVED_EMAIL_KEY, normalEmail(email));
export const forgetEmail = () => removeItem(SAVED_EMAIL_KEY);

/** Start-up: the older saved e-mail moves over; an older stored password goes. */
export function migrateStoredSignIn(): void {
  const older = readItem('savedEmail');
  if (older && !readItem(SAVED_EMAIL_KEY)) writeItem(SAVED_EMAIL_KEY, normalEmail(older));
  removeItem('savedPassword');
}

const guideFlagListeners = new Set<(uid: string) => void>();

/** Sets the app-tour flag of a new account and tells the tour, which may be mounted already. */
export function markGuidePending(uid: string): void {
  writeItem(`${GUIDE_PENDING_PREFIX}:${uid}`, '1');
  for (const listener of [...guideFlagListeners]) listener(uid);
}

/** Hears every app-tour flag set in this page; returns the function that stops listening. */
export function onGuidePending(listener: (uid: string) => void): () => void {
  guideFlagListeners.add(listener);
  return () => guideFlagListeners.delete(listener);
}

/** The part before "@" with its first letter in upper case; "Trader" when empty. */
export function displayNameOf(email: string | null | undefined): string {
  const local = (email ?? '').split('@')[0] ?? '';
  return local ? local.charAt(0).toUpperCase() + local.slice(1) : 'Trader';
}
