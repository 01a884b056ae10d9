import { describe, expect, it } from 'vitest';
import { deckStep } from './deck';
import { orderedInterests, sendVisionWaitlist, waitlistName } from './vision-waitlist';

describe('vision waitlist', () => {
  it('sends the picked tracks in chip order as a "beta" support message', async () => {
    const sent: unknown[] = [];
    const invoke = async (cmd: string, args: Record<string, unknown>) => void sent.push([cmd, args]);
    const interests = orderedInterests(new Set(['ultra-streak', 'other-binary']));
    await sendVisionWaitlist(invoke, 'a@b.test', waitlistName(null, ''), interests, '  ');
    expect(sent).toEqual([
      [
        'send_support_message',
        {
          message:
            '[VISION WAITLIST]\nTracks: other-binary, ultra-streak\nNote: (none)\n' +
            'Goal interest: house bots aiming for ultra long streaks (about 100 wins with rare losses).',
          email: 'a@b.test',
          name: 'Trader',
          kind: 'beta',
        },
      ],
    ]);
    await expect(
      sendVisionWaitlist(() => Promise.reject(new Error('offline')), 'a@b.test', 'x', interests, ''),
    ).rejects.toThrow('offline');
  });

  it('deck keys', () => {
    expect(['ArrowDown', 'PageDown', ' ', 'ArrowUp', 'PageUp', 'Enter'].map(deckStep)).toEqual([1, 1, 1, -1, -1, 0]);
  });
});
