import { describe, expect, it } from 'vitest';
import { createUsageTracker, pingPresence, type PresenceDeps } from './usage';

function setup({ failUpdates = 0, uid = 'u1' as string | null, storage = new Map<string, string>() } = {}) {
  const updates: { uid: string; fields: Record<string, unknown> }[] = [];
  let failures = failUpdates;
  const tracker = createUsageTracker({
    uid: () => uid,
    update: async (who, fields) => {
      updates.push({ uid: who, fields });
      if (failures-- > 0) throw new Error('unavailable');
    },
    arrayUnion: (v) => ({ union: v }),
    store: { read: (k) => storage.get(k) ?? null, write: (k, v) => void storage.set(k, v) },
    now: () => new Date('2026-12-16T23:30:00Z'),
  });
  return { tracker, updates, storage };
}

describe('usage fields', () => {
  it('writes each key once with its fields and marks it in local storage', async () => {
    const { tracker, updates, storage } = setup();
    await tracker.firstOpen();
    await tracker.day('4.0.65', 'Windows');
    await tracker.section('bots');
    await tracker.step('ssid');
    await Promise.all([tracker.firstOpen(), tracker.section('bots'), tracker.step('ssid')]);
    expect(updates.map((u) => u.fields)).toEqual([
      { 'track.firstOpenAt': '2026-12-16T23:30:00.000Z' },
      {
        'track.platform': 'Windows',
        'track.version': '4.0.65',
        'track.lastOpenAt': '2026-12-16T23:30:00.000Z',
        'track.days': { union: '2026-12-16' },
      },
      { 'track.sections': { union: 'bots' } },
      { 'track.ssidAt': '2026-12-16T23:30:00.000Z' },
    ]);
    expect([...storage.keys()].sort()).toEqual([
      'qev-track|u1|day|2026-12-16|4.0.65',
      'qev-track|u1|first',
      'qev-track|u1|sec|bots',
      'qev-track|u1|step|ssid',
    ]);
  });

  it('skips a key marked in an earlier run; writes again once storage was cleared', async () => {
    const storage = new Map<string, string>();
    await setup({ storage }).tracker.section('chat');
    const later = setup({ storage });
    await later.tracker.section('chat');
    expect(later.updates).toHaveLength(0);
    const cleared = setup();
    await cleared.tracker.section('chat');
    expect(cleared.updates).toHaveLength(1);
  });

  it('forgets a failed write so that a later call tries again; does nothing signed out', async () => {
    const { tracker, updates, storage } = setup({ failUpdates: 1 });
    await tracker.step('autotrade');
    expect(storage.size).toBe(0);
    await tracker.step('autotrade');
    await tracker.step('autotrade');
    expect(updates).toHaveLength(2);
    expect(storage.get('qev-track|u1|step|autotrade')).toBe('1');

    const out = setup({ uid: null });
    await out.tracker.firstOpen();
    expect(out.updates).toHaveLength(0);
  });
});

describe('the presence ping', () => {
  function presence(p: Partial<PresenceDeps> = {}, vault = { hasDemo: false, hasReal: false, account: 'demo' }) {
    const usage = setup();
    const pings: { path: string; body: unknown; timeoutMs?: number }[] = [];
    const deps: PresenceDeps = {
      hub: async (_m, path, body, options) => {
        pings.push({ path, body, timeoutMs: options?.timeoutMs });
        return { base: 'x', data: {} };
      },
      usage: usage.tracker,
      vault: async () => vault,
      version: async () => '4.0.65',
      platform: 'Windows',
      name: () => 'ace',
      visible: () => true,
      ...p,
    };
    return { deps, pings, usage };
  }

  it('sends the section, the linked account, the version and visibility within 8 s', async () => {
    const { deps, pings, usage } = presence({}, { hasDemo: true, hasReal: false, account: 'demo' });
    await pingPresence(deps, 'bots');
    expect(pings).toEqual([
      {
        path: '/app/ping',
        body: { name: 'ace', section: 'bots', account: 'demo', platform: 'Windows', version: '4.0.65', visible: true },
        timeoutMs: 8_000,
      },
    ]);
    await new Promise((r) => setTimeout(r, 0));
    expect(usage.updates.map((u) => Object.keys(u.fields)[0]).sort()).toEqual([
      'track.firstOpenAt',
      'track.platform',
      'track.sections',
      'track.ssidAt',
    ]);
  });

  it('without a stored session id the account is empty; a hidden page sends visible false', async () => {
    const { deps, pings, usage } = presence({ visible: () => false, version: async () => null });
    await pingPresence(deps, 'chat');
    expect(pings[0].body).toMatchObject({ account: '', visible: false, version: '' });
    await new Promise((r) => setTimeout(r, 0));
    // No version yet: only the section's field.
    expect(usage.updates.map((u) => Object.keys(u.fields)[0])).toEqual(['track.sections']);
  });

  it('ignores a failing hub and a failing vault', async () => {
    const { deps } = presence({
      hub: async () => {
        throw new Error('offline');
      },
      vault: async () => {
        throw new Error('no core');
      },
    });
    await expect(pingPresence(deps, 'home')).resolves.toBeUndefined();
  });
});
