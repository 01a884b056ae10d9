// The two one-time news cards of the desk: the cashback card and the update
// card. They wait for the app tour, never overlap, and remember being seen.
import { AnimatePresence, motion } from 'framer-motion';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { getVersion } from '../../shell/bridge';
import { useDeskNav } from '../../shell/nav/desk-nav';
import type { SectionId } from '../../shell/nav/sections';
import { askFeedback } from '../../account/feedback';
import { useGuide } from '../../account/guide';
import { ChainHold, ChatGlow, PosterFan } from './art-pieces';
import { DotArt } from './dot-art';
import { CASHBACK_KEY, markSeen, seen, updateEntries, UPDATE_KEY_PREFIX, type UpdateNewsEntry } from './news-data';
import { BlurWords, EASE_OUT, PillButton } from './pieces';
import './news.css';

const FIRST_CHECK_MS = 1400;
const AFTER_TOUR_MS = 6000;
const RECHECK_MS = 1500;

const fadeIn = (delay: number, rise = 0, duration = 0.6) => ({
  initial: { opacity: 0, y: rise },
  animate: { opacity: 1, y: 0 },
  transition: { delay, duration, ease: EASE_OUT },
});

function NewsModal({
  open,
  label,
  onClose,
  wide,
  scrolling,
  children,
}: {
  open: boolean;
  label: string;
  onClose: () => void;
  wide?: boolean;
  scrolling?: boolean;
  children: ReactNode;
}) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  return (
    <AnimatePresence>
      {open ? (
        <motion.div
          key="news"
          className="cbl"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.4 }}
          onClick={(e) => {
            if (e.target === e.currentTarget) onClose();
          }}
        >
          <motion.div
            role="dialog"
            aria-modal="true"
            aria-label={label}
            className={`news-card${wide ? ' is-wide' : ''}${scrolling ? ' is-scrolling' : ''}`}
            initial={{ opacity: 0, y: 28, scale: 0.96, filter: 'blur(10px)' }}
            animate={{ opacity: 1, y: 0, scale: 1, filter: 'blur(0px)' }}
            exit={{ opacity: 0, y: 16, scale: 0.98 }}
            transition={{ duration: 0.9, ease: EASE_OUT }}
          >
            <button type="button" className="news-card__close" aria-label="Close" onClick={onClose}>
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M1 1l10 10M11 1L1 11" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </button>
            {children}
          </motion.div>
        </motion.div>
      ) : null}
    </AnimatePresence>
  );
}

const otherCardShown = () => document.querySelector('.cbl, .calm-card') !== null;

