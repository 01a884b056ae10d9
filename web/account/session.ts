// The page's one single-device lock, on the cloud adapter.
import { platformName } from '../shell/bridge';
import { readItem, writeItem } from '../shell/storage';
import { deleteDoc, doc, getDoc, onDocSnapshot, setDoc, updateDoc } from './cloud';
import { createSessionLock } from './session-lock';

export const sessionLock = createSessionLock({
  cloud: { doc, getDoc, setDoc, updateDoc, deleteDoc, onDocSnapshot },
  now: () => Date.now(),
  read: readItem,
  write: (k, v) => void writeItem(k, v),
  platform: () => platformName(),
  random: Math.random,
});
