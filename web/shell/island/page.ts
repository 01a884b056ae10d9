// The island page: a small bar hanging from the top of the primary monitor.
// Plain DOM over mini.html; every figure comes from the main page's
// "mini:stats" and is set as text, never as markup (bot names and pairs can
// come from other users).
import { currentWindow, emitTo, invoke, listen, type BridgeEvent } from '../bridge';
import { readItem, writeItem } from '../storage';
import { chipDots, chooseChip, newChipMemory, signalKey, type ChipCandidate } from './chip';
import { Eyes } from './eyes';
import { countdown, money, pairLabel, payoutText, signedMoney } from './format';
import { noticeText, type NoticeData } from './notice-text';
import { PeekQueue, type Peek, type PeekKind } from './notices';
import { sparkPaths } from './spark';
import type {
  IslandBot,
  IslandDeal,
  IslandMarks,
  IslandMode,
  IslandOpenTarget,
  IslandStats,
  IslandTrade,
} from './types';

export const FRESH_MS = 3000;
export const REDRAW_MS = 250;
const BAR_H = 34;
const PIN_KEY = 'qev-island-pin';

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const ignore = () => {};
const win = currentWindow();
const toMain = (event: string, payload: unknown) => emitTo('main', event, payload).catch(ignore);

const el = {
  island: $('island'),
  eyes: $('eyes'),
  chip: $<HTMLButtonElement>('chip'),
  peekTag: $('peek-tag'),
  peekMain: $('peek-main'),
  peekSub: $('peek-sub'),
  body: $('body'),
  acct: $<HTMLButtonElement>('acct'),
  acctBadge: $('acct-badge'),
  acctAuto: $('acct-auto'),
  acctBal: $('acct-bal'),
  pnlLabel: $('pnl-label'),
  pnl: $('pnl'),
  spark: $('spark'),
  rate: $('rate'),
  record: $('record'),
  trades: $('trades'),
  modeNote: $('mode-note'),
  mode: $('mode'),
  bots: $('bots'),
  open: $<HTMLButtonElement>('open'),
  pin: $<HTMLButtonElement>('pin'),
  close: $<HTMLButtonElement>('close'),
  ghost: $('ghost'),
};

const page = {
  stats: null as IslandStats | null,
  statsAt: 0,
  state: 'idle' as 'idle' | 'live' | 'peek' | 'open',
  hovered: false,
  leftAt: 0,
  pinned: readItem(PIN_KEY) === '1',
  clickThrough: true,
  busy: false,
  opening: false,
  monitor: { x: 0, y: 0, w: 1920, h: 1080, scale: 1 },
  winPos: { x: 0, y: 0 },
  glassSuppressed: false,
  glassWanted: false,
  lastRegionKey: '',
  frame: 0,
  firstSeen: new Map<string, number>(),
  knownTrades: new Map<string, IslandTrade>(),
  primed: false,
  lastLinked: null as boolean | null,
  candidates: [] as ChipCandidate[],
  perBot: new Map<string, { wins: number; wipes: number; key: string }>(),
  marks: new Map<string, { amount: number; at: number }>(),
  pointer: null as { x: number; y: number; at: number } | null,
  chipShownBot: null as string | null,
  lastPnl: { value: null as number | null, shown: null as number | null, text: '' },
  lastSpark: '',
};

const chipMem = newChipMemory();
const peeks = new PeekQueue();

const fresh = (now = Date.now()) => page.stats !== null && now - page.statsAt < FRESH_MS;
const currency = () => page.stats?.po?.currency ?? null;
const armedSet = () => new Set(page.stats?.armed ?? []);

function liveTrades(now = Date.now()): IslandTrade[] {
  return (page.stats?.trades ?? []).filter((t) => !t.endsAt || t.endsAt > now - 1500);
}

const eyes = new Eyes({
  island: el.island,
  eyes: el.eyes,
  chip: () => (el.chip.hidden ? null : el.chip),
  busy: () => page.state === 'open' || liveTrades().length > 0,
  endingSoon: () => {
    const now = Date.now();
    const soon = page.candidates.find((c) => c.signal.endsAtMs - now <= 5000 && c.signal.endsAtMs > now);
    return { soon: !!soon, chip: !!soon && soon.id === chipMem.bot };
  },
});

// ── Window and glass ──────────────────────────────────────────────────────

