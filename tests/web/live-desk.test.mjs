// The Live desk on the fake signal feed, trade tape and hub: the live signal
// with its countdown and chart, the history, the keys 1/2/3, the REAL
// confirmation, and the bell's badge.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startBotTape } from '../fakes/bot-tape.mjs';
import { startSignalFeed } from '../fakes/signal-feed.mjs';
import { calls, cspViolations, deskShown, openPage, pageEnv } from './harness.mjs';

const SHOTS = process.env.DESK_SHOTS;

let env;
let feed;
let tape;
let dir;
before(async () => {
  env = await pageEnv();
  dir = mkdtempSync(join(tmpdir(), 'sarnavel-desk-'));
  feed = await startSignalFeed({ dir });
  tape = await startBotTape({ dir });
  const now = Date.now();
  const candles = Array.from({ length: 60 }, (_, i) => {
    const c = 1.08 + Math.sin(i / 6) * 0.001;
    return [Math.floor(now / 1000) - (60 - i) * 5, c, c + 0.0004, c - 0.0004, c + 0.0002];
  });
  env.site.route('GET', '/hub/candles', [{ json: { candles } }]);
});
after(async () => {
  feed?.close();
  tape?.close();
  await env?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const vault = (account) => ({
  hasDemo: true,
  hasReal: account === 'real',
  account,
  demoMasked: '42["auth",{"sess…Demo":1}]',
  realMasked: account === 'real' ? '42["auth",{"sess…Demo":0}]' : null,
  demoCurrency: 'USD',
  realCurrency: account === 'real' ? 'USD' : null,
  demoBalance: 1000,
  realBalance: account === 'real' ? 50 : null,
  balanceError: null,
});

async function liveDesk({ account = 'demo', storage = {}, clock = false, answers = {} } = {}) {
  const opened = await openPage(env, {
    storage,
    clock,
    bridge: {
      answers: { ssid_status: { ok: vault(account) }, ...answers },
      settings: { signalFeed: feed.url, tape: `${tape.base}/tape` },
    },
  });
  await deskShown(opened.page);
  await opened.page.locator('nav.dock [aria-label="Live desk"]').click();
  await opened.page.locator('.live-desk').waitFor();
  return opened;
}

describe('Live desk', () => {
  test('a live signal with its countdown and chart, the history, and the keys 1/2/3', async () => {
    const opened0 = Date.now() - 60_000;
    tape.setTrades('TANIS', [
      {
        id: 't1',
        bot: 'TANIS',
        result: 'WIN',
        symbol: 'GBPUSD_otc',
        action: 'SELL',
        attempt: 1,
        openedAtMs: opened0 - 400_000,
        closedAtMs: opened0 - 220_000,
        openingPrice: 1.2712,
        closingPrice: 1.2701,
      },
    ]);
    const { page, context, errors } = await liveDesk();
    try {
      await page.locator('.signal-card', { hasText: 'VOREL is scanning live OTC' }).waitFor();
      await page.waitForFunction(() => true);
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      feed.signal({ bot: 'VOREL', action: 'BUY', duration: 300, openingPrice: 1.0812, signalId: 'v-1', payout: 92 });
      const card = page.locator('.signal-card[data-state="signal"]');
      await card.waitFor();
      assert.match(await card.textContent(), /EURUSD_OTC|EURUSD/i);
      assert.match(await card.textContent(), /BUY\s*Up/);
      assert.match(await card.textContent(), /92%/);
      const first = await card.locator('.signal-card__countdown').textContent();
      assert.match(first, /^0[45]:\d\d$/);
      await page.waitForFunction((f) => document.querySelector('.signal-card__countdown')?.textContent !== f, first, {
        timeout: 4000,
      });
      await page.waitForFunction(() => Number(document.querySelector('.pair-chart')?.dataset.points) > 0, null, {
        timeout: 10_000,
      });
      assert.equal(await page.locator('.live-desk__tab[data-bot="VOREL"] .live-desk__timing').textContent(), 'Signal');
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/live-desk-page.png` });

      await page.keyboard.press('2');
      await page.locator('.live-desk[data-active-bot="TANIS"]').waitFor();
      await page.getByRole('tab', { name: 'History' }).click();
      const row = page.locator('.history-row');
      await row.first().waitFor();
      assert.match(await row.first().textContent(), /GBPUSD.*SELL · Entry.*WIN.*1\.2712 → 1\.2701/);
      if (SHOTS) await page.locator('.history-panel').screenshot({ path: `${SHOTS}/live-desk-history-page.png` });
      // Typing in the base stake does not switch bots.
      await page.getByLabel('Base stake', { exact: true }).focus();
      await page.keyboard.press('3');
      assert.equal(await page.locator('.live-desk').getAttribute('data-active-bot'), 'TANIS');
      await page.getByLabel('Base stake', { exact: true }).press('Escape');
      await page.locator('.live-desk__tab[data-bot="QOR"]').focus();
      await page.keyboard.press('3');
      await page.locator('.live-desk[data-active-bot="QOR"]').waitFor();
      await page.keyboard.press('1');
      await page.locator('.live-desk[data-active-bot="VOREL"]').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('hidden behind another section the desk keeps its content while feed, tape and balance traffic arrives', async () => {
    const { page, context, errors } = await liveDesk({ clock: true });
    try {
      await page.locator('.live-desk .signal-card').waitFor();
      await page.locator('.live-desk .ssid-pill__text', { hasText: /1,000\.00/ }).waitFor();
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      // A live signal: its countdown ticks every second while shown.
      feed.signal({ bot: 'VOREL', action: 'SELL', duration: 300, openingPrice: 1.0812, signalId: 'hide-1' });
      await page.locator('.signal-card[data-state="signal"] .signal-card__countdown').waitFor();

      await page.locator('nav.dock [aria-label="Home"]').click();
      await page.locator('.section-keep__pane.is-on[data-section="home"]').waitFor();
      await page.waitForTimeout(800);
      await page.evaluate(() => {
        const desk = document.querySelector('.live-desk');
        window.__deskMutations = [];
        window.__deskObserver = new MutationObserver((list) => {
          for (const m of list) {
            const at = m.target.nodeType === 1 ? m.target : m.target.parentElement;
            window.__deskMutations.push(`${m.type} ${at?.className ?? ''} ${m.attributeName ?? ''}`.trim());
          }
        });
        window.__deskObserver.observe(desk, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      feed.signal({ bot: 'TANIS', action: 'BUY', duration: 300, openingPrice: 1.2701, signalId: 'hide-2' });
      feed.result({ bot: 'QOR', result: 'WIN', signalId: 'hide-3' });
      const opened = Date.now() - 90_000;
      tape.setTrades('VOREL', [
        {
          id: 'hidden-row',
          bot: 'VOREL',
          result: 'LOSS',
          symbol: 'AUDCAD_otc',
          action: 'BUY',
          attempt: 1,
          openedAtMs: opened,
          closedAtMs: opened + 60_000,
          openingPrice: 0.9001,
          closingPrice: 0.8999,
        },
      ]);
      // The traffic reaches the page (Home shows TANIS in its trade) through a
      // tape poll, a history reload and several countdown seconds.
      await page.locator('.home-tile[data-bot="TANIS"][data-state="Buy"]').waitFor();
      // The linked account's balance changes and the 60 s balance refresh falls
      // due: the page's other readers of the vault probe it.
      const probes = (await calls(page, 'ssid_refresh_balance')).length;
      await page.evaluate(
        (v) => {
          window.__recordingBridge.answer('ssid_refresh_balance', { ok: v });
          window.__recordingBridge.answer('ssid_status', { ok: v });
        },
        { ...vault('demo'), demoBalance: 1234.5 },
      );
      await page.clock.fastForward(61_000);
      await page.waitForFunction((n) => window.__recordingBridge.callsOf('ssid_refresh_balance').length > n, probes);
      await page.waitForTimeout(5_000);
      const mutations = await page.evaluate(() => {
        window.__deskObserver.disconnect();
        return window.__deskMutations;
      });
      assert.deepEqual(mutations, []);

      await page.locator('nav.dock [aria-label="Live desk"]').click();
      await page.locator('.live-desk__tab[data-bot="TANIS"] .live-desk__timing', { hasText: 'Signal' }).waitFor();
      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.history-row', { hasText: 'AUDCAD' }).waitFor();
      await page.locator('.live-desk .ssid-pill__text', { hasText: /1,234\.50/ }).waitFor();
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/live-desk-shown-again-page.png` });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the past-streaks pop-over opens upwards near the bottom of the window, downwards with room below', async () => {
    const { page, context, errors } = await liveDesk();
    try {
      const button = page.locator('.day-stats__streak');
      await button.waitFor();
      const pop = page.getByRole('dialog', { name: 'Past streaks' });
      const box = await button.boundingBox();
      assert.ok(box.y > 220, `the Streak button sits at ${box.y}`);
      await page.setViewportSize({ width: 1280, height: Math.ceil(box.y + box.height + 200) });
      await button.click();
      await pop.waitFor();
      const up = await pop.boundingBox();
      const at = await button.boundingBox();
      assert.equal(await pop.evaluate((e) => e.classList.contains('is-up')), true);
      assert.ok(up.y >= 0 && up.y + up.height <= at.y + 1, `pop-over ${JSON.stringify(up)} above ${at.y}`);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/streak-pop-up-page.png` });
      await page.keyboard.press('Escape');
      await pop.waitFor({ state: 'detached' });

      await page.setViewportSize({ width: 1280, height: 1000 });
      await button.click();
      await pop.waitFor();
      const down = await pop.boundingBox();
      assert.equal(await pop.evaluate((e) => e.classList.contains('is-up')), false);
      assert.ok(down.y >= (await button.boundingBox()).y, 'opens below the button');
      assert.ok(down.y + down.height <= 1000, 'stays inside the window');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('at scale 1.5 an open History keeps the signal and its history clear of the side panel', async () => {
    const from = Date.now() - 20 * 60_000;
    tape.setTrades(
      'VOREL',
      Array.from({ length: 8 }, (_, i) => ({
        id: `h${i}`,
        bot: 'VOREL',
        result: i % 3 ? 'WIN' : 'LOSS',
        symbol: 'EURUSD_otc',
        action: i % 2 ? 'SELL' : 'BUY',
        attempt: 1,
        openedAtMs: from + i * 120_000,
        closedAtMs: from + i * 120_000 + 60_000,
        openingPrice: 1.08123,
        closingPrice: 1.08201,
      })),
    );
    const { page, context, errors } = await liveDesk({ storage: { 'ui:globalScale': '1.5' } });
    try {
      await page.getByRole('tab', { name: 'History' }).click();
      await page.locator('.history-row').nth(7).waitFor();
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/live-desk-history-page-1.5.png` });
      const right = (sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().right, sel);
      const side = await page.evaluate(() => document.querySelector('.bot-desk__side').getBoundingClientRect().left);
      for (const sel of ['.signal-card', '.history-panel', '.history-row']) {
        assert.ok((await right(sel)) <= side, `${sel} reaches under the side panel`);
      }
      assert.equal(
        await page.evaluate(() => {
          const e = document.querySelector('.live-desk');
          return e.scrollWidth - e.clientWidth;
        }),
        0,
      );
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('"A note before you trade" shows once the desk has loaded, and once only', async () => {
    const { page, context, errors } = await liveDesk({ storage: { 'qev-bots-calm-4': '0' } });
    try {
      const card = page.getByRole('dialog', { name: 'A note before you trade' });
      await card.waitFor();
      const text = await card.textContent();
      for (const part of [
        'Markets run 24/7.',
        "Your wallet doesn't.",
        "They're lost on the ten after it, trying to win it back.",
        'Merrok, Sarnavel',
        'Trading is risky. Only use money you can afford to lose. 18+.',
      ]) {
        assert.ok(text.includes(part), part);
      }
      assert.equal(
        await card.locator('b').textContent(),
        "Most accounts aren't lost on one bad trade. They're lost on the ten after it,",
      );
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/calm-card-page.png` });
      await card.getByRole('button', { name: 'I hear you' }).click();
      await card.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => localStorage.getItem('qev-bots-calm-4')), '1');
      await page.reload();
      await deskShown(page);
      await page.locator('nav.dock [aria-label="Live desk"]').click();
      await page.locator('.live-desk .signal-card').waitFor();
      await page.waitForTimeout(1500);
      assert.equal(await card.count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a settlement after the feed\'s WIN moves the notice from "Placed…" to why the chain waits', async () => {
    const { page, context, errors } = await liveDesk();
    try {
      await page.evaluate(() =>
        window.__recordingBridge.answer('po_place', {
          ok: { success: true, dealId: 'n-d1', error: null, amount: 1, side: 'BUY', currency: 'USD', latencyMs: 9 },
        }),
      );
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      const sw = page
        .locator('.autotrade-panel[data-bot="VOREL"]')
        .getByRole('switch', { name: 'Autotrade', exact: true });
      await page.waitForFunction(() => !document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.disabled);
      await sw.click();
      const pill = page.locator('.live-desk .status-pill__text');
      await pill.getByText('Autotrade on. Waiting for the next Entry.').waitFor();

      feed.signal({ bot: 'VOREL', action: 'BUY', duration: 60, signalId: 'n-1', payout: 92 });
      await pill.getByText(/^Placed BUY EURUSD_OTC/).waitFor();
      feed.result({ bot: 'VOREL', result: 'WIN', duration: 60, signalId: 'n-1' });
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem('qev-po-chain-gate-v1') ?? '{}').VOREL?.endedChain === true,
      );
      const gate = () => page.evaluate(() => JSON.parse(localStorage.getItem('qev-po-chain-gate-v1')).VOREL);
      const ended = await gate();
      assert.match(await pill.textContent(), /^Placed BUY/);

      await page.evaluate(() =>
        window.__recordingBridge.deliver('po-deal-settled', {
          botId: 'bot1',
          dealId: 'n-d1',
          outcome: 'win',
          profit: 0.92,
          attempt: 1,
          amount: 1,
        }),
      );
      await pill.getByText('Bot win. Waiting for the next Entry.').waitFor();
      const withoutStamp = (g) => Object.fromEntries(Object.entries(g).filter(([k]) => k !== 'at'));
      assert.deepEqual(withoutStamp(await gate()), withoutStamp(ended), 'the chain moved once');
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/live-desk-settled-notice-page.png` });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('on REAL, Cancel on the confirmation arms nothing; "Arm real" arms the bot', async () => {
    const { page, context, errors } = await liveDesk({ account: 'real' });
    try {
      await page
        .locator('.real-banner', { hasText: 'Vault is on Real. Arming Autotrade will place with real money.' })
        .waitFor();
      const sw = page.getByRole('switch', { name: 'Autotrade', exact: true });
      await page.waitForFunction(() => !document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.disabled);
      await sw.click();
      const dialog = page.getByRole('dialog', { name: 'Arm Autotrade on REAL?' });
      await dialog.getByText('Entries will place with real money.').waitFor();
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/arm-real-page.png` });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await sw.getAttribute('aria-checked'), 'false');
      await sw.click();
      await dialog.getByRole('button', { name: 'Arm real' }).click();
      await page.waitForFunction(
        () =>
          document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.getAttribute('aria-checked') === 'true',
      );
      await page.locator('.real-banner', { hasText: 'Autotrade is armed — entries place with real money.' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a base stake above the safety cap says so under the field; its refusal is shown whole and not tried again', async () => {
    const cap = 'Stake 5000.00 is above the 1000 safety cap; not placed.';
    const { page, context, errors } = await liveDesk({
      storage: { 'qev-autotrade-v1': JSON.stringify({ VOREL: { baseStake: 5000 } }) },
      answers: { po_place: { error: cap } },
    });
    try {
      const panel = page.locator('.autotrade-panel[data-bot="VOREL"]');
      const field = panel.getByLabel('Base stake', { exact: true });
      const hint = panel.locator('.autotrade-panel__cap');
      await page.waitForFunction(() => !document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.disabled);
      assert.equal(await field.inputValue(), '5000');
      assert.equal(await hint.textContent(), 'Orders above $1000 are not placed.');
      if (SHOTS) await panel.screenshot({ path: `${SHOTS}/stake-cap-hint-page.png` });

      // The hint follows the stake; the field keeps its stepping.
      for (const [typed, shown] of [
        ['1000', false],
        ['1000.01', true],
        ['999', false],
      ]) {
        await field.fill(typed);
        await field.press('Enter');
        assert.equal(await hint.count(), shown ? 1 : 0, typed);
      }
      await panel.getByRole('button', { name: 'Raise base stake' }).click();
      assert.equal(await field.inputValue(), '1000');
      assert.equal(await hint.count(), 0);
      await panel.getByRole('button', { name: 'Raise base stake' }).click();
      assert.equal(await field.inputValue(), '1100');
      await hint.waitFor();
      await field.fill('5000');
      await field.press('Enter');

      await page.getByRole('switch', { name: 'Autotrade', exact: true }).click();
      const pill = page.locator('.live-desk__bar .status-pill');
      await pill.filter({ hasText: 'Autotrade on. Waiting for the next Entry.' }).waitFor();
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      feed.signal({ bot: 'VOREL', action: 'BUY', duration: 300, signalId: 'cap-1', payout: 92 });
      await pill.filter({ hasText: cap }).waitFor();
      // Read whole where it is shown: nothing of it is cut off.
      const text = pill.locator('.status-pill__text');
      assert.equal(await text.textContent(), cap);
      const cut = await text.evaluate((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight);
      assert.equal(cut, false);
      const box = await pill.boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 1280, JSON.stringify(box));
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/stake-cap-refused-page.png` });
      // Retries would go out 1.5 s apart: none does.
      await new Promise((r) => setTimeout(r, 3_500));
      assert.equal((await calls(page, 'po_place')).length, 1);
      assert.equal(await text.textContent(), cap);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('at a narrow window the bot’s notice wraps beside the tabs instead of being cut', async () => {
    const long = 'Stake 5000.00 is above the 1000 safety cap; not placed.';
    const opened = await openPage(env, {
      viewport: { width: 1024, height: 720 },
      storage: { 'qev-autotrade-v1': JSON.stringify({ VOREL: { baseStake: 5000 } }) },
      bridge: {
        answers: { ssid_status: { ok: vault('demo') }, po_place: { error: long } },
        settings: { signalFeed: feed.url, tape: `${tape.base}/tape` },
      },
    });
    const { page, context, errors } = opened;
    try {
      await deskShown(page);
      await page.locator('nav.dock [aria-label="Live desk"]').click();
      await page.locator('.live-desk').waitFor();
      await page.waitForFunction(() => !document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.disabled);
      await page.getByRole('switch', { name: 'Autotrade', exact: true }).click();
      const pill = page.locator('.live-desk__bar .status-pill');
      await pill.filter({ hasText: 'Autotrade on.' }).waitFor();
      const until = Date.now() + 10_000;
      while (feed.state().open === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      feed.signal({ bot: 'VOREL', action: 'BUY', duration: 300, signalId: 'cap-narrow', payout: 92 });
      const text = pill.locator('.status-pill__text');
      await pill.filter({ hasText: long }).waitFor();
      if (SHOTS) await page.locator('.live-desk__bar').screenshot({ path: `${SHOTS}/stake-cap-narrow-bar-page.png` });
      const cut = await text.evaluate((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight);
      assert.equal(cut, false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a Custom ladder step shows what is typed and takes it only when the field is left', async () => {
    const { page, context, errors } = await liveDesk();
    try {
      const panel = page.locator('.autotrade-panel[data-bot="VOREL"]');
      await page.waitForFunction(() => !document.querySelector('.autotrade-panel [aria-label="Autotrade"]')?.disabled);
      await panel.locator('summary').click();
      await panel.getByRole('button', { name: 'Custom', exact: true }).click();
      const stored = () =>
        page.evaluate(() => JSON.parse(localStorage.getItem('qev-autotrade-v1') ?? '{}').VOREL?.customLadder ?? null);
      const risk = () => panel.locator('.autotrade-panel__risk li').nth(1).textContent();
      const s1 = panel.getByLabel('S1', { exact: true });
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('qev-autotrade-v1') ?? '{}').VOREL);
      assert.equal(await s1.inputValue(), '2');
      assert.match(await panel.locator('.autotrade-panel__risk').textContent(), /^Max risk per signal \$\d+If every/);

      // Cleared, then 5: the field shows the text and nothing is stored until it is left.
      await s1.click();
      await page.keyboard.press('End');
      await page.keyboard.press('Backspace');
      assert.equal(await s1.inputValue(), '');
      assert.deepEqual(await stored(), [1, 2, 5, 10, 25]);
      await page.keyboard.press('5');
      assert.equal(await s1.inputValue(), '5');
      assert.deepEqual(await stored(), [1, 2, 5, 10, 25]);
      if (SHOTS) await panel.screenshot({ path: `${SHOTS}/custom-ladder-typing-page.png` });
      await page.keyboard.press('Tab');
      assert.deepEqual(await stored(), [1, 5, 5, 10, 25]);
      assert.equal(await s1.inputValue(), '5');
      assert.equal(await risk(), 'S1 ×5 $5');

      // On leaving, the ladder's rule reads the text: a comma is a decimal point and the number is
      // rounded into 1..500; what is no number (or 0) takes the step's default; Escape keeps the stored value.
      for (const [typed, leave, step] of [
        ['2,6', 'Enter', 3],
        ['900', 'Tab', 500],
        ['abc', 'Tab', 2],
        ['0', 'Enter', 2],
        ['7', 'Escape', 2],
      ]) {
        await s1.click();
        await page.keyboard.press('Control+A');
        await page.keyboard.type(typed);
        await page.keyboard.press(leave);
        if (leave === 'Escape') await page.keyboard.press('Tab');
        assert.equal((await stored())[1], step, `${typed} then ${leave}`);
        assert.equal(await s1.inputValue(), String(step));
      }
      if (SHOTS) await panel.screenshot({ path: `${SHOTS}/custom-ladder-page.png` });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the bell counts unread notices except results, and shows "99+" above 99', async () => {
    const at = Date.now();
    const notices = [
      ...Array.from({ length: 110 }, (_, i) => ({
        kind: 'signal',
        source: 'VOREL',
        side: 'CALL',
        title: `VOREL opened EURUSD ${i}`,
        body: 'Call · price expected up',
        at: at - i * 1000,
        id: `n${i}#${at - i * 1000}`,
        read: false,
      })),
      {
        kind: 'result',
        source: 'QOR',
        side: '',
        outcome: 'WIN',
        title: '<b>QOR</b> won',
        body: 'First entry',
        at,
        id: 'r#1',
        read: false,
      },
    ];
    const { page, context } = await liveDesk({
      storage: { 'qev-notify-feed-v1': JSON.stringify(notices.slice(0, 5).concat(notices.at(-1))) },
    });
    try {
      // The chime's sound is the embedded asset, loaded ahead of the first chime.
      await page.waitForFunction(() => performance.getEntriesByName(`${location.origin}/sounds/chime.wav`).length > 0);
      const chime = await page.evaluate(async () => {
        const r = await fetch('/sounds/chime.wav');
        return [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength];
      });
      assert.deepEqual(chime.slice(0, 2), [200, 'audio/wav']);
      assert.ok(chime[2] > 1000);
      assert.deepEqual(await cspViolations(page), []);
      const bell = page.locator('.notify-bell');
      assert.equal(await bell.getAttribute('aria-label'), 'Notifications, 5 unread');
      assert.equal(await bell.locator('.notify-bell__badge').textContent(), '5');
      await bell.click();
      const centre = page.getByRole('dialog', { name: 'Notifications' });
      await centre.getByText('<b>QOR</b> won').waitFor();
      await centre.getByText('6 saved').waitFor();
      await page.waitForFunction(() => !document.querySelector('.notify-bell__badge'));
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/bell-centre-page.png` });
      await page.keyboard.press('Escape');
      await centre.waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
    const many = await liveDesk({ storage: { 'qev-notify-feed-v1': JSON.stringify(notices) } });
    try {
      assert.equal(await many.page.locator('.notify-bell__badge').textContent(), '99+');
      assert.equal(await many.page.locator('.notify-bell').getAttribute('aria-label'), 'Notifications, 110 unread');
    } finally {
      await many.context.close();
    }
  });
});
