import { describe, expect, it } from 'vitest';
import { authErrorText, CONSTRUCTION_TEXT, isMailFault } from './auth-text';
import { createNoticeList, MAX_NOTICES } from './notices';
import { lastActivity } from './session-lock';

describe('authErrorText', () => {
  it.each<[unknown, string]>([
    [null, 'Fallback.'],
    ['', 'Fallback.'],
    ['auth/wrong-password', 'Wrong password.'],
    ['auth/user-not-found', 'No account with that email.'],
    ['auth/invalid-email', 'Invalid email address.'],
    ['auth/too-many-requests', 'Too many attempts. Try again later.'],
    ['auth/invalid-credential', 'Email or password is incorrect.'],
    ['auth/email-already-in-use', 'That email is already registered.'],
    ['auth/weak-password', 'Password must be at least 6 characters.'],
    ['active_elsewhere', 'This account is already active on another device.'],
    ['Could not refresh Gmail access', CONSTRUCTION_TEXT],
    ['Sign-in server timed out', 'Sign-in server timed out'],
    [{ code: 'auth/invalid-credential', message: 'Firebase: x' }, 'Email or password is incorrect.'],
    [new Error('claim: ACTIVE_ELSEWHERE'), 'This account is already active on another device.'],
    [new Error('Firebase: Error (auth/network-request-failed).'), 'Fallback.'],
    [new Error('email send timed out'), CONSTRUCTION_TEXT],
    [new Error('Sign-in server timed out'), 'Sign-in server timed out'],
    [42, 'Fallback.'],
  ])('%o → %s', (error, text) => {
    expect(authErrorText(error, 'Fallback.')).toBe(text);
  });

  it('uses its own fallback', () => expect(authErrorText(undefined)).toBe('Something went wrong. Try again.'));

  it.each([
    ['gmail_auth_failed', true],
    ['Worker secrets missing', true],
    ['VERIFICATION EMAIL IS NOT CONFIGURED', true],
    ['Could not reach email service', true],
    ['Wrong code.', false],
  ])('isMailFault(%s) is %s', (text, fault) => expect(isMailFault(text)).toBe(fault));
});

describe('notification list', () => {
  function list(stored: string | null = null) {
    let now = 1_000_000;
    const writes: string[] = [];
    const timers: (() => void)[] = [];
    const feed = createNoticeList({
      read: () => stored,
      write: (t) => void writes.push(t),
      now: () => now,
      later: (run) => void timers.push(run),
    });
    return { feed, writes, timers, advance: (ms: number) => (now += ms) };
  }
  const base = { kind: 'signal', source: 'VOREL', side: 'CALL', title: 'Entry', body: 'EURUSD' };

  it.each<[string, Partial<typeof base> & { key?: string; once?: boolean }, number, number]>([
    ['same key 10 s apart', { key: 'k' }, 10_000, 1],
    ['same key 20 s apart', { key: 'k' }, 20_000, 2],
    ['once, much later', { key: 'k', once: true }, 3_600_000, 1],
    ['no key: same kind, source, title and body', {}, 5_000, 1],
  ])('%s keeps %#', (_name, extra, gap, expected) => {
    const t = list();
    t.feed.pushNotice({ ...base, ...extra });
    t.advance(gap);
    t.feed.pushNotice({ ...base, ...extra });
    expect(t.feed.readNotices()).toHaveLength(expected);
  });

  it('keeps 120, newest first, drops key and once, and saves once per 400 ms', () => {
    const t = list();
    for (let i = 0; i <= MAX_NOTICES; i++) {
      t.advance(20_000);
      t.feed.pushNotice({ ...base, body: `n${i}`, key: 'same', once: false, extra: i });
    }
    const notices = t.feed.readNotices();
    expect(notices).toHaveLength(120);
    expect(notices[0]).toMatchObject({ body: 'n120', extra: 120, read: false, id: `same#${1_000_000 + 121 * 20_000}` });
    expect(notices[119].body).toBe('n1');
    expect('key' in notices[0] || 'once' in notices[0]).toBe(false);
    expect(t.timers).toHaveLength(1);
    t.timers[0]();
    expect(JSON.parse(t.writes[0])).toHaveLength(120);
  });

  const good = { ...base, id: 'k#5', at: 5, read: false };
  it.each<[string, unknown[]]>([
    ['that is null', [null, good]],
    ['that is a text', ['k#1', good]],
    ['that is a number', [7, good]],
    ['that is a list', [[good], good]],
    ['without an id', [{ ...good, id: undefined }, good]],
    ['with a numeric id', [{ ...good, id: 9 }, good]],
    ['without a time', [{ ...good, at: undefined }, good]],
    ['with its time as text', [{ ...good, at: '5' }, good]],
  ])('a stored entry %s is dropped; the rest stay and pushes go on', (_name, stored) => {
    const t = list(JSON.stringify(stored));
    expect(t.feed.readNotices()).toEqual([good]);
    t.advance(60_000);
    expect(() => t.feed.pushNotice(base)).not.toThrow();
    expect(t.feed.readNotices()).toHaveLength(2);
  });

  it('marks read only when something is unread, and reads a stored list cut to 120', () => {
    const stored = JSON.stringify(
      Array.from({ length: 130 }, (_, i) => ({ ...base, id: `x#${i}`, at: i, read: true })),
    );
    const t = list(stored);
    expect(t.feed.readNotices()).toHaveLength(120);
    let heard = 0;
    t.feed.subscribeNotices(() => heard++);
    t.feed.subscribeNotices(() => {
      throw new Error('a broken listener');
    });
    t.feed.markAllNoticesRead();
    expect(heard).toBe(0);
    t.feed.pushNotice(base);
    t.feed.markAllNoticesRead();
    expect(heard).toBe(2);
    expect(t.feed.readNotices().every((n) => n.read)).toBe(true);
    t.feed.clearNotices();
    expect(t.feed.readNotices()).toEqual([]);
    expect(list('{"not":"a list"}').feed.readNotices()).toEqual([]);
  });
});

describe('single-device claim activity', () => {
  it.each<[Record<string, unknown> | undefined, number]>([
    [{ updatedAt: 5, lastActive: 7 }, 5],
    [{ lastActive: '1700000000000' }, 1_700_000_000_000],
    [{ startedAt: 9 }, 9],
    [{ updatedAt: 'soon' }, 0],
    [undefined, 0],
  ])('%o → %i', (data, at) => expect(lastActivity(data)).toBe(at));
});
