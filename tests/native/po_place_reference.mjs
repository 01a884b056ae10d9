// The reference round trip for the place benchmark: npm socket.io-client
// emits the same "openOrder" frame to the same fake broker and awaits the
// matching "successopenOrder", nothing else.
//
//   node tests/native/po_place_reference.mjs <wss-url> <ca-file>
//
// Prints {"ready":true} once logged in; then each line "N" on standard input
// runs N round trips and answers with one line {"samples":[...]} (times in
// microseconds); "N P" waits P milliseconds before each of them. The benchmark runs it in blocks between blocks of its own,
// so that both meet the same machine and the same fake.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { io } from 'socket.io-client';

const [url, caFile] = process.argv.slice(2);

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

let nextId = 900000000;
async function roundTrips(count, pauseMs) {
  const samples = [];
  for (let i = 0; i < count; i++) {
    if (pauseMs > 0) await new Promise((resolve) => setTimeout(resolve, pauseMs));
    const requestId = nextId++;
    const start = process.hrtime.bigint();
    await new Promise((resolve) => {
      waiting.set(requestId, resolve);
      socket.emit('openOrder', order(requestId));
    });
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  return samples;
}

process.stdout.write(`${JSON.stringify({ ready: true })}\n`);
for await (const line of createInterface({ input: process.stdin })) {
  const [count, pauseMs = 0] = line.trim().split(/\s+/).map(Number);
  if (!Number.isInteger(count) || count <= 0 || !(pauseMs >= 0)) break;
  process.stdout.write(`${JSON.stringify({ samples: await roundTrips(count, pauseMs) })}\n`);
}
socket.close();
