// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeStudioBot, type StudioBot } from './bot';
import { BotBuilder, useBotBuilder, type BotBuilderState } from './builder';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let builder: BotBuilderState;
const saved: [StudioBot, boolean][] = [];

function Harness({ bot, saving = false }: { bot: StudioBot; saving?: boolean }) {
  builder = useBotBuilder(bot);
  return <BotBuilder builder={builder} saving={saving} onCancel={() => {}} onSave={(b, c) => saved.push([b, c])} />;
}

const button = (name: string) =>
  [...host.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent) === name)!;
const dock = () => host.querySelector('.bb-dock-text')!.textContent;
const mainButton = () => host.querySelector<HTMLButtonElement>('.bb-dock button.primary')!;
const click = (el: Element) => act(() => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

beforeEach(() => {
  vi.useFakeTimers();
  Element.prototype.scrollIntoView = vi.fn();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  saved.length = 0;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

// Each click renders the whole strategy picker, which jsdom takes its time over on a busy machine.
describe('the builder view', { timeout: 20_000 }, () => {
  it('shows a refused fifth pick for 2.6 s, then the count again', () => {
    act(() => root.render(<Harness bot={normalizeStudioBot({ name: 'Mix' })} />));
    for (const name of ['RSI extreme', 'Bollinger bounce', 'MACD cross']) click(button(name));
    expect(dock()).toContain('4 of 4 picked');
    click(button('Pin bar'));
    expect(dock()).toBe('4 is the max. Remove one first.');
    act(() => vi.advanceTimersByTime(2_599));
    expect(dock()).toBe('4 is the max. Remove one first.');
    act(() => vi.advanceTimersByTime(2));
    expect(dock()).toContain('4 of 4 picked');
    expect(builder.bot.strategies).toHaveLength(4);
  });

  it('steps on with the meta and progress of each step, and hands the finished bot to the save', () => {
    act(() => root.render(<Harness bot={normalizeStudioBot({ name: 'Steps' })} />));
    const seen: [string, number, string][] = [];
    for (let i = 0; i < 5; i++) {
      seen.push([builder.meta.title, builder.progress, mainButton().textContent!]);
      if (i < 4) click(mainButton());
    }
    expect(seen).toEqual([
      ['Strategies', 20, 'Continue'],
      ['Rules', 40, 'Continue'],
      ['Chart', 60, 'Continue'],
      ['Money', 80, 'Continue'],
      ['Review', 100, 'Save & backtest'],
    ]);
    expect([builder.reached, builder.bot.cookStep]).toEqual([4, 4]);
    click(mainButton());
    expect(saved).toHaveLength(1);
    expect([saved[0][0].cookComplete, saved[0][1]]).toEqual([true, false]);
  });

  it('locks the steps and the buttons while saving', () => {
    const bot = normalizeStudioBot({ name: 'Busy', cookComplete: true });
    act(() => root.render(<Harness bot={bot} saving />));
    const steps = [...host.querySelectorAll<HTMLButtonElement>('.bb-stepper button')];
    expect(steps.map((s) => s.disabled)).toEqual([true, true, true, true, true]);
    expect([mainButton().textContent, mainButton().disabled]).toEqual(['Saving…', true]);
    act(() => root.render(<Harness bot={bot} />));
    expect(steps.map((s) => s.disabled)).toEqual([false, false, false, false, false]);
  });
});
