// The island's two settings as radio groups for the profile's settings list.
import { useSyncExternalStore } from 'react';
import {
  islandEnabled,
  islandMode,
  onIslandEnabledChange,
  onIslandModeChange,
  setIslandEnabled,
  setIslandMode,
} from './settings';
import type { IslandMode } from './types';

function Radio<T extends string | boolean>({
  label,
  value,
  options,
  onPick,
}: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onPick: (v: T) => void;
}) {
  return (
    <div className="seg" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button
          key={String(v)}
          type="button"
          role="radio"
          aria-checked={v === value}
          className={v === value ? 'seg__btn is-active' : 'seg__btn'}
          onClick={() => onPick(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function IslandSwitch() {
  const on = useSyncExternalStore(onIslandEnabledChange, islandEnabled, islandEnabled);
  return (
    <Radio
      label="Mini stats window"
      value={on}
      options={[
        [true, 'On'],
        [false, 'Off'],
      ]}
      onPick={setIslandEnabled}
    />
  );
}

const MODE_OPTIONS: readonly (readonly [IslandMode, string])[] = [
  ['auto', 'Smart'],
  ['all', 'All bots'],
  ['eyes', 'Eyes only'],
];

export function IslandModeSwitch() {
  const mode = useSyncExternalStore(onIslandModeChange, islandMode, islandMode);
  return <Radio label="What the island shows" value={mode} options={MODE_OPTIONS} onPick={setIslandMode} />;
}
