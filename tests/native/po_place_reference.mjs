// The reference round trip for the place benchmark: npm socket.io-client
// emits the same "openOrder" frame to the same fake broker and awaits the
// matching "successopenOrder", nothing else. Prints one JSON line with the
// round-trip times in microseconds.
//
//   node tests/native/po_place_reference.mjs <wss-url> <ca-file> <orders>
import { readFileSync } from 'node:fs';
import { io } from 'socket.io-client';

const [url, caFile, countText = '300'] = process.argv.slice(2);
const count = Number(countText);

const socket = io(url, {
  transports: ['websocket'],
  ca: readFileSync(caFile),
  reconnection: false,
  extraHeaders: { origin: 'https://pocketoption.com' },
});

const waiting = new Map();
socket.on('successopenOrder', (payload) => {
  const done = waiting.get(payload?.requestId);
  if (done) {
    waiting.delete(payload.requestId);
    done();
  }
});

await new Promise((resolve, reject) => {
  socket.once('successauth', resolve);
  socket.once('connect_error', reject);
  socket.once('connect', () => socket.emit('auth', { session: 's3ss10n', isDemo: 1, uid: 77, platform: 2 }));
});

const order = (requestId) => ({
  action: 'call',
  amount: 5,
  asset: 'EURUSD_otc',
  isDemo: 1,
  optionType: 100,
  requestId,
  time: 60,
});

const samples = [];
for (let i = 0; i < count + 10; i++) {
  const requestId = 900000000 + i;
  const start = process.hrtime.bigint();
  await new Promise((resolve) => {
    waiting.set(requestId, resolve);
    socket.emit('openOrder', order(requestId));
  });
  // The first ten warm the connection and the JIT, as the native side's do.
  if (i >= 10) samples.push(Number(process.hrtime.bigint() - start) / 1000);
}
socket.close();

samples.sort((a, b) => a - b);
const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
process.stdout.write(`${JSON.stringify({ p50: at(0.5), p99: at(0.99), samples: samples.length })}\n`);
