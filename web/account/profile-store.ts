// The user's own document: the live profile record, unique user names and the
// avatar. The cloud is passed in, so the same rules run against the fake
// cloud in tests.
import type { CloudData, CloudImpl } from './cloud-types';

export const SIGN_IN_FIRST = 'Sign in first.';
export const PROFILE_LOAD_FAILED = 'Couldn’t load profile.';

export interface ProfileRecord {
  uid: string;
  email: string | null;
  username: string;
  avatarUrl: string | null;
  createdAt: string | null;
  lastLogin: string | null;
  role: string | null;
  isOwner: boolean;
  betaTester: boolean;
  marksBalance: number;
  marksEarnedToday: number;
  marksOwned: string[];
  marksWinStreak: number;
  marksWipeCount: number;
}

/** Marks counters: whole numbers, 0 when missing, negative or not a number. */
export function wholeCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** Days since 1970 counted in the fixed zone UTC+1. */
export const marksDayNumber = (ms: number): number => Math.floor((ms + 3_600_000) / 86_400_000);

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export function toProfileRecord(
  uid: string,
  authEmail: string | null,
  data: CloudData | undefined,
  now: number,
): ProfileRecord {
  const d = data ?? {};
  const email = text(d.email) || authEmail || null;
  const name = text(d.username)?.trim() || email?.split('@')[0] || 'Trader';
  const marks = (d.marks && typeof d.marks === 'object' ? d.marks : {}) as Record<string, unknown>;
  const owned = Array.isArray(marks.owned) ? marks.owned.filter((x): x is string => typeof x === 'string') : [];
  return {
    uid,
    email,
    username: name,
    avatarUrl: text(d.avatarUrl),
    createdAt: text(d.createdAt),
    lastLogin: text(d.lastLogin),
    role: text(d.role),
    isOwner: d.isOwner === true || d.role === 'owner',
    betaTester: d.betaTester === true,
    marksBalance: wholeCount(marks.balance),
    marksEarnedToday: wholeCount(marks.dayNum) === marksDayNumber(now) ? wholeCount(marks.earnedToday) : 0,
    marksOwned: owned,
    marksWinStreak: wholeCount(marks.winStreak),
    marksWipeCount: wholeCount(marks.wipeCount),
  };
}

// ── User names ─────────────────────────────────────────────────────────────

const LOOKALIKES: Record<string, string> = { '@': 'a', '4': 'a', '1': 'i', '!': 'i', '|': 'i', '3': 'e', '0': 'o' };
Object.assign(LOOKALIKES, { $: 's', '5': 's', '7': 't' });

/** The unique key of a user name: look-alike characters folded, only a-z and 0-9 kept. */
export function usernameKey(name: string): string {
  return [...name.trim().toLowerCase()]
    .map((c) => LOOKALIKES[c] ?? c)
    .join('')
    .replace(/[^a-z0-9]/g, '');
}

const RESERVED = new Set([
  'admin',
  'administrator',
  'mod',
  'moderator',
  'owner',
  'support',
  'system',
  'root',
  'null',
  'undefined',
  'staff',
  'official',
  'sarnavel',
]);

// Compared against keys, so look-alike spellings fold onto these.
const BLOCKED = [
  'nigger',
  'nigga',
  'faggot',
  'retard',
  'kike',
  'wetback',
  'chink',
  'tranny',
  'whore',
  'slut',
  'cunt',
  'fuck',
  'fvck',
  'phuck',
  'shit',
  'bitch',
  'rapist',
  'hitler',
  'killyourself',
];

export type UsernameIssue = 'empty' | 'short' | 'long' | 'chars' | 'reserved' | 'blocked' | 'taken' | 'invalid';

export const USERNAME_TEXT: Record<UsernameIssue, string> = {
  empty: 'Enter a username.',
  short: 'At least 3 characters.',
  long: 'Keep it under 20 characters.',
  chars: 'Letters, numbers, and underscores only.',
  reserved: 'That name is reserved.',
  blocked: 'That username isn’t allowed.',
  taken: 'That username is already taken.',
  invalid: 'Invalid username.',
};

