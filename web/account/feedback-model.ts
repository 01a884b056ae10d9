// Feedback as plain data: the wizard's options and texts, the answers and
// how they are sent, the error texts, the pointer store that other parts of
// the page use to ask for the prompt or the Profile feedback tab.
import { createStore } from '../shell/store';
import { HubError, type HubRequestOptions, type HubResult } from './hub-client';

export const FEEDBACK_ASKED_PREFIX = 'qev-feedback-asked:';
export const MAX_SHOTS = 4;
export const SHOT_MAX_BYTES = 15_728_640;
export const CHANGE_MAX = 1_500;
export const TEXT_MAX = 4_000;
export const IMAGE_TIMEOUT_MS = 20_000;
export const OWNER_IMAGE_TIMEOUT_MS = 15_000;

export const STAR_LABELS = ['Needs a lot of work', 'Not great yet', "It's okay", 'Really good', 'I love it'] as const;

export type Going = 'winning' | 'even' | 'losing' | 'new';
export const GOING: readonly { id: Going; label: string; sub: string }[] = [
  { id: 'winning', label: 'Winning more', sub: 'The Sarnavel pays off' },
  { id: 'even', label: 'About even', sub: 'Some up, some down' },
  { id: 'losing', label: 'Losing more', sub: 'Rough stretch so far' },
  { id: 'new', label: 'Just started', sub: 'Still finding my way' },
];

export const USES: readonly { id: string; label: string }[] = [
  { id: 'signals', label: 'Signals' },
  { id: 'autotrade', label: 'Autotrade' },
  { id: 'studio', label: 'Studio' },
  { id: 'learn', label: 'Learn' },
  { id: 'chat', label: 'Chat' },
  { id: 'calendar', label: 'Calendar' },
  { id: 'cashback', label: 'Cashback' },
  { id: 'island', label: 'Mini island' },
];

export const CHANGE_CHIPS = [
  'Higher win rate',
  'More bots',
  'Easier setup',
  'More platforms',
  'Real markets',
  'Clearer stats',
  'Fewer bugs',
] as const;

export type FeedbackSource = 'popup' | 'profile' | 'vision';
export const SOURCE_LABELS: Record<string, string> = { popup: 'Pop-up', profile: 'Profile', vision: 'Vision' };

export const FEEDBACK_TEXT: Record<string, string> = {
  too_fast: 'One moment, you just sent one. Try again in a few seconds.',
  daily_limit: "That's a lot of love for one day. Please send more tomorrow.",
  empty: 'Write a few words or pick an answer first.',
  bad_image: 'That file is not a picture we can read (PNG, JPG or WebP).',
  image_too_large: 'That picture is too big. Try a smaller screenshot.',
  owner_only: 'Owner only.',
  desktop_only: 'Feedback works in the desktop app.',
};
export const FEEDBACK_FALLBACK = 'Could not reach the Sarnavel. Check your connection and try again.';
export const TOO_MANY_SHOTS = 'Up to 4 screenshots, extra ones were skipped.';

/** The hub's error code, else a plain error's text, as the user reads it. */
export function feedbackErrorText(e: unknown): string {
  const code = e instanceof HubError ? e.code : e instanceof Error ? e.message : '';
  return FEEDBACK_TEXT[code] ?? FEEDBACK_FALLBACK;
}

export interface FeedbackAnswers {
  stars: number;
  going: Going | '';
  uses: string[];
  change: string;
  text: string;
  /** JPEG data URLs. */
  shots: string[];
}

export const emptyAnswers = (): FeedbackAnswers => ({ stars: 0, going: '', uses: [], change: '', text: '', shots: [] });

export const hasAnswer = (a: FeedbackAnswers) =>
  a.stars > 0 || a.going !== '' || a.uses.length > 0 || !!a.change.trim() || !!a.text.trim() || a.shots.length > 0;

/** A chip added to the change text (after ", "; a trailing comma or full stop goes first) or taken out of it. */
export function toggleChip(text: string, chip: string): string {
  const parts = text
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
  if (parts.includes(chip)) return parts.filter((p) => p !== chip).join(', ');
  const base = text
    .trimEnd()
    .replace(/[,.]+$/, '')
    .trimEnd();
  return (base ? `${base}, ${chip}` : chip).slice(0, CHANGE_MAX);
}

