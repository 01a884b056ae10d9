// The signed-in desk's presence ping and the page's one usage tracker.
import { useEffect, useRef } from 'react';
import { getVersion, platformName } from '../shell/bridge';
import { useDeskNav } from '../shell/nav/desk-nav';
import { readStatus } from '../vault/ssid-vault-client';
import { useAuth } from './auth-provider';
import { hubRequest } from './hub';
import { useProfile } from './profile';
import { PING_EVERY_MS, pingPresence } from './usage';
import { usageTracker } from './usage-tracker';

let version: string | null = null;
const knownVersion = async (): Promise<string | null> => {
  if (version === null) {
    const v = await getVersion().catch(() => null);
    if (typeof v === 'string' && v) version = v;
  }
  return version;
};

export function PresencePing() {
  const { user } = useAuth();
  const { profile } = useProfile();
  const { section } = useDeskNav();
  const name = useRef('');
  const username = profile?.username ?? '';
  useEffect(() => {
    name.current = username;
  }, [username]);
  const uid = user?.uid ?? null;

  useEffect(() => {
    if (!uid) return;
    const deps = {
      hub: hubRequest,
      usage: usageTracker,
      vault: readStatus,
      version: knownVersion,
      platform: platformName(),
      name: () => name.current,
      visible: () => document.visibilityState !== 'hidden',
    };
    void pingPresence(deps, section);
    const timer = window.setInterval(() => void pingPresence(deps, section), PING_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [uid, section]);

  return null;
}
