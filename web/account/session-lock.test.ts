import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudData, DocRef, DocSnap } from './cloud-types';
import { LOCK_OP_TIMEOUT_MS, createSessionLock } from './session-lock';

// A document store whose writes wait until the test lets them land.
function heldCloud() {
  const docs = new Map<string, CloudData>();
  const heldWrites: (() => void)[] = [];
  const ops: string[] = [];
  const snap = (path: string): DocSnap => ({
    id: path.split('/').at(-1) ?? '',
    ref: { id: path, path },
    exists: () => docs.has(path),
    data: () => docs.get(path),
  });
  const cloud = {
    doc: (path: string, ...segments: string[]): DocRef => {
      const full = [path, ...segments].join('/');
      return { id: segments.at(-1) ?? path, path: full };
    },
    getDoc: async (ref: DocRef) => {
      ops.push(`get ${ref.path}`);
      return snap(ref.path);
    },
    setDoc: (ref: DocRef, data: CloudData) =>
      new Promise<void>((resolve) => {
        ops.push(`set ${ref.path}`);
        heldWrites.push(() => {
          docs.set(ref.path, data);
          resolve();
        });
      }),
    updateDoc: async () => {},
    deleteDoc: async (ref: DocRef) => {
      ops.push(`delete ${ref.path}`);
      docs.delete(ref.path);
    },
    onDocSnapshot: () => () => {},
  };
  return { cloud, docs, ops, landWrites: () => heldWrites.splice(0).forEach((land) => land()) };
}

function lockOn(cloud: ReturnType<typeof heldCloud>['cloud']) {
  const stored = new Map<string, string>();
  return createSessionLock({
    cloud,
    now: () => Date.now(),
    read: (k) => stored.get(k) ?? null,
    write: (k, v) => void stored.set(k, v),
    platform: () => 'Windows',
    random: Math.random,
  });
}

describe('releasing the single-device claim', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for a claim write in flight to land and be taken back', async () => {
    const c = heldCloud();
    const lock = lockOn(c.cloud);
    const claiming = lock.acquireSessionClaim('u1', 'ann@example.test').catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(c.ops).toContain('set userSessions/u1');

    let released = false;
    const release = lock.releaseSessionClaim().then(() => (released = true));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(released).toBe(false);

    c.landWrites();
    await release;
    await claiming;
    expect(c.docs.has('userSessions/u1')).toBe(false);
    expect(c.ops.at(-1)).toBe('delete userSessions/u1');
  });

  it('a write that never answers counts as written: the release ends after its time-out and take-back', async () => {
    const c = heldCloud();
    const lock = lockOn(c.cloud);
    void lock.acquireSessionClaim('u2', null).catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(c.ops).toContain('set userSessions/u2');
    let released = false;
    void lock.releaseSessionClaim().then(() => (released = true));
    await vi.advanceTimersByTimeAsync(LOCK_OP_TIMEOUT_MS - 1);
    expect(released).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toBe(true);
    expect(c.ops).toEqual(['get userSessions/u2', 'set userSessions/u2', 'get userSessions/u2']);
  });

  it('a release with nothing in flight and nothing claimed answers at once', async () => {
    const c = heldCloud();
    const lock = lockOn(c.cloud);
    await lock.releaseSessionClaim();
    expect(c.ops).toEqual([]);
  });
});