async function dockIsland(): Promise<void> {
  try {
    const m = await win.primaryMonitor();
    if (m) {
      page.monitor = {
        x: m.position.x,
        y: m.position.y,
        w: m.size.width,
        h: m.size.height,
        scale: m.scaleFactor || 1,
      };
    }
  } catch {
    // keep the last monitor
  }
  const { x, y, w, scale } = page.monitor;
  page.winPos = { x: Math.round(x + (w - 600 * scale) / 2), y: Math.round(y) };
  await win.setSize({ width: Math.round(600 * scale), height: Math.round(400 * scale) }).catch(ignore);
  await win.setPosition(page.winPos).catch(ignore);
}

function sendGlass(on: boolean): void {
  page.glassWanted = on;
  // Switching on sends the region again at the next frame.
  if (on) page.lastRegionKey = '';
  invoke<boolean>('island_glass', { on }).then(
    (ok) => document.documentElement.classList.toggle('has-glass', on && ok === true),
    () => document.documentElement.classList.remove('has-glass'),
  );
}

function glassOff(): void {
  page.glassWanted = false;
  page.lastRegionKey = '';
  document.documentElement.classList.remove('has-glass');
  invoke('island_glass', { on: false }).catch(ignore);
}

function feedGlass(): void {
  requestAnimationFrame(feedGlass);
  if (document.hidden) return;
  const refresh = ++page.frame % 45 === 0;
  if (refresh) page.lastRegionKey = '';
  // Stale statistics mean the main page hung or went: the island must not
  // keep its glass up or swallow clicks at the top of the screen.
  const suppressed = page.glassSuppressed || !fresh();
  const s = page.monitor.scale;
  let region = { x: 0, y: 0, w: 0, h: 0 };
  let key = 'none';
  if (!suppressed) {
    const r = el.island.getBoundingClientRect();
    const e = Math.round(12 * s);
    region = {
      x: Math.round(r.left * s),
      y: Math.round(r.top * s) - e,
      w: Math.round(r.width * s),
      h: Math.round(r.height * s) + e,
    };
    key = `${region.x},${region.y},${region.w},${region.h}@${page.winPos.x},${page.winPos.y}`;
  }
  if (key !== page.lastRegionKey) {
    page.lastRegionKey = key;
    invoke('island_region', region).catch(ignore);
  }
  if (refresh || page.glassWanted !== !suppressed) sendGlass(!suppressed);
}

function setClickThrough(on: boolean): void {
  if (on === page.clickThrough) return;
  page.clickThrough = on;
  win.setIgnoreCursorEvents(on).catch(ignore);
}

// ── Pointer ───────────────────────────────────────────────────────────────

async function pollPointer(): Promise<void> {
  let next = 600;
  try {
    if (fresh() && !page.busy) {
      next = 33;
      const c = await win.cursorPosition();
      const s = page.monitor.scale;
      const x = (c.x - page.winPos.x) / s;
      const y = (c.y - page.winPos.y) / s;
      const now = Date.now();
      const prev = page.pointer;
      if (!prev || prev.x !== x || prev.y !== y) {
        const speed = prev ? Math.hypot(x - prev.x, y - prev.y) / Math.max(16, now - prev.at) : 0;
        page.pointer = { x, y, at: now };
        eyes.onPointer(x, y, speed, el.island.getBoundingClientRect());
      }
      const r = el.island.getBoundingClientRect();
      setClickThrough(!(x >= r.left && x <= r.right && y >= 0 && y <= r.bottom));
      const m = page.hovered ? 16 : 6;
      const near = x >= r.left - m && x <= r.right + m && y >= -40 && y <= r.bottom + m;
      if (near) {
        page.leftAt = 0;
        if (!page.hovered) {
          page.hovered = true;
          layout();
        }
      } else if (page.hovered) {
        if (!page.leftAt) page.leftAt = now;
        else if (now - page.leftAt > 280) {
          page.hovered = false;
          page.leftAt = 0;
          layout();
        }
      }
    } else if (!fresh()) {
      setClickThrough(true);
    }
  } catch {
    // this poll ends quietly
  }
  window.setTimeout(() => void pollPointer(), next);
}

// ── Layout ────────────────────────────────────────────────────────────────

function chipWidth(): number {
  return el.chip.hidden ? 0 : Math.ceil(el.chip.scrollWidth);
}

function panelHeight(): number {
  return Math.ceil((el.body.firstElementChild as HTMLElement).scrollHeight);
}

export function layout(): void {
  const state =
    page.hovered || page.pinned ? 'open' : peeks.current ? 'peek' : page.candidates.length ? 'live' : 'idle';
  page.state = state;
  el.island.dataset.state = state;
  el.pin.classList.toggle('is-on', page.pinned);
  el.pin.setAttribute('aria-pressed', String(page.pinned));
  const size = targetSize(state);
  el.island.style.width = `${size.w}px`;
  el.island.style.height = `${size.h}px`;
}

