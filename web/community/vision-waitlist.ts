// The Vision waitlist: what the user picked, sent to the maker as a
// support message of the kind "beta".
export const WAITLIST_INTERESTS = [
  { id: 'other-binary', label: 'Other binary platforms', on: true },
  { id: 'real-markets', label: 'Real markets', on: false },
  { id: 'ultra-streak', label: 'Ultra long streak bots', on: false },
] as const;

export const WAITLIST_NOTE_MAX = 500;

/** The chosen interest ids in chip order. */
export const orderedInterests = (chosen: ReadonlySet<string>): string[] =>
  WAITLIST_INTERESTS.map((i) => i.id).filter((id) => chosen.has(id));

export function waitlistMessage(interests: readonly string[], note: string): string {
  const told = note.trim();
  return [
    '[VISION WAITLIST]',
    'Tracks: ' + interests.join(', '),
    told ? 'Note: ' + told : 'Note: (none)',
    'Goal interest: house bots aiming for ultra long streaks (about 100 wins with rare losses).',
  ].join('\n');
}

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/** Sends the waitlist entry; failures reach the caller. */
export async function sendVisionWaitlist(
  invoke: Invoke,
  email: string,
  name: string,
  interests: readonly string[],
  note: string,
): Promise<void> {
  await invoke('send_support_message', { message: waitlistMessage(interests, note), email, name, kind: 'beta' });
}

/** The user's name for the maker: the profile's user name, the account's display name, else "Trader". */
export const waitlistName = (username?: string | null, displayName?: string | null): string =>
  username?.trim() || displayName?.trim() || 'Trader';
