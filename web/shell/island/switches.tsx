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
import { Segmented } from '../segmented';

export function IslandSwitch() {
  const on = useSyncExternalStore(onIslandEnabledChange, islandEnabled, islandEnabled);
  return (
    <Segmented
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
  return <Segmented label="What the island shows" value={mode} options={MODE_OPTIONS} onPick={setIslandMode} />;
}
