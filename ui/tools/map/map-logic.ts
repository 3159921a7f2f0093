// The Map's pure pieces: reading the form, the request, the enlargement, pointer to block and
// the texts around the picture.
import type { Job, MapPicture, MapPlayer, MapRequest } from '../../api/records';
import { isWhole, readNumber } from '../common/number';
import { roundCoordinate, roundedPosition } from '../common/position';
import { timeOfDay } from '../common/time-of-day';
import { WORLDS, worldLabel } from '../common/worlds';
import type { MapPlace } from '../../shell/navigation';

export const LIVE_INTERVAL_MS = 15_000;
export const POLL_INTERVAL_MS = 1000;
export const POLL_LIMIT = 60;
export const TARGET_SIZE = 768;
export const HALF_WIDTHS = [32, 64, 96] as const;

export const NOT_WHOLE = 'x and z must be whole numbers.';
export const JOB_FAILED = 'The server could not draw the map.';
export const TIMED_OUT = 'The server did not answer in time. It may be switched off, or Corvane is not running.';

export interface MapFields {
  world: string;
  xText: string;
  zText: string;
  heightText: string;
  halfWidth: number;
}

/** The form as it opens: from the place the shell gave, else the Overworld at 0, 0. */
export function initialFields(place: MapPlace | undefined): MapFields {
  if (!place) return { world: 'world', xText: '0', zText: '0', heightText: '64', halfWidth: 64 };
  return {
    world: place.world,
    xText: wholeText(place.x),
    zText: wholeText(place.z),
    heightText: wholeText(place.y),
    halfWidth: place.radius,
  };
}

/** A whole number as typed into a field; -0 as "0". */
export function wholeText(value: number): string {
  return String(roundCoordinate(value));
}

/** A map field's number: blank is 0, anything unreadable NaN. */
export function readField(text: string): number {
  return readNumber(text, 0);
}

/**
 * The `map` request for the fields, or undefined when X or Z is not whole. `y` goes only with
 * the Nether, and only when Height is whole; otherwise it is left out without a word.
 */
export function mapRequest(fields: MapFields): MapRequest | undefined {
  const x = readField(fields.xText);
  const z = readField(fields.zText);
  if (!isWhole(x) || !isWhole(z)) return undefined;
  // JSON has no -0; + 0 keeps the request free of it for anyone comparing numbers.
  const request: MapRequest = {
    world: fields.world,
    x: x + 0,
    z: z + 0,
    radius: fields.halfWidth as MapRequest['radius'],
  };
  if (fields.world === 'world_nether') {
    const y = readField(fields.heightText);
    if (isWhole(y)) request.y = y + 0;
  }
  return request;
}

export function isMapPicture(result: unknown): result is MapPicture {
  if (typeof result !== 'object' || result === null) return false;
  const record = result as Record<string, unknown>;
  return typeof record.png === 'string' && typeof record.size === 'number';
}

/** What one poll of the job says: a picture, a failure text, or go on. */
export function settleMapJob(job: Job): { picture: MapPicture } | { failed: string } | undefined {
  if (job.status === 'done' && isMapPicture(job.result)) return { picture: job.result };
  if (job.status === 'failed') return { failed: typeof job.error === 'string' && job.error ? job.error : JOB_FAILED };
  return undefined;
}

/** The largest whole enlargement that keeps the picture within the target width, at least 1. */
export function mapScale(size: number | undefined): number {
  if (size === undefined || !(size > 0)) return 1;
  return Math.max(1, Math.floor(TARGET_SIZE / size));
}

/** The block under a point `offset` pixels from the map area's top-left corner. */
export function blockAt(
  picture: Pick<MapPicture, 'x0' | 'z0'>,
  scale: number,
  offsetX: number,
  offsetY: number,
): { x: number; z: number } {
  return { x: Math.floor(picture.x0 + offsetX / scale) + 0, z: Math.floor(picture.z0 + offsetY / scale) + 0 };
}

/** Where a player's marker is centred, in pixels from the image's corner: the unrounded place. */
export function markerOffset(picture: Pick<MapPicture, 'x0' | 'z0'>, scale: number, player: MapPlayer) {
  return { left: (player.x - picture.x0) * scale, top: (player.z - picture.z0) * scale };
}

export function markerTooltip(player: MapPlayer): string {
  return `${player.name}  ${roundedPosition(player.x, player.y, player.z)}`;
}

/** The caption before the pointer readout: "Drawn 14:07:09 · 128 × 128 blocks · 1 player on it". */
export function mapCaption(picture: MapPicture): string {
  const count = Array.isArray(picture.players) ? picture.players.length : 0;
  return `Drawn ${timeOfDay(picture.renderedAt)} · ${picture.size} × ${picture.size} blocks · ${count} ${
    count === 1 ? 'player' : 'players'
  } on it`;
}

/** The pointer readout after " · ", shown in monospace: "x 12  z -3". */
export function blockReadout(block: { x: number; z: number }): string {
  return `x ${block.x}  z ${block.z}`;
}

/** The World list: the table's worlds, and the current one after them when it is not known. */
export function worldChoices(current: string): { value: string; label: string }[] {
  const choices = WORLDS.map((world) => ({ value: world.name, label: world.label }));
  if (!WORLDS.some((world) => world.name === current)) choices.push({ value: current, label: worldLabel(current) });
  return choices;
}

/** The Half width list; a place's other half width is kept as one more entry. */
export function halfWidthChoices(current: number): number[] {
  return (HALF_WIDTHS as readonly number[]).includes(current) ? [...HALF_WIDTHS] : [...HALF_WIDTHS, current];
}
