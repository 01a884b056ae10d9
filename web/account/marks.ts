// Sarnavel Marks: points for settled real-account Autotrade deals of the
// house bots, the secret badges and the shop. Every grant is one
// transaction over the user document and the deal's own document, so a deal
// is paid once however many pages or retries award it.
import type { CloudData, CloudImpl } from './cloud-types';
import { marksDayNumber, SIGN_IN_FIRST, wholeCount } from './profile-store';
import { sha256Hex } from './sha256';

export const DAILY_CAP = 100;
export const LEDGER_GAP_MS = 3_500;

export interface Badge {
  id: string;
  name: string;
  description: string;
  icon: string;
}

export const BADGES: readonly Badge[] = [
  { id: 'first-blood', name: 'First Blood', description: 'Bank your first Auto Trade win.', icon: '⚔' },
  { id: 'night-owl', name: 'Night Owl', description: 'Pick up Marks after midnight, before 5am.', icon: '🦉' },
  { id: 'real-linked', name: 'Real Wire', description: 'Hook up a live Pocket Option account.', icon: '🔗' },
  { id: 'bankroll-100', name: 'Triple Digits', description: 'Your real balance hits $100.', icon: '💵' },
  { id: 'bankroll-500', name: 'High Roller', description: 'Your real balance hits $500.', icon: '💎' },
  { id: 'bankroll-1k', name: 'Four Figures', description: 'Your real balance hits $1000.', icon: '👑' },
  { id: 'deposit-boost', name: 'Topped Up', description: 'We spotted a real deposit bump.', icon: '⬆' },
  { id: 'cap-crusher', name: 'Cap Crusher', description: 'Fill today’s Marks goal.', icon: '🔥' },
  {
    id: 'wipe-survivor',
    name: 'Wipe Survivor',
    description: 'Ride out a full five-loss chain and keep going.',
    icon: '🛡',
  },
];

export interface ShopItem {
  id: string;
  name: string;
  description: string;
  cost: number;
}

export const SHOP: readonly ShopItem[] = [
  {
    id: 'crest-badge',
    name: 'Crest badge',
    description: 'A crest on your profile that says you earned here.',
    cost: 40,
  },
  { id: 'signal-chime', name: 'Signal chime', description: 'A softer chime when a new signal lands.', cost: 80 },
  { id: 'desk-skin', name: 'Desk skin', description: 'Warm glow on the bot desk. Looks only.', cost: 100 },
  { id: 'hub-title', name: 'Hub title color', description: 'Your name pops with color in Chat.', cost: 120 },
];

export type DealKind = 'win' | 'loss' | 'wipe';

export interface AwardAnswer {
  grant: number;
  message: string;
  duplicate: boolean;
  unlocked: string[];
  balance: number | null;
}

const berlinHour = (ms: number): number =>
  Number(new Intl.DateTimeFormat('en-GB', { timeZone: 'Europe/Berlin', hour: '2-digit', hourCycle: 'h23' }).format(ms));

const marksOf = (data: CloudData | undefined): Record<string, unknown> =>
  data?.marks && typeof data.marks === 'object' ? { ...(data.marks as Record<string, unknown>) } : {};

const ownedOf = (marks: Record<string, unknown>): string[] =>
  Array.isArray(marks.owned) ? marks.owned.filter((x): x is string => typeof x === 'string') : [];

