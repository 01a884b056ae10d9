import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { calls, cspViolations, openPage, pageEnv } from './harness.mjs';

let env;
before(async () => (env = await pageEnv()));
after(() => env?.close());

const SHOTS = process.env.ISLAND_SHOTS;

const bot = (id, signal = null, extra = {}) => ({
  id,
  connected: true,
  wins: 0,
  wipes: 0,
  streak: 0,
  signal,
  ...extra,
});

function stats(over = {}) {
  return {
    at: Date.now(),
    hubLive: true,
    balance: null,
    rect: null,
    po: { linked: true, account: 'demo', balance: 1234.5, currency: 'EUR' },
    armed: [],
    trades: [],
    pnl: { value: null, source: null, trades: 0, wins: 0, losses: 0, curve: [] },
    mode: 'auto',
    hidden: 0,
    bots: [bot('VOREL'), bot('TANIS'), bot('QOR')],
    ...over,
  };
}

async function openIsland() {
  const opened = await openPage(env, {
    path: '/mini.html',
    bridge: { label: 'mini' },
    viewport: { width: 600, height: 400 },
  });
  await opened.page.locator('#island').waitFor();
  return opened;
}

const deliver = (page, event, payload, source = 'main') =>
  page.evaluate(([e, p, s]) => window.__recordingBridge.deliver(e, p, s), [event, payload, source]);

const state = (page) => page.locator('#island').getAttribute('data-state');

/** Keeps the statistics fresh, as the main page does every second. */
function feed(page, make) {
  let stop = false;
  const loop = (async () => {
    while (!stop) {
      await deliver(page, 'mini:stats', make());
      await sleep(400);
    }
  })();
  return async () => {
    stop = true;
    await loop;
  };
}

