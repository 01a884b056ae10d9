// The snapshot the main page sends the island every second ("mini:stats"),
// and the other payloads between the two pages.

export type IslandMode = 'auto' | 'all' | 'eyes';

export interface IslandRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface IslandSignal {
  symbol: string | null;
  direction: 'BUY' | 'SELL';
  endsAtMs: number;
  attempt: number;
  payout: number | null;
}

export interface IslandBot {
  id: string;
  studio?: true;
  connected: boolean;
  wins: number;
  wipes: number;
  streak: number;
  signal: IslandSignal | null;
}

export interface IslandTrade {
  id: string;
  bot: string;
  pair: string | null;
  side: 'BUY' | 'SELL' | null;
  amount: number;
  at: number;
  endsAt: number | null;
}

export interface IslandPnl {
  value: number | null;
  source: 'treasury' | 'calendar' | null;
  trades: number;
  wins: number;
  losses: number;
  curve: number[];
}

export interface IslandLink {
  linked: boolean;
  account: 'demo' | 'real' | null;
  balance: number | null;
  currency: string | null;
}

export interface IslandStats {
  at: number;
  hubLive: boolean;
  balance: number | null;
  rect: IslandRect | null;
  po: IslandLink | null;
  armed: string[];
  trades: IslandTrade[];
  pnl: IslandPnl;
  mode: IslandMode;
  hidden: number;
  bots: IslandBot[];
}

export type DealOutcome = 'win' | 'draw' | 'loss';

export interface IslandDeal {
  id: string;
  bot: string;
  outcome: DealOutcome;
  profit: number | null;
  amount: number | null;
}

export interface IslandMarks {
  bot: string;
  amount: number;
}

export interface IslandOpenTarget {
  section?: string;
  bot?: string;
}
