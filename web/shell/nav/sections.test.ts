import { describe, expect, it } from 'vitest';
import {
  DOCK_ITEMS,
  LAZY_SECTIONS,
  SECTION_TABLE,
  STICKY_SECTIONS,
  dockItemName,
  dockTip,
  sectionTarget,
  sectionTitle,
  unreadBadgeText,
  type SectionId,
} from './sections';

describe('section table', () => {
  it('lists the twelve sections with their titles', () => {
    expect(SECTION_TABLE.map((s) => [s.id, s.title])).toEqual([
      ['home', 'Home'],
      ['bots', 'Live desk'],
      ['studio', 'Studio'],
      ['treasury', 'Treasury'],
      ['calendar', 'Trading calendar'],
      ['strategies', 'Learn'],
      ['chat', 'Chat'],
      ['affiliate', 'Affiliate'],
      ['warnings', 'Warnings'],
      ['vision', 'Vision'],
      ['profile', 'Profile & settings'],
      ['learn', 'Learn'],
    ]);
  });

  it('keeps and loads sections as the desk expects', () => {
    expect(STICKY_SECTIONS).toEqual(['home', 'bots', 'studio', 'strategies', 'chat', 'warnings', 'vision', 'profile']);
    expect(LAZY_SECTIONS).toEqual([
      'studio',
      'calendar',
      'strategies',
      'chat',
      'affiliate',
      'warnings',
      'vision',
      'profile',
    ]);
  });

  it.each<[SectionId, SectionId]>([
    ['treasury', 'home'],
    ['learn', 'strategies'],
    ['strategies', 'strategies'],
    ['home', 'home'],
    ['profile', 'profile'],
    ['calendar', 'calendar'],
  ])('asking for %s shows %s', (asked, shown) => {
    expect(sectionTarget(asked)).toBe(shown);
  });

  it('titles "learn" as Learn', () => {
    expect(sectionTitle(sectionTarget('learn'))).toBe('Learn');
  });
});

describe('dock', () => {
  it('orders the main group before the secondary one, Treasury soon', () => {
    expect(DOCK_ITEMS.map((d) => `${d.group}:${d.label}${d.soon ? ' (soon)' : ''}`)).toEqual([
      'main:Home',
      'main:Live desk',
      'main:Studio',
      'main:Treasury (soon)',
      'main:Calendar',
      'main:Learn',
      'main:Chat',
      'main:Affiliate',
      'secondary:Warnings',
      'secondary:Vision',
    ]);
    expect(DOCK_ITEMS.map(dockTip)[3]).toBe('Treasury · Soon');
  });

  it.each([
    [0, '0', 'Chat'],
    [1, '1', 'Chat, 1 new'],
    [99, '99', 'Chat, 99 new'],
    [150, '99+', 'Chat, 150 new'],
  ])('%d unread: badge %s, name %s', (count, badge, name) => {
    const chat = DOCK_ITEMS.find((d) => d.id === 'chat')!;
    expect(unreadBadgeText(count)).toBe(badge);
    expect(dockItemName(chat, count)).toBe(name);
    expect(dockItemName(DOCK_ITEMS[0], count)).toBe('Home');
  });
});
