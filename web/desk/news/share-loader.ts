// The share-card module loads with the first art it is asked for, so that
// the desk's first paint does not wait for it.
let shareModule: typeof import('../../community/share') | null = null;
const loadShareModule = () =>
  import('../../community/share').then((m) => {
    shareModule = m;
    return m;
  });

/** Draws a share card from sample or stored data; answers false until the drawing module is loaded. */
export const drawShareCard = (
  canvas: HTMLCanvasElement,
  card: Record<string, unknown>,
  template: string,
  art: HTMLImageElement | null,
): boolean => {
  const data = shareModule?.sanitizeShareCardData(card);
  if (!shareModule || !data) return false;
  shareModule.drawShareCard(canvas, data, template, art);
  return true;
};
/** A built-in art piece's image and tone (cached); null for other ids and on a failed load. */
export const loadShareArt = async (artId: string): Promise<{ image: HTMLImageElement; tone: string } | null> => {
  const share = await loadShareModule().catch(() => null);
  const tone = share?.artTone(artId);
  const image = share && tone ? await share.loadShareArt(artId) : null;
  return image && tone ? { image, tone } : null;
};
