// @vitest-environment jsdom
import { act, useState, type ComponentType } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DESK_WARMING_EVENT, SectionStage, type SectionProps } from './section-stage';
import type { SectionId } from './sections';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const render = (ui: React.ReactNode) => act(() => root.render(ui));

describe('section stage', () => {
  const mounts: string[] = [];
  const renders: string[] = [];
  const section =
    (id: string): ComponentType<SectionProps> =>
    ({ active }) => {
      renders.push(`${id}:${active}`);
      const [mountedAt] = useState(() => (mounts.push(id), mounts.length));
      return <span data-id={id} data-mount={mountedAt} />;
    };
  const sections = Object.fromEntries(['home', 'bots', 'calendar', 'chat'].map((id) => [id, section(id)])) as Partial<
    Record<SectionId, ComponentType<SectionProps>>
  >;

  let setActive: (id: SectionId) => void;
  let bump: () => void;
  function Stage() {
    const [active, set] = useState<SectionId>('home');
    const [, setTick] = useState(0);
    setActive = set;
    bump = () => setTick((t) => t + 1);
    return <SectionStage active={active} sections={sections} />;
  }
  const panes = () =>
    [...host.querySelectorAll<HTMLElement>('.section-keep__pane')].map(
      (p) => `${p.dataset.section}${p.classList.contains('is-on') ? '*' : ''}`,
    );

  beforeEach(() => {
    mounts.length = 0;
    renders.length = 0;
    vi.useFakeTimers();
    render(<Stage />);
  });

  it('mounts the live desk 120 ms after the stage, once', () => {
    expect(panes()).toEqual(['home*']);
    act(() => vi.advanceTimersByTime(119));
    expect(panes()).toEqual(['home*']);
    act(() => vi.advanceTimersByTime(1));
    expect(panes()).toEqual(['home*', 'bots']);
    act(() => {
      window.dispatchEvent(new Event(DESK_WARMING_EVENT));
      vi.advanceTimersByTime(1000);
    });
    expect(mounts).toEqual(['home', 'bots']);
  });

  it('mounts a left non-sticky section afresh and keeps sticky ones', () => {
    act(() => vi.advanceTimersByTime(200));
    act(() => setActive('calendar'));
    act(() => setActive('chat'));
    expect(panes()).toEqual(['home', 'bots', 'chat*']);
    act(() => setActive('calendar'));
    act(() => setActive('home'));
    act(() => setActive('chat'));
    expect(mounts).toEqual(['home', 'bots', 'calendar', 'chat', 'calendar']);
    expect(panes()).toEqual(['home', 'bots', 'chat*']);
  });

  it('hidden sections render once with active false, then stay frozen', () => {
    act(() => vi.advanceTimersByTime(200));
    act(() => setActive('chat'));
    renders.length = 0;
    act(() => bump());
    act(() => bump());
    expect(renders).toEqual(['chat:true', 'chat:true']);
    act(() => setActive('home'));
    expect(renders.slice(2).sort()).toEqual(['chat:false', 'home:true']);
    renders.length = 0;
    act(() => bump());
    expect(renders).toEqual(['home:true']);
    const hidden = host.querySelector('[data-section="chat"]')!;
    expect(hidden.getAttribute('aria-hidden')).toBe('true');
  });
});
