import type { ViewId } from './nav-trail';

/** A player opened from a list; the uuid when the opener knows it. */
export interface PlayerChoice {
  name: string;
  uuid?: string;
}

/** Where the Map starts when it is sent a place from Online Now. */
export interface MapPlace {
  world: string;
  x: number;
  z: number;
  y: number;
  radius: number;
}

/**
 * What makes a page itself: when this changes, the old page goes with all its state and a new
 * one is built. Separators keep e.g. x 1, z 23 apart from x 12, z 3.
 */
export function pageIdentity(view: ViewId, choice: PlayerChoice | undefined, place: MapPlace | undefined): string {
  const where = view === 'map' && place ? `${place.world} ${place.x} ${place.z}` : '';
  return [view, choice?.name ?? '', where].join('\n');
}
