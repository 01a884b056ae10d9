// The page's profile and Marks: the live profile of the signed-in user, the
// page's one ledger, and the driver that turns real Autotrade settlements
// into Marks with their pills and unlock cards.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { setVaultLinkHooks } from '../vault/link-hooks';
import { readStatus } from '../vault/ssid-vault-client';
import { useAuth } from './auth-provider';
import * as cloud from './cloud';
import { createMarksDriver, type MarksNotice, type SettledDeal } from './marks-driver';
import { BADGES, createMarksLedger } from './marks';
import { createProfileStore, PROFILE_LOAD_FAILED, toProfileRecord, type ProfileRecord } from './profile-store';
import './profile.css';

const cloudDeps = cloud as unknown as Parameters<typeof createProfileStore>[0]['cloud'] &
  Parameters<typeof createMarksLedger>[0]['cloud'];

export const profileStore = createProfileStore({ cloud: cloudDeps });
export const marksLedger = createMarksLedger({ cloud: cloudDeps, uid: () => cloud.currentCloudUser()?.uid ?? null });
export const { setUsername, saveAvatar } = profileStore;
export const { awardMarks, checkBalanceBadges, redeemShopItem } = marksLedger;
export type { ProfileRecord };

// ── The live profile: one document listener per signed-in user, shared ─────

interface ProfileState {
  profile: ProfileRecord | null;
  ready: boolean;
  error: string | null;
}

const signedOut: ProfileState = { profile: null, ready: true, error: null };

const feed = {
  key: '',
  state: signedOut,
  users: 0,
  stop: null as (() => void) | null,
  listeners: new Set<() => void>(),
  set(next: ProfileState) {
    feed.state = next;
    for (const l of [...feed.listeners]) l();
  },
  follow(uid: string | null, email: string | null) {
    const key = uid ? `${uid}|${email ?? ''}` : '';
    if (key === feed.key) return;
    feed.stop?.();
    feed.stop = null;
    feed.key = key;
    if (!uid) return feed.set(signedOut);
    feed.set({ profile: null, ready: false, error: null });
    feed.stop = cloud.onDocSnapshot(
      cloud.doc('users', uid),
      (snap) =>
        feed.key === key &&
        feed.set({ profile: toProfileRecord(uid, email, snap.data(), Date.now()), ready: true, error: null }),
      () => feed.key === key && feed.set({ profile: null, ready: true, error: PROFILE_LOAD_FAILED }),
    );
  },
  subscribe(listener: () => void) {
    feed.listeners.add(listener);
    return () => feed.listeners.delete(listener);
  },
};

export function useProfile(): ProfileState {
  const { user } = useAuth();
  const uid = user?.uid ?? null;
  const email = user?.email ?? null;
  useEffect(() => {
    feed.users += 1;
    feed.follow(uid, email);
    return () => {
      feed.users -= 1;
      if (feed.users === 0) feed.follow(null, null);
    };
  }, [uid, email]);
  const state = useSyncExternalStore(feed.subscribe, () => feed.state);
  return feed.key === (uid ? `${uid}|${email ?? ''}` : '') ? state : { profile: null, ready: !uid, error: null };
}

// ── Marks events, pills and cards ──────────────────────────────────────────

export interface MarksEvent {
  type: string;
  bot: string;
  amount: number;
}

const marksListeners = new Set<(e: MarksEvent) => void>();

/** Marks grants as they happen; returns the function that stops listening. */
export function onMarksEvent(listener: (e: MarksEvent) => void): () => void {
  marksListeners.add(listener);
  return () => marksListeners.delete(listener);
}

interface Pill {
  id: number;
  notice: MarksNotice;
}

const MAX_PILLS = 4;
const PILL_MS = { earn: 3_800, unlock: 5_200, note: 3_600 } as const;
const BADGE_CHECK_MS = 45_000;

let pillSeq = 0;
const pills = {
  list: [] as Pill[],
  listeners: new Set<() => void>(),
  set(next: Pill[]) {
    pills.list = next;
    for (const l of [...pills.listeners]) l();
  },
  subscribe(l: () => void) {
    pills.listeners.add(l);
    return () => pills.listeners.delete(l);
  },
};

