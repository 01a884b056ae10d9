// Recording stand-in for the native core's bridge object, for tests: it
// installs a fake window.__VANTLE_INTERNALS__ that records every call and
// answers from a table. Vitest imports it; the Chromium page tests bundle this
// same file and install it before the page loads. It must stay free of
// run-time imports for that reason.
import type {
  BridgeEvent,
  InvokeArgs,
  InvokeOptions,
  ServiceSettings,
  Unlisten,
  VantleInternals,
} from './bridge-types';

/** One table entry: a value, a one-line failure, or no answer at all. */
export interface StubAnswer {
  ok?: unknown;
  error?: string;
  delayMs?: number;
  hang?: boolean;
  /**
   * Relays `auth_otp` to a sign-in API (the fake maker's site) the way the
   * native relay does: POST <relay><step> with the body; a refusal comes back
   * with `ok` false and a message.
   */
  relay?: string;
}

export interface RecordedCall {
  cmd: string;
  args: unknown;
  headers: Record<string, string> | null;
  at: number;
}

export interface RecordingBridgeOptions {
  label?: string;
  version?: string;
  settings?: Partial<ServiceSettings>;
  /** Per command: one answer, or a list used in turn (the last one repeats). */
  answers?: Record<string, StubAnswer | StubAnswer[]>;
}

export interface RecordingBridge {
  readonly calls: RecordedCall[];
  readonly internals: VantleInternals;
  callsOf(cmd: string): RecordedCall[];
  answer(cmd: string, answer: StubAnswer | StubAnswer[]): void;
  /** Delivers an event to this window's listeners as if `source` had sent it. */
  deliver(event: string, payload: unknown, source?: string): void;
  listenerCount(event: string): number;
  clear(): void;
}

interface BridgeHost {
  __VANTLE_INTERNALS__?: VantleInternals;
  __recordingBridge?: RecordingBridge;
}

export function installRecordingBridge(host: BridgeHost, options: RecordingBridgeOptions = {}): RecordingBridge {
  const label = options.label ?? 'main';
  const version = options.version ?? '4.0.65';
  const monitor = {
    name: 'stub',
    size: { width: 1920, height: 1080 },
    position: { x: 0, y: 0 },
    scaleFactor: 1,
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  };
  const defaults: Record<string, StubAnswer> = {
    'plugin:app|version': { ok: version },
    'plugin:event|emit': { ok: null },
    'plugin:event|emit_to': { ok: null },
    'plugin:opener|open_url': { ok: null },
    'plugin:webview|create_webview_window': { ok: null },
    'plugin:window|is_visible': { ok: true },
    'plugin:window|is_minimized': { ok: false },
    'plugin:window|scale_factor': { ok: 1 },
    'plugin:window|outer_position': { ok: { x: 0, y: 0 } },
    'plugin:window|outer_size': { ok: { width: 1280, height: 800 } },
    'plugin:window|primary_monitor': { ok: monitor },
    'plugin:window|cursor_position': { ok: { x: 0, y: 0 } },
    hide_to_tray: { ok: null },
    quit_app: { ok: null },
    dismiss_all_signal_toasts: { ok: null },
    po_warm: { ok: false },
  };
  for (const op of [
    'minimize',
    'unminimize',
    'toggle_maximize',
    'maximize',
    'unmaximize',
    'show',
    'hide',
    'set_focus',
    'close',
    'start_dragging',
    'set_always_on_top',
    'set_ignore_cursor_events',
    'set_size',
    'set_position',
  ]) {
    defaults[`plugin:window|${op}`] = { ok: null };
  }

  const table = new Map<string, StubAnswer[]>();
  const answer = (cmd: string, a: StubAnswer | StubAnswer[]) => {
    table.set(cmd, Array.isArray(a) ? [...a] : [a]);
  };
  for (const [cmd, a] of Object.entries(options.answers ?? {})) answer(cmd, a);

  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();

  const deliver = (event: string, payload: unknown, source = 'native') => {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload, source });
      } catch {
        // A failing listener must not stop the others, as in the real bridge.
      }
    }
  };

  const nextAnswer = (cmd: string): StubAnswer => {
    const queued = table.get(cmd);
    if (queued && queued.length) return queued.length > 1 ? queued.shift()! : queued[0];
    return defaults[cmd] ?? { error: `Command ${cmd} not allowed by ACL` };
  };

  const internals: VantleInternals = {
    invoke(cmd: string, args?: InvokeArgs, opts?: InvokeOptions) {
      calls.push({ cmd, args: args ?? null, headers: opts?.headers ?? null, at: Date.now() });
      const a = nextAnswer(cmd);
      if (cmd === 'plugin:event|emit' && args && !(args instanceof Uint8Array) && !(args instanceof ArrayBuffer)) {
        const { event, payload } = args as { event: string; payload: unknown };
        queueMicrotask(() => deliver(event, payload, label));
      }
      if (cmd === 'plugin:event|emit_to' && args && !(args instanceof Uint8Array) && !(args instanceof ArrayBuffer)) {
        const { target, event, payload } = args as { target: string; event: string; payload: unknown };
        if (target === label) queueMicrotask(() => deliver(event, payload, label));
      }
      if (a.hang) return new Promise<unknown>(() => {});
      if (a.relay && args && !(args instanceof Uint8Array) && !(args instanceof ArrayBuffer)) {
        const { step, body } = args as { step: string; body: unknown };
        return fetch(`${a.relay}${step}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
        }).then(
          async (res) => {
            const reply = (await res.json().catch(() => null)) as Record<string, unknown> | null;
            if (res.ok && reply && reply.ok === true) return reply;
            const refused = reply && typeof reply === 'object' && !Array.isArray(reply) ? reply : {};
            const message = typeof refused.message === 'string' ? refused.message : `Sign-in failed (${res.status})`;
            return { ...refused, ok: false, message };
          },
          () => Promise.reject('Could not reach the sign-in server. Check your connection.'),
        );
      }
      const settle = (resolve: (v: unknown) => void, reject: (e: unknown) => void) =>
        a.error !== undefined ? reject(a.error) : resolve(a.ok ?? null);
      return new Promise<unknown>((resolve, reject) => {
        if (a.delayMs) setTimeout(() => settle(resolve, reject), a.delayMs);
        else settle(resolve, reject);
      });
    },
    listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
      });
    },
    metadata: { currentWindow: { label } },
    settings: {
      site: 'https://127.0.0.1:1',
      api: 'https://127.0.0.1:1',
      signalFeed: 'wss://127.0.0.1:1',
      tape: 'https://127.0.0.1:1',
      siteHost: '127.0.0.1',
      testBuild: true,
      ...options.settings,
    },
    version,
  };

  const bridge: RecordingBridge = {
    calls,
    internals,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer,
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    clear: () => {
      calls.length = 0;
    },
  };
  host.__VANTLE_INTERNALS__ = internals;
  host.__recordingBridge = bridge;
  return bridge;
}
