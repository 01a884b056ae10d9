import { describe, expect, it } from 'vitest';
import { normalizeStudioBot, type StudioBot } from './bot';
import { OWN_RULES_PRESET, PRESETS, presetRules, type CandlePattern } from './catalogue';
import {
  backtestFingerprint,
  builderProblem,
  chosenStrength,
  coverLadder,
  cycleColour,
  cycleSize,
  growPattern,
  hasPattern,
  ladderFooter,
  ladderRows,
  ladderText,
  ladderValue,
  martingaleExample,
  moneyChoice,
  moneyChoiceFields,
  oppositePattern,
  pickerLists,
  planExample,
  shrinkPattern,
  BotBuilderStore,
  MIX_FULL_NOTE,
} from './builder-model';
import { normalizeStakingPlan } from './money';
import { newCondition } from './rules';

const T0 = 1_765_000_000_000;
const bot = (over: Record<string, unknown> = {}): StudioBot =>
  normalizeStudioBot({ id: 'b_000000000001', name: 'Still Water', maxAttempts: 5, ...over }, T0);

function store(over: Record<string, unknown> = {}) {
  let t = T0;
  return new BotBuilderStore(bot(over), () => (t += 1_000));
}

describe('cover ladder', () => {
  it.each([
    [92, [1, 2.1, 4.4, 9.2, 19.2]],
    [90, [1, 2.2, 4.6, 9.7, 20.5]],
  ])('at %i %% every step wins back the ones before it', (payout, five) => {
    expect(coverLadder(3, payout)).toEqual(five.slice(0, 3));
    expect(coverLadder(5, payout)).toEqual(five);
    const r = payout / 100;
    let sum = 0;
    // Eight steps stay under the 500 cap at these payouts.
    for (const m of coverLadder(8, payout)) {
      expect(m * r - sum).toBeGreaterThanOrEqual(r - 1e-9);
      sum += m;
    }
  });

  it.each([
    ['one step', 1, 92, [1]],
    ['no steps reads as one', 0, 92, [1]],
    ['more than ten is ten', 14, 92, coverLadder(10, 92)],
    // r = 0.5: (1 + 0.5) / 0.5 is exactly 3, which must not round up to 3.1.
    ['a low payout counts as 50 %', 3, 30, [1, 3, 9]],
    ['steps stop at 500', 10, 50, [1, 3, 9, 27, 81, 243, 500, 500, 500, 500]],
  ])('%s', (_, n, payout, want) => {
    expect(coverLadder(n, payout)).toEqual(want);
  });
});

describe('back-test fingerprint', () => {
  const base = bot({ martingale: [1, 2, 4, 8, 16, 32], ladderMode: 'custom', maxAttempts: 3 });
  const changed = (over: Record<string, unknown>) =>
    backtestFingerprint(normalizeStudioBot({ ...base, ...over }, T0)) !== backtestFingerprint(base);

  it.each([
    ['the name', { name: 'Other' }, false],
    ['the money plan', { staking: { mode: 'double' } }, false],
    ['the status', { status: 'live' }, false],
    ['the saved test', { lastCheck: { ok: true } }, false],
    ['the builder progress', { cookStep: 3, cookComplete: true }, false],
    ['a ladder step past the tried ones', { martingale: [1, 2, 4, 9, 16, 32] }, false],
    ['the entry spelled out as the default', { entry: 'next' }, false],
    ['the expiry', { expiry: '3m' }, true],
    ['the payout floor', { payoutMin: 90 }, true],
    ['a tried ladder step', { martingale: [1, 2, 5, 8, 16, 32] }, true],
    ['one more tried step', { maxAttempts: 4 }, true],
    ['the pairs', { otcMode: 'pick', otcPairs: ['EURUSD'] }, true],
    ['the wait', { signalGap: '5m' }, true],
    ['the entry', { entry: 'instant' }, true],
    ['a strategy', { strategies: [{ id: 'macd' }] }, true],
    ['its rules', { strategies: [{ id: 'mean-revert', rules: { ...presetRules('mean-revert'), zScore: 2 } }] }, true],
    ['its chart', { strategies: [{ id: 'mean-revert', tf: '5m' }] }, true],
    ['how strategies combine', { strategyMode: 'all' }, true],
    ['the watched charts', { watchMode: 'combined', watch: ['1m', '5m'] }, true],
  ])('%s → changed %s', (_, over, want) => {
    expect(changed(over)).toBe(want);
  });
});

