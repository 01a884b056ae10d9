import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge, type RecordingBridge } from './bridge-stub';
import {
  BRIDGE_UNAVAILABLE,
  acceptsEvent,
  currentWindow,
  emit,
  emitTo,
  failureText,
  getVersion,
  getWindow,
  invoke,
  listen,
  openUrl,
  platformName,
} from './bridge';

let stub: RecordingBridge;

beforeEach(() => {
  vi.stubGlobal('window', {});
  stub = installRecordingBridge(window, { label: 'main' });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke', () => {
  it('resolves with the answer and records the call', async () => {
    stub.answer('ssid_status', { ok: { hasDemo: true } });
    await expect(invoke('ssid_status', { botId: 'bot1' })).resolves.toEqual({ hasDemo: true });
    expect(stub.callsOf('ssid_status')).toMatchObject([{ args: { botId: 'bot1' }, headers: null }]);
  });

  it('passes raw bytes and headers through', async () => {
    stub.answer('save_share_png', { ok: '/tmp/card.png' });
    const bytes = new Uint8Array([1, 2, 3]);
    await invoke('save_share_png', bytes, { headers: { 'x-file-name': 'card.png' } });
    expect(stub.callsOf('save_share_png')[0]).toMatchObject({ args: bytes, headers: { 'x-file-name': 'card.png' } });
  });

  it.each([
    ['Account must be demo or real', 'Account must be demo or real'],
    [new Error('socket closed'), 'socket closed'],
    ['two\nlines', 'two lines'],
    [null, 'unknown error'],
  ])('rejects %j with the one-line text %j', async (error, text) => {
    stub.internals.invoke = () => Promise.reject(error);
    await expect(invoke('po_warm')).rejects.toBe(text);
  });

  it('rejects unknown commands with the permission text', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not allowed by ACL');
  });

  it('rejects when the bridge is missing', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('quit_app')).rejects.toBe(BRIDGE_UNAVAILABLE);
    await expect(listen('po-deal-settled', () => {})).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('events', () => {
  it.each([
    ['po-deal-settled', 'native', true],
    ['po-deal-settled', 'main', false],
    ['po-late-placed', 'mini', false],
    ['desk-update-progress', 'native', true],
    ['desk-update-progress', 'toast-3', false],
    ['vantle://resize', 'native', true],
    ['vantle://resize', 'mini', false],
    ['mini:stats', 'main', true],
    ['mini:open', 'mini', true],
    ['mini:appear', 'toast-1', false],
    ['mini:appear', 'native', false],
    ['desktop-toast-content', 'main', true],
  ])('%s from %s accepted: %s', (event, source, accepted) => {
    expect(acceptsEvent(event, source)).toBe(accepted);
  });

  it('drops forged native events and unsubscribes', async () => {
    const seen: unknown[] = [];
    const stop = await listen('po-deal-settled', (e) => seen.push(e.payload));
    stub.deliver('po-deal-settled', { dealId: 'forged' }, 'main');
    stub.deliver('po-deal-settled', { dealId: 'd1' }, 'native');
    stop();
    stub.deliver('po-deal-settled', { dealId: 'late' }, 'native');
    expect(seen).toEqual([{ dealId: 'd1' }]);
  });

  it('emits through the event plugin', async () => {
    await emit('mini:ready', { at: 1 });
    await emitTo('mini', 'mini:stats');
    expect(stub.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:event|emit', { event: 'mini:ready', payload: { at: 1 } }],
      ['plugin:event|emit_to', { target: 'mini', event: 'mini:stats', payload: null }],
    ]);
  });
});

describe('windows', () => {
  it('names the current window and sends the label with every operation', async () => {
    const win = currentWindow();
    expect(win.label).toBe('main');
    await win.minimize();
    await win.setSize({ width: 400, height: 300 });
    await getWindow('mini').setAlwaysOnTop(true);
    await expect(win.scaleFactor()).resolves.toBe(1);
    expect(stub.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|set_size', { label: 'main', value: { width: 400, height: 300 } }],
      ['plugin:window|set_always_on_top', { label: 'mini', value: true }],
      ['plugin:window|scale_factor', { label: 'main' }],
    ]);
  });

  it('passes on only its own window notices', async () => {
    const seen: unknown[] = [];
    await getWindow('mini').onMoved((n) => seen.push(n));
    stub.deliver('vantle://move', { label: 'main', x: 1 });
    stub.deliver('vantle://move', { label: 'mini', x: 2 });
    stub.deliver('vantle://move', { label: 'mini', x: 3 }, 'main');
    expect(seen).toEqual([{ label: 'mini', x: 2 }]);
  });
});

describe('app calls', () => {
  it('reads the version and opens links', async () => {
    await expect(getVersion()).resolves.toBe('4.0.65');
    await openUrl('https://t.me/example');
    expect(stub.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: 'https://t.me/example' });
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Windows'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['something MAC', 'macOS'],
  ])('platformName(%j) is %s', (ua, name) => {
    expect(platformName(ua)).toBe(name);
  });

  it('keeps failure texts to one line', () => {
    expect(failureText('  a\r\n  b ')).toBe('a b');
  });
});
