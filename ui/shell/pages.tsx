import type { ComponentChild } from 'preact';
import { MainPage } from './MainPage';
import type { ViewId } from './nav-trail';
import type { MapPlace, PlayerChoice } from './navigation';
import type { Tool, ToolId } from './tools';

/** Everything the shell can hand a page; each page takes only its part. */
export interface PageContext {
  tools: Tool[];
  onOpen(id: ToolId): void;
  onPlayer(choice: PlayerChoice): void;
  onMap(place: MapPlace): void;
  /** The map starting place, for the Map. */
  initial: MapPlace | undefined;
  /** The chosen player, for the activity log. */
  choice: PlayerChoice | undefined;
}

/**
 * The routing table: one entry per view. A view whose page is not written yet answers null, and
 * the shell shows its heading and catalogue line in its place.
 */
export const PAGES: Record<ViewId, (context: PageContext) => ComponentChild> = {
  main: ({ tools, onOpen }) => <MainPage tools={tools} onOpen={onOpen} />,
  // OnlineNowView, given onPlayer and onMap
  online: () => null,
  // PlayerPicker, given onOpen = onPlayer
  'player-data': () => null,
  // MapView, given initial
  map: () => null,
  // AnnouncementsView
  announce: () => null,
  // PlayerLogView, given choice (shown only while a player is chosen)
  player: () => null,
  // PassResetView
  'pass-reset': () => null,
  // ResetProgressView
  'reset-progress': () => null,
};