function targetSize(state: string): { w: number; h: number } {
  if (state === 'live') return { w: Math.max(132, 14 + el.eyes.offsetWidth + 12 + chipWidth() + 14), h: BAR_H };
  if (state === 'peek') return { w: 340, h: 54 };
  if (state === 'open') return { w: 440, h: BAR_H + panelHeight() + 4 };
  return { w: 132, h: BAR_H };
}

function refit(): void {
  const want = targetSize(page.state);
  const w = parseFloat(el.island.style.width);
  const h = parseFloat(el.island.style.height);
  if (page.state === 'live' && Math.abs(w - want.w) > 2) el.island.style.width = `${want.w}px`;
  if (page.state === 'open' && Math.abs(h - want.h) > 1) el.island.style.height = `${want.h}px`;
}

// ── Statistics ────────────────────────────────────────────────────────────

function restart(): void {
  peeks.reset();
  page.perBot.clear();
  page.primed = false;
  page.knownTrades.clear();
  page.lastLinked = null;
  page.hovered = false;
  if (!page.busy) {
    void dockIsland();
    el.island.dataset.phase = 'wake';
    el.island
      .animate([{ transform: 'translate(-50%, -110%)' }, { transform: 'translate(-50%, 0)' }], {
        duration: 620,
        easing: 'cubic-bezier(0.22, 1, 0.36, 1)',
      })
      .finished.then(() => {
        if (el.island.dataset.phase === 'wake') el.island.dataset.phase = '';
      }, ignore);
    eyes.wakeEyes();
  }
}

export function applyStats(stats: IslandStats): void {
  const now = Date.now();
  if (!page.stats || now - page.statsAt > FRESH_MS) restart();
  page.stats = stats;
  page.statsAt = now;
  redrawIsland();
  layout();
}

function queue(kind: PeekKind, bot: string, data: NoticeData, attempt?: number): void {
  const result = peeks.enqueue(kind, bot, data, {
    now: Date.now(),
    attempt,
    armed: armedSet(),
    open: page.state === 'open',
  });
  if (result === 'open') {
    flashCard(bot);
    react(kind, data);
  } else if (result === 'queued') schedulePeekTick(Date.now());
}

function react(kind: PeekKind, data: NoticeData): void {
  if (kind === 'win' && data.kind === 'win') {
    eyes.setMood('happy', 2400);
    if (data.streak >= 3) eyes.burst();
  } else if (kind === 'loss') {
    eyes.setMood('sad', 2200);
    window.setTimeout(() => eyes.setMood('sad', 700), 2400);
  } else if (kind === 'deal' && data.kind === 'deal') {
    if (data.deal.outcome === 'win') {
      eyes.setMood('happy', 3000);
      eyes.burst();
    } else if (data.deal.outcome === 'loss') eyes.setMood('sad', 3000);
  } else if (kind === 'link' && data.kind === 'link') {
    eyes.setMood(data.linked ? 'happy' : 'worried', 3400);
  }
}

function detectChanges(stats: IslandStats): void {
  for (const b of stats.bots) {
    const known = page.perBot.get(b.id);
    const key = b.signal ? signalKey(b.id, b.signal.endsAtMs) : '';
    if (known && stats.mode !== 'eyes') {
      if (b.wins > known.wins) queue('win', b.id, { kind: 'win', bot: b.id, wins: b.wins, streak: b.streak });
      else if (b.wipes > known.wipes) queue('loss', b.id, { kind: 'loss', bot: b.id, wipes: b.wipes });
      if (b.signal && key !== known.key) {
        queue('signal', b.id, { kind: 'signal', bot: b.id, signal: b.signal }, b.signal.attempt);
      }
    }
    page.perBot.set(b.id, { wins: b.wins, wipes: b.wipes, key });
  }
}

function trackTrades(stats: IslandStats, now: number): void {
  for (const t of stats.trades) {
    if (page.knownTrades.has(t.id)) continue;
    page.knownTrades.set(t.id, t);
    if (page.primed && now - t.at < 20_000) queue('placed', t.bot, { kind: 'placed', trade: t });
  }
  if (page.knownTrades.size > 60) {
    const keys = [...page.knownTrades.keys()];
    for (const k of keys.slice(0, keys.length - 40)) page.knownTrades.delete(k);
  }
  page.primed = true;
  const linked = stats.po ? stats.po.linked : null;
  if (page.lastLinked !== null && linked !== null && linked !== page.lastLinked && stats.po) {
    queue('link', 'po', { kind: 'link', linked, account: stats.po.account, balance: stats.po.balance });
  }
  if (linked !== null) page.lastLinked = linked;
  const live = liveTrades(now);
  el.island.dataset.trade = live.some((t) => t.endsAt && t.endsAt - now <= 5000 && t.endsAt > now)
    ? 'tense'
    : live.length
      ? 'on'
      : '';
}

