import { describe, expect, it } from 'vitest';
import { HubError } from '../account/hub-client';
import {
  affiliateErrorText,
  canRequestCashout,
  canSendUid,
  countdownText,
  createAffiliateApi,
  formatCents,
  historyRows,
  onlyDigits,
  uidButtonText,
} from './affiliate-api';

describe('affiliate error texts', () => {
  it.each([
    [new HubError(400, 'bad_po_uid'), "That doesn't look like a Pocket Option UID (5 to 14 digits)."],
    [new HubError(409, 'po_uid_taken'), 'That UID is already entered on another Sarnavel account.'],
    [new HubError(403, 'not_linked'), 'Your UID has to be confirmed before you can cash out.'],
    [new HubError(400, 'below_min'), "That's under the minimum cash-out."],
    [new HubError(400, 'over_available'), "That's more than you have available."],
    [new HubError(400, 'bad_address'), 'Add the wallet address to send to.'],
    [new HubError(429, 'slow_down'), 'One moment, then try again.'],
    [new HubError(400, 'bad_link'), 'The link has to start with https://'],
    [new HubError(400, 'bad_share'), 'Share has to be 0 to 100.'],
    [new HubError(400, 'bad_amount'), 'Enter an amount.'],
    [new HubError(403, 'owner_only'), 'Owner only.'],
    [new HubError(503, 'affiliate_unavailable'), 'Affiliate is offline for a moment.'],
    [new HubError(404, 'not_found'), "Affiliate isn't live on the server yet."],
    // The code wins over the message; a message is read when there is no code.
    [new HubError(400, 'slow_down', 'bad_link'), 'One moment, then try again.'],
    [new Error('hub said: over_available'), "That's more than you have available."],
    // A bare 404 of the hub client names no listed code.
    [new HubError(404, 'http_404'), 'Something went wrong. Try again.'],
    [new Error('hub_timeout'), 'Something went wrong. Try again.'],
    [null, 'Something went wrong. Try again.'],
  ])('%s', (error, text) => {
    expect(affiliateErrorText(error)).toBe(text);
  });
});

describe('forms', () => {
  it('the UID keeps digits only and needs at least five', () => {
    expect(onlyDigits(' 81 23a4-567 ', 16)).toBe('81234567');
    expect(canSendUid('1234', '', false, false)).toBe(false);
    expect(canSendUid('12345', '', false, false)).toBe(true);
    expect(canSendUid('12345', '12345', false, false)).toBe(false);
    expect(canSendUid('12345', '12345', true, false)).toBe(true);
    expect(uidButtonText('12345', '12345', true)).toBe('Check again');
    expect(uidButtonText('12346', '12345', true)).toBe('Update');
    expect(uidButtonText('12346', '', false)).toBe('Save');
  });

  it.each([
    ['10.00', 'po', '', true],
    ['9.99', 'po', '', false],
    ['25.01', 'po', '', false],
    ['25.00', 'usdt_trc20', 'TAbcd', false],
    ['25.00', 'usdt_trc20', ' TAbcde ', true],
  ])('cash-out of %s by %s to "%s": %s', (amount, method, address, allowed) => {
    expect(canRequestCashout(amount, method, address, 1000, 2500)).toBe(allowed);
  });

  it('money and the countdown', () => {
    expect(formatCents(123456)).toBe('$1,234.56');
    expect(formatCents(5)).toBe('$0.05');
    expect(countdownText(100_000, 100_000 - 61_500)).toBe('Waiting for Pocket Option · 1:02 left');
    expect(countdownText(100_000, 100_000)).toBe('Finishing the check…');
  });
});

describe('history', () => {
  it('lists credits, payouts and unpaid cash-outs newest first', () => {
    const rows = historyRows({
      ledger: [
        { id: '1', at: 1, kind: 'credit', cents: 300, note: 'Day' },
        { id: '2', at: 3, kind: 'credit', cents: -50 },
        { id: '3', at: 5, kind: 'payout', cents: 1000 },
      ],
      cashouts: [
        { id: 'a', at: 2, status: 'declined', cents: 1000, method: 'po' },
        { id: 'b', at: 4, status: 'paid', cents: 1000, method: 'po' },
        { id: 'c', at: 6, status: 'open', cents: 1200, method: 'usdt_trc20' },
        { id: 'd', at: 0, status: 'withdrawn', cents: 900, method: 'other', note: 'mine' },
      ],
    });
    expect(rows.map((r) => [r.title, r.cents, r.sub, r.cancelId])).toEqual([
      ['Cash-out requested', -1200, 'USDT (TRC-20)', 'c'],
      ['Paid out', -1000, '', null],
      ['Correction', -50, '', null],
      ['Cash-out declined', -1000, 'Pocket Option account', null],
      ['Cashback', 300, 'Day', null],
      ['Cash-out cancelled', -900, 'mine', null],
    ]);
  });
});

describe('hub operations', () => {
  it('send dollars and encoded ids', async () => {
    const sent: unknown[] = [];
    const api = createAffiliateApi(async (method, path, body) => {
      sent.push([method, path, body]);
      return { base: 'x', data: {} as never };
    });
    await api.requestCashout(1234, 'po', '');
    await api.cancelCashout('a b/c');
    await api.creditMember('u1', 12.5, 'Cashback');
    expect(sent).toEqual([
      ['POST', '/affiliate/cashout', { amount: 12.34, method: 'po', address: '' }],
      ['DELETE', '/affiliate/cashout?id=a%20b%2Fc', undefined],
      ['POST', '/affiliate/owner/credit', { uid: 'u1', amount: 12.5, note: 'Cashback' }],
    ]);
    expect((await api.fetchAffiliate()).share).toBe(50);
  });
});
