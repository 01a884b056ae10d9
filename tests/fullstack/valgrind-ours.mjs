// Reads the logs of valgrind-app.sh and prints the errors whose stack passes
// through the app's own code, with counts of the rest.
//   node tests/fullstack/valgrind-ours.mjs [logs-dir]
// Exits 1 when any error names our code. The dynamic loader's reads of its
// own strings (dl-load.c) are valgrind's known false reports and not counted.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2] ?? process.env.VALGRIND_LOGS ?? '/tmp/sarnavel-valgrind';
const ours = /\((?:[\w/]+\/)?(?:src|tests)\/[\w/]+\.(?:cpp|hpp)|sarnavel::|\(\w+\.(?:cpp|hpp):\d+\)/;
const loader = /\(dl-load\.c:|\(dl-open\.c:|\(dl-deps\.c:/;

let errors = 0;
let mine = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith('.log'))) {
  const lines = readFileSync(join(dir, name), 'utf8').split('\n');
  let block = [];
  const flush = () => {
    if (block.length === 0) return;
    const head = block[0];
    const stack = block.join('\n');
    block = [];
    if (
      !/^==\d+== (Invalid|Conditional|Use of uninit|Syscall param|Mismatched|Source and destination|Argument)/.test(
        head,
      )
    )
      return;
    errors += 1;
    // Where the bad access happened: the first few frames.
    const top = stack.split('\n').slice(1, 4).join('\n');
    if (loader.test(top)) return;
    if (!ours.test(stack)) return;
    mine += 1;
    console.log(`${name}:\n${stack}\n`);
  };
  for (const line of lines) {
    if (/^==\d+== $/.test(line)) flush();
    else if (/^==\d+== /.test(line)) block.push(line);
  }
  flush();
}
console.log(`${errors} errors in all, ${mine} through our code`);
process.exit(mine > 0 ? 1 : 0);
