// A TLS server on 127.0.0.1 whose certificate the given test CA signed for
// the names the test chooses (so a client that checks the host refuses it).
// Serves one connection and ends when it closes: a refused handshake, a
// request ("secret") or an upgrade request (403); at the latest after 15 s.
//
//   node tests/fakes/misnamed-server.mjs <ca-dir> <subjectAltName> <work-dir>
//
// <ca-dir> holds ca.pem and ca-key.pem (tests/fakes/test-ca.mjs); the
// subjectAltName is openssl's form, e.g. "DNS:other.test,IP:127.0.0.2".
// Prints {"port": n} once it listens.
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const [caDir, san, dir] = process.argv.slice(2);
mkdirSync(dir, { recursive: true });
const f = (n) => join(dir, n);
const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
ssl(
  'req',
  '-newkey',
  'ec',
  '-pkeyopt',
  'ec_paramgen_curve:prime256v1',
  '-nodes',
  '-subj',
  '/CN=other.test',
  '-keyout',
  f('key.pem'),
  '-out',
  f('cert.csr'),
);
writeFileSync(f('ext.cnf'), `subjectAltName=${san}\nextendedKeyUsage=serverAuth\n`);
ssl(
  'x509',
  '-req',
  '-in',
  f('cert.csr'),
  '-CA',
  join(caDir, 'ca.pem'),
  '-CAkey',
  join(caDir, 'ca-key.pem'),
  // Not -CAcreateserial: that would write beside a CA other tests share.
  '-set_serial',
  String(randomInt(1, 2 ** 47)),
  '-days',
  '1',
  '-extfile',
  f('ext.cnf'),
  '-out',
  f('cert.pem'),
);

const done = () => setTimeout(() => process.exit(0), 50);
const server = createServer({ key: readFileSync(f('key.pem')), cert: readFileSync(f('cert.pem')) }, (req, res) => {
  res.end('secret');
  done();
});
server.on('upgrade', (req, socket) => {
  socket.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
  done();
});
server.on('tlsClientError', done);
// A client that refuses the certificate may just hang up (TLS 1.3).
server.on('connection', (socket) => socket.on('close', done));
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
setTimeout(() => process.exit(0), 15000);
