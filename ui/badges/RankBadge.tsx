import { useBadges } from './BadgeProvider';
import { badgeImage } from './pack';
import { rankLabel } from './rank';

export interface RankBadgeProps {
  rank: string;
  scale?: number;
}

/** A rank's pack picture, 9 × scale pixels high with hard pixel edges, or its name in bold. */
export function RankBadge({ rank, scale = 2 }: RankBadgeProps) {
  // Own entries only: a rank id such as "constructor" must not find Object's members.
  const image = badgeImage(useBadges(), rank);
  const label = rankLabel(rank);
  if (!image) return <strong class="rank-name">{label}</strong>;
  return (
    <img
      class="rank-badge"
      src={image}
      alt={label}
      title={label}
      style={{ height: `${9 * scale}px`, width: 'auto', imageRendering: 'pixelated', verticalAlign: 'middle' }}
    />
  );
}
