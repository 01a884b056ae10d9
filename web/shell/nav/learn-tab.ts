import { createStore, useStore } from '../store';

export type LearnTab = 'setups' | 'candles';

const learnTab = createStore<LearnTab>('setups');

export const getLearnTab = learnTab.get;
/** Notifies only when the tab changes. */
export const setLearnTab = (tab: LearnTab) => learnTab.set(tab);
export const useLearnTab = () => useStore(learnTab);
