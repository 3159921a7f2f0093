import type { MapPlace } from '../../shell/navigation';

export type MapViewProps = { initial: MapPlace | undefined };

// The page is being written; until then its heading says what it is for.
export function MapView(_props: MapViewProps) {
  return (
    <header class="page-head">
      <h1>Map</h1>
      <p class="muted">A picture of the ground around a place, with the players on it.</p>
    </header>
  );
}
