import { useState } from 'react';
import { failureText, invoke } from '../shell/bridge';
import { useSectionNav } from '../shell/nav/desk-nav';
import type { SectionProps } from '../shell/nav/section-stage';
import { useAuth } from '../account';
import { useProfile } from '../account/profile';
import { Deck, Figures, FinePrint, Globe, SlideText, type DeckSlide } from './deck';
import {
  orderedInterests,
  sendVisionWaitlist,
  WAITLIST_INTERESTS,
  WAITLIST_NOTE_MAX,
  waitlistName,
} from './vision-waitlist';

const HOUSE_BOTS: [string, string][] = [
  ['VOREL', '5 minute structure when the hammer prints'],
  ['TANIS', '3 minute entries when the setup is ready'],
  ['QOR', '10 minute trades with the trend'],
];

const CHAPTERS: [string, string, string][] = [
  ['Now', 'Pocket Option OTC', 'Live house bots, Studio, strategies, chat, and autotrade you can use today.'],
  [
    'Next',
    'More binary platforms',
    'Bring Sarnavel to other sites once connect quality and signal strength are ready.',
  ],
  ['Later', 'Real market trading', 'Tools for real markets with the same streak-focused discipline.'],
];

/** The profile section listens for this to open its feedback tab. */
export const PROFILE_TAB_EVENT = 'qev:profile-tab';

type Status = { tone: 'err' | 'busy' | 'ok'; text: string } | null;

function WaitlistForm() {
  const { user } = useAuth();
  const { profile } = useProfile();
  const { go } = useSectionNav();
  const [chosen, setChosen] = useState<ReadonlySet<string>>(
    () => new Set(WAITLIST_INTERESTS.filter((i) => i.on).map((i) => i.id)),
  );
  const [note, setNote] = useState('');
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState<Status>(null);

  const toggle = (id: string) =>
    setChosen((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const submit = async () => {
    const interests = orderedInterests(chosen);
    if (!interests.length)
      return setStatus({ tone: 'err', text: 'Pick at least one so we know what to tell you about.' });
    if (!user?.email) return setStatus({ tone: 'err', text: 'Please sign in so we can reach you when it launches.' });
    setSending(true);
    setStatus({ tone: 'busy', text: 'Sending…' });
    try {
      await sendVisionWaitlist(invoke, user.email, waitlistName(profile?.username), interests, note);
      setStatus({ tone: 'ok', text: 'You are on the list. We will write when your chapter opens.' });
      setNote('');
    } catch (e) {
      setStatus({ tone: 'err', text: failureText(e) || 'Could not send. Try again.' });
    } finally {
      setSending(false);
    }
  };

  return (
    <form
      className="waitlist"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="cm-row">
        {WAITLIST_INTERESTS.map((i) => (
          <button
            key={i.id}
            type="button"
            className={'cm-btn waitlist__chip' + (chosen.has(i.id) ? ' is-on' : '')}
            aria-pressed={chosen.has(i.id)}
            onClick={() => toggle(i.id)}
          >
            {i.label}
          </button>
        ))}
      </div>
      <textarea
        className="cm-input"
        rows={2}
        maxLength={WAITLIST_NOTE_MAX}
        value={note}
        aria-label="Note"
        placeholder="A platform or market you want next? Tell us…"
        onChange={(e) => setNote(e.target.value.slice(0, WAITLIST_NOTE_MAX))}
      />
      <div className="cm-row">
        <button type="submit" className="cm-btn cm-btn--primary" disabled={sending}>
          Count me in
        </button>
        <span className={'waitlist__status' + (status ? ' is-' + status.tone : '')} role="status">
          {status ? status.text : 'Interest only. Trading stays on Pocket Option for now.'}
        </span>
      </div>
      <button
        type="button"
        className="deck__link"
        onClick={() => {
          go('profile');
          window.dispatchEvent(new CustomEvent(PROFILE_TAB_EVENT, { detail: 'feedback' }));
        }}
      >
        More to say? Write us feedback, screenshots welcome →
      </button>
    </form>
  );
}

export function VisionSection({ active }: SectionProps) {
  const slides: DeckSlide[] = [
    {
      id: 'intro',
      label: 'Sarnavel',
      watermark: 'Sarnavel',
      content: (
        <>
          <Globe active={active} />
          <SlideText
            eyebrow="The vision"
            title={
              <>
                Built for traders who want <em>more</em> than short streaks.
              </>
            }
            text="Today Sarnavel lives on Pocket Option OTC. Tomorrow: more platforms, real markets, and better tools to test every bot before it trades."
          />
        </>
      ),
    },
    {
      id: 'goal',
      label: 'The goal',
      watermark: '100',
      content: (
        <SlideText eyebrow="What we chase" title="The kind of streak most bots never touch.">
          <Figures
            items={[
              ['~100', 'wins in a row — the run we research for'],
              ['~1', 'loss in that window — the bar we hold ourselves to'],
            ]}
          />
          <FinePrint>A north star, not a promise for every day. Markets shift; we keep refining.</FinePrint>
        </SlideText>
      ),
    },
    {
      id: 'bots',
      label: 'House bots',
      watermark: 'Three',
      content: (
        <SlideText eyebrow="The house bots" title="Three bots. Three rhythms.">
          <ul className="deck__list deck__bots">
            {HOUSE_BOTS.map(([name, line]) => (
              <li key={name}>
                <b>{name}</b> {line}
              </li>
            ))}
          </ul>
        </SlideText>
      ),
    },
    ...CHAPTERS.map(([when, title, text], i) => ({
      id: 'chapter-' + when.toLowerCase(),
      label: when,
      watermark: when,
      content: <SlideText eyebrow={`Chapter ${i + 1} · ${when}`} title={title} text={text} />,
    })),
    {
      id: 'join',
      label: 'Join',
      watermark: 'You',
      content: (
        <SlideText
          eyebrow="Your voice"
          title={
            <>
              Help us write the <em>next chapter</em>.
            </>
          }
          text="Pick what excites you. When that chapter opens, we will reach out."
        >
          <WaitlistForm />
        </SlideText>
      ),
    },
  ];
  return (
    <div className="deck-section" data-community="vision">
      <Deck slides={slides} active={active} />
    </div>
  );
}
