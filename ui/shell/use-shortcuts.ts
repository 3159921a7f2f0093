import { useLayoutEffect, useRef } from 'preact/hooks';
import { shortcutFor, type ShortcutAction } from './shortcuts';
import type { ToolId } from './tools';

export interface ShortcutHandlers {
  /** The tools the rank allows, in catalogue order. */
  tools: readonly ToolId[];
  canGoBack: boolean;
  onRefresh(): void;
  onOpen(tool: ToolId): void;
  onSearch(): void;
  onBack(): void;
  onHelp(): void;
}

const TEXT_INPUTS = new Set([
  'text',
  'search',
  'password',
  'email',
  'url',
  'tel',
  'number',
  'date',
  'datetime-local',
  'month',
  'week',
  'time',
]);

/** Whether keys pressed in this element make text (or pick by typing, as a list box does). */
export function takesText(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.isContentEditable || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) {
    return true;
  }
  return element instanceof HTMLInputElement && TEXT_INPUTS.has(element.type);
}

/** Listens for the shell's shortcuts while the shell is shown; the latest handlers always act. */
export function useShortcuts(handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;

  // Attached before the shell paints, so a key pressed as soon as it shows is heard.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const now = latest.current;
      const action: ShortcutAction | undefined = shortcutFor(event, {
        tools: now.tools,
        typing: takesText(document.activeElement),
        dialog: document.querySelector('[aria-modal="true"]') !== null,
        canGoBack: now.canGoBack,
      });
      if (!action) return;
      // Also keeps "/" out of the search field it moves the focus to, and the page from reloading.
      event.preventDefault();
      switch (action.kind) {
        case 'refresh':
          return now.onRefresh();
        case 'open':
          return now.onOpen(action.tool);
        case 'search':
          return now.onSearch();
        case 'back':
          return now.onBack();
        case 'help':
          return now.onHelp();
        case 'block':
          return;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/**
 * Moves the focus to the element with this id as soon as it is on the page (a page may still be
 * loading); the answer stops waiting.
 */
export function focusWhenShown(id: string): () => void {
  const attempt = () => {
    const element = document.getElementById(id);
    element?.focus();
    return element !== null;
  };
  if (attempt()) return () => {};
  const observer = new MutationObserver(() => {
    if (attempt()) observer.disconnect();
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return () => observer.disconnect();
}
