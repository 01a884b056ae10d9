// Makes a throw-away test CA and a server certificate for 127.0.0.1 and
// localhost with the openssl command, for the fake peers. Nothing here is
// trusted outside the tests: the test build takes the CA from the peers file.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function makeTestCa(dir) {
  mkdirSync(dir, { recursive: true });
  const f = (n) => join(dir, n);
  if (!existsSync(f('server.pem'))) {
    const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    ssl(
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-days',
      '30',
      '-subj',
      '/CN=Sarnavel Test CA',
      '-keyout',
      f('ca-key.pem'),
      '-out',
      f('ca.pem'),
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-addext',
      'keyUsage=critical,keyCertSign,cRLSign',
    );
    ssl(
      'req',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-subj',
      '/CN=127.0.0.1',
      '-keyout',
      f('server-key.pem'),
      '-out',
      f('server.csr'),
    );
    writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
    ssl(
      'x509',
      '-req',
      '-in',
      f('server.csr'),
      '-CA',
      f('ca.pem'),
      '-CAkey',
      f('ca-key.pem'),
      '-CAcreateserial',
      '-days',
      '30',
      '-extfile',
      f('ext.cnf'),
      '-out',
      f('server.pem'),
    );
  }
  return {
    caFile: f('ca.pem'),
    ca: readFileSync(f('ca.pem')),
    cert: readFileSync(f('server.pem')),
    key: readFileSync(f('server-key.pem')),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const out = makeTestCa(process.argv[2] ?? 'build/test-ca');
  console.log(out.caFile);
}
