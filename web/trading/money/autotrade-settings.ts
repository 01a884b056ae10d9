// Per-bot Autotrade settings (stored under one local-storage key), the stake
// ladders and the stake of each chain step.

export type SavingMode = '2x' | '4x' | 'custom';

export interface AutotradeSettings {
  enabled: boolean;
  savingEnabled: boolean;
  savingMode: SavingMode;
  customLadder: number[];
  baseStake: number;
  account: 'demo' | 'real';
  waitForNewChain: boolean;
  smartStake: boolean;
}

export const AUTOTRADE_SETTINGS_KEY = 'qev-autotrade-v1';

export const LADDERS: Record<'2x' | '4x', readonly number[]> = {
  '2x': [1, 2, 4, 10, 20],
  '4x': [1, 4, 7, 16, 44],
};
export const DEFAULT_CUSTOM_LADDER: readonly number[] = [1, 2, 5, 10, 25];

export const SAVING_MODE_CHOICES = [
  { id: '2x', label: '2x', hint: '1 · 2 · 4 · 10 · 20' },
  { id: '4x', label: '4x', hint: '1 · 4 · 7 · 16 · 44' },
  { id: 'custom', label: 'Custom', hint: 'Your five steps' },
] as const;

export const defaultAutotradeSettings = (): AutotradeSettings => ({
  enabled: false,
  savingEnabled: true,
  savingMode: '2x',
  customLadder: [...DEFAULT_CUSTOM_LADDER],
  baseStake: 1,
  account: 'demo',
  waitForNewChain: false,
  smartStake: false,
});

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const roundCents = (n: number): number => Math.round(n * 100) / 100;

export function normalizeCustomLadder(value: unknown): number[] {
  const list = Array.isArray(value) ? value : [];
  return DEFAULT_CUSTOM_LADDER.map((fallback, i) => {
    const v = list[i];
    const n = isNum(v) && v !== 0 ? Math.round(v) : fallback;
    return Math.min(500, Math.max(1, n));
  });
}

export function normalizeSettings(value: unknown): AutotradeSettings {
  const d = defaultAutotradeSettings();
  if (!value || typeof value !== 'object') return d;
  const v = value as Record<string, unknown>;
  const mode = v.savingMode === '4x' || v.savingMode === 'custom' ? v.savingMode : '2x';
  const base = isNum(v.baseStake) && v.baseStake !== 0 ? v.baseStake : 1;
  return {
    enabled: false,
    savingEnabled: typeof v.savingEnabled === 'boolean' ? v.savingEnabled : d.savingEnabled,
    savingMode: mode,
    customLadder: normalizeCustomLadder(v.customLadder),
    baseStake: Math.max(0.1, base),
    account: v.account === 'real' ? 'real' : 'demo',
    waitForNewChain: v.waitForNewChain === true,
    smartStake: v.smartStake === true,
  };
}

/** The mode's ladder cut to the house ladder's step limit. */
export function ladderOf(settings: Pick<AutotradeSettings, 'savingMode' | 'customLadder'>, maxSteps: number): number[] {
  const full =
    settings.savingMode === 'custom' ? normalizeCustomLadder(settings.customLadder) : LADDERS[settings.savingMode];
  return full.slice(0, Math.max(1, maxSteps));
}

export function stakeOfStep(baseStake: number, ladder: readonly number[], step: number): number {
  const i = Math.min(Math.max(Math.floor(step), 1), ladder.length) - 1;
  return roundCents(baseStake * (ladder[i] ?? 1));
}

export interface LadderSummary {
  steps: number[];
  total: number;
  ladder: number[];
}

export function ladderSummary(baseStake: number, ladder: readonly number[]): LadderSummary {
  const steps = ladder.map((_, i) => stakeOfStep(baseStake, ladder, i + 1));
  return { steps, total: roundCents(steps.reduce((a, b) => a + b, 0)), ladder: [...ladder] };
}

/** A stake as the notices show it: whole numbers as they are, else up to two decimals. */
export function formatStake(n: number): string {
  if (!Number.isFinite(n)) return '0';
  if (Number.isInteger(n)) return String(n);
  return n.toFixed(2).replace(/0+$/, '').replace(/\.$/, '');
}

export interface SettingsStorage {
  readItem(key: string): string | null;
  writeItem(key: string, value: string): void;
}

export class AutotradeSettingsStore {
  constructor(private readonly storage: SettingsStorage) {}

  private readAll(): Record<string, unknown> {
    try {
      const all = JSON.parse(this.storage.readItem(AUTOTRADE_SETTINGS_KEY) ?? '{}') as unknown;
      return all && typeof all === 'object' && !Array.isArray(all) ? (all as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  }

  /** The stored settings; `enabled` is the caller's to fill in from the arm registry. */
  load(bot: string): AutotradeSettings {
    return normalizeSettings(this.readAll()[bot]);
  }

  save(bot: string, patch: Partial<AutotradeSettings>): AutotradeSettings {
    const all = this.readAll();
    const next = normalizeSettings({ ...this.load(bot), ...patch });
    all[bot] = { ...next, enabled: false };
    try {
      this.storage.writeItem(AUTOTRADE_SETTINGS_KEY, JSON.stringify(all));
    } catch {
      // a failed write is ignored
    }
    return next;
  }
}