export function CashbackNews() {
  const { running, pending } = useGuide();
  const tour = running || pending;
  const { setSection } = useDeskNav();
  const [open, setOpen] = useState(false);
  const tourSeen = useRef(false);

  useEffect(() => {
    if (tour) {
      tourSeen.current = true;
      return;
    }
    if (seen(CASHBACK_KEY)) return;
    let timer = 0;
    const check = () => {
      if (otherCardShown()) timer = window.setTimeout(check, RECHECK_MS);
      else setOpen(true);
    };
    timer = window.setTimeout(check, tourSeen.current ? AFTER_TOUR_MS : FIRST_CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [tour]);

  const close = () => {
    markSeen(CASHBACK_KEY);
    setOpen(false);
  };

  return (
    <NewsModal open={open && !tour} label="Pocket Option cashback is here" onClose={close}>
      <div className="news-card__art">
        <DotArt shape="coin" active={open} />
      </div>
      <div className="news-card__text">
        <motion.div className="news-badge" {...fadeIn(0.2)}>
          {' New · Pocket Option cashback'}
        </motion.div>
        <h2 className="news-title">
          <BlurWords dim="Cashback" bright="is here." delay={0.15} />
        </h2>
        <motion.p className="news-lede" {...fadeIn(0.45, 8, 0.8)}>
          {'Pocket Option pays us 50% of your trading losses. '}
          <b>We give every cent back to you.</b>
          {' We keep nothing.'}
        </motion.p>
        <motion.div className="news-figures" {...fadeIn(0.6)}>
          <div>
            <b>50%</b>
            <span>back on your losses</span>
          </div>
          <div>
            <b>0%</b>
            <span>we keep</span>
          </div>
          <div>
            <b>Daily</b>
            <span>paid in the app</span>
          </div>
        </motion.div>
        <motion.div className="news-example" {...fadeIn(0.75)}>
          {'Lose $10 '}
          <span aria-hidden="true">→</span> <b>get $5 back</b>
        </motion.div>
        <motion.ol className="news-points" {...fadeIn(0.85)}>
          <li>Open Pocket Option through our link</li>
          <li>Paste your PO UID in Affiliate</li>
          <li>Cash out to your PO account</li>
        </motion.ol>
        <motion.div className="news-actions" {...fadeIn(0.95)}>
          <PillButton
            onClick={() => {
              close();
              setSection('affiliate');
            }}
          >
            Get my cashback
          </PillButton>
          <PillButton ghost onClick={close}>
            Later
          </PillButton>
        </motion.div>
        <p className="news-fine">
          New Pocket Option accounts through our link. Based on losses, not deposits. 18+ · trading is risky.
        </p>
      </div>
    </NewsModal>
  );
}

function EntryArt({ art, active }: { art: UpdateNewsEntry['art']; active: boolean }) {
  if (art === 'chain') return <ChainHold active={active} />;
  if (art === 'chat') return <ChatGlow active={active} />;
  if (art === 'share-posters') return <PosterFan active={active} />;
  return <DotArt shape="crown" active={active} />;
}

function Entry({ entry, count, first }: { entry: UpdateNewsEntry; count: number; first: boolean }) {
  return (
    <section className="news-entry" data-version={entry.version}>
      {first && count > 1 ? (
        <p className="news-count">{`${count} updates since you were last here. Scroll for all of them.`}</p>
      ) : null}
      <motion.div className="news-badge" {...fadeIn(0.2)}>
        {` New in version ${entry.version}`}
      </motion.div>
      <h2 className="news-title">
        <BlurWords dim={entry.dim} bright={entry.bright} delay={0.15} />
      </h2>
      <motion.p className="news-lede" {...fadeIn(0.45, 8, 0.8)}>
        {entry.lede}
      </motion.p>
      <motion.ol className="news-points" {...fadeIn(0.7)}>
        {entry.points.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </motion.ol>
    </section>
  );
}

export function UpdateNews() {
  const { running, pending } = useGuide();
  const tour = running || pending;
  const { setSection } = useDeskNav();
  const [entries, setEntries] = useState<UpdateNewsEntry[]>([]);
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    getVersion().then(
      (v) => !gone && setEntries(updateEntries(typeof v === 'string' ? v : null)),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    if (tour) return;
    if (!entries.length || !seen(CASHBACK_KEY)) return;
    const timer = window.setTimeout(() => setOpen(true), FIRST_CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [entries, tour]);

  // The entry most visible in the scroll area is the current one.
  useEffect(() => {
    const root = scroller.current;
    if (!open || !root || entries.length < 2 || typeof IntersectionObserver === 'undefined') return;
    const ratios = new Map<number, number>();
    const io = new IntersectionObserver(
      (list) => {
        for (const e of list) ratios.set(Number((e.target as HTMLElement).dataset.index), e.intersectionRatio);
        let best = 0;
        let bestRatio = -1;
        for (const [i, r] of ratios) if (r > bestRatio) [best, bestRatio] = [i, r];
        setCurrent(best);
      },
      { root, threshold: [0.35, 0.6] },
    );
    for (const child of Array.from(root.children)) io.observe(child);
    return () => io.disconnect();
  }, [open, entries]);

  const entry = entries[current] ?? entries[0];
  const markAll = () => {
    for (const e of entries) markSeen(UPDATE_KEY_PREFIX + e.version);
    setOpen(false);
  };
  const close = () => {
    markAll();
    if (entry?.afterClose === 'feedback') askFeedback(false);
  };
  const act = () => {
    markAll();
    if (entry?.cta?.action === 'feedback') askFeedback(true);
    else if (entry?.cta?.section) setSection(entry.cta.section as SectionId);
  };
  if (!entry) return null;
  const several = entries.length > 1;

  return (
    <NewsModal
      open={open && !tour}
      label="What's new in this update"
      onClose={close}
      wide={entry.art === 'share-posters'}
      scrolling={several}
    >
      <div className="news-card__art">
        <AnimatePresence mode="wait">
          <motion.div
            key={entry.version}
            className="news-card__art-inner"
            initial={{ opacity: 0, scale: 0.97 }}
            animate={{ opacity: 1, scale: 1 }}
            exit={{ opacity: 0, scale: 0.97 }}
            transition={{ duration: 0.35 }}
          >
            <EntryArt art={entry.art} active={open} />
          </motion.div>
        </AnimatePresence>
      </div>
      <div className="news-card__text">
        <div className="news-entries" ref={scroller}>
          {entries.map((e, i) => (
            <div key={e.version} data-index={i}>
              <Entry entry={e} count={entries.length} first={i === 0} />
            </div>
          ))}
        </div>
        <motion.div className="news-actions" {...fadeIn(0.85)}>
          {entry.cta ? (
            <>
              <PillButton onClick={act}>{entry.cta.label}</PillButton>
              <PillButton ghost onClick={close}>
                {several ? 'Got it' : 'Later'}
              </PillButton>
            </>
          ) : (
            <PillButton onClick={close}>Got it</PillButton>
          )}
        </motion.div>
      </div>
    </NewsModal>
  );
}