export type UsernameAnswer = { ok: true; username: string } | { ok: false; issue: UsernameIssue; message: string };

const refuse = (issue: UsernameIssue): UsernameAnswer => ({ ok: false, issue, message: USERNAME_TEXT[issue] });

/** The first rule a name breaks, or null when it may be claimed. */
export function checkUsername(name: string): UsernameIssue | null {
  const t = name.trim();
  if (!t) return 'empty';
  if (t.length < 3) return 'short';
  if (t.length > 20) return 'long';
  if (!/^[A-Za-z0-9_]+$/.test(t)) return 'chars';
  const key = usernameKey(t);
  if (!key || RESERVED.has(key)) return 'reserved';
  if (BLOCKED.some((b) => key.includes(b))) return 'blocked';
  return null;
}

const ownerOf = (data: CloudData | undefined): string | null =>
  data && typeof data.uid === 'string' && data.uid ? data.uid : null;

export interface ProfileStoreDeps {
  cloud: Pick<
    CloudImpl,
    'doc' | 'collection' | 'query' | 'where' | 'limit' | 'getDoc' | 'getDocs' | 'updateDoc' | 'runTransaction'
  >;
  now?: () => number;
}

export const AVATAR_FILE_LIMIT = 204_800;
export const AVATAR_TOO_LARGE = 'Please choose an image under 200KB.';

export function createProfileStore({ cloud, now = () => Date.now() }: ProfileStoreDeps) {
  async function takenBefore(uid: string, key: string): Promise<boolean> {
    try {
      const snap = await cloud.getDoc(cloud.doc('usernames', key));
      if (snap.exists()) {
        const owner = ownerOf(snap.data());
        return !!owner && owner !== uid;
      }
    } catch {
      // fall through to the users query
    }
    try {
      const found = await cloud.getDocs(
        cloud.query(cloud.collection('users'), cloud.where('usernameLower', '==', key), cloud.limit(2)),
      );
      return found.docs.some((d) => d.id !== uid);
    } catch {
      return false;
    }
  }

  /**
   * Claims a user name. The claim and the user document change together in
   * one transaction or not at all, so two users never hold one name.
   */
  async function setUsername(uid: string, name: string): Promise<UsernameAnswer> {
    const issue = checkUsername(name);
    if (issue) return refuse(issue);
    const username = name.trim();
    const key = usernameKey(username);
    if (await takenBefore(uid, key)) return refuse('taken');

    const userRef = cloud.doc('users', uid);
    let oldKey: string | null = null;
    try {
      const mine = (await cloud.getDoc(userRef)).data();
      oldKey = text(mine?.usernameLower) || (text(mine?.username) ? usernameKey(String(mine?.username)) : null);
    } catch {
      oldKey = null;
    }

    try {
      const taken = await cloud.runTransaction(async (tx) => {
        const fresh = await tx.get(cloud.doc('usernames', key));
        const old = oldKey && oldKey !== key ? await tx.get(cloud.doc('usernames', oldKey)) : null;
        const owner = ownerOf(fresh.data());
        if (owner && owner !== uid) return true;
        const stamp = new Date(now()).toISOString();
        tx.update(userRef, { username, usernameLower: key });
        tx.set(cloud.doc('usernames', key), { uid, username, updatedAt: stamp });
        if (old && oldKey && ownerOf(old.data()) === uid) {
          tx.set(cloud.doc('usernames', oldKey), { uid: null, releasedAt: stamp });
        }
        return false;
      });
      if (taken) return refuse('taken');
    } catch {
      return refuse('invalid');
    }
    return { ok: true, username };
  }

  async function saveAvatar(uid: string, dataUrl: string): Promise<void> {
    if (Math.ceil((dataUrl.length * 3) / 4) > AVATAR_FILE_LIMIT * 1.4) throw new Error(AVATAR_TOO_LARGE);
    await cloud.updateDoc(cloud.doc('users', uid), { avatarUrl: dataUrl });
  }

  return { setUsername, saveAvatar };
}
