// A desk, not a document: text is not selectable or copyable except in fields,
// chat message text and elements marked data-selectable; images and links do
// not drag; the context menu only opens in fields.
export const SELECTABLE = 'input, textarea, [contenteditable="true"], [data-selectable], .chat-msg__text';
const EDITABLE = 'input, textarea, [contenteditable="true"]';

function elementOf(node: EventTarget | Node | null): Element | null {
  if (!node) return null;
  if (node instanceof Element) return node;
  return node instanceof Node ? node.parentElement : null;
}

export function insideSelectable(node: EventTarget | Node | null): boolean {
  return elementOf(node)?.closest(SELECTABLE) != null;
}

let installed = false;

export function installSelectionRules(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.documentElement.classList.add('qev-release');
  doc.addEventListener('dragstart', (e) => {
    if (elementOf(e.target)?.closest('img, a')) e.preventDefault();
  });
  doc.addEventListener('selectstart', (e) => {
    if (!insideSelectable(e.target)) e.preventDefault();
  });
  doc.addEventListener('copy', (e) => {
    const anchor = doc.getSelection()?.anchorNode ?? null;
    if (insideSelectable(doc.activeElement) || insideSelectable(anchor?.parentElement ?? null)) return;
    e.preventDefault();
  });
}

let menuInstalled = false;

export function installContextMenuRule(doc: Document = document): void {
  if (menuInstalled) return;
  menuInstalled = true;
  doc.addEventListener('contextmenu', (e) => {
    if (!elementOf(e.target)?.closest(EDITABLE)) e.preventDefault();
  });
}
