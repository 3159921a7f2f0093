import type { MapPlace, PlayerChoice } from '../../shell/navigation';

export type OnlineNowViewProps = { onPlayer: (choice: PlayerChoice) => void; onMap: (place: MapPlace) => void };

// The page is being written; until then its heading says what it is for.
export function OnlineNowView(_props: OnlineNowViewProps) {
  return (
    <header class="page-head">
      <h1>Online Now</h1>
      <p class="muted">Who is on the server and where they are.</p>
    </header>
  );
}
