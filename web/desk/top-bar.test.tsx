// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TopBar } from './top-bar';
import { AuthProvider } from '../account';
import { DeskNavProvider, useDeskNav, useSectionNav } from '../shell/nav/desk-nav';
import { getLearnTab, setLearnTab } from '../shell/nav/learn-tab';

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

describe('desk navigation', () => {
  let nav: ReturnType<typeof useSectionNav>;
  let renders = 0;
  function Probe() {
    nav = useSectionNav();
    renders++;
    return <span data-section-shown={nav.section} />;
  }
  const shown = () => host.querySelector('[data-section-shown]')?.getAttribute('data-section-shown');
  const title = () => host.querySelector('.chrome__section')?.textContent;

  beforeEach(() => {
    setLearnTab('setups');
    renders = 0;
    render(
      <AuthProvider>
        <DeskNavProvider>
          <TopBar onRequestClose={() => {}} />
          <Probe />
        </DeskNavProvider>
      </AuthProvider>,
    );
  });

  it('starts on Home', () => {
    expect(shown()).toBe('home');
    expect(title()).toBe('/ Home');
  });

  it('"learn" opens Learn at the candles tab', () => {
    act(() => void nav.go('learn'));
    expect(shown()).toBe('strategies');
    expect(title()).toBe('/ Learn');
    expect(getLearnTab()).toBe('candles');
  });

  it('"strategies" keeps the current tab and "treasury" shows Home', () => {
    act(() => void nav.go('strategies'));
    expect(getLearnTab()).toBe('setups');
    act(() => void nav.go('treasury'));
    expect(shown()).toBe('home');
  });

  it('asking for the shown section re-renders nothing', () => {
    act(() => void nav.go('chat'));
    const before = renders;
    act(() => {
      expect(nav.go('chat')).toBe(true);
    });
    expect(renders).toBe(before);
  });

  it('fails outside its provider with the hook and provider named', () => {
    function Outside() {
      useDeskNav();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Outside />)).toThrow('useDeskNav must be used inside DeskNavProvider');
  });
});
