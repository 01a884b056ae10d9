// The island's eyes: gaze, blinks, moods, boredom and doze.
import { BLINK_MS, clampGaze, gazeTowards, idleLimits, idleStep, nextBlinkDelay } from './eyes-timing';

export type Mood = 'happy' | 'sad' | 'wink' | 'surprised' | 'worried' | 'yawn';

export interface EyesHost {
  island: HTMLElement;
  eyes: HTMLElement;
  /** The chip's element while it shows a bot. */
  chip(): HTMLElement | null;
  /** Something keeps the eyes awake: the panel is open, a live own trade, a signal ending within 5 s. */
  busy(): boolean;
  /** A signal ends within 5 s; `chip` tells whether it is the chip's. */
  endingSoon(): { soon: boolean; chip: boolean };
}

export class Eyes {
  gaze = { x: 0, y: 0.4 };
  holdUntil = 0;
  mood: Mood | null = null;
  moodUntil = 0;
  lastActivity = Date.now();
  bored = false;
  dozing = false;
  private lastMove = 0;
  private restingSince = 0;
  private happyNotBefore = 0;
  private timers = new Set<number>();
  private paused = false;

  constructor(private host: EyesHost) {}

  start(): void {
    this.scheduleBlink();
    this.later(() => this.idle(), 1500);
    this.later(() => this.checkIdle(), 1000);
  }

  /** The island is hidden: nobody sees the eyes, so nothing of them runs. */
  pause(): void {
    if (this.paused) return;
    this.paused = true;
    for (const t of this.timers) window.clearTimeout(t);
    this.timers.clear();
  }

