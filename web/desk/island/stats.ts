// Builds the island's snapshot from the desk's stores. Pure: every input is
// passed in, so the builder is tested as a table.
import type { StudioRunnerSummary as LiveStudioBot } from '../../trading/money/studio-runner';
import type { VaultStatus } from '../../vault/ssid-vault-client';
import type {
  DealOutcome,
  IslandBot,
  IslandLink,
  IslandMode,
  IslandPnl,
  IslandRect,
  IslandStats,
  IslandTrade,
} from '../../shell/island/types';

export interface HouseBotInput {
  id: string;
  connected: boolean;
  wins: number;
  wipes: number;
  streak: number;
  signal: {
    phase: string;
    symbol?: string;
    direction?: 'BUY' | 'SELL';
    endsAtMs?: number;
    attempt?: number;
    payout?: number | null;
  } | null;
}

/** A running Studio bot as the runner's summary lists it. */
export type StudioBotInput = LiveStudioBot;

export interface OpenTradeInput {
  id: string;
  amount: number;
  at: number;
  botKey: string;
  botId: string;
  pair: string | null;
  side: 'BUY' | 'SELL' | null;
  endsAt: number | null;
}

/** The vault's status as the link reader answers it. */
export type VaultInput = VaultStatus;

export interface TreasuryInput {
  balance: number | null;
  day: { trades: number; realized: number; wins: number; losses: number; curve: { at: number; pnl: number }[] };
}

export interface StatsInput {
  now: number;
  hubLive: boolean;
  houseBots: HouseBotInput[];
  armedHouse: string[];
  studioBots: StudioBotInput[];
  openTrades: OpenTradeInput[];
  treasury: TreasuryInput;
  calendarPnl: number | null;
  rect: IslandRect | null;
  vault: VaultInput | null;
  mode: IslandMode;
}

const STUDIO_FALLBACK = 'Studio bot';

function cleanName(name: string): string {
  const cleaned = (name || STUDIO_FALLBACK).replace(/[^\p{L}\p{N} _-]+/gu, '').trim();
  return cleaned || STUDIO_FALLBACK;
}

const shorten = (s: string) => ([...s].length > 12 ? `${[...s].slice(0, 11).join('')}…` : s);

/** Island names for the runner's Studio bots: cleaned, at most 12 characters, unique beside the house bots. */
export function islandNames(studioNames: string[], houseIds: string[]): string[] {
  const taken = new Set(houseIds);
  return studioNames.map((raw) => {
    const cleaned = cleanName(raw);
    let name = shorten(cleaned);
    const stem = [...cleaned].slice(0, 10).join('');
    for (let n = 2; taken.has(name); n++) name = shorten(`${stem} ${n}`);
    taken.add(name);
    return name;
  });
}

/** "win" when the text says win, "draw" for a draw, tie or refund, else "loss". */
export function dealOutcome(text: unknown): DealOutcome {
  const t = String(text ?? '').toLowerCase();
  if (t.includes('win')) return 'win';
  if (t.includes('draw') || t.includes('tie') || t.includes('refund')) return 'draw';
  return 'loss';
}

/** Every k-th point, k = max(1, ceil(n / 40)), always keeping the last. */
export function thinCurve(points: number[]): number[] {
  const k = Math.max(1, Math.ceil(points.length / 40));
  const out: number[] = [];
  for (let i = 0; i < points.length; i += k) out.push(points[i]);
  if (points.length && (points.length - 1) % k !== 0) out.push(points[points.length - 1]);
  return out;
}

export function linkSummary(v: VaultInput | null): IslandLink | null {
  if (!v) return null;
  const chosen = v.account === 'real' || v.account === 'demo' ? v.account : null;
  const account = chosen ?? (v.hasReal ? 'real' : v.hasDemo ? 'demo' : null);
  const balance = account === 'real' ? v.realBalance : account === 'demo' ? v.demoBalance : null;
  const currency = account === 'real' ? v.realCurrency : v.demoCurrency;
  return {
    linked: v.hasDemo || v.hasReal,
    account,
    balance: typeof balance === 'number' ? balance : null,
    currency: currency || null,
  };
}

function dayPnl(treasury: TreasuryInput, calendarPnl: number | null): IslandPnl {
  const day = treasury.day;
  if (day.trades >= 1) {
    return {
      value: day.realized,
      source: 'treasury',
      trades: day.trades,
      wins: day.wins,
      losses: day.losses,
      curve: thinCurve(day.curve.map((p) => p.pnl)),
    };
  }
  if (typeof calendarPnl === 'number') {
    return { value: calendarPnl, source: 'calendar', trades: 0, wins: 0, losses: 0, curve: [] };
  }
  return { value: null, source: null, trades: 0, wins: 0, losses: 0, curve: [] };
}

export function buildIslandStats(input: StatsInput): IslandStats {
  const houseIds = input.houseBots.map((b) => b.id);
  const names = islandNames(
    input.studioBots.map((s) => s.name),
    houseIds,
  );
  const studioName = new Map(input.studioBots.map((s, i) => [s.key, names[i]]));
  const studioByBotId = new Map(input.studioBots.map((s, i) => [s.botId, names[i]]));

  const anythingArmed = input.armedHouse.length > 0 || input.studioBots.length > 0;
  const armedSet = new Set(input.armedHouse);
  const shown =
    input.mode === 'auto' && anythingArmed ? input.houseBots.filter((b) => armedSet.has(b.id)) : input.houseBots;

  const trades: IslandTrade[] = input.openTrades.slice(0, 4).map((t) => ({
    id: t.id,
    bot: t.botKey === 'studio' ? (studioByBotId.get(t.botId) ?? studioName.get(t.botId) ?? 'STUDIO') : t.botKey,
    pair: t.pair,
    side: t.side,
    amount: t.amount,
    at: t.at,
    endsAt: t.endsAt,
  }));

  const bots: IslandBot[] = [
    ...shown.map((b) => ({
      id: b.id,
      connected: b.connected,
      wins: b.wins,
      wipes: b.wipes,
      streak: b.streak,
      signal:
        b.signal && b.signal.phase === 'Signal'
          ? {
              symbol: b.signal.symbol ?? null,
              direction: b.signal.direction === 'SELL' ? ('SELL' as const) : ('BUY' as const),
              endsAtMs: b.signal.endsAtMs ?? 0,
              attempt: b.signal.attempt ?? 1,
              payout: typeof b.signal.payout === 'number' ? b.signal.payout : null,
            }
          : null,
    })),
    ...input.studioBots.map((s, i) => ({
      id: names[i],
      studio: true as const,
      connected: s.connected,
      wins: s.wins,
      wipes: s.wipes,
      streak: 0,
      signal: s.signal
        ? {
            symbol: s.signal.pair,
            direction: s.signal.side,
            endsAtMs: s.signal.endsAtMs,
            attempt: s.signal.attempt,
            payout: null,
          }
        : null,
    })),
  ];

  return {
    at: input.now,
    hubLive: input.hubLive,
    balance: input.treasury.balance,
    rect: input.rect,
    po: linkSummary(input.vault),
    armed: [...input.armedHouse, ...names],
    trades,
    pnl: dayPnl(input.treasury, input.calendarPnl),
    mode: input.mode,
    hidden: input.houseBots.length - shown.length,
    bots,
  };
}
