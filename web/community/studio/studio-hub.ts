// The Studio's hub operations. The request function is passed in (the app
// uses the shared hub client), so tests can run them against a fake hub.
import { HubError, type HubRequestOptions, type HubResult } from '../../account/hub-client';
import type { BacktestTrade } from './money';
import type { Scorecard, StudioBot } from './bot';
import type { BotDesk } from '../../trading/money/studio-day';

export type HubRequest = (
  method: string,
  path: string,
  body?: unknown,
  options?: HubRequestOptions,
) => Promise<HubResult<Record<string, unknown>>>;

export type { BotDesk };

export type BacktestProgress = (percent: number, label: string, queued: boolean) => void;

export interface BacktestAnswer {
  scorecard: Scorecard | null;
  tradeLog: BacktestTrade[];
}

export const BACKTEST_POLL_MS = 1_500;
export const BACKTEST_START_TIMEOUT_MS = 240_000;
export const BACKTEST_QUEUE_LIMIT_MS = 2 * 60 * 60_000;
export const BACKTEST_RUN_LIMIT_MS = 20 * 60_000;
export const BACKTEST_POLL_FAILURES = 8;
const STUDIO_TIMEOUT_MS = 12_000;
const SAVE_TIMEOUT_MS = 20_000;

const QUEUE_SLOW = 'The queue is very busy right now. Try again in a few minutes.';
const RUN_SLOW = 'The backtest took too long. Try a shorter window.';
const REQUEST_SLOW = 'The backtest took too long. Try a shorter window or try again in a minute.';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const enc = encodeURIComponent;

export const cancelledError = () => new HubError(499, 'studio_check_cancelled', 'Backtest cancelled.');

function isTimeoutLike(e: unknown): boolean {
  if (e instanceof HubError) return e.status === 504 || e.status === 524;
  if (!(e instanceof Error)) return false;
  return e.name === 'AbortError' || e.name === 'TimeoutError' || /timed? ?out|abort/i.test(e.message);
}

function mapBacktestError(e: unknown): unknown {
  if (e instanceof HubError && (e.code === 'studio_check_cancelled' || e.code === 'studio_check_lost')) return e;
  if (e instanceof HubError && e.code === 'studio_check_slow') return e;
  if (e instanceof HubError && e.code === 'not_found') {
    return new HubError(
      503,
      'studio_check_unavailable',
      'Backtests are briefly unavailable. Try again in a few minutes.',
    );
  }
  if (isTimeoutLike(e)) return new HubError(504, 'studio_check_slow', REQUEST_SLOW);
  return e;
}

