// The page's public cards: one live cloud subscription per uid behind the
// card cache, the hook a view reads a card with, and the write of one's own.
import { useCallback, useSyncExternalStore } from 'react';
import { doc, onDocSnapshot, setDoc } from '../../account/cloud';
import { BADGES, SHOP } from '../../account/marks';
import { cardMarks, createCardCache, ownCard, readCard, type PublicCard } from './public-cards';

const CARDS = 'publicCards';

export const publicCards = createCardCache((uid, next) =>
  onDocSnapshot(
    doc(CARDS, uid),
    (snap) => next(snap.exists() ? readCard(snap.data()) : null),
    () => next(null),
  ),
);

const noWatch = () => () => {};
const none = () => null;

/** The live card of a uid (none until it arrives, when missing, or without a uid). */
export function usePublicCard(uid: string | null | undefined): PublicCard | null {
  const watch = useCallback((listener: () => void) => (uid ? publicCards.watch(uid, listener) : () => {}), [uid]);
  const read = useCallback(() => (uid ? publicCards.read(uid) : null), [uid]);
  return useSyncExternalStore(uid ? watch : noWatch, uid ? read : none, none);
}

/** Merges the user's own card; failures are ignored (the card is a nicety). */
export async function writePublicCard(
  uid: string,
  username: string,
  avatarUrl: string | null,
  marksOwned: readonly string[],
): Promise<void> {
  try {
    await setDoc(doc(CARDS, uid), ownCard(username, avatarUrl, marksOwned, Date.now()), { merge: true });
  } catch {
    /* ignored */
  }
}

const MARKS_CATALOGUE = [...BADGES, ...SHOP];
export const shownMarks = (owned: readonly string[] | undefined) => cardMarks(owned, MARKS_CATALOGUE);
