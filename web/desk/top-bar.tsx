import { Component, type ReactNode } from 'react';
import { dragRegion, openUrl } from '../shell/bridge';
import { useSectionNav } from '../shell/nav/desk-nav';
import { sectionTitle } from '../shell/nav/sections';
import { NotifyBell as NotificationBell } from '../trading/notify-bell';
import { useAuth } from '../account';
import { useProfile } from '../account/profile';
import { Icon } from '../shell/desk/icons';
import { SOCIAL_LINKS } from '../shell/desk/links';
import { displayName, initialOf } from '../shell/desk/profile-name';
import { Brand, TitleBar } from './title-bar';

const SOCIALS = [
  { id: 'instagram', label: 'Instagram', hint: 'Instagram: reels, results and updates' },
  { id: 'telegram', label: 'Telegram', hint: 'Telegram: daily bot record, lessons, updates' },
] as const;

export function SocialButtons() {
  return (
    <div className="socials" role="group" aria-label="Follow Sarnavel">
      {SOCIALS.map((s) => (
        <button
          key={s.id}
          type="button"
          className="socials__btn"
          title={s.hint}
          aria-label={s.label}
          onClick={() => {
            const url = SOCIAL_LINKS[s.id];
            openUrl(url).catch(() => window.open(url, '_blank', 'noopener'));
          }}
        >
          <Icon name={s.id} size={16} />
        </button>
      ))}
    </div>
  );
}

/** Keeps a failing widget from taking the window buttons down with it. */
class Quiet extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

function ProfileButton() {
  const { section, go } = useSectionNav();
  const { user } = useAuth();
  const { profile } = useProfile();
  const name = displayName(profile?.username, user?.email);
  const active = section === 'profile';
  return (
    <button
      type="button"
      className={'profile-btn' + (active ? ' is-on' : '')}
      title="Profile & settings"
      aria-current={active ? 'page' : undefined}
      onClick={() => go('profile')}
    >
      {profile?.avatarUrl ? (
        <img className="profile-btn__avatar" src={profile.avatarUrl} alt="" draggable={false} />
      ) : (
        <span className="profile-btn__avatar profile-btn__avatar--letter" aria-hidden="true">
          {initialOf(name)}
        </span>
      )}
      <span className="profile-btn__name">{name}</span>
    </button>
  );
}

export function TopBar({ onRequestClose }: { onRequestClose: () => void }) {
  const { section } = useSectionNav();
  return (
    <TitleBar
      onRequestClose={onRequestClose}
      leading={
        <Brand>
          <span className="chrome__section" {...dragRegion}>
            / {sectionTitle(section)}
          </span>
        </Brand>
      }
      trailing={
        <>
          <SocialButtons />
          <span className="chrome__sep" aria-hidden="true" />
          <Quiet>
            <NotificationBell />
          </Quiet>
          <Quiet>
            <ProfileButton />
          </Quiet>
        </>
      }
    />
  );
}
