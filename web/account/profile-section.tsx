// The Profile section: who you are, your Marks, and the tabs for the look,
// Marks, security, feedback and updates (and the owner's tabs).
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { platformName } from '../shell/bridge';
import type { SectionProps } from '../shell/nav/section-stage';
import { AppearanceControls } from '../shell/theme/theme-controls';
import { useAuth } from './auth-provider';
import { ProfileFeedbackTab } from './feedback';
import { FeedbackInbox } from './feedback-inbox';
import { feedbackPointer, takeProfileTab, type FeedbackSource } from './feedback-model';
import { useGuide } from './guide';
import { hubRequest } from './hub';
import { BADGES, DAILY_CAP, SHOP } from './marks';
import { CountUp, redeemShopItem, saveAvatar, setUsername, useProfile } from './profile';
import { AVATAR_FILE_LIMIT, USERNAME_TEXT, type ProfileRecord } from './profile-store';
import { dateText, dateTimeText } from '../shell/format';
import { OwnerTwoFactorReset, TwoFactorPanel } from './two-factor';
import { UpdatesPanel } from './update-prompts';

const HEADER_BADGES: [string, string][] = [
  ['crest-badge', 'Crest'],
  ['cap-crusher', 'Cap Crusher'],
  ['wipe-survivor', 'Wipe Survivor'],
  ['real-linked', 'Real Wire'],
];

function shortDate(iso: string | null, withTime: boolean): string {
  const d = iso ? new Date(iso) : null;
  if (!d || Number.isNaN(d.getTime())) return '—';
  return withTime ? dateTimeText(d.getTime()) : dateText(d.getTime(), { month: 'short', year: 'numeric' });
}

function AvatarPicker({ profile }: { profile: ProfileRecord }) {
  const input = useRef<HTMLInputElement>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pick = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (file.size > AVATAR_FILE_LIMIT) return setError('Image must be under 200KB.');
    setSaving(true);
    setError(null);
    try {
      const url = await new Promise<string>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.onerror = () => reject(new Error('Could not read image.'));
        reader.readAsDataURL(file);
      });
      await saveAvatar(profile.uid, url);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Could not save avatar.');
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="profile__avatar">
      {profile.avatarUrl ? (
        <img src={profile.avatarUrl} alt="" />
      ) : (
        <span>{(profile.username[0] ?? 'U').toUpperCase()}</span>
      )}
      <button type="button" aria-label="Change photo" onClick={() => input.current?.click()} disabled={saving}>
        {saving ? '…' : 'Edit'}
      </button>
      <input ref={input} type="file" accept="image/*" hidden onChange={(e) => void pick(e)} />
      {error && <p className="profile__error">{error}</p>}
    </div>
  );
}

function UsernameEditor({ profile, onDone }: { profile: ProfileRecord; onDone(): void }) {
  const [name, setName] = useState(profile.username);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setSaving(true);
    const r = await setUsername(profile.uid, name).catch(() => ({
      ok: false as const,
      message: USERNAME_TEXT.invalid,
    }));
    setSaving(false);
    if (r.ok) onDone();
    else setError(r.message);
  };
  return (
    <div className="profile__name-edit">
      <label>
        Username
        <input
          value={name}
          maxLength={20}
          autoFocus
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
            if (e.key === 'Escape') onDone();
          }}
        />
      </label>
      <button type="button" className="profile__primary" disabled={saving} onClick={() => void save()}>
        {saving ? '…' : 'Save'}
      </button>
      <button type="button" onClick={onDone}>
        Cancel
      </button>
      <p className={error ? 'profile__error' : 'profile__hint'}>
        {error ?? '3–20 chars. Unique. No slurs or reserved names.'}
      </p>
    </div>
  );
}

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

