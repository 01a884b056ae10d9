// One component's view of the vault: its status, the busy flags, the last
// user-facing message, and the actions behind the session-id pill. Each user
// of the hook polls on its own; the client's cache keeps that to one native
// probe per account every 45 s. A hook whose view is hidden (`shown` false)
// does not render: it keeps what it hears for when the view shows again.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { failureText } from '../shell/bridge';
import { vaultLinkHooks, warmAccountLink } from './link-hooks';
import { accountLabel, SsidVaultClient, type SsidVaultClientApi, type VaultStatus } from './ssid-vault-client';

export const BALANCE_REFRESH_MS = 60_000;

export interface SsidVault {
  status: VaultStatus | null;
  busy: boolean;
  balanceBusy: boolean;
  message: string | null;
  /** The message tells of a failure (a refused paste, a failed clear), not of a done step. */
  messageIsError: boolean;
  connect(account: string, text: string): Promise<boolean>;
  disconnect(account: string): Promise<void>;
  pickAccount(account: string): Promise<void>;
  refresh(): Promise<void>;
  refreshBalance(account?: string | null, force?: boolean): Promise<void>;
}

/** A message for the dialog; one that tells of a failure unless said otherwise. */
const noteOf = (text: string | null, error = true) => (text ? { text, error } : null);

const errorText = (e: unknown, fallback: string) => (e == null ? fallback : failureText(e) || fallback);

export function useSsidVault(
  client: SsidVaultClientApi = SsidVaultClient,
  { shown = true }: { shown?: boolean } = {},
): SsidVault {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [balanceBusy, setBalanceBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const live = useRef(true);
  const showing = useRef(shown);
  const held = useRef<VaultStatus | null>(null);
  // Refreshes may overlap (the timer, the dialog, a link); busy until the last ends.
  const balanceRuns = useRef(0);
  const beginBalance = useCallback(() => {
    balanceRuns.current += 1;
    if (live.current && showing.current) setBalanceBusy(true);
  }, []);
  const endBalance = useCallback(() => {
    balanceRuns.current -= 1;
    if (balanceRuns.current === 0 && live.current && showing.current) setBalanceBusy(false);
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const show = useCallback((next: VaultStatus) => {
    if (!live.current) return;
    if (showing.current) setStatus(next);
    else held.current = next;
  }, []);

  // Shown again: what was heard while hidden, before the view paints.
  useLayoutEffect(() => {
    showing.current = shown;
    if (!shown) return;
    if (held.current) setStatus(held.current);
    held.current = null;
    setBalanceBusy(balanceRuns.current > 0);
  }, [shown]);

  const refresh = useCallback(async () => {
    show(await client.readStatus());
  }, [client, show]);

  const refreshBalance = useCallback(
    async (account: string | null = null, force = false) => {
      beginBalance();
      try {
        show(await client.refreshBalance(account, force));
      } finally {
        endBalance();
      }
    },
    [client, show, beginBalance, endBalance],
  );

  // After a link or a pick: warm the account's connection, let the broker
  // hold follow, and probe its balance for the pill and the Marks badge.
  const followAccount = useCallback(
    (account: string | null) => {
      warmAccountLink(account);
      vaultLinkHooks().reevaluateBrokerHold(account);
      void (async () => {
        beginBalance();
        try {
          const next = await client.refreshBalance(account, true);
          show(next);
          vaultLinkHooks().checkBalanceBadge(next);
        } finally {
          endBalance();
        }
      })();
    },
    [client, show, beginBalance, endBalance],
  );

  useEffect(() => {
    let gone = false;
    void client.readStatus().then((first) => {
      if (gone) return;
      show(first);
      if (first.hasDemo || first.hasReal) void refreshBalance(first.account, false);
    });
    return () => {
      gone = true;
    };
  }, [client, show, refreshBalance]);

  const linked = !!(status?.hasDemo || status?.hasReal);
  const account = status?.account ?? null;
  // The balance refresh stops while hidden; on showing again it reads at once
  // (from the client's cache when another reader probed just now).
  const missed = useRef(false);
  useEffect(() => {
    if (!shown) {
      missed.current = true;
      return;
    }
    if (!linked) return;
    if (missed.current) void refreshBalance(account, false);
    missed.current = false;
    const timer = window.setInterval(() => void refreshBalance(account, false), BALANCE_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [linked, account, shown, refreshBalance]);

  const connect = useCallback(
    async (kind: string, text: string) => {
      setBusy(true);
      setNote(null);
      try {
        const reply = await client.saveSsid(kind, text);
        if (!reply || reply.ok === false) {
          setNote(noteOf(reply?.error || 'Could not save SSID'));
          return false;
        }
        vaultLinkHooks().ssidChanged(kind);
        const next = await client.readStatus();
        show(next);
        setNote(noteOf(`${accountLabel(reply.account)} linked for VOREL, TANIS & QOR`, false));
        followAccount(next.account ?? reply.account ?? null);
        return true;
      } catch (e) {
        setNote(noteOf(errorText(e, 'Save failed')));
        return false;
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [client, show, followAccount],
  );

  const disconnect = useCallback(
    async (kind: string) => {
      setBusy(true);
      setNote(null);
      try {
        await client.clearSsid(kind);
        vaultLinkHooks().ssidChanged(kind);
        vaultLinkHooks().ssidCleared(kind);
        show(await client.readStatus());
        setNote(noteOf(`${accountLabel(kind)} cleared`, false));
      } catch (e) {
        setNote(noteOf(errorText(e, 'Clear failed')));
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [client, show],
  );

  const pickAccount = useCallback(
    async (kind: string) => {
      setBusy(true);
      try {
        await client.setActiveAccount(kind);
        show(await client.readStatus());
        followAccount(kind);
      } catch (e) {
        // The caller hears of it too; the dialog shows the text.
        setNote(noteOf(errorText(e, 'Could not switch account')));
        throw e;
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [client, show, followAccount],
  );

  return {
    status,
    busy,
    balanceBusy,
    message: note?.text ?? null,
    messageIsError: note?.error ?? false,
    connect,
    disconnect,
    pickAccount,
    refresh,
    refreshBalance,
  };
}
