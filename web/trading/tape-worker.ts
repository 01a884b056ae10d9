// The page's tape reader: fetches and parses tape answers away from the page,
// which receives only the rows it asked for.
import { directTapeRead, serveTapeReads, type TapeWorkerScope } from './tape-read';

serveTapeReads(
  self as unknown as TapeWorkerScope,
  directTapeRead(
    (url, init) => fetch(url, init),
    (ms) => AbortSignal.timeout(ms),
  ),
);