let lastStatsSeen: IslandStats | null = null;

export function redrawIsland(): void {
  const stats = page.stats;
  // A hidden island draws nothing: it is drawn again as it shows.
  if (!stats || document.hidden) return;
  const now = Date.now();
  const isNew = stats !== lastStatsSeen;
  lastStatsSeen = stats;
  drawMode(stats);
  page.candidates =
    stats.mode === 'eyes'
      ? []
      : stats.bots
          .filter(
            (b): b is IslandBot & { signal: NonNullable<IslandBot['signal']> } => !!b.signal && b.signal.endsAtMs > now,
          )
          .map((b) => ({ id: b.id, signal: b.signal }));
  if (isNew) {
    detectChanges(stats);
    trackTrades(stats, now);
  }
  eyes.clearMoodIfOver(now);
  el.island.classList.toggle('is-sleep', !stats.hubLive);
  const before = el.chip.hidden ? 0 : 1;
  drawChip(now);
  renderPeek(now);
  drawPanel(stats, now);
  if ((el.chip.hidden ? 0 : 1) !== before) layout();
  else refit();
}

// ── Chip ──────────────────────────────────────────────────────────────────

function drawChip(now: number): void {
  const prevCount = el.chip.dataset.count;
  const choice = chooseChip(chipMem, page.candidates, now);
  const shown = page.candidates.find((c) => c.id === choice.bot);
  if (!shown) {
    el.chip.hidden = true;
    page.chipShownBot = null;
    el.island.dataset.dir = '';
  } else {
    if (choice.changed) {
      eyes.wakeUp();
      if (choice.fromEmpty || page.chipShownBot === null) fillChip(shown, now);
      else {
        el.chip.classList.add('is-fading');
        window.setTimeout(() => {
          el.chip.classList.remove('is-fading');
          const still = page.candidates.find((c) => c.id === chipMem.bot);
          if (still) fillChip(still, Date.now());
        }, 170);
        eyes.lookAt(el.chip, 900);
      }
    } else if (page.chipShownBot === shown.id) {
      fillChip(shown, now);
    }
  }
  el.chip.dataset.count = String(page.candidates.length);
  if (prevCount !== el.chip.dataset.count) layout();
}

function fillChip(c: ChipCandidate, now: number): void {
  const buy = c.signal.direction !== 'SELL';
  const [arrow, bot, time, dots, more] = Array.from(el.chip.children) as HTMLElement[];
  arrow.textContent = buy ? '▲' : '▼';
  arrow.className = `chip__arrow ${buy ? 'is-up' : 'is-down'}`;
  bot.textContent = c.id;
  time.textContent = countdown(c.signal.endsAtMs - now);
  const d = chipDots(
    page.candidates.map((x) => x.id),
    c.id,
  );
  if (dots.childElementCount !== d.dots || Number(dots.dataset.lit) !== d.lit) {
    dots.replaceChildren(
      ...Array.from({ length: d.dots }, (_, i) => {
        const dot = document.createElement('i');
        if (i === d.lit) dot.className = 'is-lit';
        return dot;
      }),
    );
    dots.dataset.lit = String(d.lit);
  }
  more.textContent = d.more;
  const pay = payoutText(c.signal.payout);
  el.chip.title = `${c.id} · ${buy ? 'Buy' : 'Sell'} ${pairLabel(c.signal.symbol)}${pay ? ` · ${pay}` : ''}`;
  el.chip.dataset.bot = c.id;
  el.chip.classList.toggle(
    'is-mine',
    liveTrades(now).some((t) => t.bot === c.id),
  );
  el.island.dataset.dir = buy ? 'buy' : 'sell';
  el.chip.hidden = false;
  page.chipShownBot = c.id;
}

// ── Notices ───────────────────────────────────────────────────────────────

function peekValid(p: Peek): boolean {
  const d = p.data as NoticeData | undefined;
  if (!d) return false;
  if (d.kind === 'signal') return d.signal.endsAtMs > Date.now();
  return true;
}

export function renderPeek(now: number): void {
  const { ended, started } = peeks.tick(now, peekValid);
  if (started) {
    eyes.peekLook();
    react(started.kind, started.data as NoticeData);
  }
  const cur = peeks.current;
  if (cur) {
    const t = noticeText(cur.data as NoticeData, now, currency());
    el.peekTag.textContent = t.tag;
    const [word, rest] = Array.from(el.peekMain.children) as HTMLElement[];
    word.textContent = t.word;
    word.className = `peek__word${t.wordTone ? ` is-${t.wordTone}` : ''}`;
    rest.textContent = t.rest;
    el.peekSub.textContent = t.figure;
    el.peekSub.className = `peek__sub${t.figureTone ? ` is-${t.figureTone}` : ''}`;
  }
  if (started || ended) layout();
  schedulePeekTick(now);
}

