// The share dialog: turns a back-test into a poster or stats card, and posts,
// copies or saves it. The drawing and the card operations live in plain
// modules; this only wires them to the dialog's buttons.
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { createPortal } from 'react-dom';
import { useAuth } from '../account/auth-provider';
import {
  detectArtTone,
  loadImage,
  loadShareArt,
  MIN_PHOTO_SIDE,
  prepareSharePhoto,
  SHARE_ARTS,
  shrinkShareArt,
  type ArtTone,
} from './share-art';
import { animateShareCard, cardImageBlob, drawShareCard, recordShareClip } from './share-card';
import { copyShareImage, fetchCardOwnerName, postShareCard, saveShareImage, SIGN_IN_FIRST } from './share-cards';
import {
  BUSY_LABELS,
  COPIED_NOTE,
  effectiveTemplate,
  failureText,
  initialComposerState,
  nextQuote,
  offersClip,
  PHOTO_FAILED,
  POSTED_NOTE,
  postedCard,
  recipeLine,
  RECORDING_NOTE,
  shownCard,
  type CardKind,
  type ComposerAction,
  type ComposerState,
} from './share-composer-model';
import type { ShareCardData, ShareRecipe } from './share-data';
import { STATS_TEMPLATES, templateById } from './share-templates';
import './share-composer.css';

export interface ShareComposerProps {
  base: ShareCardData;
  recipe?: ShareRecipe;
  onClose: () => void;
}

const CLIP_SECONDS = 6;
const PHOTO_TYPES = 'image/jpeg,image/png,image/webp';

const prefersReducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export function ShareComposer({ base, recipe, onClose }: ShareComposerProps) {
  const { user } = useAuth();
  const [s, setState] = useState<ComposerState>(() => initialComposerState(base));
  const [loadingPhoto, setLoadingPhoto] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [action, setAction] = useState<ComposerAction | null>(null);
  const [note, setNote] = useState('');
  // The preview a post was made of; the post button rests until the preview changes.
  const [postedOf, setPostedOf] = useState<object | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const patch = (p: Partial<ComposerState>) => setState((prev) => ({ ...prev, ...p }));

  const template = effectiveTemplate(s);
  const card = useMemo(() => shownCard(base, s), [base, s.owner, s.caption]); // eslint-disable-line react-hooks/exhaustive-deps
  const uid = user?.uid ?? null;

  // The author's public name, when the opening card has none.
  useEffect(() => {
    if (base.owner || !uid) return;
    let live = true;
    void fetchCardOwnerName(uid).then((name) => {
      if (live && name) patch({ owner: name });
    });
    return () => {
      live = false;
    };
  }, [base.owner, uid]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  // The preview follows the card, the template and the art; any change also
  // makes the card postable again.
  const art = s.kind === 'poster' ? s.art : null;
  const shown = useMemo(() => ({ card, template, art }), [card, template, art]);
  const posted = postedOf === shown;
  useEffect(() => {
    const { card, template, art } = shown;
    const target = canvas.current;
    if (!target) return;
    const shape = templateById(template);
    let live = true;
    let stop: (() => void) | null = null;
    if (shape.poster) {
      void loadShareArt(art ?? '').then((image) => {
        if (live) drawShareCard(target, card, template, image);
      });
    } else if (shape.animated && !prefersReducedMotion()) {
      stop = animateShareCard(target, card, template);
    } else {
      drawShareCard(target, card, template);
    }
    return () => {
      live = false;
      stop?.();
    };
  }, [shown]);

  async function takePhoto(file: File | undefined) {
    if (!file) return;
    setLoadingPhoto(true);
    setNote('');
    try {
      // Kept within the upload size, so the preview is the card that gets posted.
      const photo = await shrinkShareArt(await prepareSharePhoto(file));
      let tone: ArtTone = 'noir';
      try {
        tone = detectArtTone(await loadImage(photo));
      } catch {
        // the default tone
      }
      patch({ photo, art: photo, photoTone: tone, kind: 'poster' });
    } catch (e) {
      setNote(failureText(e, PHOTO_FAILED));
    } finally {
      setLoadingPhoto(false);
    }
  }

  async function run(kind: ComposerAction, work: () => Promise<string>) {
    if (action) return;
    setAction(kind);
    setNote('');
    try {
      setNote(await work());
    } catch (e) {
      setNote(failureText(e));
    } finally {
      setAction(null);
    }
  }

  const preview = () => {
    if (!canvas.current) throw new Error('Could not make the image');
    return cardImageBlob(canvas.current);
  };
  const post = () =>
    run('post', async () => {
      if (!uid) throw new Error(SIGN_IN_FIRST);
      const { template: t, data, art: a } = postedCard(base, s, recipe);
      await postShareCard(uid, t, data, a);
      setPostedOf(shown);
      return POSTED_NOTE;
    });
  const copy = () =>
    run('copy', async () => {
      await copyShareImage(await preview());
      return COPIED_NOTE;
    });
  const save = () => run('save', async () => `Saved: ${await saveShareImage(await preview(), card.botName)}`);
  const clip = () =>
    run('clip', async () => {
      setNote(RECORDING_NOTE);
      const video = await recordShareClip(card, template, CLIP_SECONDS);
      return `Saved: ${await saveShareImage(video, card.botName)}`;
    });

  const onDrag = (e: DragEvent, over: boolean) => {
    e.preventDefault();
    setDragging(over);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    void takePhoto(e.dataTransfer.files?.[0]);
  };

  const busy = action !== null;
  const kindTab = (kind: CardKind, label: string) => (
    <button type="button" role="tab" aria-selected={s.kind === kind} onClick={() => patch({ kind })}>
      {label}
    </button>
  );
  const photoChosen = s.photo !== null && s.art === s.photo;
  const poster = s.kind === 'poster';

  return createPortal(
    <div className="sc-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="sc-panel" role="dialog" aria-modal="true" aria-label="Share backtest card">
        <header className="sc-head">
          <h2>Share your bot</h2>
          <button type="button" className="sc-x" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="sc-body">
          <div
            className={`sc-preview${dragging ? ' is-dragging' : ''}`}
            onDragOver={(e) => onDrag(e, true)}
            onDragEnter={(e) => onDrag(e, true)}
            onDragLeave={(e) => onDrag(e, false)}
            onDrop={onDrop}
          >
            <canvas ref={canvas} width={1080} height={1350} aria-label={`${card.botName} card`} role="img" />
            {dragging && <div className="sc-drop">Drop your photo</div>}
          </div>
          <div className="sc-controls">
            <div className="sc-tabs" role="tablist">
              {kindTab('poster', 'Poster')}
              {kindTab('stats', 'Stats card')}
            </div>
            {poster ? (
              <>
                <h3>1. Pick a picture</h3>
                <div className="sc-arts">
                  {SHARE_ARTS.map((a) => (
                    <button key={a.id} type="button" aria-pressed={s.art === a.id} onClick={() => patch({ art: a.id })}>
                      <img src={a.thumb} alt="" />
                      <span>{a.name}</span>
                    </button>
                  ))}
                  <button
                    type="button"
                    className="sc-photo"
                    aria-pressed={photoChosen}
                    disabled={loadingPhoto}
                    onClick={() => (s.photo ? patch({ art: s.photo }) : picker.current?.click())}
                  >
                    <span>{loadingPhoto ? 'Loading…' : s.photo ? 'Your photo' : '+ Your photo'}</span>
                  </button>
                </div>
                <p className="sc-hint">
                  Or drop a photo on the card. Min {MIN_PHOTO_SIDE}px; we turn it black and white.
                  {s.photo && (
                    <>
                      {' '}
                      <button type="button" className="sc-link" onClick={() => picker.current?.click()}>
                        Change photo
                      </button>
                    </>
                  )}
                </p>
                <h3>2. Your quote</h3>
              </>
            ) : (
              <>
                <h3>1. Pick a style</h3>
                <div className="sc-styles">
                  {STATS_TEMPLATES.map((t) => (
                    <button
                      key={t.id}
                      type="button"
                      aria-pressed={s.statsTemplate === t.id}
                      onClick={() => patch({ statsTemplate: t.id })}
                    >
                      {t.name}
                      {t.animated && <small>Live</small>}
                    </button>
                  ))}
                </div>
                <h3>2. Caption</h3>
              </>
            )}
            <div className="sc-caption">
              <input
                type="text"
                maxLength={80}
                value={s.caption}
                placeholder={poster ? 'Write your own line' : 'What did you learn from this test?'}
                aria-label={poster ? 'Quote' : 'Caption'}
                onChange={(e) => patch({ caption: e.target.value })}
              />
              <button
                type="button"
                title="Another quote"
                aria-label="Another quote"
                onClick={() => patch(nextQuote(s))}
              >
                ↻
              </button>
            </div>
            {recipe && (
              <label className="sc-recipe">
                <input
                  type="checkbox"
                  checked={s.showRecipe}
                  onChange={(e) => patch({ showRecipe: e.target.checked })}
                />
                <span>
                  <b>Show my strategies on the back</b>
                  <span className="sc-dim">{recipeLine(recipe)}. Members can flip your gallery card to see them.</span>
                </span>
              </label>
            )}
            <div className="sc-actions">
              <button type="button" className="primary" disabled={busy || posted} onClick={post}>
                {action === 'post' ? BUSY_LABELS.post : posted ? 'Posted ✓' : 'Post to gallery'}
              </button>
              <button type="button" disabled={busy} onClick={copy}>
                {action === 'copy' ? BUSY_LABELS.copy : 'Copy image'}
              </button>
              <button type="button" disabled={busy} onClick={save}>
                {action === 'save' ? BUSY_LABELS.save : 'Save PNG'}
              </button>
              {offersClip(s) && (
                <button type="button" disabled={busy} onClick={clip}>
                  {action === 'clip' ? BUSY_LABELS.clip : 'Save clip'}
                </button>
              )}
            </div>
            <p className="sc-note" role="status">
              {note}
            </p>
            <p className="sc-fine">
              1080×1350 PNG, ready for Instagram and TikTok. Gallery cards are visible to members.
            </p>
          </div>
        </div>
        <input
          ref={picker}
          type="file"
          accept={PHOTO_TYPES}
          hidden
          onChange={(e) => {
            void takePhoto(e.target.files?.[0]);
            e.target.value = '';
          }}
        />
      </div>
    </div>,
    document.body,
  );
}
