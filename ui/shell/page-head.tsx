import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export interface PendingHead {
  title: string;
  /** The catalogue's line for a tool; none for a player's page. */
  description?: string | undefined;
}

/** What the shell knows of the page it is showing, for the time before the page itself is there. */
export const PendingHeadContext = createContext<PendingHead | undefined>(undefined);

/** The page's heading and line, drawn while its own code is not there (not written, or loading). */
export function PendingPageHead() {
  const head = useContext(PendingHeadContext);
  if (!head) return null;
  return (
    <header class="page-head">
      <h1>{head.title}</h1>
      {head.description !== undefined && <p class="muted">{head.description}</p>}
    </header>
  );
}
