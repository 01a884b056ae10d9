// Two reports from the sign-in screens to the maker's support: a failed
// sign-in mail and a lost authenticator. Sent through the native support
// command; when that fails, composed in the user's mail program.
import { failureText, invoke, openUrl } from '../shell/bridge';
import { normalEmail } from './device';

export const SUPPORT_MAILBOX = 'support@sarnavel.com';

export type ReportResult = { ok: true; via: 'api' | 'mailto' } | { ok: false; message: string };

async function deliver(
  message: string,
  email: string,
  name: string,
  subject: string,
  fallback: string,
): Promise<ReportResult> {
  try {
    await invoke('send_support_message', { message, email, name, kind: 'problem' });
    return { ok: true, via: 'api' };
  } catch {
    try {
      await openUrl(`mailto:${SUPPORT_MAILBOX}?subject=${subject}&body=${encodeURIComponent(message)}`);
      return { ok: true, via: 'mailto' };
    } catch (e) {
      return { ok: false, message: failureText(e) || fallback };
    }
  }
}

export function reportAuthMailFailure(userEmail: string, rawError: string, now = new Date()): Promise<ReportResult> {
  const reporter = normalEmail(userEmail) || 'unknown@user';
  const raw = (rawError ?? '').trim();
  const message = [
    'User reported auth email failure from Sarnavel desktop.',
    '',
    `Reporter email: ${reporter}`,
    `Time: ${now.toISOString()}`,
    'Likely cause: Gmail OAuth refresh token expired / revoked (Worker GMAIL_REFRESH_TOKEN).',
    raw ? `Raw error: ${raw}` : 'Raw error: (none)',
    '',
    'Action: run tools/gmail/refresh_and_sync.ps1 in the Vantle repo, then retry register.',
  ].join('\n');
  return deliver(
    message,
    reporter === 'unknown@user' ? SUPPORT_MAILBOX : reporter,
    'Auth email report',
    'Sarnavel%20%E2%80%94%20Gmail%20token%20%2F%20auth%20email%20down',
    'Could not open report mail.',
  );
}

export async function requestTwoFactorReset(email: string, story: string, now = new Date()): Promise<ReportResult> {
  const account = normalEmail(email);
  if (!account) return { ok: false, message: 'Enter your account email.' };
  const told = (story ?? '').trim();
  if (told.length < 10) return { ok: false, message: 'Tell us a bit more about what happened.' };
  const message = [
    'Two-factor reset request (lost authenticator).',
    '',
    `Account email: ${account}`,
    `Time: ${now.toISOString()}`,
    '',
    'What happened:',
    told,
    '',
    "Owner: verify it's really them (reply from this email, account details), then",
    "Settings > Security > Reset a user's two-factor.",
  ].join('\n');
  return deliver(
    message,
    account,
    '2FA reset request',
    'Sarnavel%3A%20two-factor%20reset%20request',
    'Could not send. Email us instead.',
  );
}
