// Until the desk views land: the house-bots state is only the live feed
// handed to Autotrade (no tape, no history view), and the Live desk's
// Autotrade panel is one switch per house bot with its status line. The
// desk views replace both.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { useStore } from '../shell/store';
import { armRegistry, botChainEnded, feedOnlineChanged, noteBotSignal, placeSignal, vaultLink } from './autotrade-page';
import { useAutotradeSettings } from './autotrade-root';
import { FeedIntake } from './feed-intake';
import { houseBotIds, type FeedSignal, type HouseBotId } from './house-bots';
import { subscribeSignalFeed } from './signal-feed';
import './stand-ins.css';

export interface HouseBotsStandIn {
  bots: readonly { id: string }[];
  state: Record<string, { connected: boolean; signal: FeedSignal | null } | undefined>;
  hubLive: boolean;
  setActive(botId: string): void;
}

const bots = houseBotIds.map((id) => ({ id }));

/** The live feed into Autotrade, and each bot's running Signal for the gate hooks and the island. */
export function useHouseBotsFeedStandIn(): HouseBotsStandIn {
  const [online, setOnline] = useState(false);
  const [signals, setSignals] = useState<Partial<Record<HouseBotId, FeedSignal | null>>>({});
  useEffect(() => {
    const intake = new FeedIntake({ placeSignal, noteBotSignal, botChainEnded, feedOnlineChanged });
    const show = (bot: HouseBotId) => setSignals((s) => ({ ...s, [bot]: intake.liveSignal(bot) }));
    return subscribeSignalFeed({
      onSignal: (s) => {
        intake.onSignal(s);
        show(s.bot);
      },
      onChainEnd: (bot, won) => intake.onChainEnd(bot, won),
      onStatus: (live) => {
        intake.onStatus(live);
        setOnline(live);
      },
    });
  }, []);
  return useMemo(
    () => ({
      bots,
      state: Object.fromEntries(houseBotIds.map((b) => [b, { connected: online, signal: signals[b] ?? null }])),
      hubLive: online,
      setActive: () => {},
    }),
    [online, signals],
  );
}

function ArmSwitch({ bot, onArmReal }: { bot: string; onArmReal(bot: string): void }) {
  const { config, notice, setEnabled } = useAutotradeSettings(bot);
  const { linked, account } = useStore(vaultLink);
  const toggle = () => {
    if (config.enabled) setEnabled(false);
    else if (account === 'real') onArmReal(bot);
    else setEnabled(true);
  };
  return (
    <div className="autotrade-standin__row" data-bot={bot}>
      <span className="autotrade-standin__bot">{bot}</span>
      <button
        type="button"
        role="switch"
        aria-checked={config.enabled}
        aria-label={`Autotrade ${bot}`}
        className={'autotrade-standin__switch' + (config.enabled ? ' is-on' : '')}
        disabled={!linked}
        onClick={toggle}
      >
        <i aria-hidden="true" />
      </button>
      <span className="autotrade-standin__notice" data-kind={notice?.kind ?? ''} data-at={notice?.at ?? ''}>
        {linked ? (notice?.text ?? '') : 'Needs SSID'}
      </span>
    </div>
  );
}

export function AutotradeStandIn() {
  const [confirming, setConfirming] = useState<string | null>(null);
  useSyncExternalStore(
    (l) => armRegistry.onArmChange(l),
    () => armRegistry.armedBots().join(','),
  );
  return (
    <div className="autotrade-standin">
      <div className="autotrade-standin__head">Autotrade</div>
      {houseBotIds.map((bot) => (
        <ArmSwitch key={bot} bot={bot} onArmReal={setConfirming} />
      ))}
      {confirming && (
        <div className="autotrade-standin__confirm" role="dialog" aria-modal="true" aria-label="Arm Autotrade on REAL?">
          <div className="autotrade-standin__card">
            <h2>Arm Autotrade on REAL?</h2>
            <p>Entries will place with real money.</p>
            <div className="autotrade-standin__actions">
              <button type="button" onClick={() => setConfirming(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="is-danger"
                onClick={() => {
                  armRegistry.setArmed(confirming, true, 'user');
                  setConfirming(null);
                }}
              >
                Arm real
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
