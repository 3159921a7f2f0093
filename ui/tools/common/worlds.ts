// The server worlds the tools know, in the order the Map lists them.

export interface KnownWorld {
  /** The name the service sends. */
  name: string;
  label: string;
  /** The game's dimension id, for commands typed in game. */
  dimension: string;
}

export const WORLDS: readonly KnownWorld[] = Object.freeze([
  { name: 'world', label: 'Overworld', dimension: 'minecraft:overworld' },
  { name: 'world_nether', label: 'Nether', dimension: 'minecraft:the_nether' },
  { name: 'world_the_end', label: 'The End', dimension: 'minecraft:the_end' },
]);

function known(name: string | null | undefined): KnownWorld | undefined {
  return WORLDS.find((world) => world.name === name);
}

/** The label of a known world; any other name unchanged. */
export function worldLabel(name: string): string {
  return known(name)?.label ?? name;
}

/** The game dimension of a known world; none for any other name. */
export function worldDimension(name: string | null | undefined): string | undefined {
  return known(name)?.dimension;
}
