export {
  accountLabel,
  activeBalanceLabel,
  createSsidVaultClient,
  emptyVaultStatus,
  formatMoney,
  readStatus,
  SsidVaultClient,
  type AccountKind,
  type SsidSaveReply,
  type SsidVaultClientApi,
  type VaultStatus,
} from './ssid-vault-client';
export { setVaultLinkHooks, type VaultLinkHooks } from './link-hooks';
export { useSsidVault, type SsidVault } from './use-ssid-vault';
export { SsidPill, SsidSlot, type SsidPillProps, type SsidSlotProps } from './ssid-pill';
export { DeskSsidPill, VaultPill } from './desk-ssid-pill';
