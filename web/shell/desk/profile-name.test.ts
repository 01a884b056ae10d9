import { describe, expect, it } from 'vitest';
import { displayName, initialOf } from './profile-name';

describe('display name', () => {
  it.each([
    ['maya', 'maya.k@example.com', 'maya'],
    ['  ', 'maya.k@example.com', 'maya.k'],
    [null, 'zed@example.com', 'zed'],
    [undefined, null, 'Trader'],
    [null, '@example.com', 'Trader'],
  ])('user name %j, e-mail %j → %s', (username, email, name) => {
    expect(displayName(username, email)).toBe(name);
  });

  it('shows the first letter in upper case', () => {
    expect(['maya', 'élan', 'Trader'].map(initialOf)).toEqual(['M', 'É', 'T']);
  });
});
