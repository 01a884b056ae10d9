// The entry chime's audio: one element, made on first use, that a first user
// gesture unlocks by playing it muted so that later chimes may sound without
// a click. The page's audio element is passed in.

export interface ChimeAudio {
  muted: boolean;
  volume: number;
  preload: string;
  currentTime: number;
  readonly paused: boolean;
  play(): Promise<void>;
  pause(): void;
}

export const CHIME_VOLUME = 0.9;

// A play cut short by a later pause or rewind was not refused.
const interrupted = (e: unknown) => (e as { name?: unknown } | null)?.name === 'AbortError';

export class ChimePlayer {
  private audio: ChimeAudio | null = null;
  private unlocked = false;
  private chimes = 0;

  constructor(private readonly makeAudio: () => ChimeAudio) {}

  /** The one element (made, preloaded, on first use); null when the page has no audio. */
  element(): ChimeAudio | null {
    if (this.audio) return this.audio;
    try {
      const a = this.makeAudio();
      a.preload = 'auto';
      a.volume = CHIME_VOLUME;
      this.audio = a;
    } catch {
      this.audio = null;
    }
    return this.audio;
  }

  /** Unmute, pause, rewind and play; when playing is refused, a fresh element plays once. */
  play(): void {
    const a = this.element();
    if (!a) return;
    this.chimes += 1;
    try {
      a.muted = false;
      a.pause();
      a.currentTime = 0;
      a.play().catch((e: unknown) => {
        if (!interrupted(e)) this.playFresh();
      });
    } catch {
      this.playFresh();
    }
  }

  /** From a user gesture: play muted once, then rewind, so that later chimes may sound. */
  unlock(): void {
    const a = this.element();
    // A chime that is sounding is left alone; a later gesture unlocks.
    if (this.unlocked || !a || !a.paused) return;
    const chimes = this.chimes;
    a.muted = true;
    let started: Promise<void>;
    try {
      started = a.play();
    } catch {
      a.muted = false;
      return;
    }
    started.then(
      () => {
        // A chime asked for meanwhile keeps playing, and audibly.
        if (this.chimes === chimes) {
          a.pause();
          a.currentTime = 0;
        }
        a.muted = false;
        this.unlocked = true;
      },
      () => {
        a.muted = false;
      },
    );
  }

  private playFresh(): void {
    try {
      const b = this.makeAudio();
      b.volume = CHIME_VOLUME;
      b.play().catch(() => {});
    } catch {
      // no sound
    }
  }
}
