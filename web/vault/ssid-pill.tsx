// The session-id pill of the live desk's bot bar and the dialog behind it:
// the security warning (once per run), the paste form, and the Demo and Real
// slots. The pasted text lives only in this component's state and is dropped
// on every close; nothing of a stored id is shown beyond "Saved · hidden".
import { useCallback, useEffect, useId, useRef, useState, type ComponentType, type FormEvent } from 'react';
import { createPortal } from 'react-dom';
import { accountLabel, activeBalanceLabel, formatMoney, type VaultStatus } from './ssid-vault-client';
import './ssid-pill.css';

export const WARN_OK_KEY = 'qev-ssid-warn-ok-v1';
export const SSID_CLOSE_MS = 220;

function warningAccepted(): boolean {
  try {
    return sessionStorage.getItem(WARN_OK_KEY) === '1';
  } catch {
    return false;
  }
}

function acceptWarning(): void {
  try {
    sessionStorage.setItem(WARN_OK_KEY, '1');
  } catch {
    // the warning shows again next time
  }
}

export interface SsidSlotProps {
  label: string;
  ready: boolean;
  active: boolean;
  currency: string | null;
  balance: number | null;
  loading: boolean;
  onUse: () => void;
  onClear: () => void;
}

export function SsidSlot({ label, ready, active, currency, balance, loading, onUse, onClear }: SsidSlotProps) {
  if (!ready) {
    return (
      <div className="ssid-slot is-empty">
        <span className="ssid-slot__label">{label}</span>
        <span className="ssid-slot__balance">Not linked</span>
      </div>
    );
  }
  const balanceText = loading ? 'Fetching…' : (formatMoney(balance, currency) ?? 'Balance offline');
  return (
    <div className={'ssid-slot' + (active ? ' is-active' : '')}>
      <button type="button" className="ssid-slot__use" disabled={active} onClick={onUse}>
        <span className="ssid-slot__head">
          <span className="ssid-slot__label">{label}</span>
          {currency ? <span className="ssid-slot__currency">{currency}</span> : null}
        </span>
        <span className="ssid-slot__balance">{balanceText}</span>
        <span className="ssid-slot__note">Saved · hidden</span>
      </button>
      <button type="button" className="ssid-slot__clear" aria-label={`Clear ${label}`} onClick={onClear}>
        ×
      </button>
    </div>
  );
}

export interface SsidPillProps {
  status: VaultStatus | null;
  busy: boolean;
  balanceBusy: boolean;
  message: string | null;
  /** The message tells of a failure: it is shown as an error. */
  messageIsError?: boolean;
  onConnect: (account: string, text: string) => Promise<boolean>;
  onDisconnect: (account: string) => Promise<void> | void;
  onPickAccount: (account: string) => Promise<void> | void;
  onRefreshBalance: (account?: string | null, force?: boolean) => Promise<void> | void;
  /** The quick setup video the form offers; the desk that places the pill hands it in. */
  setupVideo?: ComponentType;
}

type View = 'closed' | 'warn' | 'form';

const ignore = () => {};
const settle = (result: Promise<void> | void) => void Promise.resolve(result).catch(ignore);

