import { describe, expect, it } from 'vitest';
import { inboxFilter, keepOlderPages, readInboxPage, shownScreenshot } from './feedback-inbox-model';
import {
  emptyAnswers,
  FEEDBACK_FALLBACK,
  feedbackErrorText,
  feedbackName,
  sendFeedback,
  shotProblem,
  toggleChip,
  type FeedbackAnswers,
} from './feedback-model';
import { HubError, type HubRequestOptions } from './hub-client';

const ctx = { source: 'profile', name: 'trader', version: '4.0.65', platform: 'Windows' } as const;

function fakeHub(fail: (path: string, n: number) => boolean = () => false) {
  const calls: { method: string; path: string; body: Record<string, unknown>; timeoutMs?: number }[] = [];
  const hub = async <T>(method: string, path: string, body?: unknown, options?: HubRequestOptions) => {
    calls.push({ method, path, body: body as Record<string, unknown>, timeoutMs: options?.timeoutMs });
    if (fail(path, calls.length)) throw new HubError(500, 'http_500');
    return { base: 'x', data: (path === '/feedback' ? { ok: true, id: 'fb-7' } : { ok: true }) as T };
  };
  return { hub, calls };
}

const shot = (i: number) => `data:image/jpeg;base64,${btoa(`shot-${i}`)}`;
const answers = (p: Partial<FeedbackAnswers>): FeedbackAnswers => ({ ...emptyAnswers(), ...p });

describe('sending feedback', () => {
  it.each([0, 1, 3, 4, 6])(
    'with %d screenshots: one POST /feedback, then one POST per picture up to four',
    async (n) => {
      const { hub, calls } = fakeHub();
      const shots = Array.from({ length: n }, (_, i) => shot(i));
      const r = await sendFeedback(hub, answers({ stars: 4, text: '  nice  ', shots }), ctx);
      const sent = Math.min(n, 4);
      expect(r).toEqual({ id: 'fb-7', failedImages: 0 });
      expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual([
        'POST /feedback',
        ...Array.from({ length: sent }, () => 'POST /feedback/image'),
      ]);
      expect(calls[0].body).toEqual({
        stars: 4,
        going: '',
        uses: [],
        change: '',
        text: 'nice',
        images: sent,
        source: 'profile',
        name: 'trader',
        version: '4.0.65',
        platform: 'Windows',
      });
      calls.slice(1).forEach((c, i) => {
        expect(c.body).toEqual({ id: 'fb-7', image: shots[i] });
        expect(c.timeoutMs).toBe(20_000);
      });
    },
  );

  it('counts failed uploads without stopping or retrying', async () => {
    const { hub, calls } = fakeHub((path, n) => path === '/feedback/image' && n === 3);
    const r = await sendFeedback(hub, answers({ shots: [shot(1), shot(2), shot(3)] }), ctx);
    expect(r.failedImages).toBe(1);
    expect(calls).toHaveLength(4);
  });

  it('sends with only a star; sends nothing without any answer', async () => {
    const one = fakeHub();
    await sendFeedback(one.hub, answers({ stars: 1 }), ctx);
    expect(one.calls).toHaveLength(1);

    const none = fakeHub();
    const blank = answers({ change: '   ', text: '\n' });
    await expect(sendFeedback(none.hub, blank, ctx)).rejects.toThrow('empty');
    expect(none.calls).toHaveLength(0);
    expect(feedbackErrorText(new Error('empty'))).toBe('Write a few words or pick an answer first.');
  });

  it('a failed main POST sends no pictures', async () => {
    const { hub, calls } = fakeHub((path) => path === '/feedback');
    await expect(sendFeedback(hub, answers({ stars: 5, shots: [shot(1)] }), ctx)).rejects.toBeInstanceOf(HubError);
    expect(calls).toHaveLength(1);
  });
});

