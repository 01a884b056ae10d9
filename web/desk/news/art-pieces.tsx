// The update card's art: the chain that holds through a drop, the chat glow
// and the poster fan.
import { motion } from 'framer-motion';
import { useEffect, useRef, useState } from 'react';
import { drawShareCard, loadShareArt } from './share-loader';
import { sampleEquity } from './news-data';

const STEPS = ['Entry', 'S1', 'S2', 'S3', 'S4'];

function stepState(phase: number, i: number): '' | 'loss' | 'win' | 'placed' {
  if (i === 0 && phase >= 1) return 'loss';
  if (i === 1 && phase >= 2) return 'loss';
  if (i === 2 && (phase === 5 || phase === 6)) return 'win';
  if (i === 2 && phase === 4) return 'placed';
  return '';
}

export function ChainHold({ active }: { active: boolean }) {
  const [phase, setPhase] = useState(0);
  useEffect(() => {
    if (!active) return;
    const t = window.setInterval(() => setPhase((p) => (p + 1) % 7), 1050);
    return () => window.clearInterval(t);
  }, [active]);
  const status = phase === 3 ? 'Connection lost' : phase === 4 ? 'Back. Chain still yours' : 'Connected';
  return (
    <div className="chain-hold" aria-hidden="true">
      <div className={phase === 3 ? 'chain-hold__net is-down' : 'chain-hold__net'}>
        <svg width="16" height="16" viewBox="0 0 24 24">
          <path
            d="M2 9a15 15 0 0 1 20 0M5 13a10 10 0 0 1 14 0M8.5 16.5a5 5 0 0 1 7 0"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.6"
          />
          {phase === 3 ? <path d="M3 3l18 18" stroke="currentColor" strokeWidth="1.6" /> : null}
        </svg>
        <span>{status}</span>
      </div>
      <div className="chain-hold__steps">
        {STEPS.map((s, i) => {
          const st = stepState(phase, i);
          return (
            <motion.div
              key={s}
              className={`chain-step${st ? ` is-${st}` : ''}`}
              initial={{ opacity: 0, x: 40 }}
              animate={{ opacity: 1, x: 0 }}
              transition={{ duration: 0.7, delay: 0.3 + 0.12 * i }}
            >
              <span className="chain-step__name">{s}</span>
              <span className="chain-step__state">
                {st === 'loss' ? '× Loss' : st === 'win' ? '✓ Win' : st === 'placed' ? 'Placed' : ''}
              </span>
            </motion.div>
          );
        })}
      </div>
    </div>
  );
}

const CHAT_LINES = [
  { who: 'tidewalker', text: 'anyone running Tanis today?', own: false },
  { who: 'ronin', text: 'just posted my poster 🔥', own: false },
  { who: 'Merrok', text: 'new update is out, check it', own: true },
];

export function ChatGlow({ active }: { active: boolean }) {
  const [count, setCount] = useState(1);
  useEffect(() => {
    if (!active) return;
    const t = window.setInterval(() => setCount((c) => (c % 9) + 1), 1100);
    return () => window.clearInterval(t);
  }, [active]);
  return (
    <div className="chat-glow" aria-hidden="true">
      <div className="chat-glow__lines">
        {CHAT_LINES.map((l, i) => (
          <motion.div
            key={l.who}
            className={l.own ? 'chat-line is-own' : 'chat-line'}
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ delay: 0.5 + 0.35 * i, duration: 0.5 }}
          >
            <b>{l.who}</b>
            <span>{l.text}</span>
          </motion.div>
        ))}
      </div>
      <div className="chat-glow__icon">
        <svg width="64" height="64" viewBox="0 0 24 24">
          <path d="M4 5h16v11H9l-5 4z" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" />
        </svg>
        <span className="chat-glow__badge">{count}</span>
      </div>
    </div>
  );
}

interface Sample {
  art: string;
  card: Record<string, unknown>;
}

const SAMPLES: Sample[] = [
  {
    art: 'ronin',
    card: {
      botName: 'Silent Blade',
      owner: 'ronin',
      net: 184,
      roi: 18.4,
      drop: 6.2,
      signals: 212,
      perDay: 7,
      winRate: 61,
      caption: 'Discipline is the edge.',
      equity: sampleEquity(7),
    },
  },
  {
    art: 'emperor',
    card: {
      botName: 'Grand Army',
      owner: 'emperor',
      net: 263,
      roi: 26.3,
      drop: 8.9,
      signals: 340,
      perDay: 11,
      winRate: 59,
      caption: 'Patience wins the war.',
      equity: sampleEquity(21),
    },
  },
  {
    art: 'stoic',
    card: {
      botName: 'Still Water',
      owner: 'stoa',
      net: 141,
      roi: 14.1,
      drop: 4.5,
      signals: 158,
      perDay: 5,
      winRate: 63,
      caption: 'Calm mind, clean entries.',
      equity: sampleEquity(3),
    },
  },
];

function Poster({ sample, active, index }: { sample: Sample; active: boolean; index: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    if (!active) return;
    let gone = false;
    void loadShareArt(sample.art).then((art) => {
      const canvas = ref.current;
      if (gone || !canvas) return;
      const card = { ...sample.card, window: '30-day', payout: 92, breakeven: 52 };
      setDrawn(drawShareCard(canvas, card, art?.tone ?? 'noir', art?.image ?? null));
    });
    return () => {
      gone = true;
    };
  }, [active, sample]);
  return (
    <div className={`poster poster--${index}`}>
      <canvas ref={ref} width={1080} height={1350} hidden={!drawn} />
      {drawn ? null : (
        // Until share cards can be drawn, a plain card with the sample's own lines.
        <div className="poster__plain">
          <span className="poster__owner">@{String(sample.card.owner)}</span>
          <b className="poster__bot">{String(sample.card.botName)}</b>
          <span className="poster__net">+{String(sample.card.roi)}%</span>
          <i className="poster__caption">{String(sample.card.caption)}</i>
        </div>
      )}
    </div>
  );
}

export function PosterFan({ active }: { active: boolean }) {
  return (
    <div className="poster-fan" aria-hidden="true">
      {SAMPLES.map((s, i) => (
        <Poster key={s.art} sample={s} active={active} index={i} />
      ))}
    </div>
  );
}
