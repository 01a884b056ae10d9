import { SsidPill } from './ssid-pill';
import { useSsidVault } from './use-ssid-vault';

/** The pill bound to its own vault hook, as the live desk's bot bar places it. */
export function DeskSsidPill() {
  const vault = useSsidVault();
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
