// Stand-in for the bot builder until it lands: it edits only the name.
import { useState } from 'react';
import { newStudioBot, normalizeStudioBot, type StudioBot } from './bot';

export function backtestFingerprint(bot: StudioBot): string {
  return JSON.stringify([
    bot.strategies,
    bot.strategyMode,
    bot.watch,
    bot.watchMode,
    bot.expiry,
    bot.payoutMin,
    bot.martingale.slice(0, bot.maxAttempts),
    bot.otcMode,
    bot.otcPairs,
    bot.signalGap,
    bot.entry ?? 'next',
  ]);
}

export function useBotBuilder(initial: StudioBot | null) {
  const [state, setState] = useState(() => {
    const bot = normalizeStudioBot(initial ?? newStudioBot());
    return { bot, fingerprint: backtestFingerprint(bot), step: 0 };
  });
  return {
    bot: state.bot,
    step: state.step,
    reset: (bot: StudioBot | null, _opts?: { fromStart?: boolean }) => {
      const b = normalizeStudioBot(bot ?? newStudioBot());
      setState({ bot: b, fingerprint: backtestFingerprint(b), step: 0 });
    },
    patch: (fields: Partial<StudioBot>) =>
      setState((s) => ({ ...s, bot: normalizeStudioBot({ ...s.bot, ...fields }) })),
    finish: () => normalizeStudioBot({ ...state.bot, cookComplete: true, cookStep: 4 }),
    testChanged: () => backtestFingerprint(state.bot) !== state.fingerprint,
  };
}

export type BotBuilderApi = ReturnType<typeof useBotBuilder>;

export function builderProblem(builder: { bot: StudioBot }, _step: number): string | null {
  return builder.bot.name.trim() ? null : 'Name your bot.';
}

export function BotBuilder({
  builder,
  saving,
  onCancel,
  onSave,
}: {
  builder: BotBuilderApi;
  saving: boolean;
  onCancel(): void;
  onSave(): void;
}) {
  return (
    <div className="studio-builder">
      <button type="button" onClick={onCancel}>
        My bots
      </button>
      <input aria-label="Bot name" value={builder.bot.name} onChange={(e) => builder.patch({ name: e.target.value })} />
      <button type="button" disabled={saving} onClick={onSave}>
        {saving ? 'Saving…' : 'Save'}
      </button>
    </div>
  );
}