export interface StudioHubDeps {
  request: HubRequest;
  now?: () => number;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(cancelledError());
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(cancelledError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** Settles with the promise, or rejects as cancelled as soon as the signal aborts. */
function raceAbort<T>(promise: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(cancelledError());
    const onAbort = () => reject(cancelledError());
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

function deskOf(data: Record<string, unknown>, bot: Record<string, unknown>): BotDesk {
  const stats = isObject(data.stats) ? { ...data.stats } : data.scan !== undefined ? {} : null;
  if (stats && data.scan !== undefined) stats.scan = data.scan;
  return {
    bot,
    signal: data.signal ?? null,
    history: data.history,
    stats,
    gate: data.gate,
    liveMeta: data.liveMeta,
    now: typeof data.now === 'number' && Number.isFinite(data.now) ? data.now : null,
  };
}

export function createStudioHub(deps: StudioHubDeps) {
  const { request } = deps;
  const now = deps.now ?? (() => Date.now());
  const sleep = deps.sleep ?? abortableSleep;

  const listStudioBots = async (): Promise<unknown[]> => {
    const { data } = await request('GET', '/studio', undefined, { timeoutMs: STUDIO_TIMEOUT_MS });
    return Array.isArray(data.bots) ? data.bots : [];
  };

  const saveStudioBot = async (bot: StudioBot | Record<string, unknown>): Promise<Record<string, unknown>> => {
    const { data } = await request('POST', '/studio', { bot }, { timeoutMs: SAVE_TIMEOUT_MS });
    if (!isObject(data.bot)) {
      throw new HubError(
        400,
        typeof data.error === 'string' && data.error ? data.error : 'save_failed',
        data.message as string,
      );
    }
    return data.bot;
  };

  const deleteStudioBot = async (id: string): Promise<void> => {
    await request('DELETE', `/studio?id=${enc(id)}`);
  };

  const cancelBacktest = async (job: string): Promise<void> => {
    try {
      await request('POST', '/studio/check/cancel', { job }, { timeoutMs: STUDIO_TIMEOUT_MS });
    } catch {
      // The job ends on the hub by itself; nothing to tell the user.
    }
  };

  const resultOf = (data: Record<string, unknown>): Scorecard | null => {
    const r = data.scorecard ?? data.check;
    return isObject(r) ? r : null;
  };

  async function pollJob(job: string, progress: BacktestProgress | undefined, signal?: AbortSignal) {
    const queuedSince = now();
    let startedAt: number | null = null;
    let failures = 0;
    for (;;) {
      await sleep(BACKTEST_POLL_MS, signal);
      if (startedAt === null && now() - queuedSince > BACKTEST_QUEUE_LIMIT_MS) {
        throw new HubError(504, 'studio_check_slow', QUEUE_SLOW);
      }
      if (startedAt !== null && now() - startedAt > BACKTEST_RUN_LIMIT_MS) {
        throw new HubError(504, 'studio_check_slow', RUN_SLOW);
      }
      let data: Record<string, unknown>;
      try {
        data = (
          await raceAbort(
            request('GET', `/studio/check?job=${enc(job)}`, undefined, { timeoutMs: STUDIO_TIMEOUT_MS }),
            signal,
          )
        ).data;
      } catch (e) {
        if (e instanceof HubError && e.code === 'studio_check_cancelled') throw e;
        if (e instanceof HubError && e.code === 'job_missing') {
          throw new HubError(503, 'studio_check_lost', 'The server restarted during the test. Run it again.');
        }
        failures += 1;
        if ((e instanceof HubError && e.code === 'check_failed') || failures >= BACKTEST_POLL_FAILURES) throw e;
        continue;
      }
      failures = 0;
      const status = typeof data.status === 'string' ? data.status : '';
      if (status !== 'queued' && startedAt === null) startedAt = now();
      if (status === 'done') return resultOf(data);
      const pct = typeof data.pct === 'number' && Number.isFinite(data.pct) ? data.pct : 0;
      progress?.(pct, typeof data.label === 'string' ? data.label : '', status === 'queued');
    }
  }

  async function runBacktest(
    bot: StudioBot | Record<string, unknown>,
    progress?: BacktestProgress,
    signal?: AbortSignal,
  ): Promise<BacktestAnswer> {
    if (signal?.aborted) throw cancelledError();
    let job = '';
    try {
      const { data } = await raceAbort(
        request('POST', '/studio/check', { bot, async: true }, { timeoutMs: BACKTEST_START_TIMEOUT_MS }),
        signal,
      );
      let result: Scorecard | null;
      if (typeof data.job === 'string' && data.job) {
        job = data.job;
        result = await pollJob(job, progress, signal);
      } else {
        result = resultOf(data);
      }
      if (!result) throw new HubError(500, 'check_failed');
      return {
        scorecard: result,
        tradeLog: Array.isArray(result.tradeLog) ? (result.tradeLog as BacktestTrade[]) : [],
      };
    } catch (e) {
      if (job && e instanceof HubError && e.code === 'studio_check_cancelled') void cancelBacktest(job);
      throw mapBacktestError(e);
    }
  }

  const getBotDesk = async (id: string): Promise<BotDesk> => {
    const { data } = await request('GET', `/studio/desk?id=${enc(id)}`, undefined, { timeoutMs: STUDIO_TIMEOUT_MS });
    if (!isObject(data.bot)) {
      throw new HubError(404, typeof data.error === 'string' && data.error ? data.error : 'missing');
    }
    return deskOf(data, data.bot);
  };

  const listGlobalBots = async (): Promise<unknown[]> => {
    const { data } = await request('GET', '/studio/global', undefined, { timeoutMs: STUDIO_TIMEOUT_MS });
    return Array.isArray(data.bots) ? data.bots : [];
  };

  const getGlobalBotDesk = async (id: string): Promise<BotDesk> => {
    const { data } = await request('GET', `/studio/global/desk?id=${enc(id)}`, undefined, {
      timeoutMs: STUDIO_TIMEOUT_MS,
    });
    const card = data.card ?? data.bot;
    const name = isObject(card) && typeof card.name === 'string' && card.name ? card.name : 'Community bot';
    const bot = isObject(data.bot) ? data.bot : { id, name };
    return { ...deskOf(data, bot), card };
  };

  const publishBot = async (bot: StudioBot | Record<string, unknown>) =>
    (await request('POST', '/studio/publish', { bot })).data;

  const unpublishBot = async (id: string): Promise<void> => {
    await request('POST', '/studio/unpublish', { id });
  };

  const pingGlobalPresence = async (id: string, autotrade: boolean): Promise<void> => {
    try {
      await request('POST', '/studio/global/presence', { id, autotrade });
    } catch {
      // Presence is best effort.
    }
  };

  return {
    listStudioBots,
    saveStudioBot,
    deleteStudioBot,
    runBacktest,
    cancelBacktest,
    getBotDesk,
    listGlobalBots,
    getGlobalBotDesk,
    publishBot,
    unpublishBot,
    pingGlobalPresence,
  };
}

export type StudioHub = ReturnType<typeof createStudioHub>;
