import { describe, expect, it } from 'vitest';
import { contentFromQuery, deriveToast, toastIdFromLabel, toastSideLabel } from './toast-rules';

describe('side label', () => {
  it.each([
    ['BUY', 'CALL'],
    ['buy', 'CALL'],
    [' call ', 'CALL'],
    ['SELL', 'PUT'],
    ['put', 'PUT'],
    ['up', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [3, ''],
  ])('%j gives %j', (side, label) => {
    expect(toastSideLabel(side)).toBe(label);
  });
});

describe('id from the window label', () => {
  it.each([
    ['toast-12', 12],
    ['toast-1', 1],
    ['toast-', null],
    ['toast-1a', null],
    ['main', null],
    [' toast-3', null],
    ['toast-99999999999999999999', 100000000000000000000],
  ])('%j gives %j', (label, id) => {
    expect(toastIdFromLabel(label)).toBe(id);
  });
});

describe('card content', () => {
  it('the native content: bot, pair before the dot, side as CALL/PUT, fresh subtitle, hold from ms', () => {
    const v = deriveToast({ body: 'EUR/USD OTC · Call', bot: 'VOREL', ms: 2000, pair: 'EUR/USD OTC', side: 'SELL' }, 4);
    expect(v).toEqual({
      id: 4,
      bot: 'VOREL',
      side: 'PUT',
      pair: 'EUR/USD OTC',
      subtitle: 'Fresh entry · live OTC',
      holdMs: 2000,
    });
  });

  it('a side word of another kind falls back to the side in the body, then to none', () => {
    expect(deriveToast({ side: 'up', body: 'GBP/JPY · Call' }, 0).side).toBe('CALL');
    expect(deriveToast({ side: 'up', body: 'GBP/JPY' }, 0).side).toBe('');
    expect(deriveToast({ body: 'GBP/JPY · Put · extra' }, 0).side).toBe('PUT');
  });

  it.each([
    [{}, 7000],
    [{ ms: 0 }, 7000],
    [{ ms: 'soon' }, 7000],
    [{ ms: -5 }, 7000],
    [{ ms: '2500' }, 2500],
    [{ durationMs: 3000, ms: 9000 }, 3000],
    [{ durationMs: null, ms: 9000 }, 9000],
    [{ durationMs: 0, ms: 9000 }, 7000],
  ])('hold of %j is %d ms', (content, hold) => {
    expect(deriveToast(content, 0).holdMs).toBe(hold);
  });

  it('fallbacks for missing fields', () => {
    const v = deriveToast({}, 0);
    expect(v.bot).toBe('House bot');
    expect(v.pair).toBe('Live signal');
    expect(v.subtitle).toBe('Fresh entry · live OTC');
    expect(deriveToast({ botName: '  TANIS ' }, 0).bot).toBe('TANIS');
    expect(deriveToast({ bot: '', botName: 'QOR' }, 0).bot).toBe('QOR');
    expect(deriveToast({ pair: 'AUD/CAD', body: '' }, 0).pair).toBe('AUD/CAD');
  });

  it('a title without "started" is the subtitle unchanged', () => {
    expect(deriveToast({ title: 'Result: win' }, 0).subtitle).toBe('Result: win');
    expect(deriveToast({ title: 'Bot started' }, 0).subtitle).toBe('Fresh entry · live OTC');
  });

  it.each([
    [{ id: 9 }, 3, 9],
    [{ id: '12' }, 3, 12],
    [{ id: 0 }, 3, 3],
    [{ id: 'x' }, 3, 3],
    [{ id: null }, 3, 3],
    [{}, 3, 3],
  ])('id of %j with current %d is %d', (content, current, id) => {
    expect(deriveToast(content, current).id).toBe(id);
  });
});

describe('content from the address query', () => {
  it('needs a bot, pair or body and leaves out empty keys', () => {
    expect(contentFromQuery('')).toBeNull();
    expect(contentFromQuery('?side=buy&ms=100')).toBeNull();
    expect(contentFromQuery('?bot=VOREL&side=&pair=EUR%2FUSD&ms=3000')).toEqual({
      bot: 'VOREL',
      pair: 'EUR/USD',
      ms: '3000',
    });
  });
});