export const chipChosen = (text: string, chip: string) =>
  text
    .split(',')
    .map((p) => p.trim())
    .includes(chip);

/** The name sent with feedback: the user name, else the e-mail's part before "@". */
export const feedbackName = (username: string | null | undefined, email: string | null | undefined) =>
  (username ?? '').trim() || (email ?? '').split('@')[0] || '';

type HubRequest = <T = Record<string, unknown>>(
  method: string,
  path: string,
  body?: unknown,
  options?: HubRequestOptions,
) => Promise<HubResult<T>>;

export interface SendContext {
  source: FeedbackSource;
  name: string;
  version: string;
  platform: string;
}

/** One POST with the answers, then each screenshot (at most four); failed uploads are counted, not retried. */
export async function sendFeedback(
  hub: HubRequest,
  a: FeedbackAnswers,
  ctx: SendContext,
): Promise<{ id: string; failedImages: number }> {
  if (!hasAnswer(a)) throw new Error('empty');
  const shots = a.shots.slice(0, MAX_SHOTS);
  const { data } = await hub('POST', '/feedback', {
    stars: a.stars,
    going: a.going,
    uses: a.uses,
    change: a.change.trim().slice(0, CHANGE_MAX),
    text: a.text.trim().slice(0, TEXT_MAX),
    images: shots.length,
    source: ctx.source,
    name: ctx.name,
    version: ctx.version,
    platform: ctx.platform,
  });
  const id = typeof data.id === 'string' || typeof data.id === 'number' ? String(data.id) : '';
  let failedImages = 0;
  for (const image of shots) {
    try {
      await hub('POST', '/feedback/image', { id, image }, { timeoutMs: IMAGE_TIMEOUT_MS });
    } catch {
      failedImages++;
    }
  }
  return { id, failedImages };
}

const SHOT_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp']);

/** Why a picked file cannot be a screenshot, or null. */
export function shotProblem(file: { type: string; size: number }): 'bad_image' | 'image_too_large' | null {
  if (!SHOT_TYPES.has(file.type)) return 'bad_image';
  if (file.size > SHOT_MAX_BYTES) return 'image_too_large';
  return null;
}

// ── The pointer store ──────────────────────────────────────────────────────

export interface PointerRequest {
  kind: 'later' | 'thanks';
  key: number;
  from: { left: number; top: number; width: number; height: number } | null;
}

export interface FeedbackPointerState {
  pointer: PointerRequest | null;
  profileTab: 'feedback' | null;
  /** Where the tab request came from; feedback written there is sent with it. */
  tabSource: FeedbackSource;
  ask: { key: number; force: boolean } | null;
}

export const feedbackPointer = createStore<FeedbackPointerState>({
  pointer: null,
  profileTab: null,
  tabSource: 'profile',
  ask: null,
});

/** The window event by which the Vision section asks for the Profile feedback tab. */
export const PROFILE_TAB_EVENT = 'qev:profile-tab';

/** Asks for the feedback prompt; without force it opens only for a user never asked. */
export function askFeedback(force: boolean): void {
  feedbackPointer.set({ ...feedbackPointer.get(), ask: { key: Date.now(), force } });
}

export function requestProfileFeedbackTab(source: FeedbackSource = 'profile'): void {
  feedbackPointer.set({ ...feedbackPointer.get(), profileTab: 'feedback', tabSource: source });
}

/** The tab asked of the Profile section and where the ask came from; reading clears it. */
export function takeProfileTab(): { tab: 'feedback'; source: FeedbackSource } | null {
  const { profileTab, tabSource } = feedbackPointer.get();
  if (!profileTab) return null;
  feedbackPointer.set({ ...feedbackPointer.get(), profileTab: null });
  return { tab: profileTab, source: tabSource };
}

export function showPointer(kind: PointerRequest['kind'], from: PointerRequest['from'] = null): void {
  feedbackPointer.set({ ...feedbackPointer.get(), pointer: { kind, key: Date.now(), from } });
}

export function clearPointer(): void {
  feedbackPointer.set({ ...feedbackPointer.get(), pointer: null });
}
