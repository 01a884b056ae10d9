import { describe, expect, test } from 'vitest';
import { ChimePlayer, type ChimeAudio } from './chime-player';

type Answer = 'allow' | 'refuse' | 'hold';

// An audio element as the web engine behaves: play() answers later, pause()
// cuts a pending play short with an AbortError.
class FakeAudio implements ChimeAudio {
  muted = false;
  volume = 1;
  preload = '';
  currentTime = 0.3;
  paused = true;
  log: string[] = [];
  private pending: { ok(): void; fail(e: Error): void } | null = null;
  constructor(
    readonly src: string,
    private readonly answers: Answer[],
  ) {}
  play(): Promise<void> {
    const answer = this.answers.shift() ?? 'allow';
    this.log.push(`play${this.muted ? ' muted' : ''} at ${this.currentTime}`);
    this.paused = false;
    if (answer === 'refuse') {
      this.paused = true;
      return Promise.reject(Object.assign(new Error('not allowed'), { name: 'NotAllowedError' }));
    }
    return new Promise((ok, fail) => {
      this.pending = { ok, fail };
      if (answer === 'allow') this.settle();
    });
  }
  pause(): void {
    this.log.push('pause');
    this.paused = true;
    this.pending?.fail(Object.assign(new Error('interrupted'), { name: 'AbortError' }));
    this.pending = null;
  }
  settle(): void {
    this.pending?.ok();
    this.pending = null;
  }
}

function player(answers: Answer[][] = [], { broken = false } = {}) {
  const made: FakeAudio[] = [];
  const p = new ChimePlayer(() => {
    if (broken) throw new Error('no audio here');
    const a = new FakeAudio('/sounds/chime.wav', answers[made.length] ?? []);
    made.push(a);
    return a;
  });
  return { p, made };
}

const settled = () => new Promise((r) => setTimeout(r, 0));

describe('the chime', () => {
  test('one element of the embedded sound, preloaded at 0.9, rewound and unmuted for every chime', async () => {
    const { p, made } = player();
    p.play();
    await settled();
    made[0].currentTime = 0.2;
    made[0].muted = true;
    p.play();
    await settled();
    expect(made).toHaveLength(1);
    expect(made[0]).toMatchObject({ src: '/sounds/chime.wav', preload: 'auto', volume: 0.9, muted: false });
    expect(made[0].log).toEqual(['pause', 'play at 0', 'pause', 'play at 0']);
  });

  test('a refused play sounds once on a fresh element of the same sound at 0.9; its own refusal is ignored', async () => {
    const { p, made } = player([['refuse'], ['refuse']]);
    p.play();
    await settled();
    expect(made).toHaveLength(2);
    expect(made[1]).toMatchObject({ src: '/sounds/chime.wav', volume: 0.9 });
    expect(made[1].log).toEqual(['play at 0.3']);
  });

  test('a chime that lands while the unlock play is still muted sounds, and the unlock leaves it playing', async () => {
    const { p, made } = player([['hold']]);
    p.unlock();
    const a = made[0];
    expect(a.log).toEqual(['play muted at 0.3']);
    p.play();
    await settled();
    expect(a.muted).toBe(false);
    expect(a.paused).toBe(false);
    expect(a.log).toEqual(['play muted at 0.3', 'pause', 'play at 0']);
    expect(made).toHaveLength(1);
  });

  test('the unlock plays muted once, then pauses, rewinds and unmutes; refused, it only unmutes', async () => {
    const ok = player();
    ok.p.unlock();
    await settled();
    ok.p.unlock();
    await settled();
    expect(ok.made[0].log).toEqual(['play muted at 0.3', 'pause']);
    expect(ok.made[0]).toMatchObject({ muted: false, currentTime: 0, paused: true });

    const no = player([['refuse']]);
    no.p.unlock();
    await settled();
    expect(no.made[0]).toMatchObject({ muted: false, paused: true });
    expect(no.made).toHaveLength(1);
  });

  test('a page without audio plays nothing and does not throw', () => {
    const { p } = player([], { broken: true });
    expect(() => p.unlock()).not.toThrow();
    expect(() => p.play()).not.toThrow();
    expect(p.element()).toBeNull();
  });
});
