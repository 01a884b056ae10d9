// The account area: sign-in, the single-device lock, the hub client, the
// update prompts and the notification list.
export { AuthProvider, useAuth, signOutUser, prepareQuit, type AuthState, type AuthUser } from './auth-provider';
export { SignInGate } from './sign-in-gate';
export { SignInScreen } from './sign-in-screen';
export { CodeInputs } from './code-inputs';
export { authErrorText, isMailFault } from './auth-text';
export { callAuthOtp } from './auth-flows';
export { reportAuthMailFailure, requestTwoFactorReset } from './support';
export { LaunchUpdater, UpdatePill, UpdatesPanel } from './update-prompts';
export { checkDeskUpdate, installDeskUpdate, isInstallingUpdate, updateErrorText, formatMegabytes } from './updates';
export type { DeskUpdateCheck, DeskUpdateProgress } from './updates';
export {
  pushNotice,
  subscribeNotices,
  readNotices,
  markAllNoticesRead,
  clearNotices,
  mailTokenWarning,
  type Notice,
  type NoticeInput,
} from './notices';
export { getHubToken, hubRequest, HubError, hubBases } from './hub';
export { cloudApp, cloudAuth, cloudDb } from './cloud';
