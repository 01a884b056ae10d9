// The page side of the session-id vault: the five vault commands for every
// page script, the last known status, and a 45 s balance cache with one
// native probe in flight per account, so that several components polling the
// balance cost one probe.
import { invoke as bridgeInvoke } from '../shell/bridge';
import { moneyText } from '../shell/format';

export type AccountKind = 'demo' | 'real';

export interface VaultStatus {
  hasDemo: boolean;
  hasReal: boolean;
  account: string | null;
  demoMasked: string | null;
  realMasked: string | null;
  demoCurrency: string | null;
  realCurrency: string | null;
  demoBalance: number | null;
  realBalance: number | null;
  balanceError: string | null;
}

export interface SsidSaveReply {
  ok: boolean;
  account: string;
  masked: string;
  currency: string | null;
  error: string | null;
}

export const emptyVaultStatus: Readonly<VaultStatus> = Object.freeze({
  hasDemo: false,
  hasReal: false,
  account: null,
  demoMasked: null,
  realMasked: null,
  demoCurrency: null,
  realCurrency: null,
  demoBalance: null,
  realBalance: null,
  balanceError: null,
});

/** The native side writes all three house-bot slots whichever one is named. */
export const VAULT_BOT_ID = 'bot1';
export const BALANCE_CACHE_MS = 45_000;

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface VaultClientDeps {
  invoke: Invoke;
  now: () => number;
}

export interface SsidVaultClientApi {
  /** Never rejects: on failure the last status, or the empty one. */
  readStatus(): Promise<VaultStatus>;
  saveSsid(account: string, text: string): Promise<SsidSaveReply>;
  clearSsid(account: string): Promise<void>;
  setActiveAccount(account: string): Promise<void>;
  /** Never rejects: a failed probe falls back to a plain status read. */
  refreshBalance(account?: string | null, force?: boolean): Promise<VaultStatus>;
  /** The status of the last successful read or refresh, if any. */
  lastStatus(): VaultStatus | null;
  formatMoney: typeof formatMoney;
  activeBalanceLabel: typeof activeBalanceLabel;
}

function mergeStatus(answer: unknown): VaultStatus {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('not a vault status');
  return { ...emptyVaultStatus, ...(answer as Partial<VaultStatus>) };
}

export function createSsidVaultClient({ invoke, now }: VaultClientDeps): SsidVaultClientApi {
  let last: VaultStatus | null = null;
  let cache: { at: number; account: string | null; status: VaultStatus } | null = null;
  // Save, clear and pick change what a balance answer means: they drop the
  // cache and start a new generation, and a refresh is only shared, cached or
  // answered within the generation it started in.
  let generation = 0;
  const inFlight = new Map<string, Promise<VaultStatus>>();

  const invalidate = () => {
    generation += 1;
    cache = null;
  };

  const readStatus = async (): Promise<VaultStatus> => {
    try {
      const status = mergeStatus(await invoke('ssid_status', { botId: VAULT_BOT_ID }));
      last = status;
      return status;
    } catch {
      return last ?? { ...emptyVaultStatus };
    }
  };

  const probe = async (account: string | null, startedIn: number): Promise<VaultStatus> => {
    let status: VaultStatus;
    try {
      status = mergeStatus(await invoke('ssid_refresh_balance', { botId: VAULT_BOT_ID, account }));
    } catch {
      return readStatus();
    }
    // The vault changed while the probe ran: its answer may show a cleared
    // slot or the account from before a switch, so read afresh instead.
    if (startedIn !== generation) return readStatus();
    last = status;
    cache = { at: now(), account, status };
    return status;
  };

  const refreshBalance = (account: string | null = null, force = false): Promise<VaultStatus> => {
    if (!force && cache && cache.account === account && now() - cache.at < BALANCE_CACHE_MS) {
      return Promise.resolve(cache.status);
    }
    const key = JSON.stringify([generation, account]);
    const pending = inFlight.get(key);
    if (pending) return pending;
    const started = probe(account, generation).finally(() => inFlight.delete(key));
    inFlight.set(key, started);
    return started;
  };

  return {
    readStatus,
    async saveSsid(account, text) {
      try {
        return await invoke<SsidSaveReply>('ssid_save', { botId: VAULT_BOT_ID, account, ssid: text.trim() });
      } finally {
        invalidate();
      }
    },
    async clearSsid(account) {
      try {
        await invoke('ssid_clear', { botId: VAULT_BOT_ID, account });
      } finally {
        invalidate();
      }
    },
    async setActiveAccount(account) {
      try {
        await invoke('ssid_set_account', { botId: VAULT_BOT_ID, account });
      } finally {
        invalidate();
      }
    },
    refreshBalance,
    lastStatus: () => last,
    formatMoney,
    activeBalanceLabel,
  };
}

/** "Real", "Demo", any other text lower-cased, "—" for none. */
export function accountLabel(account: string | null | undefined): string {
  const text = (account ?? '').toLowerCase();
  if (text === 'real') return 'Real';
  if (text === 'demo') return 'Demo';
  return text || '—';
}

/** An amount in the account's currency ("$1,000.00"); null for no, non-finite or negative amounts. */
export function formatMoney(amount: number | null | undefined, currency?: string | null): string | null {
  if (typeof amount !== 'number' || !Number.isFinite(amount) || amount < 0) return null;
  return moneyText(amount, { currency });
}

/** The active account's balance as text, or null. */
export function activeBalanceLabel(status: VaultStatus | null | undefined): string | null {
  if (!status?.account) return null;
  return status.account === 'real'
    ? formatMoney(status.realBalance, status.realCurrency)
    : formatMoney(status.demoBalance, status.demoCurrency);
}

export const SsidVaultClient: SsidVaultClientApi = createSsidVaultClient({
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  now: () => Date.now(),
});

/** The vault's status for readers outside React; never rejects. */
export const readStatus = (): Promise<VaultStatus> => SsidVaultClient.readStatus();
