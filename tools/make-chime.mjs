// Writes the entry chime the main page plays: a short two-tone bell (880 Hz,
// then 1320 Hz, fading out) as a 16-bit mono WAV. Run once; the file is
// committed under web/public/sounds/ and embedded with the other assets.
//   node tools/make-chime.mjs [out.wav]
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? `${repo}/web/public/sounds/chime.wav`);

const RATE = 22_050;
const SECONDS = 0.45;
const n = Math.floor(RATE * SECONDS);
const wav = Buffer.alloc(44 + n * 2);
wav.write('RIFF', 0, 'ascii');
wav.writeUInt32LE(36 + n * 2, 4);
wav.write('WAVEfmt ', 8, 'ascii');
wav.writeUInt32LE(16, 16); // format chunk size
wav.writeUInt16LE(1, 20); // PCM
wav.writeUInt16LE(1, 22); // mono
wav.writeUInt32LE(RATE, 24);
wav.writeUInt32LE(RATE * 2, 28); // bytes per second
wav.writeUInt16LE(2, 32); // bytes per frame
wav.writeUInt16LE(16, 34); // bits per sample
wav.write('data', 36, 'ascii');
wav.writeUInt32LE(n * 2, 40);
for (let i = 0; i < n; i++) {
  const t = i / RATE;
  const f = t < 0.15 ? 880 : 1320;
  // A few milliseconds of attack so the start does not click.
  const attack = Math.min(1, t / 0.004);
  const v = Math.sin(2 * Math.PI * f * t) * Math.exp(-6 * t) * attack * 0.6;
  wav.writeInt16LE(Math.round(v * 32767), 44 + i * 2);
}
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, wav);
console.log(`${out}: ${wav.length} bytes`);
