import { useCallback, useEffect, useState } from 'react';
import { LaunchUpdater, SignInGate, useAuth } from '../account';
import { Desk } from './desk';
import { ExitDialog } from './exit-dialog';
import { listenForTrayQuit } from './quit';
import { TitleBar } from './title-bar';

export function Shell() {
  const { user, prepareQuit } = useAuth();
  const [exitOpen, setExitOpen] = useState(false);
  const requestClose = useCallback(() => setExitOpen(true), []);
  const closeExit = useCallback(() => setExitOpen(false), []);
  useEffect(() => listenForTrayQuit(prepareQuit), [prepareQuit]);

  return (
    <div className="shell">
      {!user && <TitleBar onRequestClose={requestClose} />}
      <div className="shell__atmosphere" aria-hidden="true" />
      <div className="shell__grain" aria-hidden="true" />
      <div className="shell__content">
        <SignInGate>
          <Desk onRequestClose={requestClose} />
        </SignInGate>
      </div>
      <ExitDialog open={exitOpen} onClose={closeExit} onBeforeQuit={prepareQuit} />
      <LaunchUpdater />
    </div>
  );
}