let peekTimer = 0;

/** Peeks end and start on time, not only on the next redraw. */
function schedulePeekTick(now: number): void {
  const due = peeks.current ? peeks.current.until : peeks.queue.length ? peeks.nextNotBefore : 0;
  window.clearTimeout(peekTimer);
  if (due && due - now < REDRAW_MS) peekTimer = window.setTimeout(() => renderPeek(Date.now()), Math.max(0, due - now));
}

function onDeal(deal: IslandDeal): void {
  const known = page.knownTrades.get(deal.id);
  const m = page.marks.get(deal.bot);
  const marks = m && Date.now() - m.at < 8000 ? m.amount : 0;
  queue('deal', deal.bot, { kind: 'deal', deal, pair: known?.pair ?? null, marks });
  if (peeks.current?.bot === deal.bot || peeks.queue.length) redrawIsland();
  layout();
}

function onMarks(marks: IslandMarks): void {
  page.marks.set(marks.bot, { amount: marks.amount, at: Date.now() });
  if (peeks.extend(marks.bot, 'deal', Date.now(), 1800)) eyes.burst();
  else {
    eyes.setMood('happy', 1600);
    eyes.burst();
  }
}

// ── Panel ─────────────────────────────────────────────────────────────────

function setText(node: HTMLElement, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

function drawMode(stats: IslandStats): void {
  for (const b of Array.from(el.mode.querySelectorAll<HTMLButtonElement>('button'))) {
    b.setAttribute('aria-checked', String(b.dataset.mode === stats.mode));
  }
  const armed = stats.armed.join(', ');
  let note: string;
  if (stats.mode === 'eyes') note = 'Eyes only · bot signals hidden';
  else if (stats.mode === 'all') note = `All bots${armed ? ` · trading ${armed}` : ''}`;
  else if (armed) note = `Only ${armed}${stats.hidden ? ` · ${stats.hidden} hidden` : ''}`;
  else note = 'All bots · Autotrade off';
  setText(el.modeNote, note);
}

function drawPanel(stats: IslandStats, now: number): void {
  const cur = currency();
  const po = stats.po;
  el.acct.classList.toggle('is-off', !!po && !po.linked);
  el.acct.classList.toggle('is-real', !!po && po.linked && po.account === 'real');
  el.acctAuto.classList.toggle('is-on', stats.armed.length > 0);
  if (po && po.linked) {
    setText(el.acctBadge, po.account === 'real' ? 'Real' : 'Demo');
    setText(el.acctAuto, stats.armed.length ? `Auto · ${stats.armed.join(', ')}` : 'Auto off');
    setText(el.acctBal, po.balance !== null ? money(po.balance, cur) : '');
  } else if (po) {
    setText(el.acctBadge, '');
    setText(el.acctAuto, 'not linked');
    setText(el.acctBal, 'Link SSID →');
  } else {
    setText(el.acctBadge, '');
    setText(el.acctAuto, 'checking…');
    setText(el.acctBal, '');
  }

  const pnl = stats.pnl;
  setText(el.pnlLabel, pnl.source === 'treasury' ? `Today · ${pnl.trades} trades` : 'Today');
  drawPnl(pnl.value, cur);
  drawSpark(pnl.curve);

  const treasury = pnl.source === 'treasury';
  const wins = treasury ? pnl.wins : stats.bots.reduce((s, b) => s + b.wins, 0);
  const losses = treasury ? pnl.losses : stats.bots.reduce((s, b) => s + b.wipes, 0);
  setText(el.rate, wins + losses === 0 ? '—' : `${Math.round((100 * wins) / (wins + losses))}%`);
  // Made again only when the record changes: the redraw runs four times a
  // second, and a page keeps every node it drops until its next collection.
  const key = `${wins}/${losses}`;
  if (el.record.dataset.key !== key) {
    if (wins + losses === 0) el.record.replaceChildren(document.createTextNode('—'));
    else {
      const w = document.createElement('span');
      w.className = 'is-up';
      w.textContent = `${wins}W`;
      const l = document.createElement('span');
      l.className = 'is-down';
      l.textContent = `${losses}L`;
      el.record.replaceChildren(w, document.createTextNode(' '), l);
    }
    el.record.dataset.key = key;
  }
  drawTrades(now, cur);
  drawCards(stats, now);
}

function drawPnl(value: number | null, cur: string | null): void {
  const last = page.lastPnl;
  if (value === last.value) return;
  const from = last.shown ?? 0;
  last.value = value;
  if (value === null) {
    last.shown = null;
    el.pnl.className = 'figure__value';
    el.pnl.textContent = '—';
    return;
  }
  const start = performance.now();
  const step = () => {
    if (last.value !== value) return;
    const k = Math.min(1, (performance.now() - start) / 700);
    const v = from + (value - from) * (1 - (1 - k) ** 3);
    last.shown = v;
    el.pnl.textContent = signedMoney(v, cur);
    el.pnl.className = `figure__value${value > 0 ? ' is-up' : value < 0 ? ' is-down' : ''}`;
    if (k < 1) requestAnimationFrame(step);
  };
  step();
}

function drawSpark(curve: number[]): void {
  const key = curve.join(',');
  if (key === page.lastSpark) return;
  page.lastSpark = key;
  const { line, area } = sparkPaths(curve);
  const [areaPath, linePath] = Array.from(el.spark.children) as SVGPathElement[];
  areaPath.setAttribute('d', area);
  linePath.setAttribute('d', line);
  el.spark.classList.toggle('is-down', curve.length > 0 && curve[curve.length - 1] < 0);
}

function row(parent: HTMLElement, id: string, make: () => HTMLElement): HTMLElement {
  for (const child of Array.from(parent.children) as HTMLElement[]) if (child.dataset.id === id) return child;
  const node = make();
  node.dataset.id = id;
  parent.appendChild(node);
  return node;
}

function span(cls: string): HTMLSpanElement {
  const s = document.createElement('span');
  s.className = cls;
  return s;
}

function drawTrades(now: number, cur: string | null): void {
  const live = liveTrades(now).slice(0, 3);
  const ids = new Set(live.map((t) => t.id));
  for (const child of Array.from(el.trades.children) as HTMLElement[])
    if (!ids.has(child.dataset.id ?? '')) child.remove();
  for (const t of live) {
    const node = row(el.trades, t.id, () => {
      const d = document.createElement('div');
      d.className = 'trade';
      d.title = 'Your trade on Pocket Option';
      d.append(
        span('trade__tag'),
        span('trade__dir'),
        span('trade__pair'),
        span('trade__bot'),
        span('trade__amt'),
        span('trade__time'),
        span('trade__bar'),
      );
      d.addEventListener('click', () => openApp({ section: 'bots', bot: d.dataset.bot }));
      return d;
    });
    node.dataset.bot = t.bot;
    const [tag, dir, pair, bot, amt, time, bar] = Array.from(node.children) as HTMLElement[];
    setText(tag, 'YOU');
    setText(dir, t.side === 'SELL' ? '▼' : '▲');
    dir.className = `trade__dir ${t.side === 'SELL' ? 'is-down' : 'is-up'}`;
    setText(pair, t.pair ? pairLabel(t.pair) : 'Trade');
    setText(bot, t.bot);
    setText(amt, money(t.amount, cur));
    setText(time, t.endsAt ? countdown(t.endsAt - now) : '…');
    const p = t.endsAt && t.endsAt > t.at ? Math.min(1, Math.max(0, (t.endsAt - now) / (t.endsAt - t.at))) : 0;
    bar.style.width = `${p * 100}%`;
  }
}

function drawCards(stats: IslandStats, now: number): void {
  const ids = new Set(stats.bots.map((b) => b.id));
  for (const child of Array.from(el.bots.children) as HTMLElement[])
    if (!ids.has(child.dataset.id ?? '')) child.remove();
  stats.bots.forEach((b, index) => {
    const node = row(el.bots, b.id, () => {
      const d = document.createElement('div');
      d.className = 'card';
      const head = span('card__head');
      head.append(span('card__name'), span('card__time'));
      d.append(head, span('card__line'), span('card__line card__line--2'), span('card__bar'));
      d.addEventListener('click', () => openApp({ section: 'bots', bot: d.dataset.id }));
      return d;
    });
    if (el.bots.children[index] !== node) el.bots.insertBefore(node, el.bots.children[index] ?? null);
    node.title = `Open ${b.id} in the app`;
    const [head, line1, line2, bar] = Array.from(node.children) as HTMLElement[];
    const [name, time] = Array.from(head.children) as HTMLElement[];
    setText(name, b.id);
    const s = b.signal && b.signal.endsAtMs > now ? b.signal : null;
    node.classList.toggle('is-hot', !!s);
    node.classList.toggle('is-buy', !!s && s.direction !== 'SELL');
    node.classList.toggle('is-sell', !!s && s.direction === 'SELL');
    node.classList.toggle('is-off', !b.connected);
    if (s) {
      const key = signalKey(b.id, s.endsAtMs);
      let first = page.firstSeen.get(key);
      if (first === undefined) {
        first = Math.min(now, s.endsAtMs - 1000);
        page.firstSeen.set(key, first);
        if (page.firstSeen.size > 100) page.firstSeen.delete(page.firstSeen.keys().next().value as string);
      }
      setText(time, countdown(s.endsAtMs - now));
      setText(line1, `${s.direction === 'SELL' ? '▼ Sell' : '▲ Buy'}${s.attempt > 1 ? ` step ${s.attempt}` : ''}`);
      const pay = payoutText(s.payout);
      setText(line2, `${pairLabel(s.symbol)}${pay ? ` ${pay}` : ''}`);
      const p = Math.min(1, Math.max(0, (s.endsAtMs - now) / (s.endsAtMs - first)));
      bar.style.width = `${p * 100}%`;
      bar.hidden = false;
    } else {
      setText(time, '');
      setText(line1, b.connected ? 'Watching' : 'Offline');
      setText(line2, `${b.wins}W · ${b.wipes}L${b.streak > 1 ? ` ${b.streak} streak` : ''}`);
      bar.hidden = true;
    }
  });
}

function flashCard(bot: string): void {
  for (const child of Array.from(el.bots.children) as HTMLElement[]) {
    if (child.dataset.id !== bot) continue;
    child.classList.add('is-flash');
    window.setTimeout(() => child.classList.remove('is-flash'), 900);
  }
}

// ── Animations ────────────────────────────────────────────────────────────

export async function appearIsland(): Promise<void> {
  if (page.busy) return;
  page.busy = true;
  try {
    page.hovered = false;
    layout();
    await dockIsland();
    win.show().catch(ignore);
    win.setAlwaysOnTop(true).catch(ignore);
    await el.island.animate(
      [
        { transform: 'translate(-50%, -110%) scale(0.55, 0.4)', opacity: 0, filter: 'blur(4px)' },
        { transform: 'translate(-50%, 8%) scale(1.07, 1.1)', opacity: 1, filter: 'blur(0)', offset: 0.55 },
        { transform: 'translate(-50%, -2%) scale(0.98, 0.96)', opacity: 1, filter: 'blur(0)', offset: 0.78 },
        { transform: 'translate(-50%, 0) scale(1, 1)', opacity: 1, filter: 'blur(0)' },
      ],
      { duration: 640, easing: 'cubic-bezier(0.22, 1, 0.36, 1)' },
    ).finished;
    eyes.wakeEyes();
  } catch {
    // ignored
  } finally {
    page.busy = false;
  }
}

export async function releaseIsland(): Promise<void> {
  if (page.busy || page.opening) return;
  page.busy = true;
  try {
    page.hovered = false;
    eyes.blink();
    await el.island.animate(
      [
        { transform: 'translate(-50%, 0) scale(1, 1)', opacity: 1 },
        { transform: 'translate(-50%, -6px) scale(0.92, 0.8)', opacity: 0.85, offset: 0.4 },
        { transform: 'translate(-50%, -110%) scale(0.7, 0.4)', opacity: 0 },
      ],
      { duration: 340, easing: 'cubic-bezier(0.5, 0, 0.75, 0)', fill: 'forwards' },
    ).finished;
    glassOff();
    await win.hide().catch(ignore);
    el.island.getAnimations().forEach((a) => a.cancel());
    layout();
    await dockIsland();
  } catch {
    // ignored
  } finally {
    page.busy = false;
  }
}

export async function openApp(target: IslandOpenTarget = {}): Promise<void> {
  if (page.opening || page.busy) return;
  const rect = page.stats?.rect;
  if (!rect) {
    toMain('mini:open', target);
    return;
  }
  page.opening = true;
  page.busy = true;
  try {
    page.glassSuppressed = true;
    const r = el.island.getBoundingClientRect();
    const m = page.monitor;
    // The window covers the monitor, so page coordinates shift by the docked offset.
    const offX = (page.winPos.x - m.x) / m.scale;
    await win.setPosition({ x: m.x, y: m.y }).catch(ignore);
    await win.setSize({ width: m.w, height: m.h }).catch(ignore);
    el.ghost.hidden = false;
    el.island.dataset.phase = 'hidden';
    const x = r.left + offX;
    const to = {
      x: (rect.x - m.x) / m.scale,
      y: (rect.y - m.y) / m.scale,
      w: rect.w / m.scale,
      h: rect.h / m.scale,
    };
    const frame = (fx: number, fy: number, fw: number, fh: number, radius: number, colour: string) => ({
      left: `${fx}px`,
      top: `${fy}px`,
      width: `${fw}px`,
      height: `${fh}px`,
      borderRadius: `0 0 ${radius}px ${radius}px`,
      background: colour,
    });
    const grow = el.ghost.animate(
      [
        frame(x, r.top, r.width, r.height, 18, '#000'),
        { ...frame(x + r.width / 4, r.top * 0.4, r.width / 2, r.height * 0.35, 28, '#07080a'), offset: 0.42 },
        { ...frame(to.x, to.y, to.w, to.h, 10, '#0b0c10'), borderRadius: '10px' },
      ],
      { duration: 560, easing: 'cubic-bezier(0.3, 0, 0.15, 1)', fill: 'forwards' },
    );
    await grow.finished;
    toMain('mini:open', target);
    await new Promise((ok) => window.setTimeout(ok, 300));
    await el.ghost.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 180, fill: 'forwards' }).finished;
    grow.cancel();
    el.ghost.getAnimations().forEach((a) => a.cancel());
    el.ghost.hidden = true;
    el.island.dataset.phase = '';
    await dockIsland();
  } catch {
    // ignored
  } finally {
    page.glassSuppressed = false;
    page.opening = false;
    page.busy = false;
  }
}

