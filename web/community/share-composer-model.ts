// What the share dialog shows and posts, as plain functions of its state.
import { artTone, DEFAULT_ART_ID, type ArtTone } from './share-art';
import { SHARE_QUOTES } from './share-card';
import type { ShareCardData, ShareRecipe } from './share-data';
import { DEFAULT_TEMPLATE_ID, templateById } from './share-templates';

export type CardKind = 'poster' | 'stats';
export type ComposerAction = 'post' | 'copy' | 'save' | 'clip';

export interface ComposerState {
  kind: CardKind;
  statsTemplate: string;
  /** A built-in art id, or the user's photo as a data URL. */
  art: string;
  photo: string | null;
  photoTone: ArtTone;
  quoteIndex: number;
  caption: string;
  owner: string;
  showRecipe: boolean;
}

export function initialComposerState(base: ShareCardData): ComposerState {
  return {
    kind: 'poster',
    statsTemplate: DEFAULT_TEMPLATE_ID,
    art: DEFAULT_ART_ID,
    photo: null,
    photoTone: 'noir',
    quoteIndex: 0,
    caption: SHARE_QUOTES[0],
    owner: base.owner,
    showRecipe: false,
  };
}

/** A poster takes its built-in art's tone, else the photo's; a stats card its chosen style. */
export function effectiveTemplate(s: ComposerState): string {
  return s.kind === 'poster' ? (artTone(s.art) ?? s.photoTone) : s.statsTemplate;
}

/** The card shown: the opening data with the owner and caption of the dialog. */
export const shownCard = (base: ShareCardData, s: ComposerState): ShareCardData => ({
  ...base,
  owner: s.owner,
  caption: s.caption,
});

/** The next quote, wrapping round; it replaces the caption. */
export function nextQuote(s: ComposerState): Pick<ComposerState, 'quoteIndex' | 'caption'> {
  const quoteIndex = (s.quoteIndex + 1) % SHARE_QUOTES.length;
  return { quoteIndex, caption: SHARE_QUOTES[quoteIndex] };
}

/** What a post sends: the recipe only when one is given and ticked; art only for a poster. */
export function postedCard(
  base: ShareCardData,
  s: ComposerState,
  recipe: ShareRecipe | undefined,
): { template: string; data: ShareCardData; art: string | null } {
  const data = shownCard(base, s);
  return {
    template: effectiveTemplate(s),
    data: recipe && s.showRecipe ? { ...data, recipe } : data,
    art: s.kind === 'poster' ? s.art : null,
  };
}

/** Clips are offered for the animated stats styles only. */
export const offersClip = (s: ComposerState): boolean =>
  s.kind === 'stats' && templateById(s.statsTemplate).animated === true;

/** The strategies line of the recipe check box. */
export const recipeLine = (recipe: ShareRecipe): string =>
  recipe.strategies.map((st) => st.detail || st.name).join(' · ');

export const BUSY_LABELS: Record<ComposerAction, string> = {
  post: 'Posting…',
  copy: 'Copying…',
  save: 'Saving…',
  clip: 'Recording…',
};

export const FAILED = 'Something went wrong. Try again.';
export const PHOTO_FAILED = 'Could not use that photo.';
export const POSTED_NOTE = 'Posted. Find it in Studio → Cards.';
export const COPIED_NOTE = 'Copied. Paste it into Instagram, TikTok, Discord or Telegram.';
export const RECORDING_NOTE = 'Recording a 6 second clip…';

/** A failure's own one line, else the fallback. */
export const failureText = (e: unknown, fallback = FAILED): string =>
  e instanceof Error && e.message.trim() ? e.message : typeof e === 'string' && e.trim() ? e : fallback;
