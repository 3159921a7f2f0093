// The keyboard shortcuts of the signed-in shell: which key press does what. Chords with Ctrl or
// Alt type no text, so they work in fields too; the plain keys ("/", "?", Escape) belong to a
// field while one has the focus. AltGr arrives as Ctrl+Alt and is never taken.
import { TOOL_IDS, type ToolId } from './tools';

export type ShortcutAction =
  | { kind: 'refresh' }
  | { kind: 'open'; tool: ToolId }
  | { kind: 'search' }
  | { kind: 'back' }
  | { kind: 'help' }
  /** Nothing to do, but the browser's own action (a reload) must not happen either. */
  | { kind: 'block' };

/** The parts of a keyboard event the rules read. */
export interface KeyPress {
  key: string;
  /** The physical key, so Alt+1 works whatever the layout puts on it. */
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

export interface ShortcutContext {
  /** The tools the rank allows. */
  tools: readonly ToolId[];
  /** The focus is in a field that takes typed text. */
  typing: boolean;
  /** A modal dialog is open; it owns the keyboard. */
  dialog: boolean;
  /** The trail has a crumb to step back to. */
  canGoBack: boolean;
}

const SEARCH_TOOL: ToolId = 'player-data';

function isReload(press: KeyPress): boolean {
  if (press.altKey || press.metaKey) return false;
  if (press.key === 'F5') return true;
  return press.ctrlKey && (press.key === 'r' || press.key === 'R' || press.code === 'KeyR');
}

/** What a key press does in the shell, or undefined when it is not a shortcut here. */
export function shortcutFor(press: KeyPress, context: ShortcutContext): ShortcutAction | undefined {
  if (press.isComposing) return undefined;
  if (isReload(press)) return context.dialog ? { kind: 'block' } : { kind: 'refresh' };
  if (context.dialog || press.metaKey) return undefined;

  const { ctrlKey: ctrl, altKey: alt, shiftKey: shift } = press;
  // Alt+1 to Alt+6: the tools in catalogue order, each only when the rank allows it.
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(press.code)?.[1];
  if (alt && !ctrl && !shift && digit) {
    const tool = TOOL_IDS[Number(digit) - 1];
    return tool && context.tools.includes(tool) ? { kind: 'open', tool } : undefined;
  }
  if (ctrl && !alt && !shift && (press.key === 'k' || press.key === 'K' || press.code === 'KeyK')) {
    return context.tools.includes(SEARCH_TOOL) ? { kind: 'search' } : undefined;
  }
  if (ctrl || alt || context.typing) return undefined;
  if (press.key === '/') return context.tools.includes(SEARCH_TOOL) ? { kind: 'search' } : undefined;
  if (press.key === '?') return { kind: 'help' };
  if (press.key === 'Escape' && !shift) return context.canGoBack ? { kind: 'back' } : undefined;
  return undefined;
}

/** The keys of a tool, as the shortcuts list and the tooltips write them. */
export function toolKeys(tool: ToolId): string {
  return `Alt+${TOOL_IDS.indexOf(tool) + 1}`;
}

export const REFRESH_KEYS = 'Ctrl+R or F5';
export const SEARCH_KEYS = 'Ctrl+K or /';
