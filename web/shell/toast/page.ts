// The toast page: one notice card filling its 390 x 132 window. Texts are
// set as text, never as markup (bot names come from the signal feed).
import { currentLabel, currentWindow, invoke, listen } from '../bridge';
import { contentFromQuery, deriveToast, toastIdFromLabel, type ToastContent } from './toast-rules';

export const OUT_MS = 180;

const ignore = () => {};

export function startToast(doc: Document = document): void {
  const $ = (id: string) => doc.getElementById(id) as HTMLElement;
  const card = $('card');
  const bot = $('bot');
  const pair = $('pair');
  const sub = $('sub');
  const side = $('side');
  const meter = $('meter');
  const closeButton = $('close');

  let toastId = 0;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;

  const closeToastWindow = () => {
    currentWindow()
      .close()
      .catch(() => {
        try {
          window.close();
        } catch {
          /* nothing more to try */
        }
      });
  };

  const leaveToast = () => {
    card.classList.add('is-out');
    setTimeout(() => {
      if (toastId > 0) invoke('dismiss_signal_toast', { id: toastId }).catch(ignore);
      closeToastWindow();
    }, OUT_MS);
  };

  const showToastContent = (content: ToastContent) => {
    const view = deriveToast(content, toastId);
    toastId = view.id;
    card.classList.remove('is-out');
    bot.textContent = view.bot;
    pair.textContent = view.pair;
    sub.textContent = view.subtitle;
    if (view.side) {
      side.textContent = view.side;
      side.classList.remove('is-hide');
    } else {
      side.classList.add('is-hide');
    }
    card.dataset.side = view.side;
    card.style.setProperty('--hold', `${view.holdMs}ms`);
    // Restart the bar from full.
    meter.style.animation = 'none';
    void meter.offsetWidth;
    meter.style.animation = '';
    meter.style.animationDuration = `${view.holdMs}ms`;
    if (hideTimer !== undefined) clearTimeout(hideTimer);
    hideTimer = setTimeout(leaveToast, view.holdMs);
  };

  const openMainFromToast = () => {
    invoke('focus_main_from_toast', { id: toastId }).catch(leaveToast);
  };

  card.addEventListener('click', openMainFromToast);
  closeButton.addEventListener('click', (e) => {
    e.stopPropagation();
    leaveToast();
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') leaveToast();
  });
  listen<ToastContent>('desktop-toast-content', (e) => showToastContent(e.payload ?? {})).catch(ignore);
  listen('desktop-toast-out', () => card.classList.add('is-out')).catch(ignore);

  try {
    const id = toastIdFromLabel(currentLabel());
    if (id !== null) toastId = id;
  } catch {
    /* no label: the id stays 0 */
  }
  try {
    const injected = (window as { __SV_TOAST__?: unknown }).__SV_TOAST__;
    if (injected && typeof injected === 'object') showToastContent(injected as ToastContent);
  } catch {
    /* unreadable content: the static card stays */
  }
  try {
    const fromQuery = contentFromQuery(window.location.search);
    if (fromQuery) showToastContent(fromQuery);
  } catch {
    /* unreadable query: nothing changes */
  }
}
