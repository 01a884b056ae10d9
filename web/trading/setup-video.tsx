// The session-id setup video: a scripted screen recording, drawn live on a
// 1280 × 800 stage scaled to its box, that shows where the broker's page
// keeps the session id and how to copy it here.
import { useEffect, useRef, useState } from 'react';
import {
  advance,
  BROKER_SITE_HOST,
  CAMERA,
  CLICKS,
  CURSOR,
  demoCandles,
  frameLog,
  JUMP_PAST_MS,
  KEY_CAPS,
  keyframe,
  SETUP_STEPS,
  STAGE_H,
  STAGE_W,
  stepAt,
  stepProgress,
  typedFilter,
} from './setup-video-script';
import './setup-video.css';

const between = (t: number, from: number, to: number) => t >= from && t < to;

const CANDLES = demoCandles();
const FRAMES = frameLog();

function TradingPage() {
  const candles = CANDLES;
  const hi = Math.max(...candles.map((c) => c[1]));
  const lo = Math.min(...candles.map((c) => c[2]));
  const y = (v: number) => 40 + ((hi - v) / (hi - lo)) * 460;
  return (
    <div className="sv-page">
      <div className="sv-page__top">
        <span className="sv-page__asset">
          EUR/USD OTC <b>92%</b>
        </span>
        <span className="sv-page__account">
          <small>DEMO ACCOUNT</small>
          <b>$50,000.00</b>
        </span>
      </div>
      <svg className="sv-page__chart" viewBox="0 0 880 540" aria-hidden="true">
        {candles.map(([o, h, l, c], i) => {
          const x = 20 + i * 18.6;
          const up = c >= o;
          return (
            <g key={i} className={up ? 'is-up' : 'is-down'}>
              <line x1={x + 5} x2={x + 5} y1={y(h)} y2={y(l)} />
              <rect x={x} width={10} y={y(Math.max(o, c))} height={Math.max(1.5, Math.abs(y(o) - y(c)))} />
            </g>
          );
        })}
      </svg>
      <div className="sv-page__panel">
        <label>
          Time <b>00:01:00</b>
        </label>
        <label>
          Amount <b>$100</b>
        </label>
        <label>
          Payout <b className="is-up">+$192</b>
        </label>
        <span className="sv-page__buy">▲ Buy</span>
        <span className="sv-page__sell">▼ Sell</span>
      </div>
    </div>
  );
}

function DevTools({ t }: { t: number }) {
  const frames = FRAMES;
  const network = t >= 7500;
  const filter = typedFilter(t);
  const reloaded = t >= 13_200;
  const opened = t >= 16_450;
  const messages = t >= 17_350;
  // The log opens at its newest frames and is scrolled up to the first ones.
  const rowH = 26;
  const hidden = Math.max(0, frames.length * rowH - 300);
  const scroll = t < 19_000 ? hidden : t < 22_600 ? hidden * (1 - (t - 19_000) / 3_600) : 0;
  return (
    <div className="sv-devtools">
      <div className="sv-devtools__tabs">
        {['Elements', 'Console', 'Sources', 'Network', 'Performance'].map((name) => (
          <span key={name} className={name === 'Network' && network ? 'is-on' : ''}>
            {name}
          </span>
        ))}
      </div>
      {network ? (
        <>
          <div className="sv-devtools__filter" data-focus={t >= 9450}>
            {filter || <i>Filter</i>}
            {t >= 9450 && t < 12_000 && <b className="sv-caret" />}
          </div>
          <div className="sv-devtools__head">
            <span>Name</span>
            <span>Status</span>
            <span>Type</span>
          </div>
          {reloaded ? (
            <div className="sv-devtools__row" data-picked={opened}>
              <span>?EIO=4&amp;transport=websocket</span>
              <span>101</span>
              <span>websocket</span>
            </div>
          ) : (
            <p className="sv-devtools__empty">Recording network activity… Refresh the page to see requests.</p>
          )}
          {opened && (
            <div className="sv-devtools__detail">
              <div className="sv-devtools__tabs">
                {['Headers', 'Messages', 'Initiator', 'Timing'].map((name) => (
                  <span key={name} className={name === 'Messages' && messages ? 'is-on' : ''}>
                    {name}
                  </span>
                ))}
              </div>
              {messages && (
                <div className="sv-frames">
                  <div style={{ transform: `translateY(${-scroll}px)` }}>
                    {frames.map((f, i) => (
                      <div
                        key={i}
                        className="sv-frame"
                        data-up={f.up}
                        data-picked={i === 3 && between(t, 23_650, 25_000)}
                      >
                        <span>{f.up ? '↑' : '↓'}</span>
                        <code>{f.text}</code>
                        <time>{f.time}</time>
                      </div>
                    ))}
                  </div>
                </div>
              )}
            </div>
          )}
        </>
      ) : null}
    </div>
  );
}

