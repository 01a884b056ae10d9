// What happens beside the vault when the linked account changes: the broker
// connection of that account is warmed at once, and the trading and Marks
// areas get a say (the broker hold follows the account; a fresh balance may
// earn a badge). Those areas plug in here; until they do, nothing runs.
import { invoke } from '../shell/bridge';
import type { VaultStatus } from './ssid-vault-client';

export interface VaultLinkHooks {
  /** The linked or chosen account changed: the hold keeper re-checks what it holds. */
  reevaluateBrokerHold(account: string | null): void;
  /** A forced balance refresh after a link or pick answered. */
  checkBalanceBadge(status: VaultStatus): void;
  /** One account kind's session id was cleared. */
  ssidCleared(kind: string): void;
  /** A session id was saved or cleared: nothing refused before goes out again on another one. */
  ssidChanged(kind: string): void;
}

const hooks: VaultLinkHooks = {
  reevaluateBrokerHold: () => {},
  checkBalanceBadge: () => {},
  ssidCleared: () => {},
  ssidChanged: () => {},
};

export function setVaultLinkHooks(next: Partial<VaultLinkHooks>): void {
  Object.assign(hooks, next);
}

export function vaultLinkHooks(): Readonly<VaultLinkHooks> {
  return hooks;
}

/** Asks the core to open and log in the account's broker connection ahead of the first order; failures are ignored. */
export function warmAccountLink(account: string | null): void {
  invoke('po_warm', { account }).catch(() => {});
}
