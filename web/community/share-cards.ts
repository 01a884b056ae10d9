// Stand-in for the share-card operations until they land: no gallery yet.
import type { ShareCardData } from './share-data';

export interface ShareCard {
  id: string;
  uid: string;
  template: string;
  art?: string;
  data: ShareCardData;
  createdAt: number;
}

export const listShareCards = async (): Promise<ShareCard[]> => [];
export const deleteShareCard = async (_card: ShareCard): Promise<void> => {};
export const fetchCardOwnerName = async (_uid: string): Promise<string> => '';
export { saveShareImage, copyShareImage } from './share-save';
