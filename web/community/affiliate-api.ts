// Partner cash-back: the member's and the owner's hub operations, the texts
// of their refusals and the rules of the forms. Amounts are cents unless a
// name says dollars.
import type { HubResult } from '../account/hub-client';
import { moneyText } from '../shell/format';

export type MemberStatus = 'pending' | 'linked' | 'rejected';

export interface AffiliateTotals {
  earned: number;
  paid: number;
  requested: number;
  available: number;
}

export interface AffiliateMember {
  poUid: string;
  status: MemberStatus;
  note?: string;
  checkUntil?: number;
}

export interface LedgerEntry {
  id: string;
  at: number;
  kind: string;
  cents: number;
  note?: string;
}

export interface CashoutEntry {
  id: string;
  at: number;
  status: string;
  cents: number;
  method: string;
  note?: string;
}

export interface AffiliateState {
  ok: boolean;
  owner: boolean;
  link: string;
  minCashout: number;
  share: number;
  member: AffiliateMember | null;
  totals: AffiliateTotals;
  ledger: LedgerEntry[];
  cashouts: CashoutEntry[];
}

export interface OwnerMember {
  uid: string;
  poUid: string;
  name?: string;
  email?: string;
  status: MemberStatus;
  totals: AffiliateTotals;
}

export interface AffiliateOwnerState {
  members: OwnerMember[];
  config: { link: string };
  share: number;
  postbacks?: { registration: string; ftd: string; commission: string };
  traders?: { regs: number; ftds: number; commission: number; lastAt?: number };
  cashouts: { id: string; uid: string; name?: string; cents: number; method: string; address: string }[];
}

export const DEFAULT_AFFILIATE: AffiliateState = {
  ok: true,
  owner: false,
  link: '',
  minCashout: 1000,
  share: 50,
  member: null,
  totals: { earned: 0, paid: 0, requested: 0, available: 0 },
  ledger: [],
  cashouts: [],
};

export const CASHOUT_METHODS = [
  { id: 'po', label: 'Pocket Option account' },
  { id: 'usdt_trc20', label: 'USDT (TRC-20)' },
  { id: 'usdt_bep20', label: 'USDT (BEP-20)' },
  { id: 'other', label: 'Other' },
] as const;

export const methodLabel = (id: string): string => CASHOUT_METHODS.find((m) => m.id === id)?.label ?? id;

export const MEMBER_STATUS: Record<MemberStatus, { tag: string; text: string }> = {
  pending: {
    tag: 'Checking',
    text: 'Checking with Pocket Option. Accounts opened through our link confirm right away.',
  },
  linked: { tag: 'Confirmed', text: "You're under our link. Cashback is added here every day, automatically." },
  rejected: {
    tag: 'Declined',
    text: "Pocket Option didn't list this UID under our link. Open a new account with the link above, then enter its UID.",
  },
};

const ERROR_TEXTS: readonly [string, string][] = [
  ['bad_po_uid', "That doesn't look like a Pocket Option UID (5 to 14 digits)."],
  ['po_uid_taken', 'That UID is already entered on another Sarnavel account.'],
  ['not_linked', 'Your UID has to be confirmed before you can cash out.'],
  ['below_min', "That's under the minimum cash-out."],
  ['over_available', "That's more than you have available."],
  ['bad_address', 'Add the wallet address to send to.'],
  ['slow_down', 'One moment, then try again.'],
  ['bad_link', 'The link has to start with https://'],
  ['bad_share', 'Share has to be 0 to 100.'],
  ['bad_amount', 'Enter an amount.'],
  ['owner_only', 'Owner only.'],
  ['affiliate_unavailable', 'Affiliate is offline for a moment.'],
  ['not_found', "Affiliate isn't live on the server yet."],
];

export function affiliateErrorText(error: unknown): string {
  const e = (error ?? {}) as { code?: unknown; message?: unknown };
  const raw = typeof e.code === 'string' && e.code ? e.code : typeof e.message === 'string' ? e.message : '';
  return ERROR_TEXTS.find(([code]) => raw.includes(code))?.[1] ?? 'Something went wrong. Try again.';
}

export const formatCents = (cents: number): string => moneyText(cents / 100);

/** The amount with "+" or "−" and its absolute value in dollars. */
export const signedCents = (cents: number): string => (cents < 0 ? '−' : '+') + formatCents(Math.abs(cents));

