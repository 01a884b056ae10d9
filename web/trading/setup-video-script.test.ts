import { describe, expect, test } from 'vitest';
import { advance, frameLog, LOOP_MS, SETUP_STEPS, stepAt, stepProgress, typedFilter } from './setup-video-script';

describe('setup video script', () => {
  test('the loop, the frame cap and the steps', () => {
    expect(advance(0, 16)).toBe(16);
    expect(advance(1000, 5000)).toBe(1100);
    expect(advance(LOOP_MS - 10, 50)).toBe(40);
    expect(SETUP_STEPS.map((s) => s.at)).toEqual([0, 2800, 6200, 8800, 12000, 15600, 19000, 23200, 27200]);
    expect([stepAt(0), stepAt(2799), stepAt(2800), stepAt(32_799)]).toEqual([0, 0, 1, 8]);
    expect([stepProgress(1, 0), stepProgress(1, 4500), stepProgress(1, 7000), stepProgress(8, 30_000)]).toEqual([
      0, 0.5, 1, 0.5,
    ]);
  });

  test('"socket" is typed letter by letter from 10.1 s over 1.2 s', () => {
    expect([10_099, 10_100, 10_300, 10_700, 11_299, 12_000].map(typedFilter)).toEqual([
      '',
      's',
      'so',
      'sock',
      'socket',
      'socket',
    ]);
  });

  test('the frame log: times in steps of 137 ms, the auth message masked', () => {
    const log = frameLog();
    expect(log.slice(0, 3).map((f) => f.time)).toEqual(['23:41:07.512', '23:41:07.649', '23:41:07.786']);
    const auth = log.find((f) => f.text.startsWith('42["auth"'))!;
    expect(auth.up).toBe(true);
    expect(auth.text).toMatch(/"session":"•+"/);
    expect(log.some((f) => f.text === '2') && log.some((f) => f.text === '3')).toBe(true);
  });
});
