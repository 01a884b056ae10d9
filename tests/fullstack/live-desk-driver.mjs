// Drives the Live desk's bots as a trader does: a bot's tab, its status pill
// in the bar, and its Autotrade switch. Shared by the Autotrade files.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { until } from './harness.mjs';

const SWITCH = (bot) => `.autotrade-panel[data-bot="${bot}"] [aria-label="Autotrade"]`;

export function liveDeskDriver(app) {
  const select = async (bot) => {
    await app.exec('document.querySelector(`.live-desk__tab[data-bot="${arguments[0]}"]`).click(); return true', [bot]);
    await until(`${bot} on the desk`, () =>
      app.exec('return !!document.querySelector(`.autotrade-panel[data-bot="${arguments[0]}"]`)', [bot]),
    );
  };
  const notice = (bot) =>
    app.exec(
      'return document.querySelector(`.live-desk[data-active-bot="${arguments[0]}"] .status-pill__text`)?.textContent ?? null',
      [bot],
    );
  const waitNotice = (bot, text, timeoutMs = 15000) =>
    until(`${bot}: "${text}"`, async () => (await notice(bot)) === text, timeoutMs).catch(async (e) => {
      throw new Error(`${e.message}; it shows "${await notice(bot)}"`);
    });
  const armed = (bot) =>
    app.exec('return document.querySelector(arguments[0])?.getAttribute("aria-checked") === "true"', [SWITCH(bot)]);
  const toggle = async (bot) => {
    await select(bot);
    return app.exec('document.querySelector(arguments[0]).click(); return true', [SWITCH(bot)]);
  };
  const arm = async (bot, timeoutMs = 15000) => {
    await select(bot);
    if (!(await armed(bot))) await toggle(bot);
    await until(`${bot} armed`, () => armed(bot), timeoutMs);
  };
  const disarm = async (bot) => {
    await select(bot);
    if (await armed(bot)) await toggle(bot);
    await until(`${bot} disarmed`, async () => !(await armed(bot)));
  };
  // A screenshot of the real window into `dir`, with the start-up cards closed first.
  const shot = async (dir, name) => {
    if (!dir) return;
    await app.exec(
      'for (const b of document.querySelectorAll("button")) if (["Later", "Got it", "I hear you"].includes(b.textContent.trim())) b.click(); return true',
    );
    await sleep(600);
    const png = await app.wd('GET', `/session/${app.id}/screenshot`);
    writeFileSync(join(dir, `${name}.png`), Buffer.from(png, 'base64'));
  };
  return { select, notice, waitNotice, armed, toggle, arm, disarm, shot };
}

// A live Studio bot of the user's own, one-minute steps up to S2.
export const STUDIO_BOT = {
  id: 'b_scalper',
  name: 'Scalper',
  status: 'live',
  expiry: '1m',
  timeframe: '1m',
  payoutMin: 92,
  martingale: [1, 2, 4],
  maxAttempts: 3,
  ladderMode: 'custom',
  staking: { mode: 'flat' },
  cookStep: 4,
  cookComplete: true,
  strategies: [{ id: 'rsi-extreme' }],
  lastCheck: { ok: true, engine: 'studio_engine_v2', chains: 40, trades: 50, netUnits: 4, roi: 3.2 },
};