describe('builder problems', () => {
  const custom = (own: Record<string, unknown>) => [{ id: 'custom', rules: { custom: own } }];
  const ok = { enabled: true, sides: 'both', conditions: [newCondition('rsi')] };
  const withStrategies = (b: StudioBot, list: unknown[]) => ({ bot: { ...b, strategies: list } as StudioBot });

  it.each([
    ['a short name, on any step', { name: 'S' }, 2, 'Name your bot (2+ letters).'],
    ['blanks do not count as letters', { name: ' a ' }, 0, 'Name your bot (2+ letters).'],
    ['empty own rules on Rules', { strategies: custom({}) }, 1, 'Your own rules: Add at least one condition.'],
    ['empty own rules on Review', { strategies: custom({}) }, 4, 'Your own rules: Add at least one condition.'],
    ['empty own rules are not checked on Chart', { strategies: custom({}) }, 2, null],
    ['own rules that can trade', { strategies: custom(ok) }, 1, null],
    [
      'patterns that cannot trade',
      { strategies: custom({ mode: 'patterns', patterns: [{ seq: 'xx', side: 'call' }] }) },
      1,
      'Your own rules: Pattern 1 is all "any": set at least one candle to green, red, big or small.',
    ],
    ['picked pairs without a pair on Money', { otcMode: 'pick' }, 3, 'Pick at least one pair, or switch to All.'],
    ['picked pairs without a pair on Review', { otcMode: 'pick' }, 4, 'Pick at least one pair, or switch to All.'],
    ['picked pairs are not checked on Rules', { otcMode: 'pick' }, 1, null],
    ['a whole bot', {}, 4, null],
  ])('%s', (_, over, step, want) => {
    const b = bot(over);
    if ('name' in over) b.name = over.name as string;
    expect(builderProblem({ bot: b }, step)).toBe(want);
  });

  it('asks for a strategy on Strategies and Review only', () => {
    const empty = withStrategies(bot(), []);
    expect(builderProblem(empty, 0)).toBe('Pick at least one strategy.');
    expect(builderProblem(empty, 4)).toBe('Pick at least one strategy.');
    expect(builderProblem(empty, 3)).toBe(null);
  });
});

describe('builder steps', () => {
  it.each([
    ['a new bot', { cookStep: 0 }, true, 0, 0],
    ['a half-built bot from the start', { cookStep: 2 }, true, 2, 0],
    ['a half-built bot where it was left', { cookStep: 2 }, false, 2, 2],
    ['a built bot', { cookStep: 1, cookComplete: true }, false, 4, 4],
    ['a stored step past the last', { cookStep: 5 }, false, 4, 4],
  ])('%s opens with reached and step as stored', (_, over, fromStart, reached, step) => {
    const s = store();
    s.reset(bot(over), { fromStart });
    expect([s.snapshot.reached, s.snapshot.step, s.snapshot.dir]).toEqual([reached, step, 1]);
  });

  it('next moves on and widens the reach; back and jumps set the direction', () => {
    const s = store();
    s.next();
    s.next();
    expect([s.snapshot.step, s.snapshot.reached, s.snapshot.bot.cookStep, s.snapshot.dir]).toEqual([2, 2, 2, 1]);
    s.back();
    expect([s.snapshot.step, s.snapshot.reached, s.snapshot.dir]).toEqual([1, 2, -1]);
    s.next();
    expect([s.snapshot.step, s.snapshot.reached, s.snapshot.bot.cookStep]).toEqual([2, 2, 2]);
    s.setStep(0);
    expect([s.snapshot.step, s.snapshot.dir]).toEqual([0, -1]);
    s.setStep(9);
    expect([s.snapshot.step, s.snapshot.dir]).toEqual([4, 1]);
    s.next();
    expect(s.snapshot.step).toBe(4);
    s.setStep(0);
    s.back();
    expect(s.snapshot.step).toBe(0);
  });

  it('finishing marks the bot built and keeps its test only when nothing it tested changed', () => {
    const card = { ok: true, wr1N: 30 };
    const s = store({ lastCheck: card, cookStep: 3 });
    s.patch({ name: 'Still Water two', staking: normalizeStakingPlan({ mode: 'climb' }) });
    expect(s.testChanged()).toBe(false);
    const kept = s.finish();
    expect([kept.cookStep, kept.cookComplete, kept.lastCheck, kept.name, s.snapshot.step]).toEqual([
      4,
      true,
      card,
      'Still Water two',
      4,
    ]);
    s.patch({ expiry: '5m' });
    expect(s.testChanged()).toBe(true);
    expect(s.finish().lastCheck).toBe(null);
    s.reset(s.snapshot.bot);
    expect(s.testChanged()).toBe(false);
  });

  it('keeps the name as typed and trims it when finishing', () => {
    const s = store();
    s.patch({ name: 'Fade ' });
    s.patch({ expiry: '2m' });
    expect(s.snapshot.bot.name).toBe('Fade ');
    s.patch({ name: '' });
    expect(s.snapshot.bot.name).toBe('');
    s.patch({ name: ' Fade the spike ' });
    expect(s.finish().name).toBe('Fade the spike');
  });
});

