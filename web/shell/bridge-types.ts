// The object the native core injects into every web view before the page's
// own scripts run. Pages never touch it directly; they go through bridge.ts.

/** Named arguments, or raw bytes sent as the whole request body. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** One delivery: `source` is "native" for the core's own events, else the sending window's label. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
  source: string;
}

export type Unlisten = () => void;

/** Service base addresses the pages talk to (the test build points them at loopback fakes). */
export interface ServiceSettings {
  site: string;
  api: string;
  signalFeed: string;
  tape: string;
  siteHost: string;
  testBuild: boolean;
  /** Test build only: the fake cloud service the pages' cloud client talks to. */
  cloud?: string;
}

export interface VantleInternals {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
  metadata: { currentWindow: { label: string } };
  settings: ServiceSettings;
  version: string;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

export interface WebviewWindowOptions {
  label: string;
  url: string;
  width: number;
  height: number;
  x?: number;
  y?: number;
  visible: boolean;
  decorations: boolean;
  transparent: boolean;
  alwaysOnTop: boolean;
  skipTaskbar: boolean;
  resizable: boolean;
  focus: boolean;
  shadow: boolean;
}

/** Payload of the core's "vantle://resize" / "vantle://move" / "vantle://focus" notifications. */
export interface WindowNotice {
  label: string;
  [key: string]: unknown;
}

declare global {
  interface Window {
    __VANTLE_INTERNALS__?: VantleInternals;
  }
}
