import type { Location } from '../../api/records';
import { worldDimension } from './worlds';

/** Rounds to the nearest whole number, a half going up (-12.5 gives -12); never gives -0. */
export function roundCoordinate(value: number): number {
  return Math.floor(value + 0.5) + 0;
}

/**
 * The shortest decimal text that reads back as the same number: 70, -12.5, 1e+21; negative
 * zero as "0". JavaScript's own number-to-text rule is exactly this.
 */
export function shortestNumber(value: number): string {
  return String(value);
}

/** Rounded x, y and z separated by single spaces, as positions are shown. */
export function roundedPosition(x: number, y: number, z: number): string {
  return [x, y, z].map((value) => shortestNumber(roundCoordinate(value))).join(' ');
}

/** The command a staff member types in game to go to a place. */
export function teleportCommand(location: Location): string {
  const where = [location.x, location.y, location.z].map(shortestNumber).join(' ');
  const dimension = worldDimension(location.world);
  return dimension ? `/execute in ${dimension} run tp @s ${where}` : `/tp @s ${where}`;
}
