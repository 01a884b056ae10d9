// The page's card operations, bound to the cloud adapter and the page's
// fetch: what the share dialog and the Studio gallery call.
import {
  addDoc,
  collection,
  currentCloudUser,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  limit,
  orderBy,
  query,
} from '../account/cloud';
import { createShareGallery } from './share-gallery';

const gallery = createShareGallery({
  cloud: { currentUser: currentCloudUser, addDoc, collection, deleteDoc, doc, getDoc, getDocs, limit, orderBy, query },
  fetch: (input, init) => fetch(input, init),
  now: () => Date.now(),
});

export const { uploadShareArt, deleteShareArt, postShareCard, listShareCards, deleteShareCard, fetchCardOwnerName } =
  gallery;
export type { ShareCard } from './share-gallery';
export { SIGN_IN_FIRST, UPLOAD_FAILED } from './share-gallery';
export { saveShareImage, copyShareImage, shareFileName } from './share-save';
