// The Studio section's state over the hub: the user's bots, the own desk
// poll, the community list and its desks, and the publish bar.
import { useCallback, useEffect, useRef, useState } from 'react';
import { backtestStamp, loadBacktestTrades, pageCacheStore, saveBacktestTrades } from './backtest-run';
import { describeStudioError, normalizeStudioBot, newStudioBot, type BotStatus, type StudioBot } from './bot';
import { studioHub, studioRunner } from './runner-page';
import { copyOfBot, duplicateName, globalDeskBot, publishGate } from './section-rules';
import type { StudioHub } from './studio-hub';

export { copyOfBot, duplicateName, gateNumbers, globalDeskBot, publishGate, type GateNumbers } from './section-rules';

export const LIVE_LIMIT = 3;
export const LIVE_LIMIT_TEXT = 'Maximum 3 live bots. Pause one first.';
export const GLOBAL_LIST_MS = 12_000;
export const DESK_POLL_MS = 2_500;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// ── The user's bots ────────────────────────────────────────────────────────

export function useStudioBots(enabled: boolean, hub: StudioHub = studioHub) {
  const [bots, setBots] = useState<StudioBot[]>([]);
  const [loading, setLoading] = useState(true);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const loaded = useRef(false);
  const botsRef = useRef(bots);
  useEffect(() => {
    botsRef.current = bots;
  }, [bots]);

  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await hub.listStudioBots();
      await tick();
      setBots(list.map((b) => normalizeStudioBot(b)));
      loaded.current = true;
    } catch (e) {
      setError(describeStudioError(e, 'Could not load bots'));
    } finally {
      setLoading(false);
      setReady(true);
    }
  }, [hub]);

  useEffect(() => {
    if (!enabled) return;
    const first = setTimeout(() => {
      if (!loaded.current) setReady(false);
      void refresh();
    }, 0);
    return () => clearTimeout(first);
  }, [enabled, refresh]);

  const upsertLocal = useCallback((raw: unknown) => {
    const bot = normalizeStudioBot(raw);
    setBots((list) => {
      const at = list.findIndex((b) => b.id === bot.id);
      if (at < 0) return [bot, ...list];
      const next = [...list];
      next[at] = bot;
      return next;
    });
    return bot;
  }, []);

  const createBot = useCallback(
    async (name: string) => {
      const bot = newStudioBot({ name: name.trim() || 'My bot' });
      setBusyId(bot.id);
      try {
        return upsertLocal(await hub.saveStudioBot(bot));
      } finally {
        setBusyId(null);
      }
    },
    [hub, upsertLocal],
  );

  const save = useCallback(
    async (raw: StudioBot) => {
      setBusyId(raw.id);
      setError(null);
      try {
        return upsertLocal(await hub.saveStudioBot(normalizeStudioBot(raw)));
      } catch (e) {
        setError(describeStudioError(e, 'Save failed'));
        throw e;
      } finally {
        setBusyId(null);
      }
    },
    [hub, upsertLocal],
  );

  const duplicate = useCallback(
    async (bot: StudioBot) => {
      const copy = copyOfBot(
        bot,
        duplicateName(
          bot.name,
          botsRef.current.map((b) => b.name),
        ),
        Date.now(),
      );
      setBusyId(bot.id);
      setError(null);
      try {
        const saved = normalizeStudioBot(await hub.saveStudioBot(copy));
        if (saved.lastCheck && bot.lastCheck) {
          const log = loadBacktestTrades(bot.id, backtestStamp(bot.lastCheck), pageCacheStore);
          if (log) saveBacktestTrades(saved.id, backtestStamp(saved.lastCheck), log, pageCacheStore);
        }
        return upsertLocal(saved);
      } catch (e) {
        setError(describeStudioError(e, 'Could not duplicate the bot'));
        throw e;
      } finally {
        setBusyId(null);
      }
    },
    [hub, upsertLocal],
  );

  const setStatus = useCallback(
    async (bot: StudioBot, status: BotStatus) => {
      if (
        status === 'live' &&
        botsRef.current.filter((b) => b.id !== bot.id && b.status === 'live').length >= LIVE_LIMIT
      ) {
        throw new Error(LIVE_LIMIT_TEXT);
      }
      return save({ ...bot, status, updatedAt: Date.now() });
    },
    [save],
  );

  const remove = useCallback(
    async (id: string) => {
      setBusyId(id);
      try {
        await hub.deleteStudioBot(id);
        setBots((list) => list.filter((b) => b.id !== id));
      } finally {
        setBusyId(null);
      }
    },
    [hub],
  );

  const liveCount = bots.filter((b) => b.status === 'live').length;
  return {
    bots,
    loading,
    ready,
    error,
    busyId,
    liveCount,
    refresh,
    createBot,
    duplicate,
    save,
    setStatus,
    remove,
    upsertLocal,
  };
}

