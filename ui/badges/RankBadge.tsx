import { useEffect, useState } from 'preact/hooks';
import { useBadges } from './BadgeProvider';
import { badgeImage } from './pack';
import { rankLabel } from './rank';
import { shadedPicture } from './shade';

export interface RankBadgeProps {
  rank: string;
  scale?: number;
}

/** The pack's picture with its lettering shaded once that is made; the picture itself until then. */
function useShaded(src: string | undefined): string | undefined {
  const [shaded, setShaded] = useState<{ src: string; url: string } | undefined>(undefined);
  useEffect(() => {
    if (src === undefined) return undefined;
    let live = true;
    void shadedPicture(src).then((url) => {
      if (live) setShaded({ src, url });
    });
    return () => {
      live = false;
    };
  }, [src]);
  return shaded !== undefined && shaded.src === src ? shaded.url : src;
}

/** A rank's pack picture, 9 × scale pixels high with hard pixel edges, or its name in bold. */
export function RankBadge({ rank, scale = 2 }: RankBadgeProps) {
  // Own entries only: a rank id such as "constructor" must not find Object's members.
  const image = useShaded(badgeImage(useBadges(), rank));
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
