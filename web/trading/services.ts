// Where the signal feed, the trade tape and the house ladder live: the
// product's hosts as the core hands them to the page (the test build points
// them at loopback fakes).
import { serviceSettings } from '../shell/bridge';
import type { ServiceSettings } from '../shell/bridge-types';

const RELEASE_SITE_HOST = 'sarnavel.com';

export interface TradingServices {
  /** Feed WebSocket URLs in the order they are tried. */
  signalFeedUrls: string[];
  /** The only hosts the feed is reached on. */
  allowedFeedHosts: string[];
  /** Tape bases: the API host's first, the site's second. */
  tapeBases: string[];
  houseLadderUrl: string;
}

const trimSlash = (s: string) => s.replace(/\/+$/, '');

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname;
  } catch {
    return null;
  }
}

export function tradingServices(settings: ServiceSettings | null = serviceSettings()): TradingServices {
  const siteHost = settings?.siteHost || RELEASE_SITE_HOST;
  const site = trimSlash(settings?.site || `https://${siteHost}`);
  const api = trimSlash(settings?.api || `https://api.${siteHost}`);
  const builtIn = `wss://${siteHost}/ws`;
  const feed = settings?.signalFeed || builtIn;
  const allowed = [siteHost, `www.${siteHost}`];
  // The test build's feed is a loopback fake (its site host is loopback too).
  if (settings?.testBuild && hostOf(feed) === '127.0.0.1' && !allowed.includes('127.0.0.1')) allowed.push('127.0.0.1');
  return {
    signalFeedUrls: [feed],
    allowedFeedHosts: allowed,
    tapeBases: [trimSlash(settings?.tape || `${api}/tape`), `${site}/api/bot-tape`],
    houseLadderUrl: `${api}/house-ladder.json`,
  };
}

/** The URL the feed may use: wss on an allowed host, else the first built-in one. */
export function feedUrlOrDefault(url: string | undefined, services: TradingServices): string {
  const fallback = `wss://${services.allowedFeedHosts[0]}/ws`;
  if (!url) return fallback;
  try {
    const u = new URL(url);
    return u.protocol === 'wss:' && services.allowedFeedHosts.includes(u.hostname) ? url : fallback;
  } catch {
    return fallback;
  }
}