export type StudioBots = ReturnType<typeof useStudioBots>;

// ── Desks ──────────────────────────────────────────────────────────────────

export const DESK_DOWN_TEXT = 'Live desk is unavailable. Retrying…';

export interface DeskView {
  bot: Record<string, unknown> | null;
  signal: unknown;
  stats: Record<string, unknown> | null;
  gate: unknown;
  history: unknown[];
  card: unknown;
  error: string | null;
  loading: boolean;
}

const EMPTY_DESK: DeskView = {
  bot: null,
  signal: null,
  stats: null,
  gate: null,
  history: [],
  card: null,
  error: null,
  loading: true,
};

/**
 * Polls one desk every 2.5 s while enabled. Polls never overlap, answers for
 * a desk no longer shown are dropped, and an error shows from the
 * `errorFrom`-th failure in a row (a success clears it).
 */
function useDeskPoll(
  id: string | null,
  enabled: boolean,
  fetchDesk: (id: string) => Promise<Awaited<ReturnType<StudioHub['getBotDesk']>>>,
  fallback: string,
  errorFrom: number,
  after?: (id: string) => void,
) {
  const [desk, setDesk] = useState<DeskView>(EMPTY_DESK);
  const failures = useRef(0);
  const running = useRef(false);
  const current = useRef<string | null>(null);
  const shown = useRef<string | null>(null);

  const pollOnce = useCallback(async () => {
    const want = current.current;
    if (!want || running.current) return;
    running.current = true;
    try {
      const d = await fetchDesk(want);
      if (current.current !== want) return;
      failures.current = 0;
      setDesk({
        bot: d.bot,
        signal: d.signal ?? null,
        stats: d.stats,
        gate: d.gate ?? null,
        history: Array.isArray(d.history) ? d.history : [],
        card: d.card ?? null,
        error: null,
        loading: false,
      });
      after?.(want);
    } catch (e) {
      if (current.current !== want) return;
      failures.current += 1;
      const error = failures.current >= errorFrom ? describeStudioError(e, fallback) : null;
      setDesk((d) => ({ ...d, error, loading: false }));
    } finally {
      running.current = false;
    }
  }, [fetchDesk, fallback, errorFrom, after]);

  useEffect(() => {
    if (shown.current !== id) {
      shown.current = id;
      failures.current = 0;
      running.current = false;
      setDesk(EMPTY_DESK);
    }
    if (!id || !enabled) return;
    current.current = id;
    void pollOnce();
    const t = setInterval(() => void pollOnce(), DESK_POLL_MS);
    return () => {
      clearInterval(t);
      current.current = null;
    };
  }, [id, enabled, pollOnce]);

  return { ...desk, refresh: pollOnce };
}

/** The own desk shows its error from the third failure in a row. */
export function useBotDesk(id: string | null, enabled: boolean, hub: StudioHub = studioHub) {
  return useDeskPoll(id, enabled, hub.getBotDesk, DESK_DOWN_TEXT, 3);
}

// ── Global ─────────────────────────────────────────────────────────────────

export function useGlobalBots(enabled: boolean, hub: StudioHub = studioHub) {
  const [bots, setBots] = useState<Record<string, unknown>[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const list = await hub.listGlobalBots();
      setBots(list.filter(isObject));
      setError(null);
    } catch (e) {
      setError(describeStudioError(e, 'Global unavailable'));
    } finally {
      setLoading(false);
    }
  }, [hub]);

  useEffect(() => {
    if (!enabled) return;
    const first = setTimeout(() => void refresh(), 0);
    const t = setInterval(() => void refresh(), GLOBAL_LIST_MS);
    return () => {
      clearTimeout(first);
      clearInterval(t);
    };
  }, [enabled, refresh]);

  const presence = useCallback(
    (id: string) => void hub.pingGlobalPresence(id, studioRunner.entry('global', id) !== null),
    [hub],
  );
  // A community desk says so at its first failure.
  const desk = useDeskPoll(enabled ? openId : null, enabled, hub.getGlobalBotDesk, 'Desk unavailable', 1, presence);

  const publish = useCallback(
    async (bot: StudioBot, numbers: unknown) => {
      const gate = publishGate(bot, numbers);
      if (!gate.ok) throw new Error(gate.reasons[0] ?? 'Not ready to publish');
      return hub.publishBot(bot);
    },
    [hub],
  );
  const unpublish = useCallback((id: string) => hub.unpublishBot(id), [hub]);

  return {
    bots,
    loading,
    error,
    openId,
    setOpenId,
    signal: desk.signal,
    card: desk.card,
    bot: desk.bot ? globalDeskBot(desk.bot, desk.card) : null,
    stats: desk.stats,
    history: desk.history,
    deskError: desk.error,
    deskLoading: desk.loading,
    refresh,
    publish,
    unpublish,
  };
}

export type GlobalBots = ReturnType<typeof useGlobalBots>;
