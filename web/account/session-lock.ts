// One active device per account: a signed-in page claims the user's
// `userSessions` document, refreshes it every 30 s, watches it, and gives it
// up on sign-out or quit. The lock fails open: a document that cannot be
// read or written lets the user go on without a lock.
import type { CloudData, DocRef, DocSnap } from './cloud-types';

export const CLAIM_LIVE_MS = 120_000;
export const HEARTBEAT_MS = 30_000;
export const LOCK_OP_TIMEOUT_MS = 8_000;
export const KICK_TEXT = 'Your account was signed in on another device.';
export const ACTIVE_ELSEWHERE = 'active_elsewhere';

export interface LockCloud {
  doc(path: string, ...segments: string[]): DocRef;
  getDoc(ref: DocRef): Promise<DocSnap>;
  setDoc(ref: DocRef, data: CloudData): Promise<void>;
  updateDoc(ref: DocRef, data: CloudData): Promise<void>;
  deleteDoc(ref: DocRef): Promise<void>;
  onDocSnapshot(ref: DocRef, next: (snap: DocSnap) => void, error?: (e: unknown) => void): () => void;
}

export interface LockDeps {
  cloud: LockCloud;
  now: () => number;
  read(key: string): string | null;
  write(key: string, value: string): void;
  platform: () => string;
  random: () => number;
}

type LockType = 'firestore' | 'disabled';

interface Claim {
  uid: string;
  sessionId: string;
  deviceId: string;
  lockType: LockType;
  heartbeat: ReturnType<typeof setInterval> | null;
  unlisten: (() => void) | null;
}

