// The bot builder on a bare page, wired the way the Studio section wires it:
// a save hands the finished bot and its back-test flag to the page (kept in
// window.__builderSaves) and shows "Saving…" until the test calls
// window.__finishSave(), which resets the builder with the saved bot.
import { createElement as h, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { BotBuilder, MoneyPlanPicker, useBotBuilder } from '../../web/community/studio/builder.tsx';
import { normalizeStakingPlan } from '../../web/community/studio/money.ts';

function Demo({ bot }) {
  const builder = useBotBuilder(bot);
  const [saving, setSaving] = useState(false);
  const onSave = (saved, testChanged) => {
    window.__builderSaves.push({ bot: saved, testChanged });
    setSaving(true);
    window.__finishSave = () => {
      setSaving(false);
      builder.reset(saved);
    };
  };
  return h(BotBuilder, { builder, saving, onCancel: () => (window.__builderCancelled += 1), onSave });
}

export function mount(el, { bot }) {
  window.__builderSaves = [];
  window.__builderCancelled = 0;
  createRoot(el).render(h(Demo, { bot }));
}

/** The money plan picker alone (as the community desk shows it); its plans go to window.__plans. */
function Plans({ compact }) {
  const [plan, setPlan] = useState(() => normalizeStakingPlan({}));
  return h(MoneyPlanPicker, {
    plan,
    compact,
    base: 5,
    payout: 92,
    onChange: (p) => {
      window.__plans.push(p);
      setPlan(p);
    },
  });
}

export function mountPlanPicker(el, { compact }) {
  window.__plans = [];
  createRoot(el).render(h('div', { className: 'bb-root' }, h(Plans, { compact })));
}
