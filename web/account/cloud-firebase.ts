// The cloud on the Firebase SDK: the release bundle's implementation behind
// the adapter. The only file that imports firebase/*.
import { getApp, getApps, initializeApp } from 'firebase/app';
import {
  browserLocalPersistence,
  browserSessionPersistence,
  getAuth,
  onAuthStateChanged,
  setPersistence,
  signInWithCustomToken,
  signOut,
} from 'firebase/auth';
import {
  addDoc,
  arrayUnion,
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  getFirestore,
  initializeFirestore,
  limit,
  onSnapshot,
  orderBy,
  persistentLocalCache,
  persistentSingleTabManager,
  query,
  runTransaction,
  serverTimestamp,
  setDoc,
  updateDoc,
  where,
  type CollectionReference,
  type DocumentReference,
  type Firestore,
  type Query,
  type QueryConstraint as FirebaseConstraint,
} from 'firebase/firestore';
import type { CloudConfig, CloudImpl, CloudQuery, CollectionRef, DocRef, QueryConstraint } from './cloud-types';

export function createCloud(config: CloudConfig, _serviceUrl?: string | null): CloudImpl {
  const app = getApps().length ? getApp() : initializeApp(config);
  const auth = getAuth(app);
  setPersistence(auth, browserLocalPersistence).catch(() => {});
  let db: Firestore;
  try {
    db = initializeFirestore(app, { localCache: persistentLocalCache({ tabManager: persistentSingleTabManager({}) }) });
  } catch {
    db = getFirestore(app);
  }
  const asDoc = (ref: DocRef) => ref as DocumentReference;
  const asQuery = (q: CloudQuery | CollectionRef) => q as unknown as Query;

  return {
    app,
    auth,
    db,
    currentUser: () => auth.currentUser,
    setPersistence: (kind) =>
      setPersistence(auth, kind === 'local' ? browserLocalPersistence : browserSessionPersistence),
    signInWithCustomToken: async (token) => (await signInWithCustomToken(auth, token)).user,
    signOut: () => signOut(auth),
    onAuthStateChanged: (listener) => onAuthStateChanged(auth, listener),
    doc: (path, ...segments) => doc(db, path, ...segments),
    collection: (path, ...segments) => collection(db, path, ...segments),
    query: (c, ...constraints) =>
      query(c as CollectionReference, ...(constraints as unknown as FirebaseConstraint[])) as unknown as CloudQuery,
    where: (f, op, value) => where(f, op, value) as unknown as QueryConstraint,
    orderBy: (f, dir) => orderBy(f, dir) as unknown as QueryConstraint,
    limit: (n) => limit(n) as unknown as QueryConstraint,
    getDoc: (ref) => getDoc(asDoc(ref)),
    getDocs: (q) => getDocs(asQuery(q)),
    setDoc: (ref, data, options) => (options ? setDoc(asDoc(ref), data, options) : setDoc(asDoc(ref), data)),
    addDoc: (c, data) => addDoc(c as CollectionReference, data),
    updateDoc: (ref, data) => updateDoc(asDoc(ref), data),
    deleteDoc: (ref) => deleteDoc(asDoc(ref)),
    onDocSnapshot: (ref, next, error) => onSnapshot(asDoc(ref), next, error),
    onQuerySnapshot: (q, next, error) => onSnapshot(asQuery(q), next, error),
    runTransaction: (run) =>
      runTransaction(db, (tx) =>
        run({
          get: (ref) => tx.get(asDoc(ref)),
          set: (ref, data, options) => (options ? tx.set(asDoc(ref), data, options) : tx.set(asDoc(ref), data)),
          update: (ref, data) => tx.update(asDoc(ref), data),
          delete: (ref) => tx.delete(asDoc(ref)),
        }),
      ),
    serverTimestamp: () => serverTimestamp(),
    arrayUnion: (...values) => arrayUnion(...values),
  };
}