// ── Wiring ────────────────────────────────────────────────────────────────

/** Only the main page may drive the island. */
function fromMain<T>(handler: (payload: T) => void) {
  return (e: BridgeEvent<T>) => {
    if (e.source === 'main') handler(e.payload);
  };
}

function isStats(v: unknown): v is IslandStats {
  const s = v as IslandStats;
  return (
    !!s &&
    typeof s === 'object' &&
    Array.isArray(s.bots) &&
    Array.isArray(s.trades) &&
    Array.isArray(s.armed) &&
    !!s.pnl
  );
}

function pickMode(mode: IslandMode): void {
  if (!page.stats || page.stats.mode === mode) return;
  page.stats = { ...page.stats, mode };
  if (mode === 'eyes') peeks.purgeBots(Date.now());
  eyes.setMood('wink', 500);
  redrawIsland();
  layout();
  toMain('mini:mode', { mode });
}

export function startIsland(): void {
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  win.setIgnoreCursorEvents(true).catch(ignore);
  void dockIsland().then(() => void pollPointer());
  layout();
  eyes.start();
  if (document.hidden) eyes.pause();

  void listen<IslandStats>(
    'mini:stats',
    fromMain((s) => isStats(s) && applyStats(s)),
  );
  void listen(
    'mini:appear',
    fromMain(() => void appearIsland()),
  );
  void listen(
    'mini:release',
    fromMain(() => void releaseIsland()),
  );
  void listen<IslandDeal>(
    'mini:deal',
    fromMain((d) => {
      if (d && typeof d === 'object' && typeof d.bot === 'string') onDeal(d);
    }),
  );
  void listen<IslandMarks>(
    'mini:marks',
    fromMain((m) => {
      if (m && typeof m === 'object' && typeof m.bot === 'string' && typeof m.amount === 'number') onMarks(m);
    }),
  );
  toMain('mini:ready', {});

  window.setInterval(redrawIsland, REDRAW_MS);
  requestAnimationFrame(feedGlass);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      glassOff();
      eyes.pause();
    } else {
      eyes.resume();
      redrawIsland();
    }
  });

  el.island.addEventListener('pointerenter', () => {
    if (!page.hovered && fresh()) {
      page.hovered = true;
      layout();
    }
  });
  document.documentElement.addEventListener('pointerleave', () => {
    if (page.hovered) {
      page.hovered = false;
      layout();
    }
  });
  el.chip.addEventListener('click', (e) => {
    e.stopPropagation();
    if (el.chip.dataset.bot) void openApp({ section: 'bots', bot: el.chip.dataset.bot });
  });
  el.eyes.addEventListener('click', () => eyes.setMood('wink', 650));
  el.acct.addEventListener('click', () => void openApp({ section: 'bots' }));
  el.mode.addEventListener('click', (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>('button[data-mode]');
    if (b) pickMode(b.dataset.mode as IslandMode);
  });
  el.pin.addEventListener('click', () => {
    page.pinned = !page.pinned;
    writeItem(PIN_KEY, page.pinned ? '1' : '0');
    layout();
  });
  el.close.addEventListener('click', () => {
    glassOff();
    page.hovered = false;
    layout();
    toMain('mini:dismiss', {});
  });
  el.open.addEventListener('click', () => void openApp({}));
  el.island.addEventListener('dblclick', (e) => {
    if ((e.target as Element).closest('button, .trade, .card')) return;
    void openApp({});
  });
}
