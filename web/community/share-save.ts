// Saving a card or clip to disk through the native saver, and copying a card
// image to the clipboard.
import { invoke } from '../shell/bridge';

/** The saver's wanted name for a bot's card: "qev-" and the bot name in lower-case words. */
export function shareFileName(botName: string): string {
  const words = botName
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `qev-${words || 'bot'}`.slice(0, 60);
}

/** Saves a PNG card or a WebM clip; answers the saved file's path. */
export async function saveShareImage(blob: Blob, botName: string): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  try {
    return await invoke<string>('save_share_png', bytes, { headers: { 'x-file-name': shareFileName(botName) } });
  } catch (reason) {
    // The saver's one line, as an error the dialog shows.
    throw new Error(String(reason), { cause: reason });
  }
}

/**
 * Puts a PNG card on the clipboard. The image may still be in the making:
 * WebKit lets a page write the clipboard only while the click that asked for
 * it is being handled, so the item is handed over at once and filled later.
 */
export async function copyShareImage(png: Blob | Promise<Blob>): Promise<void> {
  if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) {
    throw new Error('Copying images is not supported here.');
  }
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
}
