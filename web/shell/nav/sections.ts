// The desk's sections: which exist, how each is titled, docked, loaded and
// kept. Navigation state lives only in memory; every desk starts on Home.
export type SectionId =
  | 'home'
  | 'bots'
  | 'studio'
  | 'treasury'
  | 'calendar'
  | 'strategies'
  | 'chat'
  | 'affiliate'
  | 'warnings'
  | 'vision'
  | 'profile'
  | 'learn';

export type DockIcon =
  'home' | 'live' | 'studio' | 'vault' | 'calendar' | 'learn' | 'chat' | 'coins' | 'warn' | 'vision';

export interface SectionRow {
  id: SectionId;
  title: string;
  subtitle?: string;
  dock: { group: 'main' | 'secondary'; label: string; icon: DockIcon } | null;
  /** eager: part of the main script; lazy: its own chunk on first use; none: renders nothing. */
  loading: 'eager' | 'lazy' | 'none';
  /** Kept mounted (and frozen while hidden) once shown. */
  kept: boolean;
}

export const SECTION_TABLE: readonly SectionRow[] = [
  { id: 'home', title: 'Home', dock: { group: 'main', label: 'Home', icon: 'home' }, loading: 'eager', kept: true },
  {
    id: 'bots',
    title: 'Live desk',
    dock: { group: 'main', label: 'Live desk', icon: 'live' },
    loading: 'eager',
    kept: true,
  },
  {
    id: 'studio',
    title: 'Studio',
    dock: { group: 'main', label: 'Studio', icon: 'studio' },
    loading: 'lazy',
    kept: true,
  },
  {
    id: 'treasury',
    title: 'Treasury',
    dock: { group: 'main', label: 'Treasury', icon: 'vault' },
    loading: 'none',
    kept: false,
  },
  {
    id: 'calendar',
    title: 'Trading calendar',
    dock: { group: 'main', label: 'Calendar', icon: 'calendar' },
    loading: 'lazy',
    kept: false,
  },
  {
    id: 'strategies',
    title: 'Learn',
    subtitle: 'OTC setups, candles and patterns',
    dock: { group: 'main', label: 'Learn', icon: 'learn' },
    loading: 'lazy',
    kept: true,
  },
  { id: 'chat', title: 'Chat', dock: { group: 'main', label: 'Chat', icon: 'chat' }, loading: 'lazy', kept: true },
  {
    id: 'affiliate',
    title: 'Affiliate',
    dock: { group: 'main', label: 'Affiliate', icon: 'coins' },
    loading: 'lazy',
    kept: false,
  },
  {
    id: 'warnings',
    title: 'Warnings',
    dock: { group: 'secondary', label: 'Warnings', icon: 'warn' },
    loading: 'lazy',
    kept: true,
  },
  {
    id: 'vision',
    title: 'Vision',
    dock: { group: 'secondary', label: 'Vision', icon: 'vision' },
    loading: 'lazy',
    kept: true,
  },
  { id: 'profile', title: 'Profile & settings', dock: null, loading: 'lazy', kept: true },
  {
    id: 'learn',
    title: 'Learn',
    subtitle: 'Candles and patterns on real OTC prices',
    dock: null,
    loading: 'none',
    kept: false,
  },
];

/** Sections that are listed but never shown; asking for one shows Home. */
export const SOON_SECTIONS: ReadonlySet<SectionId> = new Set<SectionId>(['treasury']);

export const LAZY_SECTIONS = SECTION_TABLE.filter((s) => s.loading === 'lazy').map((s) => s.id);
export const STICKY_SECTIONS: readonly SectionId[] = SECTION_TABLE.filter((s) => s.kept).map((s) => s.id);
export const WARM_SECTIONS: readonly SectionId[] = ['bots'];

export function sectionRow(id: SectionId): SectionRow | undefined {
  return SECTION_TABLE.find((s) => s.id === id);
}

export function sectionTitle(id: SectionId): string {
  return sectionRow(id)?.title ?? '';
}

/** Where asking for a section leads: soon sections show Home, "learn" is Learn at its candles tab. */
export function sectionTarget(id: SectionId): SectionId {
  if (SOON_SECTIONS.has(id)) return 'home';
  if (id === 'learn') return 'strategies';
  return id;
}

export interface DockItem {
  id: SectionId;
  label: string;
  icon: DockIcon;
  group: 'main' | 'secondary';
  soon: boolean;
}

export const DOCK_ITEMS: readonly DockItem[] = SECTION_TABLE.flatMap((s) =>
  s.dock ? [{ id: s.id, ...s.dock, soon: SOON_SECTIONS.has(s.id) }] : [],
);

export function dockTip(item: DockItem): string {
  return item.soon ? `${item.label} · Soon` : item.label;
}

/** The chat badge shows at most "99+"; the accessible name carries the full count. */
export function unreadBadgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export function dockItemName(item: DockItem, unread: number): string {
  return item.id === 'chat' && unread > 0 ? `${item.label}, ${unread} new` : item.label;
}