describe('builder strategy list', () => {
  it('takes up to four picks; a fifth is refused; a picked id toggles off', () => {
    const s = store();
    expect(['rsi-extreme', 'bollinger', 'macd'].map(s.toggleStrategy)).toEqual([true, true, true]);
    expect(s.toggleStrategy('pinbar')).toBe(false);
    expect(s.snapshot.bot.strategies.map((x) => x.id)).toEqual(['mean-revert', 'rsi-extreme', 'bollinger', 'macd']);
    expect(s.toggleStrategy('bollinger')).toBe(true);
    expect(s.toggleStrategy('custom')).toBe(true);
    const own = s.snapshot.bot.strategies[3];
    expect(own.rules.custom).toEqual({ enabled: true, sides: 'both', conditions: [] });
    expect(MIX_FULL_NOTE).toBe('4 is the max. Remove one first.');
  });

  it('an emptied mix stays empty through later changes', () => {
    const s = store();
    s.toggleStrategy('mean-revert');
    expect(s.snapshot.bot.strategies).toEqual([]);
    s.patch({ expiry: '3m' });
    expect([s.snapshot.bot.strategies, s.snapshot.bot.expiry]).toEqual([[], '3m']);
    s.toggleStrategy('macd');
    expect(s.snapshot.bot.strategies.map((x) => x.id)).toEqual(['macd']);
  });

  it('a copy goes on the first free chart, and is refused once every chart is used', () => {
    const s = store({ strategies: [{ id: 'rsi-extreme' }] });
    expect(s.copyStrategyToChart(0)).toBe(true);
    expect(s.snapshot.bot.strategies.map((x) => [x.tf, x.tfMode])).toEqual([
      [undefined, undefined],
      ['3m', 'close'],
    ]);
    expect(s.copyStrategyToChart(1)).toBe(true);
    expect(s.snapshot.bot.strategies.map((x) => x.tf)).toEqual([undefined, '3m', '5m']);
    expect(s.copyStrategyToChart(0)).toBe(true);
    expect(s.copyStrategyToChart(0)).toBe(false);
    expect(s.copyStrategyToChart(7)).toBe(false);

    const calm = store({ timeframe: '5m', strategies: [{ id: 'rsi-extreme' }] });
    expect(calm.copyStrategyToChart(0)).toBe(true);
    expect(calm.copyStrategyToChart(0)).toBe(false);
    expect(calm.snapshot.bot.strategies.map((x) => x.tf)).toEqual([undefined, '15m']);
    // The copy's rules are its own.
    calm.patchStrategyRules(1, { zScore: 3 });
    expect(calm.snapshot.bot.strategies[0].rules.zScore).not.toBe(3);
  });

  it('a strategy chart is set with its timing and removed with the bot chart', () => {
    const s = store();
    s.setStrategyTf(0, '5m');
    expect([s.snapshot.bot.strategies[0].tf, s.snapshot.bot.strategies[0].tfMode]).toEqual(['5m', 'close']);
    s.setStrategyTf(0, '5m', 'hold');
    expect(s.snapshot.bot.strategies[0].tfMode).toBe('hold');
    s.setStrategyTf(0, '');
    expect('tf' in s.snapshot.bot.strategies[0] || 'tfMode' in s.snapshot.bot.strategies[0]).toBe(false);
  });

  it('strengths set the preset with their patch and show as chosen only when they match', () => {
    const s = store();
    s.setStrategyPreset(0, 'strict');
    const rules = s.snapshot.bot.strategies[0].rules;
    expect([rules.zScore, rules.volRankMin, chosenStrength(rules)?.id]).toEqual([2, 40, 'strict']);
    s.patchStrategyRules(0, { volRankMin: 41 });
    expect(chosenStrength(s.snapshot.bot.strategies[0].rules)).toBe(null);
    s.resetStrategy(0);
    expect(s.snapshot.bot.strategies[0].rules).toEqual(presetRules('mean-revert'));
    expect(chosenStrength(presetRules('mean-revert'))?.id).toBe('balanced');
  });

  it('a watch choice sets the charts and the bot timeframe', () => {
    const s = store();
    s.setWatch('combined', '5m', '1m');
    expect([s.snapshot.bot.watchMode, s.snapshot.bot.watch, s.snapshot.bot.timeframe]).toEqual([
      'combined',
      ['5m', '1m'],
      '5m',
    ]);
    s.setWatch('combined', '15s', null);
    expect([s.snapshot.bot.watchMode, s.snapshot.bot.watch]).toEqual(['single', ['15s']]);
  });
});