export function SsidPill({
  status,
  busy,
  balanceBusy,
  message,
  messageIsError = false,
  onConnect,
  onDisconnect,
  onPickAccount,
  onRefreshBalance,
  setupVideo: SetupVideo,
}: SsidPillProps) {
  const [view, setView] = useState<View>('closed');
  const [closing, setClosing] = useState(false);
  const [tab, setTab] = useState<'demo' | 'real'>('demo');
  const [text, setText] = useState('');
  const [video, setVideo] = useState(false);
  const closingRef = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  const titleId = useId();

  const linked = !!(status?.hasDemo || status?.hasReal);
  const account = status?.account ?? null;
  const balance = activeBalanceLabel(status);

  // The last probe failed: the stored balance is no longer the broker's word, and the link needs a look.
  const attention = linked && !!status?.balanceError;
  let pillText = 'Connect SSID';
  if (linked) {
    pillText = accountLabel(account);
    if (balanceBusy && (attention || !balance)) pillText += ' · …';
    else if (attention) pillText += ' · Balance offline';
    else if (balance) pillText += ` · ${balance}`;
  }

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const open = () => {
    window.clearTimeout(timer.current);
    closingRef.current = false;
    setClosing(false);
    setView(warningAccepted() ? 'form' : 'warn');
    setVideo(!linked);
    if (linked) settle(onRefreshBalance(undefined, false));
  };

  const close = useCallback(() => {
    if (closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    timer.current = window.setTimeout(() => {
      closingRef.current = false;
      setClosing(false);
      setView('closed');
      setText('');
    }, SSID_CLOSE_MS);
  }, []);

  const shown = view !== 'closed';
  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown, close]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !text.trim()) return;
    if (await onConnect(tab, text)) {
      setText('');
      close();
    }
  };

  const understand = () => {
    acceptWarning();
    setView('form');
  };

  const slot = (kind: 'demo' | 'real') => (
    <SsidSlot
      key={kind}
      label={accountLabel(kind)}
      ready={kind === 'demo' ? !!status?.hasDemo : !!status?.hasReal}
      active={account === kind}
      currency={(kind === 'demo' ? status?.demoCurrency : status?.realCurrency) ?? null}
      balance={(kind === 'demo' ? status?.demoBalance : status?.realBalance) ?? null}
      loading={balanceBusy && account === kind}
      onUse={() => settle(onPickAccount(kind))}
      onClear={() => settle(onDisconnect(kind))}
    />
  );

  const dialog = (
    <div
      className={'ssid-modal' + (closing ? ' is-closing' : '')}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className={'ssid-modal__card' + (view === 'form' && video ? ' is-wide' : '')}>
        <button type="button" className="ssid-modal__dismiss" aria-label="Close" onClick={close}>
          ×
        </button>
        {view === 'warn' ? (
          <div className="ssid-warn">
            <div className="ssid-modal__eyebrow">Security</div>
            <h2 id={titleId} className="ssid-modal__title">
              Keep your SSID private
            </h2>
            <p className="ssid-modal__text">
              Never share your Pocket Option SSID with anyone. Anyone who has it can connect as you and place trades on
              your account.
            </p>
            <div className="ssid-modal__actions">
              <button type="button" className="ssid-button" onClick={close}>
                Cancel
              </button>
              <button type="button" className="ssid-button is-primary" autoFocus onClick={understand}>
                I understand
              </button>
            </div>
          </div>
        ) : (
          <form className="ssid-form" onSubmit={(e) => void submit(e)}>
            <div className="ssid-modal__eyebrow">Pocket Option</div>
            <h2 id={titleId} className="ssid-modal__title">
              {linked ? 'Account linked' : 'Connect SSID'}
            </h2>
            <p className="ssid-modal__text">
              One link applies to <b>VOREL</b>, <b>TANIS</b>, and <b>QOR</b> together.
            </p>
            {SetupVideo ? (
              <>
                <button type="button" className="ssid-video-toggle" onClick={() => setVideo((v) => !v)}>
                  {video ? 'Hide quick setup video' : '▶ Quick setup video · 30s'}
                </button>
                {video ? <SetupVideo /> : null}
              </>
            ) : null}
            {linked ? (
              <div className="ssid-linked">
                <div className="ssid-slots">{[slot('demo'), slot('real')]}</div>
                <button
                  type="button"
                  className="ssid-button ssid-linked__refresh"
                  disabled={balanceBusy}
                  onClick={() => settle(onRefreshBalance(undefined, false))}
                >
                  {balanceBusy ? 'Refreshing…' : 'Refresh balance'}
                </button>
                {status?.balanceError ? (
                  <p className="ssid-linked__error">Balance probe failed: {status.balanceError}</p>
                ) : null}
              </div>
            ) : null}
            <div className="ssid-tabs" role="tablist" aria-label="Account">
              {(['demo', 'real'] as const).map((kind) => (
                <button
                  key={kind}
                  type="button"
                  role="tab"
                  aria-selected={tab === kind}
                  className={'ssid-tab' + (tab === kind ? ' is-on' : '')}
                  onClick={() => setTab(kind)}
                >
                  {accountLabel(kind)}
                </button>
              ))}
            </div>
            <textarea
              className="ssid-input"
              rows={3}
              placeholder="Paste SSID…"
              aria-label="SSID"
              spellCheck={false}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              autoFocus
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
            <p className="ssid-hint">
              Paste the full <code>42[&quot;auth&quot;,…]</code> token (DevTools → Network → WS). Stays on this device.
            </p>
            <div className="ssid-form__foot">
              {message ? (
                <p
                  className={'ssid-message' + (messageIsError ? ' is-error' : '')}
                  role={messageIsError ? 'alert' : 'status'}
                >
                  {message}
                </p>
              ) : null}
              <div className="ssid-modal__actions">
                <button type="button" className="ssid-button" onClick={close}>
                  Close
                </button>
                <button type="submit" className="ssid-button is-primary" disabled={busy || !text.trim()}>
                  {busy ? 'Linking…' : linked ? 'Replace SSID' : 'Save link'}
                </button>
              </div>
            </div>
          </form>
        )}
      </div>
    </div>
  );

  return (
    <>
      <button
        type="button"
        className={'ssid-pill' + (linked ? ' is-on' : '') + (attention ? ' is-attention' : '')}
        data-tip={linked ? 'Manage Pocket Option SSID (shared across house bots)' : 'Connect Pocket Option SSID'}
        aria-haspopup="dialog"
        onClick={open}
      >
        <span className="ssid-pill__dot" aria-hidden="true" />
        <span className="ssid-pill__text">{pillText}</span>
      </button>
      {shown ? createPortal(dialog, document.body) : null}
    </>
  );
}
