import type { OnlinePlayer, OnlineReport } from '../../api/records';
import type { MapPlace, PlayerChoice } from '../../shell/navigation';
import { roundCoordinate } from '../common/position';

/** Half the width of the map that a row's Map button opens. */
export const MAP_RADIUS = 64;

/** A game mode as shown: SURVIVAL reads Survival. */
export function modeLabel(gamemode: string): string {
  const lower = gamemode.toLowerCase();
  return lower.charAt(0).toUpperCase() + lower.slice(1);
}

/** "player" for exactly one, else "players". */
export function playersWord(count: number): string {
  return count === 1 ? 'player' : 'players';
}

export function playerChoice(player: OnlinePlayer): PlayerChoice {
  return { name: player.name, uuid: player.uuid };
}

/** Where the Map opens for a player: the player's world at the rounded position. */
export function playerPlace(player: OnlinePlayer): MapPlace {
  return {
    world: player.world,
    x: roundCoordinate(player.x),
    z: roundCoordinate(player.z),
    y: roundCoordinate(player.y),
    radius: MAP_RADIUS,
  };
}

/** Which parts of the page show for the reply and the error of the last load. */
export function onlineSections(reply: OnlineReport | undefined, failed: boolean) {
  return {
    staleBox: !!reply && reply.stale && !failed,
    countLine: !!reply && !reply.stale,
    table: !!reply && reply.players.length > 0,
    nobody: !!reply && !reply.stale && reply.players.length === 0,
  };
}
