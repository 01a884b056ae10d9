import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ZoomControls } from '../zoom-controls';
import { FONTS, SKINS, pictureUrl, type Skin } from './skins';
import { STUDIO_FALLBACK, colourOf, hsvOf, normaliseColour, presetById, type Hsv, type ThemeMode } from './theme';
import { useTheme } from './theme-provider';
import { IslandModeSwitch, IslandSwitch } from '../island/switches';
import { Segmented } from '../segmented';

const MODES: readonly (readonly [ThemeMode, string])[] = [
  ['dark', 'Dark'],
  ['light', 'Light'],
  ['system', 'System'],
];

export function ThemeModeControl() {
  const { mode, setMode } = useTheme();
  return <Segmented label="Theme mode" value={mode} options={MODES} onPick={setMode} />;
}

export function ColorStudio({ value, onChange }: { value: string; onChange: (colour: string) => void }) {
  const [hsv, setHsv] = useState<Hsv>(() => hsvOf(value) ?? STUDIO_FALLBACK);
  const [hexText, setHexText] = useState(() => normaliseColour(value) ?? colourOf(STUDIO_FALLBACK));
  const [seen, setSeen] = useState(value);
  // While the studio emits, the value coming back from the owner is its own
  // echo; taking it would move the knobs under the pointer.
  const [emitting, setEmitting] = useState(false);
  const square = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);

  if (value !== seen) {
    setSeen(value);
    const next = hsvOf(value);
    if (next && !emitting) {
      setHsv(next);
      setHexText(normaliseColour(value) ?? value);
    }
  }

  const send = (colour: string) => {
    setEmitting(true);
    onChange(colour);
    requestAnimationFrame(() => setEmitting(false));
  };

  const pick = (next: Hsv) => {
    setHsv(next);
    const colour = colourOf(next);
    setHexText(colour);
    send(colour);
  };

  const startDrag = (el: HTMLDivElement | null, e: ReactPointerEvent, at: (fx: number, fy: number) => Hsv) => {
    e.preventDefault();
    if (!el) return;
    const move = (x: number, y: number) => {
      const r = el.getBoundingClientRect();
      const fx = Math.min(1, Math.max(0, (x - r.left) / (r.width || 1)));
      const fy = Math.min(1, Math.max(0, (y - r.top) / (r.height || 1)));
      pick(at(fx, fy));
    };
    move(e.clientX, e.clientY);
    const onMove = (ev: PointerEvent) => move(ev.clientX, ev.clientY);
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };

  // Each drag keeps the other coordinates as they were when it started.
  const onSquareDown = (e: ReactPointerEvent) => {
    const { h } = hsv;
    startDrag(square.current, e, (fx, fy) => ({ h, s: fx, v: 1 - fy }));
  };
  const onHueDown = (e: ReactPointerEvent) => {
    const { s, v } = hsv;
    startDrag(bar.current, e, (fx) => ({ h: fx * 360, s, v }));
  };

  const hue = colourOf({ h: hsv.h, s: 1, v: 1 });
  return (
    <div className="studio">
      <div className="studio__preview">
        <span className="studio__swatch" style={{ background: colourOf(hsv) }} />
        <span className="studio__hex">{colourOf(hsv).toUpperCase()}</span>
      </div>
      <div ref={square} className="studio__square" style={{ background: hue }} onPointerDown={onSquareDown}>
        <span className="studio__white" />
        <span className="studio__black" />
        <span className="studio__knob" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
      </div>
      <div ref={bar} className="studio__hue" onPointerDown={onHueDown}>
        <span className="studio__knob" style={{ left: `${(hsv.h / 360) * 100}%`, top: '50%' }} />
      </div>
      <label className="studio__field">
        <span>Hex</span>
        <input
          value={hexText}
          maxLength={7}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => {
            setHexText(e.target.value);
            const colour = normaliseColour(e.target.value);
            const next = colour && hsvOf(colour);
            if (colour && next) {
              setHsv(next);
              send(colour);
            }
          }}
        />
      </label>
    </div>
  );
}

