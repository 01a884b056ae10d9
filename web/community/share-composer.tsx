// Stand-in for the share composer until it lands.
import type { ShareCardData, ShareRecipe } from './share-data';

export function ShareComposer(_props: { data: ShareCardData; recipe: ShareRecipe; onClose: () => void }) {
  return null;
}
