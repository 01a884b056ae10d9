import { AnimatePresence, LayoutGroup, motion } from 'framer-motion';
import { Fragment } from 'react';
import { useSectionNav } from '../shell/nav/desk-nav';
import { DOCK_ITEMS, dockItemName, dockTip, unreadBadgeText, type DockItem } from '../shell/nav/sections';
import { useArmedStudioBots } from '../community/studio/runner-page';
import { useAuth } from '../account';
import { useChatUnreadCount, useChatUnreadPoller } from '../community/chat/hooks';
import { useHouseBotsApi } from '../trading/house-bots-provider';
import { useProfile } from '../account/profile';
import { Icon } from '../shell/desk/icons';
import { displayName } from '../shell/desk/profile-name';

const GLIDE = { type: 'spring', stiffness: 480, damping: 38 } as const;
const POP = { type: 'spring', stiffness: 520, damping: 22 } as const;

function Badge({ count }: { count: number }) {
  const text = unreadBadgeText(count);
  return (
    <motion.span
      className="dock__badge"
      aria-hidden="true"
      initial={{ scale: 0 }}
      animate={{ scale: 1 }}
      exit={{ scale: 0 }}
      transition={POP}
    >
      <AnimatePresence mode="popLayout" initial={false}>
        <motion.span
          key={text}
          initial={{ y: 8, opacity: 0 }}
          animate={{ y: 0, opacity: 1 }}
          exit={{ y: -8, opacity: 0 }}
          transition={{ duration: 0.25 }}
        >
          {text}
        </motion.span>
      </AnimatePresence>
    </motion.span>
  );
}

export function Dock() {
  const { section, go } = useSectionNav();
  const { user } = useAuth();
  const { profile } = useProfile();
  const { state } = useHouseBotsApi();
  const armedStudio = useArmedStudioBots();
  const name = displayName(profile?.username, user?.email);
  useChatUnreadPoller({
    uid: user?.uid ?? null,
    displayName: name,
    chatShown: section === 'chat',
    enabled: !!user,
    avatarUrl: profile?.avatarUrl ?? null,
    profileLoaded: !!profile && profile.uid === user?.uid,
  });
  const unread = useChatUnreadCount();
  const signalLive = Object.values(state).some((bot) => bot?.signal?.phase === 'Signal');

  const pip = (item: DockItem) => {
    if (item.id === 'bots' && signalLive) return 'live';
    if (item.id === 'studio' && armedStudio.length > 0) return 'accent';
    return null;
  };

  return (
    <nav className="dock" aria-label="Sections">
      <LayoutGroup id="dock">
        {DOCK_ITEMS.map((item, i) => {
          const active = section === item.id;
          const kind = pip(item);
          const separated = i > 0 && DOCK_ITEMS[i - 1].group !== item.group;
          return (
            <Fragment key={item.id}>
              {separated && <span className="dock__sep" role="separator" />}
              <button
                type="button"
                className={'dock__item' + (active ? ' is-on' : '')}
                aria-current={active ? 'page' : undefined}
                aria-label={dockItemName(item, unread)}
                data-tip={dockTip(item)}
                data-guide={`nav-${item.id}`}
                disabled={item.soon}
                onClick={() => go(item.id)}
              >
                {active && <motion.span className="dock__pill" layoutId="dock-pill" transition={GLIDE} />}
                <span className="dock__icon">
                  <Icon name={item.icon} size={17} />
                </span>
                {kind && <span className={`dock__pip dock__pip--${kind}`} aria-hidden="true" />}
                {item.id === 'chat' && (
                  <AnimatePresence>{unread > 0 && !active && <Badge key="badge" count={unread} />}</AnimatePresence>
                )}
              </button>
            </Fragment>
          );
        })}
      </LayoutGroup>
    </nav>
  );
}