/** A claim's last activity: `updatedAt`, else `lastActive`, else `startedAt`; 0 when none is a number. */
export function lastActivity(data: CloudData | undefined): number {
  for (const key of ['updatedAt', 'lastActive', 'startedAt']) {
    const v = data?.[key];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
    if (typeof v === 'string' && v.trim() && Number.isFinite(Number(v))) return Number(v);
  }
  return 0;
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('lock_timeout')), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function createSessionLock(deps: LockDeps) {
  let claim: Claim | null = null;
  let inFlight: { uid: string; forced: boolean; promise: Promise<void> } | null = null;
  let forceNext = false;
  let flows = 0;
  let kick: ((text: string) => void) | null = null;
  // Raised by every release: a claim started before it gives up at its next step.
  let releases = 0;
  // Claims whose document write is on its way; a release waits for each to be taken back.
  const writing = new Set<Promise<void>>();

  const base36 = () => Math.floor(deps.random() * 36 ** 8).toString(36);
  const newSessionId = () => `${base36()}${base36()}-${deps.now().toString(36)}`;

  function deviceIdFor(email: string | null | undefined): string {
    const key = `sv_device_id_${(email ?? '').trim().toLowerCase() || 'global'}`;
    const stored = deps.read(key);
    if (stored) return stored;
    const id = `${base36()}${base36()}${deps.now().toString(36)}`;
    deps.write(key, id);
    return id;
  }

  function stop(c: Claim | null) {
    if (!c) return;
    if (c.heartbeat) clearInterval(c.heartbeat);
    c.unlisten?.();
    c.heartbeat = null;
    c.unlisten = null;
  }

  /** Deletes the document when it still holds this session's claim; failures are ignored. */
  async function dropOwnClaim(uid: string, sessionId: string): Promise<void> {
    try {
      const ref = deps.cloud.doc('userSessions', uid);
      const snap = await withTimeout(deps.cloud.getDoc(ref), LOCK_OP_TIMEOUT_MS);
      if (snap.exists() && snap.data()?.sessionId === sessionId) {
        await withTimeout(deps.cloud.deleteDoc(ref), LOCK_OP_TIMEOUT_MS);
      }
    } catch {
      // ignored: the claim ages out on other devices
    }
  }

  async function runClaim(uid: string, deviceId: string, force: boolean): Promise<void> {
    const sessionId = newSessionId();
    const started = releases;
    // A release while this claim waits on the cloud: it ends unclaimed, writes nothing more.
    const released = () => releases !== started;
    stop(claim);
    claim = null;
    const ref = deps.cloud.doc('userSessions', uid);
    let snap: DocSnap;
    try {
      snap = await withTimeout(deps.cloud.getDoc(ref), LOCK_OP_TIMEOUT_MS);
    } catch {
      if (released()) return;
      claim = { uid, sessionId, deviceId, lockType: 'disabled', heartbeat: null, unlisten: null };
      return;
    }
    if (released()) return;
    const existing = snap.exists() ? snap.data() : undefined;
    if (!force && existing) {
      const otherSession =
        typeof existing.sessionId === 'string' && existing.sessionId !== '' && existing.sessionId !== sessionId;
      const otherDevice =
        typeof existing.deviceId === 'string' && existing.deviceId !== '' && existing.deviceId !== deviceId;
      const at = lastActivity(existing);
      if (otherSession && otherDevice && at !== 0 && deps.now() - at < CLAIM_LIVE_MS) throw new Error(ACTIVE_ELSEWHERE);
    }
    const now = deps.now();
    const createdAt = typeof existing?.createdAt === 'number' ? existing.createdAt : now;
    let settled = () => {};
    const written = new Promise<void>((resolve) => (settled = resolve));
    writing.add(written);
    try {
      try {
        await withTimeout(
          deps.cloud.setDoc(ref, { sessionId, deviceId, createdAt, updatedAt: now, platform: deps.platform() }),
          LOCK_OP_TIMEOUT_MS,
        );
      } catch (e) {
        if (!(e instanceof Error && e.message === 'lock_timeout')) {
          if (released()) return;
          claim = { uid, sessionId, deviceId, lockType: 'disabled', heartbeat: null, unlisten: null };
          return;
        }
        // A slow write counts as written.
      }
      if (released()) {
        // Released while the write was on its way: take back what it wrote.
        await dropOwnClaim(uid, sessionId);
        return;
      }
    } finally {
      writing.delete(written);
      settled();
    }
    const c: Claim = { uid, sessionId, deviceId, lockType: 'firestore', heartbeat: null, unlisten: null };
    claim = c;
    c.heartbeat = setInterval(() => {
      deps.cloud.updateDoc(ref, { updatedAt: deps.now(), platform: deps.platform() }).catch(() => {});
    }, HEARTBEAT_MS);
    c.unlisten = deps.cloud.onDocSnapshot(
      ref,
      (s) => {
        if (claim !== c) return;
        const d = s.exists() ? s.data() : undefined;
        const sid = typeof d?.sessionId === 'string' ? d.sessionId : '';
        const did = typeof d?.deviceId === 'string' ? d.deviceId : '';
        if (sid && sid !== c.sessionId && did !== c.deviceId) kick?.(KICK_TEXT);
      },
      () => {},
    );
  }

  function acquireSessionClaim(uid: string, email: string | null | undefined, force = false): Promise<void> {
    const deviceId = deviceIdFor(email);
    if (claim && claim.sessionId && claim.uid === uid && claim.deviceId === deviceId) return Promise.resolve();
    const effective = force || forceNext;
    if (inFlight && inFlight.uid === uid && (!effective || inFlight.forced)) return inFlight.promise;
    forceNext = false;
    const entry = { uid, forced: effective, promise: Promise.resolve() };
    entry.promise = runClaim(uid, deviceId, effective).finally(() => {
      if (inFlight === entry) inFlight = null;
    });
    inFlight = entry;
    return entry.promise;
  }

  async function releaseSessionClaim(): Promise<void> {
    releases += 1;
    inFlight = null;
    forceNext = false;
    // A claim write on its way takes itself back once it lands; the release ends after that.
    const landing = [...writing];
    const c = claim;
    stop(c);
    claim = null;
    const own = c && c.lockType === 'firestore' ? dropOwnClaim(c.uid, c.sessionId) : Promise.resolve();
    await Promise.all([own, ...landing]);
  }

  return {
    acquireSessionClaim,
    releaseSessionClaim,
    setForceNextAcquire(on: boolean) {
      forceNext = on;
    },
    beginSignInFlow() {
      flows += 1;
    },
    endSignInFlow() {
      flows = Math.max(0, flows - 1);
    },
    signInFlowRunning: () => flows > 0,
    setKickHandler(handler: ((text: string) => void) | null) {
      kick = handler;
    },
    /** For tests and the status of the claim. */
    claimState: () => (claim ? { uid: claim.uid, lockType: claim.lockType, sessionId: claim.sessionId } : null),
  };
}

export type SessionLock = ReturnType<typeof createSessionLock>;