function dismiss(id: number) {
  pills.set(pills.list.filter((p) => p.id !== id));
}

export function showMarksNotice(notice: MarksNotice): void {
  const id = ++pillSeq;
  pills.set([...pills.list, { id, notice }].slice(-MAX_PILLS));
  setTimeout(() => dismiss(id), PILL_MS[notice.kind]);
  if (notice.kind === 'earn') {
    for (const l of [...marksListeners]) l({ type: 'earn', bot: notice.bot, amount: notice.grant });
  }
}

/** What the Marks listener hears of Autotrade; the desk hands it in. */
export interface MarksSettlements {
  /** Whether the house bot (by its name) is armed for Autotrade. */
  isArmed(botName: string): boolean;
  /** Every settled house-bot deal; resolves to the function that stops listening. */
  onDealSettled(listener: (deal: SettledDeal) => void): Promise<() => void>;
}

/** Mounted on the desk while a user is signed in: settlements in, Marks out. */
export function MarksListener({ settlements }: { settlements: MarksSettlements }) {
  const { isArmed, onDealSettled } = settlements;
  const { user } = useAuth();
  const uid = user?.uid ?? null;
  useEffect(() => {
    if (!uid) return;
    const driver = createMarksDriver({
      ledger: marksLedger,
      isArmed,
      readVault: readStatus,
      notify: showMarksNotice,
      now: () => Date.now(),
    });
    let stop: (() => void) | null = null;
    let gone = false;
    onDealSettled((deal) => void driver.onSettled(deal)).then(
      (un) => (gone ? un() : (stop = un)),
      () => {},
    );
    void driver.checkBadges();
    const timer = setInterval(() => void driver.checkBadges(), BADGE_CHECK_MS);
    // A link or an account pick hands its fresh balance over at once.
    setVaultLinkHooks({ checkBalanceBadge: (status) => void driver.checkBadges(status) });
    return () => {
      gone = true;
      stop?.();
      clearInterval(timer);
      setVaultLinkHooks({ checkBalanceBadge: () => {} });
    };
  }, [uid, isArmed, onDealSettled]);
  return null;
}

/** A number counting up (or down) to its value over `ms`. */
export function CountUp({ from, to, ms = 900 }: { from?: number; to: number; ms?: number }) {
  const [shown, setShown] = useState(from ?? to);
  const [start] = useState(() => ({ value: from ?? to }));
  useEffect(() => {
    const origin = start.value;
    if (origin === to) return;
    const began = performance.now();
    let frame = 0;
    const step = (t: number) => {
      const k = Math.min(1, (t - began) / ms);
      const v = Math.round(origin + (to - origin) * k);
      start.value = v;
      setShown(v);
      if (k < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [to, ms, start]);
  return <>{shown}</>;
}

function PillView({ pill }: { pill: Pill }) {
  const n = pill.notice;
  const close = () => dismiss(pill.id);
  if (n.kind === 'unlock') {
    const badge = BADGES.find((b) => b.id === n.badge);
    return (
      <button type="button" className="marks-pill marks-pill--unlock" onClick={close}>
        <span className="marks-pill__icon">{badge?.icon ?? '?'}</span>
        <span>
          <strong>Secret unlocked</strong>
          <span className="marks-pill__title">{badge?.name ?? n.badge}</span>
          <span className="marks-pill__sub">{badge?.description ?? ''}</span>
        </span>
      </button>
    );
  }
  if (n.kind === 'note') {
    return (
      <button type="button" className="marks-pill marks-pill--note" onClick={close}>
        {n.message}
      </button>
    );
  }
  return (
    <button type="button" className="marks-pill marks-pill--earn" onClick={close}>
      <strong>+{n.grant} Marks</strong> <span>{n.message}</span>
      {n.balance !== null && (
        <span>
          {' · '}
          <CountUp from={n.balance - n.grant} to={n.balance} /> total
        </span>
      )}
    </button>
  );
}

export function MarksPills() {
  const list = useSyncExternalStore(pills.subscribe, () => pills.list);
  if (!list.length) return null;
  return (
    <div className="marks-pills" aria-live="polite">
      {list.map((p) => (
        <PillView key={p.id} pill={p} />
      ))}
    </div>
  );
}
