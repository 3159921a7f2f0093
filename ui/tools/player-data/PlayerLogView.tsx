import type { PlayerChoice } from '../../shell/navigation';

export type PlayerLogViewProps = { choice: PlayerChoice };

// The page is being written; until then its heading says what it is for.
export function PlayerLogView(_props: PlayerLogViewProps) {
  return (
    <header class="page-head">
      <h1>Player Data</h1>
      <p class="muted">Read what the logs say about a player.</p>
    </header>
  );
}
