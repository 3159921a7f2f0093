import type { PlayerChoice } from '../../shell/navigation';

export type PlayerPickerProps = { onOpen: (choice: PlayerChoice) => void };

// The page is being written; until then its heading says what it is for.
export function PlayerPicker(_props: PlayerPickerProps) {
  return (
    <header class="page-head">
      <h1>Player Data</h1>
      <p class="muted">Read what the logs say about a player.</p>
    </header>
  );
}
