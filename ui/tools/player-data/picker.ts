import type { Player } from '../../api/records';
import type { PlayerChoice } from '../../shell/navigation';
import { isValidNickname } from '../common/nickname';

/** How many players one search lists. */
export const SEARCH_LIMIT = 20;
/** The pause after the last key before a non-empty query is searched. */
export const SEARCH_DELAY_MS = 250;

/** The search field's text as searched: without surrounding white space. */
export function searchQuery(text: string): string {
  return text.trim();
}

/** The active row after an arrow key: it stops at either end of the list. */
export function moveActive(active: number, key: 'ArrowUp' | 'ArrowDown', length: number): number {
  if (key === 'ArrowDown') return Math.max(0, Math.min(active + 1, length - 1));
  return Math.max(active - 1, 0);
}

/**
 * What Enter opens: the listed player whose nickname is the query apart from case, else the
 * active row, else a typed nickname that could exist; nothing for anything else.
 */
export function enterChoice(list: readonly Player[], active: number, query: string): PlayerChoice | undefined {
  const lower = query.toLowerCase();
  const chosen = list.find((player) => player.name.toLowerCase() === lower) ?? list[active];
  if (chosen) return { name: chosen.name, uuid: chosen.uuid };
  return isValidNickname(query) ? { name: query } : undefined;
}

/** The line above the list. */
export function headLine(query: string, searching: boolean, count: number): string {
  if (query === '') return 'Seen last';
  return searching ? 'Searching…' : `${count} found`;
}

/** What an empty list says once the search is done. */
export function emptyText(query: string): string {
  return isValidNickname(query)
    ? `No player called ${query} here. Press Enter to try that exact nickname.`
    : 'No player matches.';
}
