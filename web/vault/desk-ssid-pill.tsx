import type { ComponentType } from 'react';
import { SsidPill } from './ssid-pill';
import { useSsidVault, type SsidVault } from './use-ssid-vault';

/** The pill bound to a vault hook's state and actions. */
export function VaultPill({ vault, setupVideo }: { vault: SsidVault; setupVideo?: ComponentType }) {
  return (
    <SsidPill
      status={vault.status}
      busy={vault.busy}
      balanceBusy={vault.balanceBusy}
      message={vault.message}
      messageIsError={vault.messageIsError}
      onConnect={vault.connect}
      onDisconnect={vault.disconnect}
      onPickAccount={vault.pickAccount}
      onRefreshBalance={vault.refreshBalance}
      setupVideo={setupVideo}
    />
  );
}

/**
 * The pill bound to its own vault hook, as the live desk's bot bar places it;
 * while the desk is hidden (`shown` false) it keeps its last content.
 */
export function DeskSsidPill({ setupVideo, shown = true }: { setupVideo?: ComponentType; shown?: boolean }) {
  return <VaultPill vault={useSsidVault(undefined, { shown })} setupVideo={setupVideo} />;
}