describe('ladder editor maths', () => {
  it('rows show the running risk and what a win at each step makes', () => {
    expect(ladderRows([1, 2, 4], 92)).toEqual([
      { label: 'Entry', mult: 1, atRisk: 1, ifWins: 0.92 },
      { label: 'Save 1', mult: 2, atRisk: 3, ifWins: 0.84 },
      { label: 'Save 2', mult: 4, atRisk: 7, ifWins: 0.68 },
    ]);
  });

  it.each([
    [[1], 92, 'Numbers are in Entry stakes at 92% payout. A full loss costs 1× your stake.', false],
    [
      [1, 2.1, 4.4],
      92,
      'Numbers are in Entry stakes at 92% payout. A full loss costs 7.5× your stake after 3 losses in a row.',
      false,
    ],
    [
      [1, 1],
      90,
      'Numbers are in Entry stakes at 90% payout. A full loss costs 2× your stake after 2 losses in a row. A red step does not win back what was lost before it.',
      true,
    ],
  ])('footer of %j at %i %%', (ladder, payout, text, bad) => {
    expect(ladderFooter(ladder, payout)).toEqual({ text, bad });
  });

  it.each([
    ['', 1],
    ['0', 0.1],
    ['2.345', 2.35],
    ['900', 500],
    ['abc', null],
  ])('a typed stake %j reads as %j', (text, want) => {
    expect(ladderValue(text)).toBe(want);
  });

  it('the review names the ladder', () => {
    expect(ladderText([1])).toBe('No martingale');
    expect(ladderText([1, 2, 4, 10, 20])).toBe('1 · 2 · 4 · 10 · 20 (full loss 37× stake)');
  });
});

describe('money strategy choices', () => {
  const flat = normalizeStakingPlan({});
  it.each([
    ['flat with one step', flat, [1], 'flat'],
    ['flat with a ladder', flat, [1, 2, 4], 'martingale'],
    ['a plan with a ladder', normalizeStakingPlan({ mode: 'double' }), [1, 2], 'double'],
  ])('%s', (_, plan, ladder, want) => {
    expect(moneyChoice(plan, ladder)).toBe(want);
  });

  it('martingale takes the house ladder and a flat plan; a plan takes one step', () => {
    const plan = normalizeStakingPlan({ mode: 'compound', reinvestPct: 25 });
    expect(moneyChoiceFields('martingale', plan)).toEqual({
      martingale: [1, 2, 4, 10, 20],
      maxAttempts: 5,
      ladderMode: 'standard',
      staking: { ...plan, mode: 'flat' },
    });
    expect(moneyChoiceFields('double', plan)).toEqual({
      martingale: [1],
      maxAttempts: 1,
      ladderMode: 'custom',
      staking: { ...plan, mode: 'double' },
    });
  });

  it('examples: the plan over W W W W L W, martingale losing twice then winning', () => {
    const double = normalizeStakingPlan({ mode: 'double', winMult: 2, maxWins: 3 });
    expect(planExample(double, 10, 92).map((x) => x.stake)).toEqual([10, 20, 40, 10, 20, 10]);
    expect(martingaleExample([1, 2.1, 4.4], 10)).toEqual([
      { stake: 10, won: false },
      { stake: 21, won: false },
      { stake: 44, won: true },
      { stake: 10, won: true },
    ]);
    expect(martingaleExample([1, 2], 10).map((x) => x.won)).toEqual([false, true, true]);
  });
});

