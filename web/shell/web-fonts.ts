// Type faces come from the public web-font service that the content policy
// admits. The style sheet is added by script rather than linked from the
// document, so an unreachable service never holds up the first paint; the
// font stacks fall back to system faces until (or unless) the files arrive.
export const FONT_STYLE_HOST = 'https://fonts.googleapis.com';
export const FONT_FILE_HOST = 'https://fonts.gstatic.com';

const FAMILIES = [
  'Geist:wght@300..700',
  'Geist+Mono:wght@400..600',
  'Inter:opsz,wght@14..32,400..700',
  'Doto:wght@500..900',
  'Manrope:wght@400..800',
  'Sora:wght@500;600;700',
  'JetBrains+Mono:wght@400;500;600',
  'Space+Grotesk:wght@400..700',
];

export const FONT_STYLESHEET = `${FONT_STYLE_HOST}/css2?${FAMILIES.map((f) => `family=${f}`).join('&')}&display=swap`;

let loaded = false;

export function loadWebFonts(doc: Document = document): void {
  if (loaded) return;
  loaded = true;
  const link = (rel: string, href: string, crossOrigin?: string) => {
    const el = doc.createElement('link');
    el.rel = rel;
    el.href = href;
    if (crossOrigin !== undefined) el.crossOrigin = crossOrigin;
    doc.head.appendChild(el);
  };
  link('preconnect', FONT_STYLE_HOST);
  link('preconnect', FONT_FILE_HOST, '');
  link('stylesheet', FONT_STYLESHEET);
}
