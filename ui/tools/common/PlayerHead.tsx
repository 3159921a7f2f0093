import { useState } from 'preact/hooks';
import { SERVICE_URL } from '../../config';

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

/** A player's head, or the first letter of the nickname when there is no picture to show. */
export function PlayerHead({ uuid, name, size = 28 }: PlayerHeadProps) {
  // Once failed, the letter stays for as long as this head is shown.
  const [failed, setFailed] = useState(false);
  const box = { width: `${size}px`, height: `${size}px` };
  if (!uuid || failed) {
    return (
      <span class="player-head player-letter" style={{ ...box, fontSize: `${size / 2}px` }} aria-hidden="true">
        {name.charAt(0).toUpperCase()}
      </span>
    );
  }
  return (
    <img
      class="player-head"
      src={avatarUrl(uuid)}
      alt=""
      width={size}
      height={size}
      style={box}
      onError={() => setFailed(true)}
    />
  );
}