describe('candle pattern editing', () => {
  it('colours cycle green, red, any; sizes any, big, small; size letters only when used', () => {
    let p: CandlePattern = { seq: 'gr', side: 'call' };
    p = cycleColour(p, 0);
    expect(p.seq).toBe('rr');
    expect(cycleColour(cycleColour(p, 0), 0).seq).toBe('gr');
    const big = cycleSize(p, 1);
    expect(big).toEqual({ seq: 'rr', side: 'call', size: 'ab' });
    expect(cycleSize(cycleSize(big, 1), 1)).toEqual({ seq: 'rr', side: 'call' });
  });

  it('a pattern grows older candles up to 8 and shrinks down to 1', () => {
    expect(growPattern({ seq: 'xg', side: 'put', size: 'bs' })).toEqual({ seq: 'gxg', side: 'put', size: 'abs' });
    expect(growPattern({ seq: 'rg', side: 'call' })).toEqual({ seq: 'rrg', side: 'call' });
    const eight = { seq: 'gggggggg', side: 'call' as const };
    expect(growPattern(eight)).toBe(eight);
    const one = { seq: 'g', side: 'call' as const };
    expect(shrinkPattern(one)).toBe(one);
    expect(shrinkPattern({ seq: 'rgg', side: 'call', size: 'baa' })).toEqual({ seq: 'gg', side: 'call' });
  });

  it('the opposite swaps colours and side and keeps sizes', () => {
    const p = { seq: 'grx', side: 'call' as const, size: 'bas' };
    const o = oppositePattern(p);
    expect(o).toEqual({ seq: 'rgx', side: 'put', size: 'bas' });
    expect(hasPattern([p], o)).toBe(false);
    expect(hasPattern([p, o], oppositePattern(p))).toBe(true);
  });
});

describe('strategy picker lists', () => {
  const titles = (lists: { title: string }[]) => lists.map((l) => l.title);

  it('lists the popular ones in their order, then classics, deep cuts and own rules', () => {
    const lists = pickerLists(PRESETS, OWN_RULES_PRESET, 'All', '');
    expect(titles(lists)).toEqual(['Most popular', 'More classics', 'Deep cuts', 'Build your own']);
    expect(lists[0].rows.slice(0, 4).map((r) => r.id)).toEqual([
      'rsi-extreme',
      'bollinger',
      'mean-revert',
      'ema-cross',
    ]);
    expect(lists[0].rows).toHaveLength(16);
    const all = lists.flatMap((l) => l.rows.map((r) => r.id));
    expect(all.filter((id) => id === 'custom')).toHaveLength(1);
    expect(all).toHaveLength(PRESETS.length);
    expect(lists[2].rows.every((r) => r.fame === 'niche')).toBe(true);
  });

  it('a family or a search narrows them; own rules only under All', () => {
    const trend = pickerLists(PRESETS, OWN_RULES_PRESET, 'Trend', '');
    expect(trend.flatMap((l) => l.rows).every((r) => r.family === 'Trend')).toBe(true);
    expect(titles(trend)).not.toContain('Build your own');
    expect(titles(pickerLists(PRESETS, OWN_RULES_PRESET, 'All', '  YOURSELF '))).toEqual(['Build your own']);
    expect(pickerLists(PRESETS, OWN_RULES_PRESET, 'All', 'bollinger')[0].rows.map((r) => r.id)).toEqual(['bollinger']);
    expect(pickerLists(PRESETS, OWN_RULES_PRESET, 'All', 'zzz')).toEqual([]);
  });
});
