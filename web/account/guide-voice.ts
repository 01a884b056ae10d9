// The tour's little voice: blips made with Web Audio, one per spoken letter,
// and a three-note chime when the tour opens. Nothing here may break the
// tour, so every audio failure is swallowed.
import { BLIP_SPACING_MS, CHIME, CHIME_NOTE_MS, CHIME_STEP_MS } from './guide-steps';

const MASTER = 0.11 * 2;
const LOW_PASS_HZ = 5_200;
const NOISE_MS = 30;
const NOISE_HIGH_PASS_HZ = 3_500;
const BLIP_MS = 70;

export interface GuideVoice {
  /** A blip at f Hz now (dropped when closer than the spacing to the last one). */
  blip(frequency: number): void;
  chime(): void;
  setVolume(volume: number): void;
}

type ContextMaker = () => AudioContext;

const defaultContext: ContextMaker = () => {
  const Ctor =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor) throw new Error('no audio');
  return new Ctor();
};

export function createGuideVoice(volume: number, makeContext: ContextMaker = defaultContext): GuideVoice {
  let ctx: AudioContext | null = null;
  let master: GainNode | null = null;
  let noise: AudioBuffer | null = null;
  let level = volume;
  let lastBlip = -Infinity;

  const ready = (): AudioContext | null => {
    try {
      if (!ctx) {
        ctx = makeContext();
        master = ctx.createGain();
        master.gain.value = MASTER * level;
        const lowPass = ctx.createBiquadFilter();
        lowPass.type = 'lowpass';
        lowPass.frequency.value = LOW_PASS_HZ;
        master.connect(lowPass);
        lowPass.connect(ctx.destination);
        const length = Math.max(1, Math.round((ctx.sampleRate * NOISE_MS) / 1000));
        noise = ctx.createBuffer(1, length, ctx.sampleRate);
        const data = noise.getChannelData(0);
        for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / length);
      }
      if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
      return ctx;
    } catch {
      return null;
    }
  };

  const play = (f: number, t: number, d: number) => {
    if (!ctx || !master) return;
    const end = t + d;
    const env = ctx.createGain();
    env.gain.setValueAtTime(0, t);
    env.gain.linearRampToValueAtTime(1, t + 0.004);
    env.gain.exponentialRampToValueAtTime(0.001, end);
    env.connect(master);

    const tri = ctx.createOscillator();
    tri.type = 'triangle';
    tri.frequency.setValueAtTime(1.18 * f, t);
    tri.frequency.exponentialRampToValueAtTime(f, t + 0.025);
    tri.connect(env);

    const square = ctx.createOscillator();
    square.type = 'square';
    square.frequency.setValueAtTime(2 * f, t);
    const squareGain = ctx.createGain();
    squareGain.gain.value = 0.12;
    square.connect(squareGain);
    squareGain.connect(env);

    if (noise) {
      const hiss = ctx.createBufferSource();
      hiss.buffer = noise;
      const highPass = ctx.createBiquadFilter();
      highPass.type = 'highpass';
      highPass.frequency.value = NOISE_HIGH_PASS_HZ;
      const hissGain = ctx.createGain();
      hissGain.gain.setValueAtTime(0.35, t);
      hissGain.gain.exponentialRampToValueAtTime(0.001, t + 0.012);
      hiss.connect(highPass);
      highPass.connect(hissGain);
      hissGain.connect(env);
      hiss.start(t);
    }
    for (const osc of [tri, square]) {
      osc.start(t);
      osc.stop(end + 0.02);
    }
  };

  return {
    blip(frequency) {
      const c = ready();
      if (!c) return;
      try {
        const nowMs = performance.now();
        if (nowMs - lastBlip < BLIP_SPACING_MS) return;
        lastBlip = nowMs;
        play(frequency, c.currentTime, BLIP_MS / 1000);
      } catch {
        // ignored
      }
    },
    chime() {
      const c = ready();
      if (!c) return;
      try {
        CHIME.forEach((f, i) => play(f, c.currentTime + (i * CHIME_STEP_MS) / 1000, CHIME_NOTE_MS / 1000));
      } catch {
        // ignored
      }
    },
    setVolume(v) {
      level = v;
      try {
        if (master && ctx) master.gain.setValueAtTime(MASTER * v, ctx.currentTime);
      } catch {
        // ignored
      }
    },
  };
}
