// The end of a signed-in session, for the areas that act for the user while it
// lasts. Sign-out, the other device taking the account, the cloud dropping the
// user: whatever brings the sign-in screen back ends the session first, and
// every listener runs then, while the desk is still there.
type SessionEndListener = () => void;

const listeners = new Set<SessionEndListener>();
let open = false;

/** Listens to every session's end; answers the function that stops listening. */
export function onSessionEnd(listener: SessionEndListener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** A user's session has begun (the desk may show). */
export function sessionBegan(): void {
  open = true;
}

/** Ends the session once: every listener runs, each whatever the others do. */
export function endSession(): void {
  if (!open) return;
  open = false;
  for (const l of [...listeners]) {
    try {
      l();
    } catch {
      // One area's fault never keeps the others running.
    }
  }
}