/** A short scale-up of the Marks figure each time the balance rises; none with reduced motion. */
function useBumpOnRise(value: number) {
  const figure = useRef<HTMLElement>(null);
  const [last, setLast] = useState(value);
  const [rises, setRises] = useState(0);
  if (value !== last) {
    setLast(value);
    if (value > last) setRises((n) => n + 1);
  }
  useEffect(() => {
    if (!rises || reducedMotion()) return;
    const bump = figure.current?.animate?.(
      [{ transform: 'scale(1)' }, { transform: 'scale(1.22)' }, { transform: 'scale(1)' }],
      { duration: 520, easing: 'cubic-bezier(0.3, 0, 0.2, 1)' },
    );
    return () => bump?.cancel();
  }, [rises]);
  return figure;
}

function MarksDesk({ profile }: { profile: ProfileRecord }) {
  const figure = useBumpOnRise(profile.marksBalance);
  const [buying, setBuying] = useState<string | null>(null);
  const [answer, setAnswer] = useState<string | null>(null);
  const [seen] = useState(() => new Set(profile.marksOwned));
  const owned = new Set(profile.marksOwned);
  const buy = async (id: string) => {
    setBuying(id);
    try {
      setAnswer(await redeemShopItem(id));
    } catch (e) {
      setAnswer(e instanceof Error && e.message ? e.message : 'Redeem failed.');
    } finally {
      setBuying(null);
    }
  };
  const secrets = BADGES.filter((b) => owned.has(b.id)).length;
  return (
    <div className="marks-desk">
      <h3>Sarnavel Marks</h3>
      <p className="marks-desk__balance">
        Your Marks{' '}
        <strong ref={figure} className="marks-desk__figure">
          <CountUp to={profile.marksBalance} />
        </strong>
      </p>
      <p className="profile__hint">
        Earn on live Real Pocket Option autotrade with house bots only. Studio does not count. Balance lives on Sarnavel
        servers.
      </p>
      <div className="marks-desk__bar" aria-hidden="true">
        <span style={{ width: `${Math.min(100, (profile.marksEarnedToday / DAILY_CAP) * 100)}%` }} />
      </div>
      <p>
        Today {profile.marksEarnedToday} of {DAILY_CAP}
        {owned.has('cap-crusher') ? ' · Cap Crusher' : ''}
      </p>
      <h4>Shop</h4>
      <ul className="marks-desk__shop">
        {SHOP.map((item) => (
          <li key={item.id}>
            <span>
              <strong>{item.name}</strong> {item.description}
            </span>
            <button
              type="button"
              disabled={owned.has(item.id) || profile.marksBalance < item.cost || buying !== null}
              onClick={() => void buy(item.id)}
            >
              {owned.has(item.id) ? 'Yours' : buying === item.id ? '…' : item.cost}
            </button>
          </li>
        ))}
      </ul>
      {answer && <p role="status">{answer}</p>}
      <h4>
        Secrets {secrets} of {BADGES.length}
      </h4>
      <ul className="marks-desk__secrets">
        {BADGES.map((b) =>
          owned.has(b.id) ? (
            <li key={b.id} className={seen.has(b.id) ? '' : 'is-new'}>
              <span>{b.icon}</span> <strong>{b.name}</strong> {b.description}
            </li>
          ) : (
            <li key={b.id} className="is-locked">
              <span>?</span> <strong>Locked</strong> Keep trading to uncover this.
            </li>
          ),
        )}
      </ul>
    </div>
  );
}

// ── Active now (owner) ─────────────────────────────────────────────────────

interface ActiveUser {
  uid: string;
  name?: string;
  email?: string;
  section?: string;
  account?: string;
  platform?: string;
  version?: string;
  visible?: boolean;
  active?: boolean;
  sinceMs?: number;
  seenMs?: number;
}

interface ActiveAnswer {
  now: number;
  active: number;
  recent: number;
  today: number;
  users: ActiveUser[];
}

