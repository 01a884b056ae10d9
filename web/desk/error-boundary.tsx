import { Component, type ReactNode } from 'react';

/** Replaces the desk below it after any render error (a lazy section that fails to load included). */
export class DeskErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="desk-error" role="alert">
        <p className="desk-error__title">Something went wrong</p>
        <p className="desk-error__text">Reload the desk to continue.</p>
        <button type="button" className="desk-error__reload" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
