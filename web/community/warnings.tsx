import type { SectionProps } from '../shell/nav/section-stage';
import { Deck, Figures, FinePrint, SlideText, type DeckSlide } from './deck';

interface Trap {
  label: string;
  watermark: string;
  title: string;
  text: string;
  figures?: [string, string][];
  list?: string[];
  fine: string;
}

const TRAPS: Trap[] = [
  {
    label: 'Crypto mining',
    watermark: 'Mining',
    title: 'Home mining almost never profits',
    text: 'Cheap “plug in and earn” kits and cloud miners are bait. Residential power is usually too expensive for real mining economics.',
    figures: [
      ['$0.16–$0.26', 'Typical EU home kWh'],
      ['Under $0.08', 'Ballpark where mining starts to pencil out'],
    ],
    fine: 'Without industrial hardware and cheap power, “mining income” is usually just your electricity bill wearing a costume.',
  },
  {
    label: 'Wallet finders',
    watermark: 'Wallets',
    title: '“Abandoned wallet” tools are almost always malware',
    text: 'Private keys are a huge search space. Apps that “hunt” dead wallets are built to steal seeds, clipboard contents, or wallet files.',
    figures: [
      ['~0%', 'Practical hit rate for random keys'],
      ['High', 'Risk of seed theft / clipboard stealers / remote access'],
    ],
    fine: 'If a key isn’t yours, taking the coins is theft. Walk away from anything that asks to “scan” wallets on your machine.',
  },
  {
    label: 'Telegram & affiliates',
    watermark: 'Telegram',
    title: 'VIP groups, signal rooms, deposit unlocks',
    text: 'Paid rooms and “unlock your withdrawal” stories recycle the same playbook.',
    list: [
      'Pay-to-join gurus with guaranteed win rates',
      'Affiliate pyramids that only pay when you recruit',
      'Cloud-miner balances that need a “tax” or upgrade fee to withdraw',
      'Support that asks for seed phrases, passwords, SSID, or remote desktop',
    ],
    fine: 'If payout means sending more crypto first, leave.',
  },
  {
    label: 'Red flags',
    watermark: 'Rules',
    title: 'Protect yourself with a few simple rules',
    text: 'You do not need a degree in fraud — just a habit of saying no.',
    list: [
      'Nobody legitimate needs your seed, 2FA codes, or remote desktop access',
      'Guaranteed profits, locked withdrawals, and upgrade fees are classic traps',
      'If the pitch is mostly about recruiting, it is a pyramid',
      'Don’t rush deposits to unlock withdrawals — urgency is the product',
    ],
    fine: 'Trust the smell of urgency and FOMO. Slow is safer.',
  },
];

export const WARNING_SLIDES: DeckSlide[] = [
  {
    id: 'intro',
    label: 'Stay safe',
    watermark: 'Careful',
    content: (
      <SlideText
        eyebrow="Warnings"
        title={
          <>
            Easy money is <em>rarely</em> easy.
          </>
        }
        text={`${TRAPS.length} traps we see every week, in under two minutes. Scroll, or press ↓ to move through.`}
      />
    ),
  },
  ...TRAPS.map((t, i) => ({
    id: 'trap-' + (i + 2),
    label: t.label,
    watermark: t.watermark,
    content: (
      <SlideText eyebrow={`${String(i + 2).padStart(2, '0')} · ${t.label}`} title={t.title} text={t.text}>
        {t.figures && <Figures items={t.figures} />}
        {t.list && (
          <ul className="deck__list">
            {t.list.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        )}
        <FinePrint>{t.fine}</FinePrint>
      </SlideText>
    ),
  })),
  {
    id: 'remember',
    label: 'Remember',
    watermark: 'Slow',
    content: (
      <SlideText
        eyebrow="One rule"
        title={
          <>
            If it is <em>urgent</em>, it is probably a trap.
          </>
        }
        text="Nobody from Sarnavel will ever ask for your seed phrase, password, 2FA code or Pocket Option SSID."
      />
    ),
  },
];

export function WarningsSection({ active }: SectionProps) {
  return (
    <div className="deck-section" data-community="warnings">
      <Deck slides={WARNING_SLIDES} active={active} />
    </div>
  );
}