export interface LedgerDeps {
  cloud: Pick<CloudImpl, 'doc' | 'runTransaction' | 'serverTimestamp'>;
  uid: () => string | null;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export function createMarksLedger({
  cloud,
  uid,
  now = () => Date.now(),
  sleep = (ms) => new Promise((r) => setTimeout(r, ms)),
}: LedgerDeps) {
  const signedIn = () => {
    const id = uid();
    if (!id) throw new Error(SIGN_IN_FIRST);
    return id;
  };

  async function grantOnce(kind: DealKind, dedupeKey: string): Promise<AwardAnswer> {
    const id = signedIn();
    const hash = sha256Hex(dedupeKey);
    const userRef = cloud.doc('users', id);
    const dealRef = cloud.doc('users', id, 'marksDeals', hash);
    return cloud.runTransaction(async (tx) => {
      const deal = await tx.get(dealRef);
      const user = await tx.get(userRef);
      if (deal.exists()) return { grant: 0, message: '', duplicate: true, unlocked: [], balance: null };
      const marks = marksOf(user.data());
      const owned = ownedOf(marks);
      const unlocked: string[] = [];
      const unlock = (badge: string) => {
        if (!owned.includes(badge)) {
          owned.push(badge);
          unlocked.push(badge);
        }
      };
      const at = now();
      const today = marksDayNumber(at);
      let wins = wholeCount(marks.wins);
      let streak = wholeCount(marks.winStreak);
      let wipes = wholeCount(marks.wipeCount);
      let base = 0;
      if (kind === 'win') {
        wins += 1;
        streak += 1;
        base = 5 + (streak % 5 === 0 ? 5 : 0);
        unlock('first-blood');
      } else if (kind === 'wipe') {
        streak = 0;
        wipes += 1;
        base = 10;
        unlock('wipe-survivor');
      } else streak = 0;

      const storedDay = wholeCount(marks.dayNum);
      const earned = storedDay === today ? wholeCount(marks.earnedToday) : 0;
      const grant = Math.max(0, Math.min(base, DAILY_CAP - earned));
      if (grant > 0 && berlinHour(at) < 5) unlock('night-owl');
      if (earned + grant >= DAILY_CAP) unlock('cap-crusher');

      const next: Record<string, unknown> = { ...marks, wins, winStreak: streak, wipeCount: wipes, owned };
      const balance = wholeCount(marks.balance) + grant;
      if (grant > 0) {
        Object.assign(next, {
          balance,
          earnedToday: earned + grant,
          dayNum: today,
          lastDeal: hash,
          lastAt: cloud.serverTimestamp(),
        });
      } else if (storedDay !== today && wholeCount(marks.earnedToday) > 0) {
        Object.assign(next, { earnedToday: 0, dayNum: today });
      }
      tx.set(dealRef, { kind, grant, at: cloud.serverTimestamp() });
      tx.set(userRef, { marks: next }, { merge: true });

      let message = '';
      if (grant > 0) {
        message = `+${grant} Marks`;
        if (kind === 'win' && streak % 5 === 0) message += ` · ${streak} wins in a row`;
      } else if (base > 0) message = "Today's Marks goal is full. More tomorrow.";
      return { grant, message, duplicate: false, unlocked, balance };
    });
  }

  // Grants run one after another, each at least LEDGER_GAP_MS after the last one finished.
  let queue: Promise<unknown> = Promise.resolve();
  let lastDone = -Infinity;
  function awardMarks(kind: DealKind, dedupeKey: string): Promise<AwardAnswer> {
    const run = queue.then(async () => {
      const wait = lastDone + LEDGER_GAP_MS - now();
      if (wait > 0) await sleep(wait);
      try {
        return await grantOnce(kind, dedupeKey);
      } finally {
        lastDone = now();
      }
    });
    queue = run.catch(() => {});
    return run;
  }

  async function checkBalanceBadges(realLinked: boolean, realBalance: number | null): Promise<string[]> {
    const id = signedIn();
    const userRef = cloud.doc('users', id);
    return cloud.runTransaction(async (tx) => {
      const user = await tx.get(userRef);
      if (!user.exists()) return [];
      const marks = marksOf(user.data());
      const owned = ownedOf(marks);
      const unlocked: string[] = [];
      const unlock = (badge: string) => {
        if (!owned.includes(badge)) {
          owned.push(badge);
          unlocked.push(badge);
        }
      };
      const counts = typeof realBalance === 'number' && Number.isFinite(realBalance) && realBalance >= 0;
      const last = typeof marks.lastRealBalance === 'number' ? marks.lastRealBalance : null;
      if (realLinked || counts) unlock('real-linked');
      if (counts) {
        if (realBalance >= 100) unlock('bankroll-100');
        if (realBalance >= 500) unlock('bankroll-500');
        if (realBalance >= 1000) unlock('bankroll-1k');
        if (last !== null && realBalance - last >= Math.max(50, last / 2)) unlock('deposit-boost');
      }
      if (!unlocked.length && (!counts || realBalance === last)) return [];
      const next: Record<string, unknown> = { ...marks, owned };
      if (counts) next.lastRealBalance = realBalance;
      tx.set(userRef, { marks: next }, { merge: true });
      return unlocked;
    });
  }

  async function redeemShopItem(itemId: string): Promise<string> {
    const id = signedIn();
    const item = SHOP.find((s) => s.id === itemId);
    if (!item) throw new Error('That item is not in the shop.');
    const userRef = cloud.doc('users', id);
    return cloud.runTransaction(async (tx) => {
      const marks = marksOf((await tx.get(userRef)).data());
      const owned = ownedOf(marks);
      const balance = wholeCount(marks.balance);
      if (owned.includes(item.id)) throw new Error('You already own this.');
      if (balance < item.cost) throw new Error(`You need ${item.cost - balance} more Marks.`);
      tx.set(
        userRef,
        { marks: { ...marks, balance: balance - item.cost, owned: [...owned, item.id] } },
        { merge: true },
      );
      return 'Yours now.';
    });
  }

  return { awardMarks, checkBalanceBadges, redeemShopItem };
}

export type MarksLedger = ReturnType<typeof createMarksLedger>;
