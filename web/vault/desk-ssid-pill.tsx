import { SsidPill } from './ssid-pill';
import { useSsidVault, type SsidVault } from './use-ssid-vault';

/** The pill bound to a vault hook's state and actions. */
export function VaultPill({ vault }: { vault: SsidVault }) {
  return (
    <SsidPill
      status={vault.status}
      busy={vault.busy}
      balanceBusy={vault.balanceBusy}
      message={vault.message}
      onConnect={vault.connect}
      onDisconnect={vault.disconnect}
      onPickAccount={vault.pickAccount}
      onRefreshBalance={vault.refreshBalance}
    />
  );
}

/** The pill bound to its own vault hook, as the live desk's bot bar places it. */
export function DeskSsidPill() {
  return <VaultPill vault={useSsidVault()} />;
}