  /** The island shows again: the eyes start afresh, open and level. */
  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    this.host.eyes.classList.remove('is-blink');
    this.host.eyes.style.rotate = '';
    this.host.island.classList.remove('is-burst');
    this.lastActivity = Date.now();
    this.start();
  }

  private later(fn: () => void, ms: number): void {
    if (this.paused) return;
    const t = window.setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }

  setGaze(x: number, y: number): void {
    this.gaze = { x: clampGaze(x), y: clampGaze(y) };
    this.host.eyes.style.setProperty('--gx', String(this.gaze.x));
    this.host.eyes.style.setProperty('--gy', String(this.gaze.y));
  }

  hold(ms: number): void {
    this.holdUntil = Math.max(this.holdUntil, Date.now() + ms);
  }

  lookAt(el: Element | null, ms = 900): void {
    if (!el) return;
    const a = el.getBoundingClientRect();
    const b = this.host.eyes.getBoundingClientRect();
    this.setGaze((a.left + a.width / 2 - (b.left + b.width / 2)) / 70, 0.35);
    this.holdUntil = Date.now() + ms;
  }

  blink(): void {
    this.host.eyes.classList.add('is-blink');
    this.later(() => this.host.eyes.classList.remove('is-blink'), BLINK_MS);
  }

  burst(): void {
    this.host.island.classList.add('is-burst');
    this.later(() => this.host.island.classList.remove('is-burst'), 900);
  }

  setMood(mood: Mood, ms: number): void {
    this.mood = mood;
    this.moodUntil = Date.now() + ms;
    this.host.island.dataset.mood = mood;
    this.wakeUp();
  }

  /** Called by the redraw: a mood whose time is over goes. */
  clearMoodIfOver(now = Date.now()): void {
    if (this.mood && now >= this.moodUntil) {
      this.mood = null;
      this.host.island.dataset.mood = '';
    }
  }

  wakeUp(): void {
    this.lastActivity = Date.now();
    const wasDozing = this.dozing;
    this.bored = false;
    this.dozing = false;
    this.host.eyes.classList.remove('is-bored', 'is-doze');
    if (wasDozing) {
      this.blink();
      this.later(() => this.blink(), 200);
      this.setGaze(-0.6, 0.2);
      this.hold(700);
      this.later(() => this.setGaze(0.6, 0.2), 260);
    }
  }

  /** The wake-up look after the island appears. */
  wakeEyes(): void {
    this.host.eyes.classList.add('is-doze');
    this.setGaze(0, 0.4);
    this.later(() => {
      this.host.eyes.classList.remove('is-doze');
      this.later(() => {
        this.setGaze(-0.9, 0.3);
        this.holdUntil = Date.now() + 1300;
        this.later(() => {
          this.setGaze(0.9, 0.3);
          this.later(() => {
            this.setGaze(0, 0.6);
            this.blink();
          }, 380);
        }, 380);
      }, 260);
    }, 340);
    this.wakeUp();
  }

  /** The eyes' reaction when a notice starts. */
  peekLook(): void {
    this.wakeUp();
    this.setGaze(0.5, 0.2);
    this.hold(700 + 1400);
    this.later(() => this.setGaze(1, 0.25), 700);
  }

  /** Pointer movement in page coordinates, with its speed in pixels per millisecond. */
  onPointer(x: number, y: number, speed: number, islandRect: DOMRect): void {
    const now = Date.now();
    this.lastMove = now;
    if (now >= this.holdUntil) {
      const g = gazeTowards(x, y, window.innerWidth);
      this.setGaze(g.x, g.y);
    }
    const dx = x < islandRect.left ? islandRect.left - x : x > islandRect.right ? x - islandRect.right : 0;
    const dy = y > islandRect.bottom ? y - islandRect.bottom : 0;
    const dist = Math.hypot(dx, dy);
    if (dist < 260) this.wakeUp();
    if (dist < 140 && speed > 2.2 && !this.mood) this.setMood('surprised', 700);
    const e = this.host.eyes.getBoundingClientRect();
    const over = x >= e.left - 8 && x <= e.right + 8 && y >= e.top && y <= e.bottom + 8;
    if (over && speed < 0.4) {
      if (!this.restingSince) this.restingSince = now;
      if (now - this.restingSince > 1100 && now >= this.happyNotBefore) {
        this.setMood('happy', 1400);
        this.happyNotBefore = now + 1400 + 3600;
        this.restingSince = 0;
      }
    } else this.restingSince = 0;
  }

  private scheduleBlink(): void {
    const delay = nextBlinkDelay(Math.random(), Math.random(), this.bored);
    this.later(() => {
      if (!this.mood && !this.dozing) this.blink();
      this.scheduleBlink();
    }, delay);
  }

  private quiet(now: number): boolean {
    return now >= this.holdUntil && !this.mood && !this.host.busy() && !this.host.endingSoon().soon;
  }

  private checkIdle(): void {
    const now = Date.now();
    if (!this.quiet(now)) this.lastActivity = Math.max(this.lastActivity, now - 1);
    const idleFor = now - this.lastActivity;
    const { boredMs, dozeMs } = idleLimits(new Date().getHours());
    if (!this.bored && idleFor >= boredMs) {
      this.bored = true;
      this.host.eyes.classList.add('is-bored');
    }
    if (!this.dozing && idleFor >= dozeMs) {
      this.dozing = true;
      this.host.eyes.classList.add('is-doze');
      this.setGaze(0, 0.6);
    }
    this.later(() => this.checkIdle(), 1000);
  }

  private idle(): void {
    const now = Date.now();
    const ending = this.host.endingSoon();
    if (ending.soon && now >= this.holdUntil) {
      if (ending.chip) this.lookAt(this.host.chip(), 450);
      this.later(() => this.idle(), 400);
      return;
    }
    let next = 400;
    if (this.quiet(now) && now - this.lastMove >= 2500 && !this.dozing) {
      const step = idleStep(Math.random(), Math.random(), Math.random(), Math.random(), this.bored);
      next = step.next;
      switch (step.kind) {
        case 'glance':
          this.setGaze(step.x, step.y);
          break;
        case 'drift':
          this.setGaze(this.gaze.x + step.dx, step.y);
          break;
        case 'tilt':
          this.host.eyes.style.rotate = '-8deg';
          this.later(() => (this.host.eyes.style.rotate = ''), step.ms);
          break;
        case 'yawn':
          this.mood = 'yawn';
          this.moodUntil = now + step.ms;
          this.host.island.dataset.mood = 'yawn';
          break;
        case 'chip':
          if (this.host.chip()) this.lookAt(this.host.chip(), step.ms);
          else this.setGaze(0, 0.4);
          break;
        case 'none':
          break;
      }
    }
    this.later(() => this.idle(), next);
  }
}
