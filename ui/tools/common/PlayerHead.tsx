import { useEffect, useState } from 'preact/hooks';
import { chooseHttp } from '../../api/http';
import { isInHost } from '../../api/host';
import { SERVICE_URL } from '../../config';
import { createHeadPictures, type HeadPictures } from './head-pictures';

export interface PlayerHeadProps {
  uuid?: string | null;
  name: string;
  /** Pixels, both ways. */
  size?: number;
}

/** The address of a player's head picture at the service. */
export function avatarUrl(uuid: string): string {
  return `${SERVICE_URL.replace(/\/+$/, '')}/avatar/${encodeURIComponent(uuid)}`;
}

let hostPictures: HeadPictures | undefined;
/** Inside the host, the heads come through the HTTP bridge; every head on every page shares them. */
export function headPicturesInHost(): HeadPictures {
  hostPictures ??= createHeadPictures(chooseHttp());
  return hostPictures;
}

/**
 * The picture to show for `url` inside the host: its `data:` address once in, undefined while it
 * comes, null when there is none. Outside the host (no `url`), always undefined.
 */
function useHostPicture(url: string | undefined): string | null | undefined {
  const known = url ? headPicturesInHost().known(url) : undefined;
  const [loaded, setLoaded] = useState<{ url: string; picture: string | null }>();
  useEffect(() => {
    if (!url || known !== undefined) return;
    let live = true;
    void headPicturesInHost()
      .load(url)
      .then((picture) => {
        if (live) setLoaded({ url, picture });
      });
    return () => {
      live = false;
    };
  }, [url, known]);
  if (known !== undefined) return known;
  if (loaded && loaded.url === url) return loaded.picture;
  return undefined;
}

/** A player's head, or the first letter of the nickname when there is no picture to show. */
export function PlayerHead({ uuid, name, size = 28 }: PlayerHeadProps) {
  // Once failed, the letter stays for as long as this head is shown.
  const [failed, setFailed] = useState(false);
  const url = uuid ? avatarUrl(uuid) : undefined;
  const picture = useHostPicture(isInHost() ? url : undefined);
  const box = { width: `${size}px`, height: `${size}px` };
  if (!url || failed || picture === null) {
    return (
      <span class="player-head player-letter" style={{ ...box, fontSize: `${size / 2}px` }} aria-hidden="true">
        {name.charAt(0).toUpperCase()}
      </span>
    );
  }
  if (isInHost() && picture === undefined) {
    // The picture is on its way: an empty square holds its place.
    return <span class="player-head" style={box} aria-hidden="true" />;
  }
  return (
    <img
      class="player-head"
      src={picture ?? url}
      alt=""
      width={size}
      height={size}
      style={box}
      onError={() => setFailed(true)}
    />
  );
}
