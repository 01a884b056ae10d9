// A randomised model of the money path. A generator plays true bot
// behaviour (`money-path.test-world.ts`: chains of steps, their results,
// cancellations and chain ends, on a bot server and a hub whose clocks are up
// to five minutes away from the trader's), and the page, built as the app
// builds it from the real modules (the feed client on a socket, the tape
// client, the live layer, Autotrade, the Studio runner, the order book and the
// place routine), hears what a socket, the tape's live poll and the Studio
// desks would deliver of it: late, twice, out of order, lost in outages,
// replayed, with or without the fields a message may leave out. A fake core
// answers every way a broker may (`money-path.test-core.ts`). The oracle
// (`money-path.test-oracle.ts`) keeps what was due from the truth alone and
// checks every order that reached the core, and every one that did not.
//
// MONEY_PATH_SEED, MONEY_PATH_RUNS and MONEY_PATH_PATH replay a run; a failing
// run prints all three.
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import { ArmRegistry } from './arm-registry';
import { AutotradeEngine, type AutotradeSignal, type EngineDeps } from './autotrade-engine';
import { AutotradeSettingsStore } from './autotrade-settings';
import { ChainGateStore } from './chain-gate';
import { ChainOrders } from './chain-orders';
import { clearHandled, houseBotIds, isHouseBotId, remainingExpirySec, type FeedSignal } from '../house-bots';
import { HouseBotsLive } from '../house-bots-live';
import { SignalFeedClient, type FeedSocket } from '../signal-feed';
import { TradeTapeClient } from '../tape';
import {
  isNoDealId,
  mayBeOpen,
  notSentForGood,
  placeOrder,
  refusedForGood,
  type PlaceOrderRequest,
  type PlaceResult,
} from './place-order';
import { SourceClock } from './source-clock';
import { StudioRunner, type ArmRequest, type StudioRunnerDeps } from './studio-runner';
import type { BotDesk } from './studio-day';
import { houseBotKey } from './trading-commands';
import { FakeCore, FakeTime, type CoreCall, type Timers } from './money-path.test-core';
import { noTreasury } from './money-desk.test-kit';
import { Oracle, type Began, type Coverage } from './money-path.test-oracle';
import {
  BASE_STAKE,
  LADDER,
  MAX_STEPS,
  STUDIO_BOT,
  T0,
  TAPE_LAG_MS,
  isHouse,
  layOut,
  named,
  permille,
  scenarioArb,
  shapeOf,
  signalMessage,
  type Owner,
  type Scenario,
  type Sent,
  type TrueStep,
  type World,
} from './money-path.test-world';

const SEED = Number(process.env.MONEY_PATH_SEED ?? 20261217);
const PATH = process.env.MONEY_PATH_PATH || undefined;
const RUNS = Number(process.env.MONEY_PATH_RUNS ?? (PATH ? 1 : 10_000));
/** How many lines of a failing run's story to print. */
const TRACE = Number(process.env.MONEY_PATH_TRACE ?? 120);
/** MONEY_PATH_RAW=1: the trace shows each message as the page got it. */
const raw = (m: unknown): string => (process.env.MONEY_PATH_RAW === '1' ? ` ${JSON.stringify(m)}` : '');

// ── The page, as the app builds it ─────────────────────────────────────────

