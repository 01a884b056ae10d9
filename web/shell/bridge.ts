// The pages' one way to the native core: commands, events, window operations.
// Every failure reaches the caller as the core's one-line text (a string), so
// pages can show it unchanged or map the texts they know.
import type {
  BridgeEvent,
  InvokeArgs,
  InvokeOptions,
  Monitor,
  PhysicalPosition,
  PhysicalSize,
  ServiceSettings,
  Unlisten,
  VantleInternals,
  WebviewWindowOptions,
  WindowNotice,
} from './bridge-types';

export type * from './bridge-types';

export const BRIDGE_UNAVAILABLE = 'bridge unavailable';

function internals(): VantleInternals | null {
  return (typeof window !== 'undefined' && window.__VANTLE_INTERNALS__) || null;
}

/** The one-line text of a rejection, whatever shape it arrived in. */
export function failureText(reason: unknown): string {
  const text =
    typeof reason === 'string'
      ? reason
      : reason instanceof Error
        ? reason.message
        : reason == null
          ? 'unknown error'
          : String(reason);
  return text.replace(/\s*[\r\n]+\s*/g, ' ').trim();
}

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const bridge = internals();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  try {
    return bridge.invoke(cmd, args, options).then(
      (value) => value as T,
      (reason: unknown) => Promise.reject(failureText(reason)),
    );
  } catch (reason) {
    return Promise.reject(failureText(reason));
  }
}

/**
 * Whether a page accepts an event from this sender. The core's own events
 * ("po-", "desk-", and the window notices) only count when the core sent them,
 * so a page cannot forge a deal settlement; island traffic only between the
 * main window and the island.
 */
export function acceptsEvent(event: string, source: string): boolean {
  if (event.startsWith('po-') || event.startsWith('desk-') || event.startsWith('vantle://')) {
    return source === 'native';
  }
  if (event.startsWith('mini:')) return source === 'main' || source === 'mini';
  return true;
}

export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  const bridge = internals();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  try {
    return bridge
      .listen(event, (e) => {
        if (e && e.event === event && acceptsEvent(event, e.source)) handler(e as BridgeEvent<T>);
      })
      .catch((reason: unknown) => Promise.reject(failureText(reason)));
  } catch (reason) {
    return Promise.reject(failureText(reason));
  }
}

/** Sends an event to every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with this label only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

export class AppWindow {
  constructor(readonly label: string) {}

  private op<T = void>(name: string, value?: unknown): Promise<T> {
    const args: Record<string, unknown> = { label: this.label };
    if (value !== undefined) args.value = value;
    return invoke<T>(`plugin:window|${name}`, args);
  }

  minimize() {
    return this.op('minimize');
  }
  unminimize() {
    return this.op('unminimize');
  }
  toggleMaximize() {
    return this.op('toggle_maximize');
  }
  maximize() {
    return this.op('maximize');
  }
  unmaximize() {
    return this.op('unmaximize');
  }
  show() {
    return this.op('show');
  }
  hide() {
    return this.op('hide');
  }
  setFocus() {
    return this.op('set_focus');
  }
  close() {
    return this.op('close');
  }
  startDragging() {
    return this.op('start_dragging');
  }
  isVisible() {
    return this.op<boolean>('is_visible');
  }
  isMinimized() {
    return this.op<boolean>('is_minimized');
  }
  setAlwaysOnTop(on: boolean) {
    return this.op('set_always_on_top', on);
  }
  setIgnoreCursorEvents(ignore: boolean) {
    return this.op('set_ignore_cursor_events', ignore);
  }
  /** Physical pixels. */
  setSize(size: PhysicalSize) {
    return this.op('set_size', { width: size.width, height: size.height });
  }
  /** Physical pixels. */
  setPosition(position: PhysicalPosition) {
    return this.op('set_position', { x: position.x, y: position.y });
  }
  outerPosition() {
    return this.op<PhysicalPosition>('outer_position');
  }
  outerSize() {
    return this.op<PhysicalSize>('outer_size');
  }
  scaleFactor() {
    return this.op<number>('scale_factor');
  }
  primaryMonitor() {
    return this.op<Monitor | null>('primary_monitor');
  }
  cursorPosition() {
    return this.op<PhysicalPosition>('cursor_position');
  }

  onResized(handler: (notice: WindowNotice) => void) {
    return this.notice('vantle://resize', handler);
  }
  onMoved(handler: (notice: WindowNotice) => void) {
    return this.notice('vantle://move', handler);
  }
  onFocusChanged(handler: (notice: WindowNotice) => void) {
    return this.notice('vantle://focus', handler);
  }

  private notice(event: string, handler: (notice: WindowNotice) => void): Promise<Unlisten> {
    return listen<WindowNotice>(event, (e) => {
      if (e.payload && e.payload.label === this.label) handler(e.payload);
    });
  }
}

/** The label of the window this page runs in ("main" when the bridge is absent). */
export function currentLabel(): string {
  return internals()?.metadata?.currentWindow?.label ?? 'main';
}

export function currentWindow(): AppWindow {
  return new AppWindow(currentLabel());
}

export function getWindow(label: string): AppWindow {
  return new AppWindow(label);
}

export async function createWebviewWindow(options: WebviewWindowOptions): Promise<AppWindow> {
  await invoke('plugin:webview|create_webview_window', { options });
  return new AppWindow(options.label);
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** Opens an http, https, mailto or tel address with the system's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

export function platformName(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent) {
  return /mac/i.test(userAgent) ? 'macOS' : 'Windows';
}

export function serviceSettings(): ServiceSettings | null {
  return internals()?.settings ?? null;
}

// Frameless windows: pressing on an element marked with the drag-region
// attribute moves the window, a double press toggles maximized. Controls
// inside a region keep their own clicks.
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' } as const;

const NOT_DRAGGABLE =
  'button, a, input, textarea, select, label, [contenteditable="true"], [role="button"], [data-no-drag]';

function dragTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(NOT_DRAGGABLE)) return false;
  return target.closest(`[${DRAG_REGION_ATTRIBUTE}]`) !== null;
}

let dragInstalled = false;

export function installDragRegions(doc: Document = document): void {
  if (dragInstalled) return;
  dragInstalled = true;
  doc.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !dragTarget(e.target)) return;
    e.preventDefault();
    const win = currentWindow();
    const done = e.detail === 2 ? win.toggleMaximize() : win.startDragging();
    done.catch(() => {});
  });
}