export function ThemePicker() {
  const { accent, isCustom, presets, presetId, setPreset, setCustomAccent, clearCustom } = useTheme();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<'presets' | 'custom'>('presets');
  const root = useRef<HTMLDivElement>(null);
  const presetName = presetById(presetId)?.name;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const toggle = () => {
    if (!open) setTab(isCustom ? 'custom' : 'presets');
    setOpen(!open);
  };

  return (
    <div className="picker" ref={root}>
      <button
        type="button"
        className="picker__button"
        aria-label="Themes"
        title="Themes"
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="picker__swatch" style={{ background: accent }} />
      </button>
      {open && (
        <div className="picker__panel ui-panel" role="dialog" aria-label="Choose theme">
          <div className="picker__head">
            <strong>Themes</strong>
            <span>{isCustom ? 'Custom' : presetName}</span>
          </div>
          <div className="picker__tabs" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={tab === 'presets'}
              className={tab === 'presets' ? 'is-on' : ''}
              onClick={() => setTab('presets')}
            >
              Presets
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={tab === 'custom'}
              className={tab === 'custom' ? 'is-on' : ''}
              onClick={() => setTab('custom')}
            >
              Your color
            </button>
          </div>
          {tab === 'presets' ? (
            <div className="picker__presets">
              {presets.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  className={'preset' + (!isCustom && p.id === presetId ? ' is-on' : '')}
                  aria-pressed={!isCustom && p.id === presetId}
                  title={p.blurb}
                  onClick={() => setPreset(p.id)}
                >
                  <span className="preset__swatch" style={{ background: p.accent }} />
                  <span className="preset__name">{p.name}</span>
                  <span className="preset__blurb">{p.blurb}</span>
                </button>
              ))}
            </div>
          ) : (
            <div className="picker__custom">
              <ColorStudio value={accent} onChange={setCustomAccent} />
              {isCustom ? (
                <button type="button" className="picker__back" onClick={clearCustom}>
                  Back to {presetName ?? 'preset'}
                </button>
              ) : (
                <p className="picker__hint">Drag the square and hue bar — live on the desk.</p>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

const PREVIEW_RADIUS = { sharp: '2px', round: '9px' } as const;

export function SkinPreview({ skin, accent, large }: { skin: Skin; accent?: string; large?: boolean }) {
  const theme = useTheme();
  const colour = accent ?? skin.accent ?? theme.accent;
  const radius =
    (skin.corners && skin.corners in PREVIEW_RADIUS && PREVIEW_RADIUS[skin.corners as 'sharp' | 'round']) || '5px';
  const hero = pictureUrl(skin.heroImage);
  return (
    <div
      className={'skin-preview' + (large ? ' is-large' : '')}
      data-card={skin.card ?? 'glass'}
      aria-hidden="true"
      style={{
        background: skin.bg ?? '#060607',
        fontFamily: FONTS[skin.font ?? 'inter'].stack,
        ['--pv-accent' as string]: colour,
        ['--pv-radius' as string]: radius,
      }}
    >
      <div className="skin-preview__rail">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={i === 0 ? 'is-lit' : ''} />
        ))}
      </div>
      <div
        className="skin-preview__main"
        style={hero ? { backgroundImage: hero, backgroundPosition: skin.heroPos ?? '70% 60%' } : undefined}
      >
        {skin.id === 'default' && <span className="skin-preview__orb" />}
        <div className="skin-preview__title">
          Late session, <em>Trader</em>
        </div>
        <div className="skin-preview__chip">
          Backtest <b>+227.24×</b>
        </div>
        <div className="skin-preview__bots">
          {[
            ['VOREL', '2:49'],
            ['TANIS', '0:51'],
            ['QOR', '1:37'],
          ].map(([name, time]) => (
            <span key={name} className="skin-preview__bot">
              {name} <b>{time}</b>
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}

export function SkinGallery() {
  const { skinId, setSkin } = useTheme();
  return (
    <div className="skins" role="radiogroup" aria-label="Theme">
      {SKINS.map((skin) => (
        <button
          key={skin.id}
          type="button"
          role="radio"
          aria-checked={skin.id === skinId}
          className={'skin-card' + (skin.id === skinId ? ' is-on' : '')}
          onClick={() => setSkin(skin.id)}
        >
          <SkinPreview skin={skin} />
          <span className="skin-card__tag">{skin.id === skinId ? 'In use' : skin.tag}</span>
          <span className="skin-card__name">{skin.name}</span>
          <span className="skin-card__blurb">{skin.blurb}</span>
        </button>
      ))}
    </div>
  );
}

/** The look settings as the Profile section's Look tab lists them. */
export function AppearanceControls({ platform = 'Windows' }: { platform?: string }) {
  const rows = [
    {
      title: 'Theme',
      hint: 'Change the look of the whole app. Default is the classic look.',
      control: <SkinGallery />,
    },
    { title: 'Mode', hint: `Dark, light, or follow ${platform}.`, control: <ThemeModeControl /> },
    { title: 'Accent', hint: 'The metal used for buttons and highlights.', control: <ThemePicker /> },
    { title: 'Zoom', hint: 'Make everything bigger or smaller.', control: <ZoomControls /> },
    {
      title: 'Mini stats window',
      hint: 'A small always-on-top island with live figures while the app is out of sight.',
      control: <IslandSwitch />,
    },
    { title: 'Island signals', hint: 'Which bots the island follows.', control: <IslandModeSwitch /> },
  ];
  return (
    <div className="look">
      {rows.map((row) => (
        <section key={row.title} className="look__row">
          <div className="look__text">
            <h3>{row.title}</h3>
            <p>{row.hint}</p>
          </div>
          <div className="look__control">{row.control}</div>
        </section>
      ))}
    </div>
  );
}