const memoryStorage = () => {
  const items = new Map<string, string>();
  return {
    readItem: (k: string) => items.get(k) ?? null,
    writeItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
};
type Storage = ReturnType<typeof memoryStorage>;

/** What the harness knows while the page runs: which true step the page is looking at. */
interface Context {
  /** The socket message being handled. */
  delivering: Sent | null;
  /** The true step of the signal whose place step runs now. */
  current: TrueStep | null;
  /** The harness (not a timer of the page) is calling. */
  depth: number;
  cause: string;
}

class TracedEngine extends AutotradeEngine {
  constructor(
    deps: EngineDeps,
    private readonly h: Harness,
  ) {
    super(deps);
  }
  override placeSignal(signal: AutotradeSignal): void {
    const h = this.h;
    const step = h.origins.get(signal) ?? (h.ctx.delivering?.step || null);
    if (step) h.origins.set(signal, step);
    const outside = h.ctx.depth > 0;
    const prev = h.ctx.current;
    const before = h.core.calls.length;
    h.ctx.current = step;
    h.log(
      `${signal.bot} place step looks at ${step?.name ?? '?'} (attempt ${signal.attempt}, opened ${
        Number.isFinite(signal.openedAtMs)
          ? ((signal.openedAtMs + h.world.setup.feedOffsetMs - T0) / 1000).toFixed(3)
          : '?'
      }s by the page, ${signal.identity ?? '?'})`,
    );
    try {
      super.placeSignal(signal);
    } finally {
      h.ctx.current = prev;
    }
    // The engine's own retry of a refused signal.
    if (!outside && step && isHouse(step.owner)) h.oracle.retried(step.owner, step, h.core.calls.slice(before));
  }
}

class TracedRunner extends StudioRunner {
  private told: string | null = null;
  constructor(
    deps: StudioRunnerDeps,
    private readonly h: Harness,
  ) {
    super(deps);
  }
  override placeStudioSignal(key: string, signal: Record<string, unknown>): Promise<void> {
    const h = this.h;
    const step = h.deskOrigins.get(signal) ?? null;
    const prev = h.ctx.current;
    const before = h.core.calls.length;
    h.ctx.current = step;
    h.ctx.depth += 1;
    let p: Promise<void>;
    try {
      p = super.placeStudioSignal(key, signal);
    } finally {
      h.ctx.current = prev;
      h.ctx.depth -= 1;
    }
    if (step) h.oracle.deskSignal(step, h.core.calls.slice(before));
    const tell = () => {
      const notice = this.entry(h.world.setup.studioMode, STUDIO_BOT)?.notice ?? null;
      if (notice !== this.told) h.log(`studio tells: ${notice}`);
      this.told = notice;
    };
    tell();
    return p.finally(tell);
  }
}

class FakeSocket implements FeedSocket {
  readyState = 0;
  openedAt = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(private readonly server: FeedServer) {}
  send(data: string): void {
    if (this.readyState !== 1) throw new Error('not open');
    if (data.includes('ping')) this.server.pong(this);
  }
  close(): void {
    this.server.closed(this);
  }
}

/** The bot server's side of the socket: up or down, and what it sends to an open socket. */
class FeedServer {
  socket: FakeSocket | null = null;
  down = false;
  constructor(private readonly h: Harness) {}

  connect = (): FeedSocket => {
    const s = new FakeSocket(this);
    const t = this.h.page.timers;
    t.setTimeout(() => {
      if (this.down || this.h.page.server !== this) {
        s.readyState = 3;
        s.onclose?.({});
        return;
      }
      s.readyState = 1;
      s.openedAt = this.h.time.now;
      this.socket = s;
      s.onopen?.({});
      this.h.log('feed socket open');
      // After a reconnect the feed sends each bot's latest message again.
      t.setTimeout(() => this.resendLatest(s), 300.37);
    }, 40.13);
    return s;
  };

  pong(s: FakeSocket): void {
    this.h.page.timers.setTimeout(() => this.push(s, { type: 'pong' }), 20.11);
  }

  closed(s: FakeSocket): void {
    if (s.readyState >= 2) return;
    s.readyState = 3;
    if (this.socket === s) this.socket = null;
    this.h.page.timers.setTimeout(() => s.onclose?.({}), 1.03);
  }

  /** The server drops the connection. */
  drop(): void {
    const s = this.socket;
    this.socket = null;
    if (!s) return;
    s.readyState = 3;
    s.onclose?.({});
  }

  private push(s: FakeSocket, m: Record<string, unknown>): boolean {
    if (s.readyState !== 1 || this.socket !== s) return false;
    s.onmessage?.({ data: JSON.stringify(m) });
    return true;
  }

  /** A message of the bot server reaches the page, if its socket is open. */
  deliver(first: Sent, message: Record<string, unknown>, note: string): void {
    const sent: Sent = { ...first, message, shape: first.step ? shapeOf(message) : first.shape };
    const s = this.socket;
    if (!s || s.readyState !== 1) {
      this.h.log(`feed lost (socket down): ${told(sent, message)}`);
      return;
    }
    const h = this.h;
    if (sent.kind !== 'complete' && !sent.replay && sent.shape && !named(sent.shape)) {
      // A message that names neither its signal nor any time is placed by where it comes in the
      // stream: the feed never sends one out of its place.
      const latest = h.latestDelivered.get(sent.owner) ?? -Infinity;
      if (sent.at < latest) return;
    }
    if (!sent.replay)
      h.latestDelivered.set(sent.owner, Math.max(h.latestDelivered.get(sent.owner) ?? -Infinity, sent.at));
    h.log(`feed ${note}: ${told(sent, message)}${raw(message)}`);
    h.oracle.wsArrives(sent);
    h.ctx.delivering = sent;
    h.ctx.depth += 1;
    const before = h.core.calls.length;
    try {
      this.push(s, message);
    } finally {
      h.ctx.depth -= 1;
      h.ctx.delivering = null;
    }
    h.oracle.wsHandled(sent, h.core.calls.slice(before));
    h.logGate(sent.owner);
  }

  private resendLatest(s: FakeSocket): void {
    if (this.socket !== s) return;
    const h = this.h;
    const now = h.time.now;
    for (const owner of h.world.scn.who) {
      if (!isHouse(owner)) continue;
      const latest = h.world.sent
        .filter((e) => e.owner === owner && e.at <= now && e.kind !== 'complete' && !e.replay)
        .at(-1);
      if (!latest?.step) continue;
      // A signal still running is sent afresh; anything that has ended comes as it was first sent.
      const running = latest.kind === 'signal' && latest.step.endAt > now;
      const message = running
        ? signalMessage(h.world, latest.step, { ...latest.shape!, send: 'ms' }, now)
        : latest.message;
      h.oracle.count('a message sent again after a reconnect');
      this.deliver({ ...latest, replay: !running, at: running ? now : latest.at }, message, 'after reconnect');
    }
  }
}

const told = (sent: Sent, m: Record<string, unknown>): string =>
  `${String(m.bot)} ${String(m.phase)} ${String(m.selectedCurrency ?? '')} ${String(m.action ?? '')} attempt ${String(
    m.attempt ?? '',
  )} ${String(m.result ?? m.chainWon ?? '')}${m.signalId ? ` id ${String(m.signalId)}` : ''}${
    m.openedAtMs !== undefined || m.openingTime !== undefined ? ' opened' : ''
  }${m.sentAtMs !== undefined || m.timestamp !== undefined ? ' sent' : ''} (${
    sent.step?.name ?? sent.chain?.name ?? 'noise'
  }${sent.replay ? ', replay' : ''})`;

const STUDIO_ARM = (world: World): ArmRequest => ({
  mode: world.setup.studioMode,
  botId: STUDIO_BOT,
  name: 'Studio bot',
  stake: BASE_STAKE,
  ladder: [...LADDER],
  maxAttempts: MAX_STEPS,
  payoutMin: 90,
  expiry: '1m',
  staking: { mode: 'flat' },
});

/** One page load: the real modules wired as the app wires them. */
class Page {
  readonly timers: Timers;
  readonly registry: ArmRegistry;
  readonly gates: ChainGateStore;
  readonly orders: ChainOrders;
  readonly engine: TracedEngine;
  readonly runner: TracedRunner;
  readonly live: HouseBotsLive;
  readonly feed: SignalFeedClient;
  readonly server: FeedServer;
  readonly feedClock = new SourceClock();
  readonly hubClock = new SourceClock();
  private readonly wasArmed = new Map<string, boolean>();
  private tapeRows: Sent[] = [];
  private readonly tapeShown = new Map<string, string>();
  private lastDesk: { at: number; shown: string | null } | null = null;

  constructor(
    readonly n: number,
    private readonly h: Harness,
  ) {
    const { time, core, storage, world } = h;
    for (const bot of houseBotIds) clearHandled(bot);
    this.timers = time.scope(n);
    const timers = this.timers;
    this.registry = new ArmRegistry(() => time.now);
    this.gates = new ChainGateStore(storage, () => time.now);
    this.orders = new ChainOrders(() => time.now, `pg${n}`);
    const settings = new AutotradeSettingsStore(storage);
    for (const bot of houseBotIds)
      settings.save(bot, {
        savingEnabled: world.setup.saving,
        savingMode: 'custom',
        customLadder: [...LADDER],
        baseStake: BASE_STAKE,
      });
    const warmBroker = async () => true;
    const place = (order: PlaceOrderRequest, stillWanted?: () => boolean): Promise<PlaceResult> => {
      h.begin(order);
      return placeOrder(
        {
          placeCommand: core.placeCommand,
          warmBroker,
          setTimeout: timers.setTimeout,
          clearTimeout: timers.clearTimeout,
          stillWanted,
          answerAfterRace: (o, r) => {
            if (!o.orderRef) return;
            if (isHouseBotId(o.botId)) this.engine.answerAfterRace(o.botId, o.orderRef, r);
            else this.runner.answerAfterRace(o, r);
          },
          treasury: noTreasury,
        },
        order,
      );
    };
    this.engine = new TracedEngine(
      {
        registry: this.registry,
        gates: this.gates,
        orders: this.orders,
        settings: (bot) => ({ ...settings.load(bot), enabled: this.registry.isArmed(bot) }),
        maxChainSteps: () => MAX_STEPS,
        chainStepFor: (_bot, s) => s.attempt,
        historyUpdatedAt: () => null,
        remainingExpirySec: (bot, s, now) => remainingExpirySec(bot, s, now),
        smartMinPayout: () => null,
        placeOrder: place,
        withdrawPlace: core.withdrawPlace,
        warmBroker,
        pokeHoldKeeper: () => {},
        houseBots: houseBotIds,
        now: () => time.now,
        feedNow: () => this.feedClock.toRemote(time.now),
        setTimeout: timers.setTimeout,
        clearTimeout: timers.clearTimeout,
      },
      h,
    );
    this.runner = new TracedRunner(
      {
        now: () => time.now,
        hubClock: this.hubClock,
        setInterval: timers.setInterval,
        clearInterval: timers.clearInterval,
        getBotDesk: () => this.desk(),
        getGlobalBotDesk: () => this.desk(),
        pingGlobalPresence: async () => {},
        placeOrder: place,
        withdrawPlace: core.withdrawPlace,
        orders: this.orders,
        warmBroker,
        mayBeOpen,
        isNoDealId,
        refusedForGood,
        notSentForGood,
        pushNotice: () => {},
        ...storage,
      },
      h,
    );
    const tape = new TradeTapeClient({
      fetch: async () => {
        throw new Error('no network');
      },
      bases: () => ['https://tape.test'],
      writeItem: () => {},
      timeout: () => new AbortController().signal,
      read: async (url) => ({ body: this.tapeBody(url), received: null }),
      clock: this.feedClock,
      now: () => time.now,
    });
    const eng = this.engine;
    this.live = new HouseBotsLive({
      bots: houseBotIds,
      // Every time the feed and the tape carry is the bot server's.
      now: () => this.feedClock.toRemote(time.now),
      setTimeout: timers.setTimeout,
      fetchLiveAll: async (bots) => {
        const answers = await tape.fetchLiveAll(bots);
        for (const [bot, a] of answers) {
          const row = this.tapeRows.find((r) => r.owner === bot);
          if (a.signal && row?.step) h.origins.set(a.signal, row.step);
        }
        return answers;
      },
      sink: {
        placeSignal: (s) => eng.placeSignal(s),
        noteBotSignal: (s) => eng.noteBotSignal(s),
        botChainEnded: (bot, won) => eng.botChainEnded(bot, won),
        feedOnlineChanged: (online) => eng.feedOnlineChanged(online),
        chimeOnEntry: () => {},
        noteChimeResult: () => {},
        pushNotice: () => {},
        addLiveResult: () => {},
      },
    });
    this.registry.onBotNotice((bot, n) => {
      if (n) h.log(`${bot} tells: ${n.kind} ${n.text}`);
    });
    // Each house bot's gate hook hears every arm change, with the bot's shown signal.
    this.registry.onArmChange(() => {
      for (const bot of houseBotIds) {
        const armed = this.registry.isArmed(bot);
        const justArmed = armed && !this.wasArmed.get(bot);
        this.wasArmed.set(bot, armed);
        const shown = this.live.snapshot()[bot]?.signal ?? null;
        h.ctx.depth += 1;
        try {
          eng.armChanged(bot, shown, justArmed);
        } finally {
          h.ctx.depth -= 1;
        }
      }
    });
    this.server = new FeedServer(h);
    this.feed = new SignalFeedClient({
      now: () => time.now,
      setTimeout: timers.setTimeout,
      clearTimeout: timers.clearTimeout,
      setInterval: timers.setInterval,
      clearInterval: timers.clearInterval,
      readItem: () => null,
      writeItem: () => {},
      createSocket: this.server.connect,
      services: {
        signalFeedUrls: ['wss://feed.test/ws'],
        allowedFeedHosts: ['feed.test'],
        tapeBases: [],
        houseLadderUrl: '',
      },
      clock: this.feedClock,
      onVisible: () => () => {},
    });
    this.feed.subscribe({
      onSignal: (s) => this.live.handle(s, 'ws'),
      onChainEnd: (bot, won, sentAtMs) => this.live.chainEnded(bot, won, sentAtMs),
      onStatus: (online) => {
        this.live.status(online);
        h.log(`feed ${online ? 'online' : 'offline'}`);
        h.oracle.feedStatus(online);
      },
    });
    eng.setVaultAccount(h.linked ? 'demo' : null);
    this.runner.setVaultAccount(h.linked ? 'demo' : null);
    if (h.world.scn.who.some(isHouse)) timers.setInterval(() => void this.pollTape(), 2_500.07 + (n % 7) * 0.013);
  }

  private async pollTape(): Promise<void> {
    this.tapeRows = [];
    await this.live.poll();
    const rows = this.tapeRows;
    this.tapeRows = [];
    if (rows.length) this.h.oracle.tapeHeard(rows);
  }

  /** The tape's live row of a bot: its latest signal or result, a little behind, now and then an older result. */
  private tapeBody(url: string): unknown {
    const bot = /bot=([A-Z]+)/.exec(url)?.[1] ?? '';
    const h = this.h;
    const now = h.time.now;
    const seen = h.world.sent.filter(
      (e) => e.owner === bot && !e.replay && e.at <= now - TAPE_LAG_MS && (e.kind === 'signal' || e.kind === 'result'),
    );
    const replay = h.tapeReplays.some((r) => r.owner === bot && now >= r.at && now < r.at + 3_000);
    let e = seen.at(-1);
    if (replay) {
      const old = seen.filter((x) => x.kind === 'result').at(-2);
      if (old) {
        e = { ...old, replay: true };
        h.oracle.count('the tape shows an older result again');
      }
    }
    if (!e?.step) return { board: {} };
    // The tape's row is the whole row: its id, its opening and when it was sent.
    const full = { id: true, open: 'ms' as const, send: 'ms' as const };
    const message =
      e.kind === 'signal'
        ? signalMessage(h.world, e.step, full, e.step.t0)
        : {
            ...e.message,
            signalId: e.step.signalId,
            openedAtMs: h.world.feedTime(e.step.t0),
            sentAtMs: h.world.feedTime(e.at),
          };
    this.tapeRows.push({ ...e, message });
    const key = `${e.seq}`;
    if (this.tapeShown.get(bot) !== key) {
      this.tapeShown.set(bot, key);
      h.log(`tape shows: ${told(e, message)}${raw(message)}`);
    }
    return { signal: message, board: {} };
  }

  /** The Studio bot's desk as the hub shows it now, answered a little later. */
  private desk(): Promise<BotDesk> {
    const h = this.h;
    const world = h.world;
    const now = h.time.now;
    const steps = h.studioSteps;
    const replay = h.deskReplays.some((at) => now >= at && now < at + 3_000);
    const running = steps.find((s) => now >= s.t0 && now < s.endAt);
    const step = replay
      ? (steps.filter((s) => s.endAt < now && s.outcome !== 'CANCEL').at(-1) ?? null)
      : (running ?? null);
    if (replay && step) h.oracle.count('a stale Studio desk');
    const hub = world.hubTime;
    const history = steps
      .filter((s) => s.endAt <= now - 2_000 && s.outcome !== 'CANCEL')
      .map((s) => ({ id: s.name, result: s.outcome, attempt: s.n, openedAtMs: hub(s.t0), pair: s.pair }));
    let signal: Record<string, unknown> | null = null;
    if (step) {
      const timed = (Math.floor(now / 2_500) + step.idx) % 3 !== 0;
      signal = {
        phase: 'signal',
        signalId: step.signalId,
        pair: step.pair,
        side: step.dir === 'BUY' ? 'CALL' : 'PUT',
        attempt: step.n,
        ...(timed ? { openedAtMs: hub(step.t0) } : {}),
        entryBarMs: hub(step.t0),
        chainAnchorBarMs: hub(step.chain.steps[0].t0),
        duration: step.durSec,
        ...(world.setup.studioMode === 'global' ? { maxAttempts: MAX_STEPS } : {}),
      };
      h.deskOrigins.set(signal, step);
    }
    const tells = (Math.floor(now / 1000) * 7) % 1000 < world.setup.deskNow;
    const desk: BotDesk = {
      bot: { id: STUDIO_BOT },
      signal,
      history,
      stats: null,
      gate: null,
      liveMeta: null,
      ...(tells ? { now: hub(now) } : {}),
    };
    const requested = now;
    return new Promise((resolve) => {
      this.timers.setTimeout(() => {
        const at = h.time.now;
        // What the runner learns of the hub's clock: its time, and a signal seen as it appeared.
        const shown = step ? `${step.signalId}|${step.n}` : null;
        const appeared =
          shown !== null && shown !== this.lastDesk?.shown && this.lastDesk !== null && at - this.lastDesk.at <= 5_000;
        h.oracle.deskArrives(tells ? requested : null, appeared && step ? step.t0 : null);
        if (shown !== (this.lastDesk?.shown ?? null))
          h.log(
            `the desk shows ${step ? `${step.name} (attempt ${step.n}${replay ? ', an old one' : ''})` : 'no signal'}`,
          );
        this.lastDesk = { at, shown };
        for (const s of steps) if (s.endAt <= requested - 2_000 && s.outcome !== 'CANCEL') h.oracle.deskHistory(s);
        resolve(desk);
      }, world.setup.deskLatencyMs + 0.29);
    });
  }
}

/** One run: the world, the core, the oracle and the page loads one after another. */
class Harness {
  readonly time = new FakeTime();
  readonly storage: Storage = memoryStorage();
  readonly ctx: Context = { delivering: null, current: null, depth: 0, cause: '' };
  readonly origins = new WeakMap<object, TrueStep>();
  readonly deskOrigins = new WeakMap<object, TrueStep>();
  readonly latestDelivered = new Map<string, number>();
  readonly trace: string[] = [];
  readonly core: FakeCore;
  readonly oracle: Oracle;
  readonly studioSteps: TrueStep[];
  readonly tapeReplays: { at: number; owner: string }[];
  readonly deskReplays: number[];
  page: Page;
  linked = true;
  private pages = 1;
  private readonly began = new Map<string, Began>();
  readonly armed = new Set<Owner>();

  constructor(readonly world: World) {
    const time = this.time;
    this.oracle = new Oracle({
      world,
      now: () => time.now,
      at: (ms, fn) => time.at(ms, fn),
      log: (line) => this.log(line),
    });
    this.core = new FakeCore(time, world.scn.answers, {
      call: (c) => this.coreCall(c),
      answered: (c) => {
        this.log(
          `core answers ${c.ref}: ${typeof c.answer === 'string' ? `rejects "${c.answer}"` : c.answer?.success ? 'ok' : c.answer?.error}`,
        );
        this.oracle.answered(c);
      },
      left: (c) => {
        this.log(`core sends ${c.ref} on to the broker`);
        this.oracle.left(c);
      },
      late: (c, e) => {
        this.log(`core: ${c.ref} placed late`);
        if (c.page !== this.page.n) return;
        const house = houseBotKey(e.botId);
        const page = this.page;
        if (house) page.engine.latePlaced(house, { ...e, house });
        page.runner.latePlaced(e);
        this.oracle.late(c);
      },
      settled: (c, e) => {
        this.log(`core: ${c.ref} settles ${e.outcome}`);
        const page = this.page;
        const house = houseBotKey(e.botId);
        if (house) page.engine.dealSettled(house, { ...e, botId: house });
        page.runner.dealSettled(e);
        this.oracle.settled(c, e.outcome === 'win' ? 'win' : 'loss');
      },
      wins: (c) => {
        const s = this.began.get(c.base)?.step;
        const won = s?.outcome === 'WIN';
        return c.plan.flip ? !won : won;
      },
    });
    const who = world.scn.who;
    this.studioSteps = world.steps.filter((s) => s.owner === 'studio');
    const houses = who.filter(isHouse);
    this.tapeReplays = world.scn.noise
      .filter((n) => n.kind === 'tapeReplay' && houses.length)
      .map((n) => ({ at: permille(n.at, T0, world.horizon), owner: houses[n.who % houses.length] }));
    this.deskReplays = who.includes('studio')
      ? world.scn.noise.filter((n) => n.kind === 'deskReplay').map((n) => permille(n.at, T0, world.horizon))
      : [];
    this.page = new Page(1, this);
  }

  private readonly gateSeen = new Map<string, string>();
  /** The account's gate for a bot, in the trace when it changed. */
  logGate(owner: Owner): void {
    if (!isHouse(owner)) return;
    const g = JSON.stringify(this.page.gates.loadGate(owner));
    if (this.gateSeen.get(owner) === g) return;
    this.gateSeen.set(owner, g);
    this.log(`${owner} gate ${g}`);
  }

  log(line: string): void {
    this.trace.push(`${((this.time.now - T0) / 1000).toFixed(3).padStart(9)}s ${line}`);
  }

  /** A place begins: its order is named now, and reaches the core right after. */
  begin(order: PlaceOrderRequest): void {
    const owner: Owner = isHouseBotId(order.botId) ? order.botId : 'studio';
    const ref = order.orderRef ?? '';
    this.began.set(ref, {
      owner,
      step: this.ctx.current,
      epoch: this.oracle.epochOf(owner),
      session: this.oracle.sessionNo(),
      page: this.page.n,
      cause: this.ctx.cause,
      flight: null,
    });
  }

  private coreCall(c: CoreCall): void {
    const retry = c.ref !== c.base;
    const began: Began = this.began.get(c.base) ?? {
      owner: 'studio',
      step: null,
      epoch: -1,
      session: -1,
      page: this.page.n,
      cause: '',
      flight: null,
    };
    this.oracle.call(c, began);
    if (retry) this.oracle.workerRetry(c, began);
    const page = this.page.n;
    this.time.at(c.at + 26_000.5, () => {
      if (this.page.n === page) this.oracle.raceLost(c);
    });
    // Switches that come right after an order: its answer, retries and late placements meet them.
    for (const u of this.world.scn.users) {
      if (u.onOrder !== c.n) continue;
      const owner: Owner = isHouseBotId(c.botId) ? c.botId : 'studio';
      this.time.at(c.at + u.delayMs + 0.41, () => this.user(u.kind, owner, u.backS));
    }
  }

  // ── The user ──

  arm(owner: Owner): void {
    if (this.armed.has(owner)) return;
    this.armed.add(owner);
    this.log(`${owner} switched on`);
    this.oracle.switching(owner, true);
    const page = this.page;
    this.ctx.depth += 1;
    const before = this.core.calls.length;
    let shown: TrueStep | null = null;
    try {
      if (owner === 'studio') page.runner.arm(STUDIO_ARM(this.world));
      else {
        const live = page.live.snapshot()[owner]?.signal ?? null;
        shown = live && live.phase === 'Signal' ? (this.origins.get(live) ?? null) : null;
        this.ctx.current = shown;
        page.registry.setArmed(owner, true);
      }
    } finally {
      this.ctx.depth -= 1;
      this.ctx.current = null;
    }
    this.oracle.armed(owner, true, shown, this.core.calls.slice(before));
  }

  disarm(owner: Owner): void {
    if (!this.armed.has(owner)) return;
    this.armed.delete(owner);
    this.log(`${owner} switched off`);
    this.oracle.switching(owner, false);
    const page = this.page;
    const before = this.core.calls.length;
    this.ctx.depth += 1;
    try {
      if (owner === 'studio') page.runner.disarm(this.world.setup.studioMode, STUDIO_BOT);
      else page.registry.setArmed(owner, false);
    } finally {
      this.ctx.depth -= 1;
    }
    this.oracle.armed(owner, false, null, this.core.calls.slice(before));
  }

  private armAllLater(backS: number): void {
    this.time.at(this.time.now + backS * 1000 + 0.17, () => {
      for (const w of this.world.scn.who) this.arm(w);
    });
  }

  user(kind: Scenario['users'][number]['kind'], owner: Owner, backS: number): void {
    const page = this.page;
    switch (kind) {
      case 'arm':
        return this.arm(owner);
      case 'disarm':
        return this.disarm(owner);
      case 'endSession': {
        this.log('the session ends (sign-out)');
        this.oracle.count('a session end');
        page.runner.endSession();
        this.core.endSession();
        page.orders.endSession();
        page.registry.disarmAll();
        page.engine.endSession();
        page.gates.clearAllGates();
        this.armed.clear();
        this.oracle.sessionEnded();
        this.armAllLater(backS);
        return;
      }
      case 'newSsid':
        this.log('a new session id is saved');
        this.oracle.count('a new session id');
        this.core.withdrawAll('the session id changed');
        page.engine.sessionIdChanged();
        page.runner.sessionIdChanged();
        this.oracle.ssidChanged();
        return;
      case 'unlink': {
        if (!this.linked) return;
        this.log('the session id is cleared');
        this.oracle.count('an unlink');
        this.linked = false;
        this.core.withdrawAll('the session id was cleared');
        page.engine.setVaultAccount(null);
        const studioOn = this.armed.has('studio');
        page.runner.ssidCleared('demo');
        page.runner.setVaultAccount(null);
        page.engine.sessionIdChanged();
        page.runner.sessionIdChanged();
        this.oracle.setLinked(false);
        this.oracle.ssidChanged();
        if (studioOn) {
          this.armed.delete('studio');
          this.oracle.armed('studio', false, null, []);
        }
        this.time.at(this.time.now + backS * 1000 + 0.23, () => {
          this.log('a session id is linked again');
          this.linked = true;
          const p = this.page;
          p.engine.setVaultAccount('demo');
          p.runner.setVaultAccount('demo');
          p.engine.sessionIdChanged();
          p.runner.sessionIdChanged();
          this.oracle.setLinked(true);
          this.oracle.ssidChanged();
          if (studioOn) this.arm('studio');
        });
        return;
      }
      case 'reload':
      case 'abruptReload': {
        const clean = kind === 'reload';
        this.log(clean ? 'the page reloads' : 'the page is killed and loads again');
        this.oracle.count(clean ? 'a reload' : 'a reload without its unload handlers');
        if (clean) {
          page.registry.disarmAll();
          page.runner.disarmAll();
          page.gates.clearAllGates();
        }
        page.server.drop();
        this.time.kill(page.n);
        this.armed.clear();
        this.pages += 1;
        this.core.page = this.pages;
        this.oracle.reloaded(clean);
        this.page = new Page(this.pages, this);
        this.armAllLater(backS);
        return;
      }
    }
  }

  // ── One run ──

  async play(): Promise<void> {
    const { world, time } = this;
    const who = world.scn.who;
    time.at(T0 + 1_000.5, () => {
      for (const w of who) this.arm(w);
    });
    for (const sent of world.sent) {
      const at = sent.at + sent.delayMs + frac(sent.seq);
      if (sent.wsLost) continue;
      time.at(at, () => this.page.server.deliver(sent, sent.message, sent.replay ? 'replay' : 'sent'));
      if (sent.dup) time.at(at + 700, () => this.page.server.deliver(sent, sent.message, 'again'));
    }
    for (const o of world.scn.outages) {
      const from = permille(o.at, T0 + 2_000, world.horizon) + 0.61;
      time.at(from, () => {
        this.log('the feed goes down');
        this.page.server.down = true;
        this.page.server.drop();
      });
      time.at(from + o.lenS * 1000, () => {
        this.log('the feed is back');
        this.page.server.down = false;
      });
    }
    for (const u of world.scn.users) {
      if (u.onOrder !== null) continue;
      const owner = who[u.who % who.length];
      time.at(Math.max(T0 + 2_000, permille(u.at, T0, world.horizon)) + 0.83, () => this.user(u.kind, owner, u.backS));
    }
    await time.runUntil(world.horizon + 90_000);
    for (const e of time.errors) this.oracle.violations.push(`a timer threw: ${String(e)}`);
  }
}

/** The bots' true steps, for a failing run's story. */
function truthOf(world: World): string {
  const t = (ms: number) => ((ms - T0) / 1000).toFixed(3);
  const lines = world.steps.map(
    (s) => `${s.name}: attempt ${s.n} ${s.pair} ${s.dir} ${s.durSec}s, ${t(s.t0)}s–${t(s.endAt)}s ${s.outcome}`,
  );
  for (const c of world.chains) if (c.completeAt !== null) lines.push(`${c.name} complete at ${t(c.completeAt)}s`);
  return lines.join('\n');
}

const frac = (seq: number) => ((seq * 7919) % 997) / 1000 + 0.0003;

// ── The property ───────────────────────────────────────────────────────────

interface RunReport {
  violations: string[];
  trace: string[];
  calls: number;
  coverage: Coverage;
}

async function play(scn: Scenario): Promise<RunReport> {
  const world = layOut(scn);
  const h = new Harness(world);
  await h.play();
  const coverage = h.oracle.coverage;
  const count = (k: string) => (coverage[k] = (coverage[k] ?? 0) + 1);
  if (scn.who.filter(isHouse).length === 3) count('three house bots');
  if (scn.who.includes('studio') && scn.setup.studioMode === 'global') count('a community Studio bot');
  if (!scn.setup.saving) count('Saving off');
  if (scn.setup.payout !== null && scn.setup.payout < 80) count('a low payout');
  if (Math.abs(scn.setup.feedOffsetMs) >= 60_000 || Math.abs(scn.setup.hubOffsetMs) >= 60_000)
    count('clocks minutes apart');
  for (const c of h.core.calls) {
    if (c.plan.kind === 'queued' && c.notSent) count('a held order withdrawn');
    if (c.ref !== c.base) count('an order tried again under its retry name');
  }
  const byStep = new Map<string, number>();
  for (const c of h.core.calls) byStep.set(c.base, (byStep.get(c.base) ?? 0) + 1);
  return { violations: h.oracle.violations, trace: h.trace, calls: h.core.calls.length, coverage };
}

/** Rare paths every CI run must go through, so that the weighting cannot silently rot. */
const MUST_COVER = [
  'a retry after a refusal',
  'a worker-error retry',
  'a held order withdrawn',
  'a late placement',
  'an answer after the race',
  'an order the page stopped waiting for',
  'a reload',
  'a reload without its unload handlers',
  'a new session id',
  'an unlink',
  'a session end',
  'three house bots',
  'a community Studio bot',
  'Saving off',
  'a low payout',
  'clocks minutes apart',
  'the account carries its chain over the bot',
  "the account's win ends its chain",
  'a missed step ends the account chain',
  'a Saving step whose payout cannot cover the losses',
  'feed back from an outage',
  'a message sent again after a reconnect',
  'a replayed result from the socket',
  'a replayed result from the tape',
  'a replayed chain complete without its send time',
  'a chain complete without its send time',
  'a WIN of a step the page never saw',
  'an end that overtook its signal keeps the signal from being placed',
  'a Studio Saving step placed',
  'a stale Studio desk',
];

describe('the money path under random feeds, clocks, answers and switches', () => {
  test(`every order was due and every due order went out (seed ${SEED}, ${RUNS} runs)`, async () => {
    let reached = 0;
    const coverage: Coverage = {};
    await fc.assert(
      fc.asyncProperty(scenarioArb, async (scn) => {
        const { violations, trace, calls, coverage: c } = await play(scn);
        reached += calls;
        for (const [k, v] of Object.entries(c)) coverage[k] = (coverage[k] ?? 0) + v;
        if (violations.length) {
          throw new Error(
            `${violations.slice(0, 6).join('\n')}\n── the truth ──\n${truthOf(layOut(scn))}\n── what happened ──\n${trace
              .slice(-TRACE)
              .join('\n')}`,
          );
        }
      }),
      { seed: SEED, numRuns: RUNS, path: PATH, endOnFailure: true },
    );
    // A replay of one path runs only that path: the guards below are for the whole run.
    if (PATH) return;
    // The runs placed orders at all (a harness that sends nothing proves nothing).
    expect(reached).toBeGreaterThan(RUNS);
    if (RUNS >= 10_000) {
      const missing = MUST_COVER.filter((k) => !coverage[k]);
      expect(missing, `rare paths never taken: ${JSON.stringify(coverage)}`).toEqual([]);
    }
  }, 900_000);
});

export type { FeedSignal };
