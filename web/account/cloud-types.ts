// The shape of the cloud (sign-in and document store) as the pages use it.
// Two implementations stand behind it: the Firebase SDK in the release bundle
// and, in the test build, a client of our fake cloud service. Only the
// adapter (cloud.ts) picks one; everything else imports the adapter.

export type CloudData = Record<string, unknown>;

export interface CloudUser {
  readonly uid: string;
  readonly email: string | null;
  getIdToken(forceRefresh?: boolean): Promise<string>;
}

export interface DocRef {
  readonly id: string;
  readonly path: string;
}

export interface CollectionRef {
  readonly id: string;
  readonly path: string;
}

/** A query built from a collection and constraints; opaque outside the implementation. */
export interface CloudQuery {
  readonly __query?: true;
}

export interface QueryConstraint {
  readonly __constraint?: true;
}

export interface DocSnap {
  readonly id: string;
  readonly ref: DocRef;
  exists(): boolean;
  data(): CloudData | undefined;
}

export interface QuerySnap {
  readonly docs: DocSnap[];
  readonly empty: boolean;
  readonly size: number;
}

export interface CloudTransaction {
  get(ref: DocRef): Promise<DocSnap>;
  set(ref: DocRef, data: CloudData, options?: { merge?: boolean }): unknown;
  update(ref: DocRef, data: CloudData): unknown;
  delete(ref: DocRef): unknown;
}

export type WhereOp = '==' | '!=' | '<' | '<=' | '>' | '>=' | 'array-contains' | 'in';
export type Persistence = 'local' | 'session';

/** What both implementations offer; handles are opaque to callers. */
export interface CloudImpl {
  app: unknown;
  auth: unknown;
  db: unknown;
  currentUser(): CloudUser | null;
  setPersistence(kind: Persistence): Promise<void>;
  signInWithCustomToken(token: string): Promise<CloudUser>;
  signOut(): Promise<void>;
  onAuthStateChanged(listener: (user: CloudUser | null) => void): () => void;

  doc(path: string, ...segments: string[]): DocRef;
  collection(path: string, ...segments: string[]): CollectionRef;
  query(collection: CollectionRef, ...constraints: QueryConstraint[]): CloudQuery;
  where(field: string, op: WhereOp, value: unknown): QueryConstraint;
  orderBy(field: string, direction?: 'asc' | 'desc'): QueryConstraint;
  limit(count: number): QueryConstraint;

  getDoc(ref: DocRef): Promise<DocSnap>;
  getDocs(query: CloudQuery | CollectionRef): Promise<QuerySnap>;
  setDoc(ref: DocRef, data: CloudData, options?: { merge?: boolean }): Promise<void>;
  /** Adds a document under a generated id. */
  addDoc(collection: CollectionRef, data: CloudData): Promise<DocRef>;
  updateDoc(ref: DocRef, data: CloudData): Promise<void>;
  deleteDoc(ref: DocRef): Promise<void>;
  onDocSnapshot(ref: DocRef, next: (snap: DocSnap) => void, error?: (e: unknown) => void): () => void;
  onQuerySnapshot(
    query: CloudQuery | CollectionRef,
    next: (snap: QuerySnap) => void,
    error?: (e: unknown) => void,
  ): () => void;
  runTransaction<T>(run: (tx: CloudTransaction) => Promise<T>): Promise<T>;
  serverTimestamp(): unknown;
  arrayUnion(...values: unknown[]): unknown;
}

/** The Firebase web configuration of the cloud project (deployment settings). */
export interface CloudConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  measurementId: string;
}
