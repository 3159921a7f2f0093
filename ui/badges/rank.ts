const RANK_NAMES: Readonly<Record<string, string>> = Object.freeze({
  player: 'Player',
  ember: 'Ember',
  blaze: 'Blaze',
  inferno: 'Inferno',
  volcano: 'Volcano',
  kelvor: 'Kelvor',
  media: 'Media',
  moderator: 'Moderator',
  cmanager: 'Com. Manager',
  admin: 'Admin',
  creator: 'Creator',
});

/** The display name of a rank id; an unknown id (case counts) is its own name. */
export function rankLabel(rank: string): string {
  return Object.prototype.hasOwnProperty.call(RANK_NAMES, rank) ? (RANK_NAMES[rank] as string) : rank;
}