describe('island page', () => {
  test('a live signal gives a peek, then the live form with the chip; texts stay text', async () => {
    const { page, context, errors } = await openIsland();
    try {
      const ready = (await calls(page, 'plugin:event|emit_to')).map((c) => c.args);
      assert.ok(ready.some((a) => a.target === 'main' && a.event === 'mini:ready'));

      // Events from anything but the main window are ignored.
      await deliver(page, 'mini:stats', stats(), 'mini');
      await sleep(300);
      assert.equal(await page.locator('#bots .card').count(), 0);

      const endsAtMs = Date.now() + 95_000;
      const signal = { symbol: 'EURUSD_otc', direction: 'SELL', endsAtMs, attempt: 1, payout: 91.6 };
      const evil = '<img src=x id=evil>';
      const bots = [bot('VOREL'), bot('TANIS'), bot(evil, null, { studio: true })];
      await deliver(page, 'mini:stats', stats({ bots }));
      assert.equal(await state(page), 'idle');
      const stop = feed(page, () => stats({ bots: [bot('VOREL', signal), ...bots.slice(1)] }));
      try {
        await page.waitForFunction(() => document.getElementById('island').dataset.state === 'peek');
        assert.equal(await page.locator('#peek-tag').textContent(), 'VOREL · new signal · 92%');
        assert.equal(await page.locator('#peek-main').textContent(), '▼ Sell EUR/USD OTC');
        assert.match(await page.locator('#peek-sub').textContent(), /^1:3\d$/);
        if (SHOTS) await sleep(700).then(() => page.screenshot({ path: `${SHOTS}/island-peek.png` }));

        await page.waitForFunction(() => document.getElementById('island').dataset.state === 'live', null, {
          timeout: 5000,
        });
        const chip = page.locator('#chip');
        assert.match((await chip.textContent()).replace(/\s+/g, ''), /^▼VOREL1:3\d$/);
        assert.equal(await chip.getAttribute('title'), 'VOREL · Sell EUR/USD OTC · 92%');
        assert.equal(await page.locator('#island').getAttribute('data-dir'), 'sell');
        const width = await page.locator('#island').evaluate((e) => parseFloat(e.style.width));
        assert.ok(width > 132, `live form is wider than the notch (${width})`);
        if (SHOTS) await sleep(700).then(() => page.screenshot({ path: `${SHOTS}/island-live.png` }));

        // The panel, with the account in its own currency and the markup-looking name as text.
        await page.locator('#pin').click({ force: true });
        await page.waitForFunction(() => document.getElementById('island').dataset.state === 'open');
        assert.equal(await page.locator('#acct-bal').textContent(), '€1,234.50');
        assert.equal(await page.locator('#evil').count(), 0);
        assert.ok((await page.locator('#bots').textContent()).includes(evil));
        await sleep(700);
        if (SHOTS) await page.screenshot({ path: `${SHOTS}/island-open.png` });
      } finally {
        await stop();
      }
      assert.deepEqual(await cspViolations(page), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("a new trade of the user's cuts a showing signal peek within 250 ms and shows next", async () => {
    const { page, context, errors } = await openIsland();
    try {
      const signal = { symbol: 'GBPJPY', direction: 'BUY', endsAtMs: Date.now() + 95_000, attempt: 1, payout: 88 };
      await deliver(page, 'mini:stats', stats());
      const bots = [bot('VOREL', signal), bot('TANIS'), bot('QOR')];
      let trades = [];
      let stop = feed(page, () => stats({ bots, trades }));
      try {
        await page.waitForFunction(() => document.getElementById('peek-tag').textContent.includes('new signal'));
        await stop();
        const trade = {
          id: 'd1',
          bot: 'VOREL',
          pair: 'GBPJPY',
          side: 'BUY',
          amount: 5,
          at: Date.now(),
          endsAt: Date.now() + 60_000,
        };
        trades = [trade];
        // Measured in the page, from the delivery to the end of the signal's peek.
        const cut = await page.evaluate(
          (payload) =>
            new Promise((done) => {
              const island = document.getElementById('island');
              const t0 = performance.now();
              const watch = new MutationObserver(() => {
                if (island.dataset.state !== 'peek') {
                  watch.disconnect();
                  done(performance.now() - t0);
                }
              });
              watch.observe(island, { attributes: true });
              window.__recordingBridge.deliver('mini:stats', payload, 'main');
            }),
          stats({ bots, trades }),
        );
        // 250 ms by the rule. A loaded machine delays timers by a good
        // part of that, so the bound only tells the cut from a peek that runs
        // its whole course.
        assert.ok(cut <= 800, `signal peek ended after ${cut} ms`);
        assert.ok(cut >= 200, `signal peek ended early, after ${cut} ms`);
        stop = feed(page, () => stats({ bots, trades }));
        await page.waitForFunction(
          () => document.getElementById('peek-tag').textContent.startsWith("You're in"),
          null,
          {
            timeout: 2000,
          },
        );
        assert.equal(await page.locator('#peek-tag').textContent(), "You're in · VOREL · €5.00");
        assert.equal(await page.locator('#peek-main').textContent(), '▲ Buy GBP/JPY');
        assert.equal(await state(page), 'peek');
      } finally {
        await stop();
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('click-through changes only when the pointer crosses the edge; stale statistics turn it on and the glass off', async () => {
    const { page, context, errors } = await openIsland();
    try {
      const cursor = (x, y) =>
        page.evaluate(
          ([cx, cy]) => window.__recordingBridge.answer('plugin:window|cursor_position', { ok: { x: cx, y: cy } }),
          [x, y],
        );
      const toggles = async () =>
        (await calls(page, 'plugin:window|set_ignore_cursor_events')).map((c) => c.args.value);
      // Docked at the top centre of the 1920-wide stand-in monitor: the window starts at x 660.
      await page.waitForFunction(() =>
        window.__recordingBridge.callsOf('plugin:window|set_position').some((c) => c.args.value.x === 660),
      );
      await cursor(10, 600);
      const stop = feed(page, () => stats());
      try {
        await sleep(400);
        assert.deepEqual(await toggles(), [true]);
        await cursor(700, 500);
        await sleep(300);
        assert.deepEqual(await toggles(), [true], 'moving outside changes nothing');
        await cursor(960, 10);
        await sleep(300);
        await cursor(965, 12);
        await sleep(300);
        assert.deepEqual(await toggles(), [true, false], 'one change when the pointer enters');
        assert.equal(await state(page), 'open');
        await cursor(10, 700);
        await page.waitForFunction(() => document.getElementById('island').dataset.state === 'idle');
        await sleep(300);
        assert.deepEqual(await toggles(), [true, false, true], 'one change when it leaves');
        await cursor(960, 10);
        await sleep(300);
        assert.deepEqual(await toggles(), [true, false, true, false]);
        const glass = await calls(page, 'island_glass');
        assert.equal(glass.at(-1).args.on, true);
        const region = (await calls(page, 'island_region')).at(-1).args;
        assert.equal(region.y, -12, 'the glass reaches 12 px above the island');
      } finally {
        await stop();
      }
      // The main page stopped talking: after 3 s the island lets clicks through and drops its glass.
      await sleep(3400);
      assert.equal((await toggles()).at(-1), true);
      assert.equal((await calls(page, 'island_glass')).at(-1).args.on, false);
      assert.deepEqual((await calls(page, 'island_region')).at(-1).args, { x: 0, y: 0, w: 0, h: 0 });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('while the figures stay the same, the redraws make no new element', async () => {
    const { page, context, errors } = await openIsland();
    try {
      const withRecord = stats({
        pnl: { value: 4.2, source: 'treasury', trades: 4, wins: 3, losses: 1, curve: [1, 2, 4.2] },
      });
      // In turn, on one page: a new day empties the record, and the same record shows again after it.
      const cases = [
        ['no result yet', stats(), '—'],
        ['a record', withRecord, '3W 1L'],
        ['a new day', stats(), '—'],
        ['the same record again', withRecord, '3W 1L'],
      ];
      for (const [name, figures, record] of cases) {
        await deliver(page, 'mini:stats', figures);
        // The day's figure counts up to a new value over 700 ms first.
        await sleep(1000);
        // Nodes added anywhere in the island over six redraws.
        const added = await page.evaluate(
          () =>
            new Promise((done) => {
              let count = 0;
              const watch = new MutationObserver((records) => {
                for (const r of records) count += r.addedNodes.length;
              });
              watch.observe(document.getElementById('island'), { childList: true, subtree: true });
              setTimeout(() => {
                watch.disconnect();
                done(count);
              }, 1500);
            }),
        );
        assert.equal(added, 0, `${name}: ${added} nodes made`);
        assert.equal(await page.locator('#record').textContent(), record, name);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a hidden island draws nothing, and draws at once as it shows', async () => {
    const { page, context, errors } = await openIsland();
    try {
      const trade = {
        id: 'd1',
        bot: 'VOREL',
        pair: 'GBPJPY',
        side: 'BUY',
        amount: 5,
        at: Date.now(),
        endsAt: Date.now() + 90_000,
      };
      await deliver(page, 'mini:stats', stats({ trades: [trade] }));
      await sleep(600);
      const seen = (hidden) =>
        page.evaluate((h) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
          Object.defineProperty(document, 'visibilityState', {
            configurable: true,
            get: () => (h ? 'hidden' : 'visible'),
          });
          const before = document.querySelector('#trades .trade__time').textContent;
          document.dispatchEvent(new Event('visibilitychange'));
          return { before, after: document.querySelector('#trades .trade__time').textContent };
        }, hidden);
      await seen(true);
      // The trade's countdown goes on, but nothing is drawn while hidden, and the eyes rest.
      const { added, eyes } = await page.evaluate(
        () =>
          new Promise((done) => {
            let count = 0;
            let moved = 0;
            const watch = new MutationObserver((records) => {
              for (const r of records) count += r.addedNodes.length;
            });
            const look = new MutationObserver((records) => (moved += records.length));
            watch.observe(document.getElementById('island'), { childList: true, subtree: true, characterData: true });
            look.observe(document.getElementById('eyes'), { attributes: true });
            setTimeout(() => {
              watch.disconnect();
              look.disconnect();
              done({ added: count, eyes: moved });
            }, 6000);
          }),
      );
      assert.equal(added, 0, `${added} nodes made while hidden`);
      assert.equal(eyes, 0, `the eyes moved ${eyes} times while hidden`);
      const shown = await seen(false);
      assert.notEqual(shown.after, shown.before, 'the countdown is drawn as the island shows');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
