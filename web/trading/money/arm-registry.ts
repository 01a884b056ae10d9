// Which house bots are armed for Autotrade, by whom, which signal each is
// handling, whether a place is in flight, and one status line per bot. Module
// state of the main page: nothing of it survives a reload.

export type ArmSource = 'user' | 'treasury';
export type NoticeKind = 'info' | 'skip' | 'freeze' | 'placed' | 'error';

export interface BotNotice {
  at: number;
  kind: NoticeKind;
  text: string;
}

type NoticeListener = (bot: string, notice: BotNotice | null) => void;

export class ArmRegistry {
  private readonly armed = new Set<string>();
  private readonly sources = new Map<string, ArmSource>();
  private readonly armedAtMs = new Map<string, number>();
  private readonly currentSignal = new Map<string, string>();
  private readonly placing = new Set<string>();
  private readonly tokens = new Map<string, number>();
  private readonly notices = new Map<string, BotNotice>();
  private readonly armListeners = new Set<() => void>();
  private readonly noticeListeners = new Set<NoticeListener>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  setArmed(bot: string, on: boolean, source: ArmSource = 'user'): void {
    if (on) {
      this.armed.add(bot);
      this.sources.set(bot, source);
      if (!this.armedAtMs.has(bot)) this.armedAtMs.set(bot, this.now());
    } else {
      this.armed.delete(bot);
      this.sources.delete(bot);
      this.armedAtMs.delete(bot);
      this.currentSignal.delete(bot);
      this.placing.delete(bot);
      this.bumpToken(bot);
      this.clearBotNotice(bot);
    }
    this.notifyArm();
  }

  disarmAll(): void {
    if (this.armed.size === 0) {
      this.clearAllBotNotices();
      this.notifyArm();
      return;
    }
    for (const bot of this.armed) this.bumpToken(bot);
    this.armed.clear();
    this.sources.clear();
    this.armedAtMs.clear();
    this.currentSignal.clear();
    this.placing.clear();
    this.clearAllBotNotices();
    this.notifyArm();
  }

  disarmTreasuryBots(): void {
    for (const bot of [...this.armed]) if (this.sources.get(bot) === 'treasury') this.setArmed(bot, false);
  }

  isArmed = (bot: string): boolean => this.armed.has(bot);
  armedBots = (): string[] => [...this.armed];
  anyArmed = (): boolean => this.armed.size > 0;
  armedAt = (bot: string): number | undefined => (this.armed.has(bot) ? this.armedAtMs.get(bot) : undefined);
  armSource = (bot: string): ArmSource | undefined => (this.armed.has(bot) ? this.sources.get(bot) : undefined);

  onArmChange(listener: () => void): () => void {
    this.armListeners.add(listener);
    return () => void this.armListeners.delete(listener);
  }

  setCurrentSignal(bot: string, key: string): void {
    this.currentSignal.set(bot, key);
  }
  isCurrentSignal = (bot: string, key: string): boolean => this.currentSignal.get(bot) === key;
  currentSignalOf = (bot: string): string | undefined => this.currentSignal.get(bot);
  clearCurrentSignal(bot: string): void {
    this.currentSignal.delete(bot);
  }

  setPlacing(bot: string, on: boolean): void {
    if (on) this.placing.add(bot);
    else this.placing.delete(bot);
  }
  isPlacing = (bot: string): boolean => this.placing.has(bot);
  anyPlacing = (): boolean => this.placing.size > 0;

  nextArmToken(bot: string): number {
    return this.bumpToken(bot);
  }
  isArmTokenCurrent = (bot: string, token: number): boolean =>
    this.armed.has(bot) && (this.tokens.get(bot) ?? 0) === token;

  setBotNotice(bot: string, notice: BotNotice): void {
    this.notices.set(bot, notice);
    this.notifyNotice(bot, notice);
  }
  clearBotNotice(bot: string): void {
    if (!this.notices.delete(bot)) return;
    this.notifyNotice(bot, null);
  }
  clearAllBotNotices(): void {
    for (const bot of [...this.notices.keys()]) this.clearBotNotice(bot);
  }
  getBotNotice = (bot: string): BotNotice | null => this.notices.get(bot) ?? null;
  onBotNotice(listener: NoticeListener): () => void {
    this.noticeListeners.add(listener);
    return () => void this.noticeListeners.delete(listener);
  }

  private bumpToken(bot: string): number {
    const next = (this.tokens.get(bot) ?? 0) + 1;
    this.tokens.set(bot, next);
    return next;
  }

  private notifyArm(): void {
    for (const l of [...this.armListeners]) {
      try {
        l();
      } catch {
        // one listener's failure never reaches the others
      }
    }
  }

  private notifyNotice(bot: string, notice: BotNotice | null): void {
    for (const l of [...this.noticeListeners]) {
      try {
        l(bot, notice);
      } catch {
        // skipped
      }
    }
  }
}
