import { useCallback, useEffect, useState } from 'react';
import { hubRequest } from '../account/hub';
import { SectionHeader } from '../shell/art/section-header';
import { openUrl } from '../shell/bridge';
import type { SectionProps } from '../shell/nav/section-stage';
import { ConfirmDialog } from '../trading/desk-widgets';
import {
  affiliateErrorText,
  canRequestCashout,
  canSendUid,
  cashoutCents,
  CASHOUT_METHODS,
  countdownText,
  createAffiliateApi,
  DEFAULT_AFFILIATE,
  formatCents,
  historyRows,
  isLaunchRate,
  MEMBER_STATUS,
  methodLabel,
  onlyDigits,
  signedCents,
  uidButtonText,
  type AffiliateOwnerState,
  type AffiliateState,
  type MemberStatus,
} from './affiliate-api';
import { dateText, dateTimeText } from '../shell/format';
import './community.css';

const api = createAffiliateApi(hubRequest);

const dayMonth = (at: number) => dateText(at);

export function AffiliateSection({ active }: SectionProps) {
  const [state, setState] = useState<AffiliateState | null>(null);
  const [error, setError] = useState('');
  const [tab, setTab] = useState<'member' | 'owner'>('member');

  const load = useCallback(async () => {
    try {
      setState(await api.fetchAffiliate());
      setError('');
    } catch (e) {
      setError(affiliateErrorText(e));
    }
  }, []);

  const pending = state?.member?.status === 'pending';
  useEffect(() => {
    if (!active) return;
    const first = window.setTimeout(() => void load(), 0);
    const timer = window.setInterval(() => void load(), pending ? 4_000 : 20_000);
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [active, pending, load]);

  const share = state?.share ?? 50;
  const link = state?.link ?? '';
  const owner = !!state?.owner;
  return (
    <div className="cm-page affiliate" data-community="affiliate">
      <SectionHeader
        active={active}
        art="coin"
        eyebrow="Pocket Option partner cashback"
        dim="Trade through our link."
        bright="Get cashback."
        lede={
          <>
            Open your Pocket Option account through our link. Pocket Option pays us <b>{share}%</b> of your trading
            losses, and <b>we give all of it back to you</b>. We keep nothing.{' '}
            {isLaunchRate(share)
              ? `${share}% is our launch rate: it moves to 50% soon and can grow up to 70%.`
              : 'It can grow up to 70% as the community grows.'}
          </>
        }
        actions={
          <>
            {link && <ReferralLinkButton link={link} label="Open Pocket Option" primary />}
            {owner && (
              <>
                <button
                  type="button"
                  className={'cm-btn' + (tab === 'member' ? ' is-on' : '')}
                  onClick={() => setTab('member')}
                >
                  My cashback
                </button>
                <button
                  type="button"
                  className={'cm-btn' + (tab === 'owner' ? ' is-on' : '')}
                  onClick={() => setTab('owner')}
                >
                  Owner
                </button>
              </>
            )}
          </>
        }
      />
      {error && (
        <p className="cm-error" role="status">
          {error}
        </p>
      )}
      {owner && tab === 'owner' ? (
        <AffiliateOwnerView active={active} />
      ) : state || error ? (
        <AffiliateMemberView state={state ?? DEFAULT_AFFILIATE} reload={load} />
      ) : (
        <p className="cm-muted">Loading…</p>
      )}
    </div>
  );
}

/** Opens the referral link in the browser; a link that fails to open says so under its button. */
function ReferralLinkButton({ link, label, primary = false }: { link: string; label: string; primary?: boolean }) {
  const [failed, setFailed] = useState(false);
  const open = async () => {
    setFailed(false);
    try {
      await openUrl(link);
    } catch {
      setFailed(true);
    }
  };
  return (
    <span className="aff-link">
      <button type="button" className={'cm-btn' + (primary ? ' cm-btn--primary' : '')} onClick={() => void open()}>
        {label}
      </button>
      {failed && (
        <span className="cm-error" role="status">
          Could not open the link. Try again.
        </span>
      )}
    </span>
  );
}

function AnimatedCents({ cents }: { cents: number }) {
  const [shown, setShown] = useState(cents);
  useEffect(() => {
    if (shown === cents) return;
    const instant = !!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    const from = shown;
    const start = performance.now();
    let frame = 0;
    const step = (t: number) => {
      const k = instant ? 1 : Math.min(1, (t - start) / 600);
      setShown(Math.round(from + (cents - from) * k));
      if (k < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cents]);
  return <>{formatCents(shown)}</>;
}

export function AffiliateMemberView({ state, reload }: { state: AffiliateState; reload: () => Promise<void> }) {
  const { member, totals, share, link } = state;
  const joined = !!member && member.status !== 'rejected';
  const linked = member?.status === 'linked';
  const stepClass = (done: boolean, current: boolean, declined = false) =>
    'aff-step' + (done ? ' is-done' : current ? ' is-current' : '') + (declined ? ' is-declined' : '');
  const statusText = member
    ? linked
      ? MEMBER_STATUS.linked.text
      : member.note || MEMBER_STATUS[member.status]?.text
    : 'Once confirmed, cashback starts adding up here.';
  return (
    <div className="aff-member">
      <div className="cm-card aff-totals">
        <div className="aff-available">
          <span className="cm-muted">Available to cash out</span>
          <span className="aff-available__value">
            <AnimatedCents cents={totals.available} />
          </span>
        </div>
        <Stat label="Earned" value={formatCents(totals.earned)} />
        <Stat label="Paid out" value={formatCents(totals.paid)} />
        <Stat label="Requested" value={formatCents(totals.requested)} />
        <Stat label="Back on losses" value={`${share}%`} />
      </div>

      <div className="cm-card">
        <h3>How to join</h3>
        <ol className="aff-steps">
          <li className={stepClass(joined, false)}>
            <b>Open a Pocket Option account through our link</b>
            <p>Only accounts made with this link count. An existing account can't be moved over.</p>
            {link ? (
              <ReferralLinkButton link={link} label="Open the link" />
            ) : (
              <p className="cm-muted">The link is being set up.</p>
            )}
          </li>
          <li className={stepClass(joined, !joined)}>
            <b>Enter your Pocket Option UID</b>
            <p>Find it in Pocket Option under your profile (the number next to "ID").</p>
            <UidForm
              key={member?.poUid ?? ''}
              current={member?.poUid ?? ''}
              retry={member?.status === 'rejected'}
              reload={reload}
            />
          </li>
          <li className={stepClass(linked, !!member && !linked, member?.status === 'rejected')}>
            <b>We confirm it</b>{' '}
            {member && <span className={'aff-tag is-' + member.status}>{MEMBER_STATUS[member.status]?.tag}</span>}
            <p>{statusText}</p>
            {member?.status === 'pending' && member.checkUntil ? (
              <CheckCountdown checkUntil={member.checkUntil} />
            ) : null}
          </li>
        </ol>
      </div>

      <div className="cm-card">
        <h3>Cash out</h3>
        {linked ? (
          <CashoutForm state={state} reload={reload} />
        ) : (
          <p className="cm-muted">Cash-outs open once your UID is confirmed.</p>
        )}
      </div>

      <div className="cm-card">
        <h3>History</h3>
        <AffiliateHistory state={state} reload={reload} />
      </div>

      <div className="cm-card">
        <h3>Good to know</h3>
        <ul className="aff-notes">
          <li>
            Pocket Option pays us {share}% of what your account loses. We pass every cent of it to you: we keep nothing.
          </li>
          <li>
            {isLaunchRate(share)
              ? `${share}% is the launch rate while we're new. It moves to 50% soon, and up to 70% as the community grows.`
              : `You're on ${share}%. It can grow up to 70% as the community grows.`}
          </li>
          <li>
            Cashback is based on your trading losses, not on your deposits. Deposits and withdrawals don't change it.
          </li>
          <li>Pocket Option reports every day. Yesterday's cashback lands here each morning, by itself.</li>
          <li>Cash-outs to your Pocket Option account need at least one deposit on that account.</li>
          <li>Cashback never covers a loss in full. Don't trade more to earn more of it.</li>
        </ul>
      </div>
    </div>
  );
}

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="aff-stat">
      <span className="cm-muted">{label}</span>
      <span>{value}</span>
    </div>
  );
}

export function CheckCountdown({ checkUntil }: { checkUntil: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return <p className="aff-countdown">{countdownText(checkUntil, now)}</p>;
}

export function UidForm({ current, retry, reload }: { current: string; retry: boolean; reload: () => Promise<void> }) {
  const [digits, setDigits] = useState(current);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const send = async () => {
    if (!canSendUid(digits, current, retry, busy)) return;
    setBusy(true);
    setError('');
    try {
      await api.linkPoUid(digits);
      await reload();
    } catch (e) {
      setError(affiliateErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="cm-row"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <input
        className="cm-input"
        aria-label="Pocket Option UID"
        inputMode="numeric"
        placeholder="e.g. 81234567"
        value={digits}
        onChange={(e) => setDigits(onlyDigits(e.target.value, 16))}
      />
      <button type="submit" className="cm-btn cm-btn--primary" disabled={!canSendUid(digits, current, retry, busy)}>
        {uidButtonText(digits, current, retry)}
      </button>
      {error && <span className="cm-error">{error}</span>}
    </form>
  );
}

export function CashoutForm({ state, reload }: { state: AffiliateState; reload: () => Promise<void> }) {
  const [amount, setAmount] = useState('');
  const [method, setMethod] = useState('po');
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const allowed = !busy && canRequestCashout(amount, method, address, state.minCashout, state.totals.available);
  const send = async () => {
    if (!allowed) return;
    setBusy(true);
    try {
      await api.requestCashout(cashoutCents(amount), method, address.trim());
      setAmount('');
      setMessage({ ok: true, text: "Requested. You'll see it as paid in History." });
      await reload();
    } catch (e) {
      setMessage({ ok: false, text: affiliateErrorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="aff-cashout">
      <div className="cm-row">
        <input
          className="cm-input"
          aria-label="Amount"
          placeholder="0.00"
          inputMode="decimal"
          value={amount}
          onChange={(e) => setAmount(e.target.value.replace(/[^\d.]/g, ''))}
        />
        <button type="button" className="cm-btn" onClick={() => setAmount((state.totals.available / 100).toFixed(2))}>
          Max
        </button>
      </div>
      <div className="cm-row">
        {CASHOUT_METHODS.map((m) => (
          <button
            key={m.id}
            type="button"
            className={'cm-btn' + (method === m.id ? ' is-on' : '')}
            aria-pressed={method === m.id}
            onClick={() => setMethod(m.id)}
          >
            {m.label}
          </button>
        ))}
      </div>
      {method === 'po' ? (
        <p className="cm-muted">
          Lands on the balance of Pocket Option UID {state.member?.poUid}. The account needs at least one deposit.
        </p>
      ) : (
        <label className="cm-field">
          <span>{method === 'other' ? 'Where should we send it?' : 'Wallet address'}</span>
          <input maxLength={140} value={address} onChange={(e) => setAddress(e.target.value.slice(0, 140))} />
        </label>
      )}
      <p className="cm-muted">Minimum {formatCents(state.minCashout)}</p>
      <button type="button" className="cm-btn cm-btn--primary" disabled={!allowed} onClick={() => void send()}>
        Request cash-out
      </button>
      {message && <p className={message.ok ? 'cm-ok' : 'cm-error'}>{message.text}</p>}
    </div>
  );
}

export function AffiliateHistory({ state, reload }: { state: AffiliateState; reload: () => Promise<void> }) {
  const rows = historyRows(state);
  if (!rows.length) return <p className="cm-muted">Nothing yet. Cashback shows up here day by day.</p>;
  return (
    <ul className="aff-history">
      {rows.map((r) => (
        <li key={r.id} className={r.muted ? 'is-muted' : undefined}>
          <span className="aff-history__day">{dayMonth(r.at)}</span>
          <span className="aff-history__title">
            {r.title}
            {r.sub && <small>{r.sub}</small>}
          </span>
          <span className={'aff-history__amount' + (r.cents < 0 ? ' is-down' : ' is-up')}>{signedCents(r.cents)}</span>
          {r.cancelId && (
            <button
              type="button"
              className="cm-btn"
              onClick={() => {
                void api
                  .cancelCashout(r.cancelId!)
                  .catch(() => {})
                  .then(reload);
              }}
            >
              Cancel
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

const STATUS_CHOICES: [MemberStatus, string][] = [
  ['pending', 'Checking'],
  ['linked', 'Confirmed'],
  ['rejected', 'Declined'],
];

export function AffiliateOwnerView({ active }: { active: boolean }) {
  const [data, setData] = useState<AffiliateOwnerState | null>(null);
  const [error, setError] = useState('');
  const [linkText, setLinkText] = useState<string | null>(null);
  const [shareText, setShareText] = useState('');
  const [saved, setSaved] = useState('');
  const [search, setSearch] = useState('');
  const [copied, setCopied] = useState('');
  const [paying, setPaying] = useState<OwnerCashout | null>(null);

  const load = useCallback(async () => {
    try {
      const next = await api.fetchAffiliateOwner();
      setData(next);
      setError('');
    } catch (e) {
      setError(affiliateErrorText(e));
    }
  }, []);

  useEffect(() => {
    if (!active) return;
    const first = window.setTimeout(() => void load(), 0);
    const timer = window.setInterval(() => void load(), 30_000);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
    };
  }, [active, load]);

  if (!data) return error ? <p className="cm-error">{error}</p> : <p className="cm-muted">Loading…</p>;

  const members = data.members ?? [];
  const sum = (pick: (t: OwnerTotals) => number) => members.reduce((s, m) => s + pick(m.totals ?? zero), 0);
  const currentLink = data.config?.link ?? '';
  const link = linkText ?? currentLink;
  const shareNum = Number(shareText);
  const copy = (key: string, text: string) => {
    void navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(key);
    window.setTimeout(() => setCopied((c) => (c === key ? '' : c)), 1500);
  };
  const run = async (work: () => Promise<unknown>, ok = '') => {
    try {
      await work();
      if (ok) setSaved(ok);
      await load();
    } catch (e) {
      setError(affiliateErrorText(e));
    }
  };
  const q = search.trim().toLowerCase();
  const shown = members.filter(
    (m) => !q || [m.poUid, m.name ?? '', m.email ?? ''].some((v) => v.toLowerCase().includes(q)),
  );

  return (
    <div className="aff-owner">
      {error && <p className="cm-error">{error}</p>}
      <div className="cm-card aff-totals">
        <h3>All members</h3>
        <Stat label="Members" value={String(members.length)} />
        <Stat label="Credited" value={formatCents(sum((t) => t.earned))} />
        <Stat label="Paid out" value={formatCents(sum((t) => t.paid))} />
        <Stat label="Still owed" value={formatCents(sum((t) => t.available + t.requested))} />
      </div>
      <div className="cm-card">
        <div className="cm-row">
          <input
            className="cm-input aff-wide"
            placeholder="Your Pocket Option referral link (https://…)"
            value={link}
            onChange={(e) => setLinkText(e.target.value)}
          />
          <button
            type="button"
            className="cm-btn"
            disabled={link.trim() === currentLink}
            onClick={() => void run(() => api.setAffiliateLink(link.trim()), 'Saved')}
          >
            Save link
          </button>
        </div>
        <div className="cm-row">
          <input
            className="cm-input"
            aria-label="PO rate"
            value={shareText}
            placeholder={String(data.share)}
            onChange={(e) => setShareText(onlyDigits(e.target.value, 3))}
          />
          <button
            type="button"
            className="cm-btn"
            disabled={!shareText || shareNum === data.share || shareNum > 100}
            onClick={() => void run(() => api.setAffiliateShare(Math.round(shareNum)), 'Saved')}
          >
            Save PO rate %
          </button>
        </div>
        <p className="cm-muted">
          Your Pocket Partners rate on users' losses (50 now, up to 70 on higher tiers). Shown to users only: they
          always get 100% of what PO pays you.
        </p>
        {saved && <p className="cm-ok">{saved}</p>}
      </div>
      {data.postbacks && (
        <details className="cm-card">
          <summary>
            Auto sync with Pocket Partners
            {data.traders &&
              ` · ${data.traders.regs} sign-ups · ${data.traders.ftds} first deposits · ${formatCents(
                data.traders.commission,
              )} commission` + (data.traders.lastAt ? ' · last ping ' + dateTimeText(data.traders.lastAt) : '')}
          </summary>
          <p className="cm-muted">
            These 3 Global postbacks are set in Pocket Partners → Postbacks. A sign-up confirms the UID at once;
            commission is credited daily, all of it to the user.
          </p>
          {(
            [
              ['Registration', data.postbacks.registration],
              ['FTD', data.postbacks.ftd],
              ['Commission', data.postbacks.commission],
            ] as const
          ).map(([label, url]) => (
            <label className="cm-field" key={label}>
              <span>{label}</span>
              <span className="cm-row">
                <input className="cm-input aff-wide" readOnly value={url ?? ''} />
                <button type="button" className="cm-btn" onClick={() => copy(label, url ?? '')}>
                  {copied === label ? 'Copied' : 'Copy'}
                </button>
              </span>
            </label>
          ))}
        </details>
      )}
      <div className="cm-card">
        <h3>Cash-out requests · {data.cashouts?.length ?? 0}</h3>
        {!data.cashouts?.length ? (
          <p className="cm-muted">No open requests.</p>
        ) : (
          data.cashouts.map((c) => {
            const amount = formatCents(c.cents);
            const who = c.name || c.uid.slice(0, 8);
            return (
              <div className="aff-request" key={c.id}>
                <b>
                  {who} · {amount}
                </b>
                <p>
                  {methodLabel(c.method)} · {c.address}
                </p>
                <p className="cm-muted">
                  {c.method === 'po'
                    ? `Pocket Partners → Finance → "Transfer to a trading account" → UID ${c.address}, ${amount}. Then mark paid.`
                    : 'Send it from your wallet, then mark paid.'}
                </p>
                <div className="cm-row">
                  <button type="button" className="cm-btn" onClick={() => copy('c:' + c.id, c.address)}>
                    {copied === 'c:' + c.id ? 'Copied' : c.method === 'po' ? 'Copy UID' : 'Copy address'}
                  </button>
                  <button type="button" className="cm-btn cm-btn--primary" onClick={() => setPaying(c)}>
                    Mark paid
                  </button>
                  <button
                    type="button"
                    className="cm-btn"
                    onClick={() => void run(() => api.settleCashout(c.id, 'declined'))}
                  >
                    Decline
                  </button>
                </div>
              </div>
            );
          })
        )}
      </div>
      <div className="cm-card">
        <h3>UIDs under your link</h3>
        <input
          className="cm-input"
          placeholder="Search UID, name, email"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {!members.length ? (
          <p className="cm-muted">Nobody has entered a UID yet.</p>
        ) : (
          <table className="aff-table">
            <thead>
              <tr>
                <th>PO UID</th>
                <th>User</th>
                <th>Status</th>
                <th>Earned</th>
                <th>Owed</th>
                <th>PO paid for this UID · they get all of it</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((m) => (
                <MemberRow key={m.uid} member={m} reload={load} onError={setError} />
              ))}
            </tbody>
          </table>
        )}
      </div>
      <ConfirmDialog
        open={!!paying}
        title={paying ? `Mark ${formatCents(paying.cents)} to ${paying.name || paying.address} as paid?` : ''}
        body={paying ? `${methodLabel(paying.method)} · ${paying.address}` : ''}
        confirmLabel="Mark paid"
        onCancel={() => setPaying(null)}
        onConfirm={() => {
          const c = paying;
          setPaying(null);
          if (c) void run(() => api.settleCashout(c.id, 'paid'));
        }}
      />
    </div>
  );
}

type OwnerCashout = AffiliateOwnerState['cashouts'][number];
type OwnerTotals = AffiliateOwnerState['members'][number]['totals'];
const zero: OwnerTotals = { earned: 0, paid: 0, requested: 0, available: 0 };

function MemberRow({
  member,
  reload,
  onError,
}: {
  member: AffiliateOwnerState['members'][number];
  reload: () => Promise<void>;
  onError: (text: string) => void;
}) {
  const [amount, setAmount] = useState('');
  const [note, setNote] = useState('');
  const t = member.totals ?? zero;
  const dollars = Number(amount);
  const canAdd = member.status === 'linked' && Number.isFinite(dollars) && dollars !== 0;
  return (
    <tr>
      <td>{member.poUid}</td>
      <td>
        {member.name || '—'}
        <small>{member.email}</small>
      </td>
      <td>
        <select
          value={member.status}
          onChange={(e) =>
            void api
              .setMemberStatus(member.uid, e.target.value as MemberStatus)
              .catch(() => {})
              .then(reload)
          }
        >
          {STATUS_CHOICES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </td>
      <td>{formatCents(t.earned)}</td>
      <td>{formatCents(t.available + t.requested)}</td>
      <td>
        <span className="cm-row">
          <input
            className="cm-input aff-small"
            placeholder="PO paid $"
            title={`They get ${formatCents(Math.round((Number.isFinite(dollars) ? dollars : 0) * 100))}`}
            value={amount}
            onChange={(e) => setAmount(e.target.value.replace(/[^\d.-]/g, ''))}
          />
          <input
            className="cm-input aff-small"
            placeholder="Week / note"
            value={note}
            onChange={(e) => setNote(e.target.value)}
          />
          <button
            type="button"
            className="cm-btn"
            disabled={!canAdd}
            onClick={() =>
              void api
                .creditMember(member.uid, dollars, note.trim() || 'Cashback')
                .then(() => {
                  setAmount('');
                  setNote('');
                  return reload();
                })
                .catch((e: unknown) => onError(affiliateErrorText(e)))
            }
          >
            Add
          </button>
        </span>
      </td>
    </tr>
  );
}