function LinkCard({ t }: { t: number }) {
  const pasted = t >= 28_500;
  const linked = t >= 30_100;
  return (
    <div className="sv-link">
      <div className="sv-link__card">
        <small>Pocket Option</small>
        <h3>Connect SSID</h3>
        <div className="sv-link__input">
          {pasted ? '42["auth",{"session":"••••••••••••••••","isDemo":1,…}]' : <i>Paste SSID…</i>}
        </div>
        <span className="sv-link__save" data-done={linked}>
          {linked ? 'Linked ✓' : 'Save link'}
        </span>
      </div>
    </div>
  );
}

function Scene({ t }: { t: number }) {
  const [zoom, cx, cy] = keyframe(CAMERA, t);
  const [mx, my] = keyframe(CURSOR, t);
  const devtools = between(t, 4_900, 27_200);
  const click = CLICKS.find((c) => between(t, c.at, c.at + 500));
  const key = KEY_CAPS.find((k) => between(t, k.from, k.to));
  // The camera never looks past the stage's edges.
  const clamp = (v: number, half: number, size: number) => Math.min(size - half, Math.max(half, v));
  const tx = STAGE_W / 2 - clamp(cx, STAGE_W / 2 / zoom, STAGE_W) * zoom;
  const ty = STAGE_H / 2 - clamp(cy, STAGE_H / 2 / zoom, STAGE_H) * zoom;
  return (
    <>
      <div
        className="sv-camera"
        style={{ transform: `translate(${tx.toFixed(1)}px, ${ty.toFixed(1)}px) scale(${zoom.toFixed(3)})` }}
      >
        <div className="sv-browser">
          <div className="sv-browser__bar">
            <i />
            <i />
            <i />
            <span className="sv-browser__url">{BROKER_SITE_HOST}/en/cabinet/demo-quick-high-low/</span>
          </div>
          <TradingPage />
          {devtools && <DevTools t={t} />}
          {between(t, 3_250, 4_750) && (
            <ul className="sv-menu" style={{ left: 480, top: 360 }}>
              <li>Back</li>
              <li>Reload</li>
              <li>Save as…</li>
              <li className="is-hover">Inspect</li>
            </ul>
          )}
          {between(t, 23_700, 24_950) && (
            <ul className="sv-menu" style={{ left: 1000, top: 380 }}>
              <li>Copy message</li>
              <li>Copy all</li>
              <li>Clear all</li>
            </ul>
          )}
          {between(t, 25_000, 26_800) && <div className="sv-toast">Copied to clipboard</div>}
          {t >= 27_200 && <LinkCard t={t} />}
          {click && (
            <i
              className="sv-click"
              data-right={!!click.right}
              style={{
                left: mx,
                top: my,
                opacity: 1 - (t - click.at) / 500,
                scale: String(0.4 + (t - click.at) / 400),
              }}
            />
          )}
          <svg className="sv-cursor" style={{ left: mx, top: my }} width="22" height="30" viewBox="0 0 22 30">
            <path d="M1 1 L1 24 L7 18 L11 28 L15 26 L11 17 L20 17 Z" />
          </svg>
        </div>
      </div>
      {key && <kbd className="sv-key">{key.text}</kbd>}
    </>
  );
}

export function SetupVideo() {
  const [t, setT] = useState(0);
  const [playing, setPlaying] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(0.4);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => setScale(el.clientWidth / STAGE_W || 0.4);
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    if (!playing) return;
    let last = performance.now();
    let frame = requestAnimationFrame(function tick(now) {
      setT((v) => advance(v, now - last));
      last = now;
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  const step = stepAt(t);
  const toggle = () => setPlaying((p) => !p);
  return (
    <div className="setup-video" data-playing={playing}>
      <div
        ref={box}
        className="setup-video__box"
        role="img"
        aria-label="Screen recording: how to copy your Pocket Option SSID"
        onClick={toggle}
        style={{ aspectRatio: `${STAGE_W} / ${STAGE_H}` }}
      >
        <div className="setup-video__stage" style={{ width: STAGE_W, height: STAGE_H, transform: `scale(${scale})` }}>
          <Scene t={t} />
        </div>
      </div>
      <div className="setup-video__bar">
        <button type="button" className="setup-video__play" aria-label={playing ? 'Pause' : 'Play'} onClick={toggle}>
          {playing ? '❚❚' : '▶'}
        </button>
        <p className="setup-video__caption" aria-live="polite">
          <b>{step + 1}</b> {SETUP_STEPS[step].caption}
        </p>
      </div>
      <div className="setup-video__steps">
        {SETUP_STEPS.map((s, i) => (
          <button
            key={i}
            type="button"
            aria-label={`Step ${i + 1}`}
            aria-current={i === step ? 'step' : undefined}
            onClick={() => {
              setT(s.at + JUMP_PAST_MS);
              setPlaying(true);
            }}
          >
            <i style={{ width: `${stepProgress(i, t) * 100}%` }} />
          </button>
        ))}
      </div>
    </div>
  );
}
