import type { ComponentChild } from 'preact';
import { lazyView } from './lazy-view';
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

// Tool pages come in chunks of their own, loaded when first opened.
const OnlineNowView = lazyView(() => import('../tools/online/OnlineNowView').then((m) => m.OnlineNowView));
const PlayerPicker = lazyView(() => import('../tools/player-data/PlayerPicker').then((m) => m.PlayerPicker));
const PlayerLogView = lazyView(() => import('../tools/player-data/PlayerLogView').then((m) => m.PlayerLogView));
const MapView = lazyView(() => import('../tools/map/MapView').then((m) => m.MapView));
const AnnouncementsView = lazyView(() =>
  import('../tools/announce/AnnouncementsView').then((m) => m.AnnouncementsView),
);
const PassResetView = lazyView(() => import('../tools/pass-reset/PassResetView').then((m) => m.PassResetView));
const ResetProgressView = lazyView(() =>
  import('../tools/reset-progress/ResetProgressView').then((m) => m.ResetProgressView),
);

/** The routing table: one entry per view, each given what it needs. */
export const PAGES: Record<ViewId, (context: PageContext) => ComponentChild> = {
  main: ({ tools, onOpen }) => <MainPage tools={tools} onOpen={onOpen} />,
  online: ({ onPlayer, onMap }) => <OnlineNowView onPlayer={onPlayer} onMap={onMap} />,
  'player-data': ({ onPlayer }) => <PlayerPicker onOpen={onPlayer} />,
  map: ({ initial }) => <MapView initial={initial} />,
  announce: () => <AnnouncementsView />,
  // The shell shows it only while a player is chosen.
  player: ({ choice, onMap }) => (choice ? <PlayerLogView choice={choice} onMap={onMap} /> : null),
  'pass-reset': () => <PassResetView />,
  'reset-progress': () => <ResetProgressView />,
};
