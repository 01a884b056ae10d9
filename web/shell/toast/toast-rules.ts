// What a toast card shows, derived from its content object. Plain functions:
// the page (page.ts) only writes their results into the card.

export const DEFAULT_HOLD_MS = 7000;
export const FRESH_SUBTITLE = 'Fresh entry · live OTC';

/** A content object as the native side or another sender gives it. */
export type ToastContent = Record<string, unknown>;

export interface ToastView {
  id: number;
  bot: string;
  side: '' | 'CALL' | 'PUT';
  pair: string;
  subtitle: string;
  holdMs: number;
}

const text = (v: unknown): string => (v == null ? '' : String(v));

/** "BUY"/"CALL" read as CALL, "SELL"/"PUT" as PUT, anything else as no side. */
export function toastSideLabel(value: unknown): '' | 'CALL' | 'PUT' {
  const word = text(value).trim().toUpperCase();
  if (word === 'BUY' || word === 'CALL') return 'CALL';
  if (word === 'SELL' || word === 'PUT') return 'PUT';
  return '';
}

/** The id in a window label "toast-<digits>"; null for any other label. */
export function toastIdFromLabel(label: string): number | null {
  const m = /^toast-(\d+)$/.exec(label);
  if (!m) return null;
  const id = Number(m[1]);
  return Number.isFinite(id) ? id : 0;
}

function holdOf(content: ToastContent): number {
  const ms = Number(content.durationMs != null ? content.durationMs : content.ms);
  return Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_HOLD_MS;
}

/** Each choice falls through when absent, null, empty, 0 or false. */
export function deriveToast(content: ToastContent, currentId: number): ToastView {
  const idNumber = Number(content.id);
  const id = Number.isFinite(idNumber) && idNumber !== 0 ? idNumber : currentId;
  const bot = text(content.bot || content.botName || 'House bot').trim();
  const sideFromKey = toastSideLabel(content.side);
  const body = text(content.body || content.pair || 'Live signal');
  const title = text(content.title || `${bot} started a trade`);
  const parts = body.split('·').map((p) => p.trim());
  const pair = text(content.pair || parts[0] || body).trim();
  const sideFromBody = parts.length > 1 ? toastSideLabel(parts[1]) : '';
  return {
    id,
    bot,
    side: sideFromKey || sideFromBody,
    pair,
    subtitle: title.includes('started') ? FRESH_SUBTITLE : title,
    holdMs: holdOf(content),
  };
}

const QUERY_KEYS = ['bot', 'side', 'pair', 'body', 'ms'] as const;

/** Content from the page address's query, when it names a bot, pair or body. */
export function contentFromQuery(search: string): ToastContent | null {
  const q = new URLSearchParams(search);
  if (!q.get('bot') && !q.get('pair') && !q.get('body')) return null;
  const content: ToastContent = {};
  for (const key of QUERY_KEYS) {
    const v = q.get(key);
    if (v) content[key] = v;
  }
  return content;
}