export const onlyDigits = (text: string, max: number): string => text.replace(/\D/g, '').slice(0, max);

/** Whether the UID form may send. */
export const canSendUid = (digits: string, current: string, retry: boolean, busy: boolean): boolean =>
  !busy && digits.length >= 5 && (digits !== current || retry);

export const uidButtonText = (digits: string, current: string, retry: boolean): string =>
  retry && digits === current ? 'Check again' : current ? 'Update' : 'Save';

export const cashoutCents = (amount: string): number => Math.round(Number(amount || '0') * 100);

export function canRequestCashout(
  amount: string,
  method: string,
  address: string,
  minCashout: number,
  available: number,
): boolean {
  const cents = cashoutCents(amount);
  return (
    Number.isFinite(cents) &&
    cents >= minCashout &&
    cents <= available &&
    (method === 'po' || address.trim().length >= 6)
  );
}

export interface HistoryRow {
  id: string;
  at: number;
  title: string;
  sub: string;
  cents: number;
  muted: boolean;
  cancelId: string | null;
}

/** Ledger entries and the cash-outs not yet paid, newest first. */
export function historyRows(state: Pick<AffiliateState, 'ledger' | 'cashouts'>): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (const l of state.ledger ?? []) {
    const credit = l.kind === 'credit';
    rows.push({
      id: 'l:' + l.id,
      at: l.at,
      title: credit ? (l.cents < 0 ? 'Correction' : 'Cashback') : 'Paid out',
      sub: l.note ?? '',
      cents: credit ? l.cents : -Math.abs(l.cents),
      muted: false,
      cancelId: null,
    });
  }
  for (const c of state.cashouts ?? []) {
    if (c.status === 'paid') continue;
    rows.push({
      id: 'c:' + c.id,
      at: c.at,
      title:
        c.status === 'open'
          ? 'Cash-out requested'
          : c.status === 'declined'
            ? 'Cash-out declined'
            : 'Cash-out cancelled',
      sub: c.note || methodLabel(c.method),
      cents: -Math.abs(c.cents),
      muted: true,
      cancelId: c.status === 'open' ? c.id : null,
    });
  }
  return rows.sort((a, b) => b.at - a.at);
}

/** The lead's and notes' sentences about the rate. */
export const isLaunchRate = (share: number): boolean => share < 50;

export function countdownText(checkUntil: number, now: number): string {
  const r = Math.max(0, Math.ceil((checkUntil - now) / 1000));
  if (r <= 0) return 'Finishing the check…';
  return `Waiting for Pocket Option · ${Math.floor(r / 60)}:${String(r % 60).padStart(2, '0')} left`;
}

type Request = <T = Record<string, unknown>>(method: string, path: string, body?: unknown) => Promise<HubResult<T>>;

export function createAffiliateApi(request: Request) {
  const data = async <T>(method: string, path: string, body?: unknown) => (await request<T>(method, path, body)).data;
  return {
    fetchAffiliate: async (): Promise<AffiliateState> => ({
      ...DEFAULT_AFFILIATE,
      ...(await data<Partial<AffiliateState>>('GET', '/affiliate')),
    }),
    linkPoUid: (poUid: string) => data('POST', '/affiliate/link', { poUid }),
    requestCashout: (cents: number, method: string, address: string) =>
      data('POST', '/affiliate/cashout', { amount: cents / 100, method, address }),
    cancelCashout: (id: string) => data('DELETE', '/affiliate/cashout?id=' + encodeURIComponent(id)),
    fetchAffiliateOwner: () => data<AffiliateOwnerState>('GET', '/affiliate/owner'),
    setAffiliateLink: (link: string) => data('POST', '/affiliate/owner/config', { link }),
    setAffiliateShare: (share: number) => data('POST', '/affiliate/owner/config', { share }),
    setMemberStatus: (uid: string, status: MemberStatus, note = '') =>
      data('POST', '/affiliate/owner/member', { uid, status, note }),
    creditMember: (uid: string, dollars: number, note: string) =>
      data('POST', '/affiliate/owner/credit', { uid, amount: dollars, note }),
    settleCashout: (id: string, action: 'paid' | 'declined') =>
      data('POST', '/affiliate/owner/cashout', { id, action, note: '' }),
  };
}

export type AffiliateApi = ReturnType<typeof createAffiliateApi>;
