// The back-test dialog on a bare page: the real hub client against the fake
// site's hub routes, a signed-in stand-in user, and the dialog wired the way
// the Studio section wires it (its saves go to the hub, window and payout
// choices change the shown bot). With `window.__testBridge` set, the page has
// the recording bridge and its settings (the fake cloud and site), and a test
// can sign in to the cloud and read the card gallery.
import './bridge-install.mjs';
import { createElement as h, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { AuthProvider } from '../../web/account/auth-provider.tsx';
import { signInWithCustomToken } from '../../web/account/cloud.ts';
import { createHubClient } from '../../web/account/hub-client.ts';
import { BacktestDialog, useBacktestRun } from '../../web/community/studio/backtest-dialog.tsx';
import { normalizeStudioBot } from '../../web/community/studio/bot.ts';
import { createStudioHub } from '../../web/community/studio/studio-hub.ts';
import { deleteShareCard, listShareCards } from '../../web/community/share-cards.ts';

export { deleteShareCard, listShareCards };
export const signIn = (customToken) => signInWithCustomToken(customToken);

function Demo({ hub, initial }) {
  const [bot, setBot] = useState(() => normalizeStudioBot(initial));
  const save = async (b) => {
    await hub.saveStudioBot(b);
    setBot(normalizeStudioBot(b));
    return b;
  };
  const run = useBacktestRun(bot, { runBacktest: hub.runBacktest, save });
  return h(BacktestDialog, {
    open: true,
    bot,
    ...run,
    goingLive: false,
    onClose: () => {},
    onCancel: run.cancel,
    onWindow: (w) => setBot({ ...bot, checkWindow: w }),
    onPayout: (p) => setBot({ ...bot, checkPayout: p }),
    onRun: () => void run.run(),
    onGoLive: () => {},
  });
}

export function mount(el, { hubBase, bot }) {
  const memory = new Map();
  const client = createHubClient({
    bases: [hubBase, hubBase],
    fetch: (input, init) => fetch(input, init),
    store: { read: (k) => memory.get(k) ?? null, write: (k, v) => memory.set(k, v), remove: (k) => memory.delete(k) },
    now: () => Date.now(),
    user: () => ({ uid: 'u1', getIdToken: async () => 'test-token' }),
  });
  const hub = createStudioHub({ request: client.hubRequest });
  createRoot(el).render(h(AuthProvider, null, h(Demo, { hub, initial: bot })));
}
