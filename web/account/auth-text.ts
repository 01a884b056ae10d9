// The sentences the sign-in screens show for cloud codes, refusals and
// failures of the sign-in mail.

export const CONSTRUCTION_TEXT = 'Going through construction — wait a while, then try again.';
export const ACTIVE_ELSEWHERE_TEXT = 'This account is already active on another device.';
export const DEFAULT_FALLBACK = 'Something went wrong. Try again.';

const CODE_TEXTS: Record<string, string> = {
  'auth/wrong-password': 'Wrong password.',
  'auth/user-not-found': 'No account with that email.',
  'auth/invalid-email': 'Invalid email address.',
  'auth/too-many-requests': 'Too many attempts. Try again later.',
  'auth/invalid-credential': 'Email or password is incorrect.',
  'auth/email-already-in-use': 'That email is already registered.',
  'auth/weak-password': 'Password must be at least 6 characters.',
  active_elsewhere: ACTIVE_ELSEWHERE_TEXT,
};

const MAIL_FAULTS = [
  'could not refresh gmail',
  'gmail_',
  'gmail access token',
  're-check gmail',
  'worker secrets',
  'email_not_configured',
  'verification email is not configured',
  'email send timed out',
  'could not reach email service',
  'going through construction',
];

/** The text names a fault of the service that sends the sign-in mail. */
export function isMailFault(text: string | null | undefined): boolean {
  const lower = (text ?? '').toLowerCase();
  return MAIL_FAULTS.some((p) => lower.includes(p));
}

const mailReplaced = (text: string) => (isMailFault(text) ? CONSTRUCTION_TEXT : text);

export function authErrorText(error: unknown, fallback = DEFAULT_FALLBACK): string {
  if (error === null || error === undefined || error === '') return fallback;
  if (typeof error === 'string') return CODE_TEXTS[error] ?? mailReplaced(error);
  if (typeof error === 'object') {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (typeof code === 'string' && CODE_TEXTS[code]) return CODE_TEXTS[code];
    const text = typeof message === 'string' ? message : '';
    if (text.toLowerCase().includes('active_elsewhere')) return ACTIVE_ELSEWHERE_TEXT;
    if (!text || text.startsWith('Firebase:')) return fallback;
    return mailReplaced(text);
  }
  return fallback;
}

/** Offer a problem report for this error (a mail fault, or a "construction" text). */
export function offersMailReport(error: string | null | undefined, raw?: string | null): boolean {
  return [error, raw].some((t) => isMailFault(t) || (t ?? '').toLowerCase().includes('construction'));
}
