// The page's one usage tracker, writing to the signed-in user's profile.
import { readItem, writeItem } from '../shell/storage';
import { arrayUnion, currentCloudUser, doc, updateDoc } from './cloud';
import { createUsageTracker } from './usage';

export const usageTracker = createUsageTracker({
  uid: () => currentCloudUser()?.uid ?? null,
  update: (uid, fields) => updateDoc(doc('users', uid), fields),
  arrayUnion: (v) => arrayUnion(v),
  store: { read: readItem, write: (k, v) => void writeItem(k, v) },
  now: () => new Date(),
});

/** Marks a step (such as "signal" or "autotrade") the first time it happens for this user. */
export const markUsageStep = (step: string): void => void usageTracker.step(step);
