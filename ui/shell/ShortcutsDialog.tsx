import { Keyboard } from 'lucide-preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { REFRESH_KEYS, SEARCH_KEYS, toolKeys } from './shortcuts';
import type { Tool } from './tools';
import { useModalFocus } from '../lib/use-modal-focus';

export interface ShortcutsDialogProps {
  /** The tools the rank allows: only their shortcuts are listed. */
  tools: Tool[];
  onClose(): void;
}

/** Keys written as the keyboard shows them, each in a key cap. */
function Keys({ keys }: { keys: string }) {
  return (
    <span class="shortcut-keys">
      {keys.split(' or ').map((alternative, index) => (
        <span key={alternative}>
          {index > 0 && ' or '}
          {alternative.split('+').map((key, part) => (
            <span key={key}>
              {part > 0 && '+'}
              <kbd>{key}</kbd>
            </span>
          ))}
        </span>
      ))}
    </span>
  );
}

/** The list of the shell's keyboard shortcuts, for the rank signed in. */
export function ShortcutsDialog({ tools, onClose }: ShortcutsDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, true);
  // Heard from the moment the list is on the page: an effect would only listen after the next
  // paint, and an Escape pressed before then (a busy machine, a quick hand) would be lost.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const rows: [string, string][] = [
    [REFRESH_KEYS, 'Refresh the data and check the connection'],
    ...tools.map((tool): [string, string] => [toolKeys(tool.id), `Open ${tool.title}`]),
    ...(tools.some((tool) => tool.id === 'player-data') ? [[SEARCH_KEYS, 'Find a player'] as [string, string]] : []),
    ['Escape', 'Step back one crumb'],
    ['?', 'Show this list'],
  ];

  return (
    <div class="overlay" role="dialog" aria-modal="true" aria-labelledby="shortcuts-title">
      <div class="dialog" ref={box}>
        <h2 id="shortcuts-title" class="dialog-title">
          <Keyboard size={18} aria-hidden="true" />
          <span>Keyboard shortcuts</span>
        </h2>
        <table class="shortcut-table">
          <tbody>
            {rows.map(([keys, what]) => (
              <tr key={keys}>
                <th scope="row">
                  <Keys keys={keys} />
                </th>
                <td>{what}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p class="muted">/, ? and Escape act only while no text field has the focus.</p>
        <div class="dialog-actions">
          <button type="button" class="primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
