// Writing text to the system clipboard; the web view's own clipboard, inside the host too.

/** Writes `text` to the clipboard; fails when the clipboard refuses or is not there. */
export async function writeClipboard(text: string): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('no clipboard');
  await clipboard.writeText(text);
}
