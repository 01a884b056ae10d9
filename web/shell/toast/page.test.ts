// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installRecordingBridge, type RecordingBridge } from '../bridge-stub';
import markup from '../../toast.html?raw';
import { startToast } from './page';

let stub: RecordingBridge;
let doc: Document;

// Each start gets a fresh document, so no listener outlives its test.
function start(label: string, content?: unknown) {
  stub = installRecordingBridge(window, { label });
  (window as { __SV_TOAST__?: unknown }).__SV_TOAST__ = content;
  doc = new DOMParser().parseFromString(markup, 'text/html');
  startToast(doc);
}

const $ = (id: string) => doc.getElementById(id)!;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  delete (window as { __SV_TOAST__?: unknown }).__SV_TOAST__;
});

describe('toast page', () => {
  it('shows the native content and leaves at the hold, then dismisses its own id and closes', async () => {
    start('toast-12', { body: 'EUR/USD OTC · Call', bot: 'VOREL', ms: 2000, pair: 'EUR/USD OTC', side: 'BUY' });
    expect($('bot').textContent).toBe('VOREL');
    expect($('pair').textContent).toBe('EUR/USD OTC');
    expect($('sub').textContent).toBe('Fresh entry · live OTC');
    expect($('side').textContent).toBe('CALL');
    expect($('side').classList.contains('is-hide')).toBe(false);
    expect($('card').dataset.side).toBe('CALL');
    expect($('card').style.getPropertyValue('--hold')).toBe('2000ms');
    expect($('meter').style.animationDuration).toBe('2000ms');

    await vi.advanceTimersByTimeAsync(1999);
    expect($('card').classList.contains('is-out')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect($('card').classList.contains('is-out')).toBe(true);
    expect(stub.callsOf('dismiss_signal_toast')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(180);
    expect(stub.callsOf('dismiss_signal_toast').map((c) => c.args)).toEqual([{ id: 12 }]);
    expect(stub.callsOf('plugin:window|close').map((c) => c.args)).toEqual([{ label: 'toast-12' }]);
  });

  it('a label without an id closes without dismissing', async () => {
    start('popup', { bot: 'QOR', body: 'X', ms: 2000 });
    await vi.advanceTimersByTimeAsync(2180);
    expect(stub.callsOf('dismiss_signal_toast')).toHaveLength(0);
    expect(stub.callsOf('plugin:window|close')).toHaveLength(1);
  });

  it('without content: static texts, a dot badge and no hide timer', async () => {
    start('toast-3');
    expect($('bot').textContent).toBe('—');
    expect($('pair').textContent).toBe('Signal');
    expect($('side').classList.contains('is-hide')).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(stub.calls.filter((c) => c.cmd !== 'plugin:event|listen')).toHaveLength(0);
  });

  it('a click brings main forward; when that fails the toast leaves', async () => {
    start('toast-5', { bot: 'V', body: 'A · Put', ms: 7000 });
    stub.answer('focus_main_from_toast', { ok: null });
    $('card').click();
    expect(stub.callsOf('focus_main_from_toast').map((c) => c.args)).toEqual([{ id: 5 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect($('card').classList.contains('is-out')).toBe(false);

    stub.answer('focus_main_from_toast', { error: 'window toast-5 may only act on its own toast' });
    $('card').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('card').classList.contains('is-out')).toBe(true);
    await vi.advanceTimersByTimeAsync(180);
    expect(stub.callsOf('plugin:window|close')).toHaveLength(1);
  });

  it('the close button and Escape leave without a click-through', async () => {
    start('toast-6', { bot: 'V', body: 'A', ms: 7000 });
    $('close').click();
    expect(stub.callsOf('focus_main_from_toast')).toHaveLength(0);
    expect($('card').classList.contains('is-out')).toBe(true);
    await vi.advanceTimersByTimeAsync(180);
    expect(stub.callsOf('dismiss_signal_toast')).toHaveLength(1);

    start('toast-7', { bot: 'V', body: 'A', ms: 7000 });
    doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.advanceTimersByTimeAsync(180);
    expect(stub.callsOf('dismiss_signal_toast').map((c) => c.args)).toEqual([{ id: 7 }]);
  });

  it('"desktop-toast-content" replaces the card and restarts its timer; "desktop-toast-out" only hides', async () => {
    start('toast-8', { bot: 'V', body: 'A', ms: 2000 });
    await vi.advanceTimersByTimeAsync(1500);
    stub.deliver('desktop-toast-content', { bot: 'TANIS', body: 'GBP/JPY · Sell', ms: 3000 }, 'main');
    expect($('bot').textContent).toBe('TANIS');
    expect($('side').textContent).toBe('PUT');
    await vi.advanceTimersByTimeAsync(2999);
    expect($('card').classList.contains('is-out')).toBe(false);

    stub.deliver('desktop-toast-out', null, 'main');
    expect($('card').classList.contains('is-out')).toBe(true);
    expect(stub.callsOf('plugin:window|close')).toHaveLength(0);
    stub.deliver('desktop-toast-content', null, 'main');
    expect($('card').classList.contains('is-out')).toBe(false);
    expect($('bot').textContent).toBe('House bot');
  });

  it('texts are written as text, never as markup', () => {
    start('toast-9', { bot: '<img src=x onerror=alert(1)>', body: '<b>x</b> · buy' });
    expect($('bot').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(doc.querySelector('#bot img')).toBeNull();
    expect(doc.querySelector('#pair b')).toBeNull();
  });
});