describe('feedback texts and answers', () => {
  it.each([
    [new HubError(429, 'too_fast'), 'One moment, you just sent one. Try again in a few seconds.'],
    [new HubError(429, 'daily_limit'), "That's a lot of love for one day. Please send more tomorrow."],
    [new HubError(403, 'owner_only', 'Forbidden'), 'Owner only.'],
    [new HubError(400, 'desktop_only'), 'Feedback works in the desktop app.'],
    [new Error('bad_image'), 'That file is not a picture we can read (PNG, JPG or WebP).'],
    [new Error('image_too_large'), 'That picture is too big. Try a smaller screenshot.'],
    [new HubError(500, 'http_500'), FEEDBACK_FALLBACK],
    [new TypeError('Failed to fetch'), FEEDBACK_FALLBACK],
    ['weird', FEEDBACK_FALLBACK],
  ])('%s → its text', (e, text) => {
    expect(feedbackErrorText(e)).toBe(text);
  });

  it.each([
    ['', 'More bots', 'More bots'],
    ['Faster signals.', 'More bots', 'Faster signals, More bots'],
    ['Faster signals,', 'More bots', 'Faster signals, More bots'],
    ['Faster signals, More bots', 'More bots', 'Faster signals'],
    ['More bots, Fewer bugs', 'More bots', 'Fewer bugs'],
  ])('chip in %j: %s → %j', (text, chip, after) => {
    expect(toggleChip(text, chip)).toBe(after);
  });

  it('names the sender by user name, else the e-mail before "@"', () => {
    expect(feedbackName('  ace ', 'a@b.c')).toBe('ace');
    expect(feedbackName('', 'pat.doe@example.test')).toBe('pat.doe');
    expect(feedbackName(null, null)).toBe('');
  });

  it.each([
    [{ type: 'image/png', size: 10 }, null],
    [{ type: 'image/jpeg', size: 15_728_640 }, null],
    [{ type: 'image/webp', size: 15_728_641 }, 'image_too_large'],
    [{ type: 'image/gif', size: 10 }, 'bad_image'],
    [{ type: 'application/pdf', size: 10 }, 'bad_image'],
  ])('screenshot %j → %s', (file, problem) => {
    expect(shotProblem(file)).toBe(problem);
  });
});

describe('the owner inbox', () => {
  it('reads damaged answers into well-typed entries and figures', () => {
    const page = readInboxPage({
      entries: [
        { id: 'a', name: 'Ann', rating: 9, images: ['i1', 7, null], read: 'yes', at: 1_700_000_000_000 },
        { name: 'no id' },
        'junk',
      ],
      total: '3',
      unread: 2,
      more: true,
      stats: { avg: 4.25, rated: 1, stars: { 5: 1, 4: 'x' } },
    });
    expect(page.entries).toHaveLength(1);
    expect(page.entries[0]).toMatchObject({ id: 'a', rating: 5, images: ['i1', '7'], read: false, uses: [] });
    expect(page).toMatchObject({ total: 0, unread: 2, more: true });
    expect(page.stats).toMatchObject({ avg: 4.25, rated: 1, people: 0, stars: { 5: 1, 4: 0 }, going: {} });
  });

  it.each<[string, [string, number][] | null, [string, number][], boolean, string[], boolean]>([
    ['nothing shown yet', null, [['b', 2]], true, ['b'], true],
    [
      'older pages kept below the fresh one',
      [
        ['b', 2],
        ['c', 1],
      ],
      [
        ['a', 3],
        ['b', 2],
      ],
      true,
      ['a', 'b', 'c'],
      false,
    ],
    [
      'an entry moved into the fresh page shows once',
      [
        ['b', 2],
        ['c', 1],
      ],
      [
        ['b', 2],
        ['c', 1],
      ],
      true,
      ['b', 'c'],
      true,
    ],
    [
      'nothing older than the fresh page',
      [['a', 3]],
      [
        ['a', 3],
        ['b', 2],
      ],
      false,
      ['a', 'b'],
      false,
    ],
    ['an empty fresh page', [['a', 3]], [], false, [], false],
  ])('reload with %s', (_name, shown, fresh, freshMore, ids, more) => {
    const pageOf = (list: [string, number][], m: boolean) =>
      readInboxPage({ entries: list.map(([id, at]) => ({ id, at })), more: m });
    const kept = keepOlderPages(shown && pageOf(shown, false), pageOf(fresh, freshMore));
    expect(kept.entries.map((e) => e.id)).toEqual(ids);
    expect(kept.more).toBe(more);
  });

  it('filters by read state, screenshots and rating', () => {
    const e = (rating: number, read: boolean, images: string[] = []) =>
      readInboxPage({ entries: [{ id: 'x', rating, read, images }] }).entries[0];
    const list = [e(1, false), e(2, true, ['s']), e(5, true), e(3, false)];
    const ids = (f: Parameters<typeof inboxFilter>[1]) => list.map((x) => inboxFilter(x, f));
    expect(ids('all')).toEqual([true, true, true, true]);
    expect(ids('unread')).toEqual([true, false, false, true]);
    expect(ids('shots')).toEqual([false, true, false, false]);
    expect(ids('low')).toEqual([true, true, false, false]);
    expect(ids('five')).toEqual([false, false, true, false]);
  });

  it.each([
    ['data:image/jpeg;base64,AAAA', true],
    ['data:image/png;base64,AAAA', true],
    ['data:image/webp;base64,AA==', true],
    ['data:image/svg+xml;base64,AAAA', false],
    ['data:text/html;base64,AAAA', false],
    ['https://evil.test/x.png', false],
    ['data:image/png;base64,AA"onerror=', false],
    [42, false],
  ])('screenshot %j shown: %s', (v, ok) => {
    expect(shownScreenshot(v) !== null).toBe(ok);
  });
});
