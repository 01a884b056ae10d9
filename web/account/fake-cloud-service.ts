// For Vitest: the fake cloud service (tests/fakes/cloud.mjs) started in this
// process, and clients of it signed in as test users. Node's fetch does not
// take our test CA, so the clients' requests go through node:https with it.
import { mkdtempSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createCloud } from './cloud-fake';
import type { CloudConfig, CloudImpl } from './cloud-types';

interface FakeCloudService {
  url: string;
  caFile: string;
  account(email: string, uid?: string): { uid: string; customToken: string };
  getDoc(path: string): Record<string, unknown> | null;
  setDoc(path: string, data: Record<string, unknown> | null): void;
  close(): Promise<void> | void;
}

const fakePath = new URL('../../tests/fakes/cloud.mjs', import.meta.url).href;

export async function startFakeCloud(): Promise<FakeCloudService> {
  const { startCloud } = (await import(/* @vite-ignore */ fakePath)) as {
    startCloud(o: { dir: string }): Promise<FakeCloudService>;
  };
  const service = await startCloud({ dir: mkdtempSync(join(tmpdir(), 'sarnavel-cloud-')) });
  const ca = readFileSync(service.caFile);
  globalThis.fetch = ((input: string | URL, init?: RequestInit) =>
    new Promise<Response>((resolve, reject) => {
      const req = request(
        String(input),
        { method: init?.method ?? 'GET', headers: init?.headers as Record<string, string>, ca },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => resolve(new Response(Buffer.concat(chunks), { status: res.statusCode ?? 500 })));
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end(init?.body as string | undefined);
    })) as typeof fetch;
  return service;
}

/** A cloud client signed in as a new account whose user document exists. */
export async function signedInClient(service: FakeCloudService, email: string): Promise<CloudImpl & { uid: string }> {
  const cloud = createCloud({} as CloudConfig, service.url);
  const { uid, customToken } = service.account(email);
  await cloud.signInWithCustomToken(customToken);
  service.setDoc(`users/${uid}`, { email, createdAt: new Date(0).toISOString() });
  return Object.assign(cloud, { uid });
}