const ago = (ms: number) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m ago`;
};
const span = (ms: number) => {
  const m = Math.max(0, Math.floor(ms / 60_000));
  return m < 60 ? `${m}m` : `${Math.floor(m / 60)}h ${m % 60}m`;
};

export function ActiveNowPanel() {
  const [answer, setAnswer] = useState<ActiveAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [skew, setSkew] = useState(0);
  const [clockNow, setClockNow] = useState(() => Date.now());
  useEffect(() => {
    let live = true;
    const load = async () => {
      try {
        const r = (await hubRequest<Record<string, unknown>>('GET', '/owner/active', undefined, { timeoutMs: 8_000 }))
          .data;
        if (!live) return;
        const now = typeof r.now === 'number' ? r.now : Date.now();
        const count = (v: unknown) => (typeof v === 'number' ? v : 0);
        setSkew(now - Date.now());
        setAnswer({
          now,
          active: count(r.active),
          recent: count(r.recent),
          today: count(r.today),
          users: Array.isArray(r.users) ? (r.users as ActiveUser[]) : [],
        });
        setError(null);
      } catch (e) {
        if (live) setError(e instanceof Error && e.message ? e.message : 'Could not load');
      }
    };
    void load();
    const poll = setInterval(() => void load(), 5_000);
    const clock = setInterval(() => setClockNow(Date.now()), 1_000);
    return () => {
      live = false;
      clearInterval(poll);
      clearInterval(clock);
    };
  }, []);
  const now = clockNow + skew;
  const row = (u: ActiveUser) => (
    <li key={u.uid} className="active-now__row">
      <strong>{u.name || u.email?.split('@')[0] || 'Trader'}</strong>
      <span>{u.email || u.uid}</span>
      <span>{u.section || '—'}</span>
      <span>{u.account}</span>
      <span>
        {[u.platform, u.version].filter(Boolean).join(' ')}
        {u.active && u.visible === false ? ' · in background' : ''}
      </span>
      <span>{u.active && typeof u.sinceMs === 'number' ? `on ${span(now - u.sinceMs)}` : 'left'}</span>
      <span>{typeof u.seenMs === 'number' ? ago(now - u.seenMs) : ''}</span>
    </li>
  );
  const on = answer?.users.filter((u) => u.active) ?? [];
  const left = answer?.users.filter((u) => !u.active) ?? [];
  return (
    <section className="active-now">
      <h3>Active now</h3>
      <p className="profile__hint">Only you can see this. Anyone with the app open, refreshed every 5 seconds.</p>
      <div className="active-now__tiles">
        {(
          [
            ['Online now', answer?.active],
            ['Last 15 min', answer?.recent],
            ['Last 24 h', answer?.today],
          ] as const
        ).map(([label, v]) => (
          <div key={label}>
            <span>{label}</span>
            <strong>{v ?? '—'}</strong>
          </div>
        ))}
      </div>
      {error && <p className="profile__error">{error}</p>}
      {answer && !answer.users.length && <p>Nobody in the last 15 minutes.</p>}
      <ul>{on.map(row)}</ul>
      {left.length > 0 && (
        <>
          <h4>Left in the last 15 minutes</h4>
          <ul>{left.map(row)}</ul>
        </>
      )}
    </section>
  );
}

// ── The section ────────────────────────────────────────────────────────────

type Tab = 'appearance' | 'marks' | 'security' | 'feedback' | 'updates' | 'active' | 'inbox';

export const TAB_FLASH_MS = 2_400;

export function ProfileSection({ active }: SectionProps) {
  const { user, signOutUser } = useAuth();
  const { profile, error } = useProfile();
  const { startGuide } = useGuide();
  // A tab asked before this section mounted; the ask is cleared once it has.
  const [asked] = useState(() => {
    const { profileTab, tabSource } = feedbackPointer.get();
    return profileTab ? { source: tabSource } : null;
  });
  const [tab, setTab] = useState<Tab>(asked ? 'feedback' : 'appearance');
  const [feedbackSource, setFeedbackSource] = useState<FeedbackSource>(asked?.source ?? 'profile');
  const [editing, setEditing] = useState(false);
  // Each ask for the Feedback tab brings the tab row into view and flashes the tab.
  const [flashes, setFlashes] = useState(asked ? 1 : 0);
  const [flashing, setFlashing] = useState(!!asked);
  const tabRow = useRef<HTMLDivElement>(null);
  useEffect(() => {
    takeProfileTab();
    return feedbackPointer.subscribe(() => {
      const taken = feedbackPointer.get().profileTab ? takeProfileTab() : null;
      if (!taken) return;
      setFeedbackSource(taken.source);
      setTab('feedback');
      setFlashing(true);
      setFlashes((n) => n + 1);
    });
  }, []);
  useEffect(() => {
    if (!flashes) return;
    tabRow.current?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    const timer = window.setTimeout(() => setFlashing(false), TAB_FLASH_MS);
    return () => window.clearTimeout(timer);
  }, [flashes]);
  const owner = !!profile?.isOwner;
  const tabs: [Tab, string][] = [
    ['appearance', 'Appearance'],
    ['marks', 'Sarnavel Marks'],
    ['security', 'Security'],
    ['feedback', 'Feedback'],
    ['updates', 'Updates'],
    ...(owner
      ? ([
          ['active', 'Active now'],
          ['inbox', 'Feedback inbox'],
        ] as [Tab, string][])
      : []),
  ];
  return (
    <div className="profile" data-active={active || undefined}>
      <header className="profile__header">
        <pre className="profile__crown" aria-hidden="true">
          {'  ·   ·   ·  \n ··· ··· ··· \n·············\n ··········· '}
        </pre>
        {profile && <AvatarPicker profile={profile} />}
        <div className="profile__who">
          {owner && <span className="profile__owner">Owner</span>}
          {editing && profile ? (
            <UsernameEditor profile={profile} onDone={() => setEditing(false)} />
          ) : (
            <h2>
              {profile?.username ?? '…'}{' '}
              <button type="button" onClick={() => setEditing(true)} disabled={!profile}>
                Edit name
              </button>
            </h2>
          )}
          <p>{profile?.email ?? user?.email}</p>
          <p className="profile__badges">
            {HEADER_BADGES.filter(([id]) => profile?.marksOwned.includes(id)).map(([id, label]) => (
              <span key={id}>{label}</span>
            ))}
          </p>
          {error && <p className="profile__error">{error}</p>}
        </div>
        <button type="button" onClick={() => void signOutUser()}>
          Sign out
        </button>
      </header>
      <dl className="profile__facts">
        <div>
          <dt>Sarnavel Marks</dt>
          <dd>{profile ? profile.marksBalance : '—'}</dd>
        </div>
        <div>
          <dt>Member since</dt>
          <dd>{shortDate(profile?.createdAt ?? null, false)}</dd>
        </div>
        <div>
          <dt>Last login</dt>
          <dd>{shortDate(profile?.lastLogin ?? null, true)}</dd>
        </div>
      </dl>
      <div ref={tabRow} className="profile__tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            className={id === 'feedback' && flashing ? 'is-flashing' : undefined}
            aria-selected={tab === id}
            onClick={() => {
              setTab(id);
              if (id === 'feedback') setFeedbackSource('profile');
            }}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="profile__panel" role="tabpanel">
        {tab === 'appearance' && (
          <>
            <AppearanceControls platform={platformName()} />
            <section className="look__row">
              <div className="look__text">
                <h3>App tour</h3>
                <p>Sarnavel AI walks you through the app again, SSID setup included.</p>
              </div>
              <div className="look__control">
                <button type="button" onClick={startGuide}>
                  Replay tour
                </button>
              </div>
            </section>
          </>
        )}
        {tab === 'marks' && profile && <MarksDesk profile={profile} />}
        {tab === 'security' && (
          <>
            <TwoFactorPanel />
            {owner && <OwnerTwoFactorReset />}
          </>
        )}
        {tab === 'feedback' && <ProfileFeedbackTab key={feedbackSource} source={feedbackSource} />}
        {tab === 'updates' && <UpdatesPanel />}
        {tab === 'active' && owner && <ActiveNowPanel />}
        {tab === 'inbox' && owner && <FeedbackInbox />}
      </div>
    </div>
  );
}

export default ProfileSection;
