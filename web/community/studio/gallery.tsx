// The gallery of posted share cards: tiles drawn from each card's data, and a
// viewer that turns the card over to show its recipe.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuth } from '../../account';
import { animateShareCard, cardImageBlob, drawShareCard, loadShareArt, templateById } from '../share';
import {
  copyShareImage,
  deleteShareCard,
  fetchCardOwnerName,
  listShareCards,
  saveShareImage,
  type ShareCard,
} from '../share-cards';

/** Seconds before a tile's shine starts: a stable spread from the card id. */
export function shineDelay(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return (h % 9000) / 1000 + 1.5;
}

const errorText = (e: unknown) => (e instanceof Error && e.message ? e.message : 'Something went wrong.');
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

async function drawCard(canvas: HTMLCanvasElement, card: ShareCard) {
  const t = templateById(card.template);
  const art = t.poster ? await loadShareArt(card.art || 'scribble') : null;
  drawShareCard(canvas, card.data, card.template, art);
}

function CardTile({ card, onOpen }: { card: ShareCard; onOpen(): void }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const canvas = document.createElement('canvas');
    void drawCard(canvas, card).then(() => live && setSrc(canvas.toDataURL('image/jpeg', 0.86)));
    return () => {
      live = false;
    };
  }, [card]);
  return (
    <li className="studio-card" style={{ ['--shine-delay' as string]: `${shineDelay(card.id)}s` }}>
      <button type="button" onClick={onOpen} aria-label={`Open ${card.data.botName}`}>
        {src ? <img src={src} alt="" /> : <span className="studio-card__blank" />}
        {templateById(card.template).animated && <span className="studio-card__live">Live</span>}
      </button>
    </li>
  );
}

export function CardBack({ card, owner }: { card: ShareCard; owner: string }) {
  const r = card.data.recipe;
  if (!r) return <p className="studio-cardback">The owner keeps this bot&apos;s strategies private.</p>;
  return (
    <div className="studio-cardback">
      <h4>Strategies{owner ? ` · by ${owner}` : ''}</h4>
      <h3>{card.data.botName}</h3>
      <ol>
        {r.strategies.map((s, i) => (
          <li key={i}>
            <b>{s.name}</b> {s.detail} <small>{s.tf} chart</small>
          </li>
        ))}
      </ol>
      {r.strategies.length > 1 && (
        <p>Enters when {r.mode === 'all' ? 'All strategies agree' : 'Any one strategy fires'}</p>
      )}
      <dl>
        <dt>Chart</dt>
        <dd>{r.timeframe}</dd>
        <dt>Expiry</dt>
        <dd>{r.expiry}</dd>
        <dt>Ladder</dt>
        <dd>{r.ladder.join(' · ')}</dd>
      </dl>
      <p className="muted">Shown by the owner. Past results never promise future ones.</p>
    </div>
  );
}

export function CardViewer({ card, onClose, onDeleted }: { card: ShareCard; onClose(): void; onDeleted(): void }) {
  const { user } = useAuth();
  const canvas = useRef<HTMLCanvasElement>(null);
  const [back, setBack] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [owner, setOwner] = useState('');
  useEffect(() => {
    let live = true;
    if (card.uid) void fetchCardOwnerName(card.uid).then((n) => live && setOwner(n));
    return () => {
      live = false;
    };
  }, [card.uid]);
  useEffect(() => {
    const el = canvas.current;
    if (!el || back) return;
    if (templateById(card.template).animated && !reducedMotion()) return animateShareCard(el, card.data, card.template);
    void drawCard(el, card);
  }, [card, back]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const act = async (run: () => Promise<string>) => {
    try {
      setNote(await run());
    } catch (e) {
      setNote(errorText(e));
    }
  };
  const blob = async () => {
    const c = document.createElement('canvas');
    await drawCard(c, card);
    return cardImageBlob(c);
  };
  return (
    <div className="bt-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="studio-viewer" role="dialog" aria-modal="true" aria-label="Card">
        <div
          className="studio-viewer__card"
          role="button"
          tabIndex={0}
          data-side={back ? 'back' : 'front'}
          onClick={() => setBack(!back)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              setBack(!back);
            }
          }}
        >
          {back ? <CardBack card={card} owner={owner} /> : <canvas ref={canvas} />}
        </div>
        <p className="muted">
          {owner ? `by ${owner} · ` : ''}
          {templateById(card.template).name}
        </p>
        {note && <p className="studio-note">{note}</p>}
        <footer>
          <button
            type="button"
            onClick={() =>
              void act(async () => {
                await copyShareImage(await blob());
                return 'Copied.';
              })
            }
          >
            Copy
          </button>
          <button
            type="button"
            onClick={() => void act(async () => `Saved: ${await saveShareImage(await blob(), card.data.botName)}`)}
          >
            Save PNG
          </button>
          {user && user.uid === card.uid && (
            <button
              type="button"
              onClick={() =>
                void act(async () => {
                  await deleteShareCard(card);
                  onDeleted();
                  return '';
                })
              }
            >
              Delete
            </button>
          )}
          <button type="button" onClick={onClose}>
            Close
          </button>
        </footer>
      </div>
    </div>
  );
}

export function CardGallery() {
  const [cards, setCards] = useState<ShareCard[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<ShareCard | null>(null);
  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      setCards(await listShareCards());
      setError(null);
    } catch {
      setError("Couldn't load cards. Check your connection and try again.");
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    const first = setTimeout(() => void refresh(), 0);
    return () => clearTimeout(first);
  }, [refresh]);
  return (
    <section className="studio-list" aria-label="Cards">
      <header className="studio-list__head">
        <h2>Cards</h2>
        <button type="button" disabled={loading} onClick={() => void refresh()}>
          {loading ? 'Refreshing…' : 'Refresh'}
        </button>
      </header>
      {error && <p className="studio-error">{error}</p>}
      {!loading && !error && cards.length === 0 ? (
        <div className="studio-empty">
          <h3>No cards yet</h3>
          <p>Run a backtest under My bots, press Share, then Post to gallery. Yours could be first.</p>
        </div>
      ) : (
        <ul className="studio-cards">
          {cards.map((c) => (
            <CardTile key={c.id} card={c} onOpen={() => setOpen(c)} />
          ))}
        </ul>
      )}
      {open && (
        <CardViewer
          card={open}
          onClose={() => setOpen(null)}
          onDeleted={() => {
            setCards((list) => list.filter((c) => c.id !== open.id));
            setOpen(null);
          }}
        />
      )}
    </section>
  );
}
