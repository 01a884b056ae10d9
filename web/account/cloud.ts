// The one road to the cloud (sign-in and document store): the application,
// its Authentication and Firestore handles, and every cloud operation the
// pages use. The build chooses the implementation behind it: the Firebase SDK
// in the release bundle, the client of our fake cloud service in the test
// build (no page of a test build ever reaches the real cloud).
import { createCloud } from '#cloud-impl';
import cloudConfig from '../../config/cloud.json';
import { serviceSettings } from '../shell/bridge';
import type { CloudConfig, CloudImpl } from './cloud-types';

export type * from './cloud-types';

const impl: CloudImpl = createCloud(cloudConfig as CloudConfig, serviceSettings()?.cloud ?? null);

export const cloudApp = impl.app;
export const cloudAuth = impl.auth;
export const cloudDb = impl.db;

export const currentCloudUser = () => impl.currentUser();
export const setCloudPersistence: CloudImpl['setPersistence'] = (kind) => impl.setPersistence(kind);
export const signInWithCustomToken: CloudImpl['signInWithCustomToken'] = (token) => impl.signInWithCustomToken(token);
export const signOutOfCloud: CloudImpl['signOut'] = () => impl.signOut();
export const onCloudUser: CloudImpl['onAuthStateChanged'] = (listener) => impl.onAuthStateChanged(listener);

export const doc: CloudImpl['doc'] = (path, ...segments) => impl.doc(path, ...segments);
export const collection: CloudImpl['collection'] = (path, ...segments) => impl.collection(path, ...segments);
export const query: CloudImpl['query'] = (c, ...constraints) => impl.query(c, ...constraints);
export const where: CloudImpl['where'] = (f, op, value) => impl.where(f, op, value);
export const orderBy: CloudImpl['orderBy'] = (f, dir) => impl.orderBy(f, dir);
export const limit: CloudImpl['limit'] = (n) => impl.limit(n);
export const getDoc: CloudImpl['getDoc'] = (ref) => impl.getDoc(ref);
export const getDocs: CloudImpl['getDocs'] = (q) => impl.getDocs(q);
export const setDoc: CloudImpl['setDoc'] = (ref, data, options) => impl.setDoc(ref, data, options);
export const addDoc: CloudImpl['addDoc'] = (c, data) => impl.addDoc(c, data);
export const updateDoc: CloudImpl['updateDoc'] = (ref, data) => impl.updateDoc(ref, data);
export const deleteDoc: CloudImpl['deleteDoc'] = (ref) => impl.deleteDoc(ref);
export const onDocSnapshot: CloudImpl['onDocSnapshot'] = (ref, next, error) => impl.onDocSnapshot(ref, next, error);
export const onQuerySnapshot: CloudImpl['onQuerySnapshot'] = (q, next, error) => impl.onQuerySnapshot(q, next, error);
export const runTransaction: CloudImpl['runTransaction'] = (run) => impl.runTransaction(run);
export const serverTimestamp: CloudImpl['serverTimestamp'] = () => impl.serverTimestamp();
export const arrayUnion: CloudImpl['arrayUnion'] = (...values) => impl.arrayUnion(...values);
