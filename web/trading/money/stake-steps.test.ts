import { describe, expect, test } from 'vitest';
import { parseLadderStep, parseStake, stakeDown, stakeText, stakeUp } from './stake-steps';

describe('the base stake steps', () => {
  // [stake, after +, after −]
  test.each<[number, number, number]>([
    [0.05, 0.1, 0.1],
    [0.1, 0.25, 0.1],
    [0.25, 0.5, 0.1],
    [1, 2, 0.5],
    // A cent's rounding away from a step counts as the step.
    [0.9995, 2, 0.5],
    [1.0005, 2, 0.5],
    [3, 5, 2],
    [1000, 1100, 500],
    // Past the top step: 10 % a step, at least $1.
    [1100, 1210, 1000],
  ])('$%s: + gives %s, − gives %s', (stake, up, down) => {
    expect([stakeUp(stake), stakeDown(stake)]).toEqual([up, down]);
  });

  test.each<[string, number]>([
    [' 2,5 ', 2.5],
    ['1.234', 1.23],
    ['0', 0.1],
    ['0.01', 0.1],
    ['', 1],
    ['   ', 1],
    ['two', 1],
    ['Infinity', 1],
  ])('the typed stake %j is $%s', (text, stake) => {
    expect(parseStake(text)).toBe(stake);
  });

  test.each<[string, number]>([
    [' 3,5 ', 3.5],
    ['7', 7],
    ['', Number.NaN],
    ['  ', Number.NaN],
    ['x', Number.NaN],
  ])('the typed ladder step %j reads %s', (text, step) => {
    expect(parseLadderStep(text)).toBe(step);
  });

  test.each<[number, string]>([
    [2, '2'],
    [2.5, '2.5'],
    [2.25, '2.25'],
    [0.1, '0.1'],
    [3.001, '3'],
  ])('$%s reads %j', (n, text) => {
    expect(stakeText(n)).toBe(text);
  });
});
