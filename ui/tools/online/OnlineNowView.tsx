import './online.css';
import { useMemo } from 'preact/hooks';
import type { OnlinePlayer, OnlineReport } from '../../api/records';
import { RankBadge } from '../../badges/RankBadge';
import { formatCount } from '../../lib/format';
import { kept } from '../../lib/kept';
import type { StaffCall } from '../../session/session-manager';
import { Alert } from '../../shell/Alert';
import type { MapPlace, PlayerChoice } from '../../shell/navigation';
import { timeAgo } from '../../shell/time-ago';
import { CopyTeleportButton } from '../common/CopyTeleportButton';
import { lineIcon } from '../common/line-icon';
import { PlayerHead } from '../common/PlayerHead';
import { roundedPosition, teleportCommand } from '../common/position';
import { useClock } from '../common/use-clock';
import { useServiceCall } from '../common/use-service-call';
import { WindowedRows } from '../common/WindowedRows';
import { worldLabel } from '../common/worlds';
import { modeLabel, onlineSections, playerChoice, playerPlace, playersWord } from './online';

export type OnlineNowViewProps = { onPlayer: (choice: PlayerChoice) => void; onMap: (place: MapPlace) => void };

const RELOAD_MS = 10_000;

/** The count and the report's age; the age alone moves every second, not the whole list. */
function CountLine({ count, updatedAt }: { count: number; updatedAt: number | null }) {
  const now = useClock(1000);
  return (
    <p class="count-line">
      <strong>{formatCount(count)}</strong> {playersWord(count)} online
      {updatedAt !== null && <span class="muted"> · updated {timeAgo(now, updatedAt)}</span>}
    </p>
  );
}

interface OnlineRowProps {
  player: OnlinePlayer;
  /** The row's place in the whole list, from 0. */
  index: number;
  onPlayer: (choice: PlayerChoice) => void;
  onMap: (place: MapPlace) => void;
}

/** The player's head, name and badge: the same for as long as the player is listed. */
function PlayerCell({ uuid, name, rank }: { uuid: string; name: string; rank: string }) {
  return (
    <span class="player-cell">
      <PlayerHead uuid={uuid} name={name} size={24} />
      <strong title={name}>{name}</strong>
      <RankBadge rank={rank} scale={1.5} />
    </span>
  );
}
const KeptPlayerCell = kept(PlayerCell);

function OnlineRow({ player, index, onPlayer, onMap }: OnlineRowProps) {
  const place = playerPlace(player);
  // The command goes to the same rounded position as the map.
  const command = teleportCommand(place);
  // The heading row is the table's first.
  return (
    <tr aria-rowindex={index + 2}>
      <td>
        <KeptPlayerCell uuid={player.uuid} name={player.name} rank={player.rank} />
      </td>
      <td>{worldLabel(player.world)}</td>
      <td class="mono nowrap">
        {lineIcon('map-pin', 'pin')}
        {roundedPosition(player.x, player.y, player.z)}
      </td>
      <td>
        <span class="tag">{modeLabel(player.gamemode)}</span>
      </td>
      <td class="actions">
        <span class="row-actions">
          {/* The labels give way to the icons alone in a narrow window; they stay the names. */}
          <button
            type="button"
            class="small"
            aria-label="Data"
            title="Data"
            onClick={() => onPlayer(playerChoice(player))}
          >
            {lineIcon('search')}
            <span class="action-label">Data</span>
          </button>
          <button type="button" class="small" aria-label="Map" title="Map" onClick={() => onMap(place)}>
            {lineIcon('map-pin')}
            <span class="action-label">Map</span>
          </button>
          <CopyTeleportButton command={command} />
        </span>
      </td>
    </tr>
  );
}

/** A row is drawn again only when its player's record, its place or the callbacks changed. */
const KeptOnlineRow = kept(OnlineRow);

const loadOnline: StaffCall<OnlineReport> = (api, token) => api.online(token);

export function OnlineNowView({ onPlayer, onMap }: OnlineNowViewProps) {
  // Each reply is shown as it arrives, as the cycle's loads are not numbered.
  const { reply, error } = useServiceCall(loadOnline, { everyMs: RELOAD_MS });
  const show = onlineSections(reply, error !== undefined);
  // The same rows for the same reply: a drawing of the page for any other reason (a heartbeat's
  // profile, Refresh's spinner, a scroll) leaves the rows alone. Only those near the view are drawn.
  const rows = useMemo(
    () =>
      reply?.players.map((player, index) => (
        <KeptOnlineRow key={player.uuid} player={player} index={index} onPlayer={onPlayer} onMap={onMap} />
      )) ?? [],
    [reply, onPlayer, onMap],
  );

  return (
    <div class="online-page">
      <header class="page-head">
        <h1>Online Now</h1>
        <p class="muted">
          Who is on the server and where they are. Positions are written by the server every few seconds; vanished
          players are not shown.
        </p>
      </header>
      {error !== undefined && (
        <Alert kind="error" title="Could not load the players">
          {error}
        </Alert>
      )}
      {show.staleBox && (
        <Alert kind="warning" title="The server has not reported lately">
          It may be switched off, or the Corvane module is not running. The list is empty until the server writes the
          positions again.
        </Alert>
      )}
      {reply && show.countLine && <CountLine count={reply.players.length} updatedAt={reply.updatedAt} />}
      {reply && show.table && (
        <div class="table-wrap">
          <table class="data-table online-table" aria-rowcount={rows.length + 1}>
            <colgroup>
              <col />
              <col class="world-col" />
              <col class="position-col" />
              <col class="mode-col" />
              <col class="actions-col" />
            </colgroup>
            <thead>
              <tr aria-rowindex={1}>
                <th scope="col">Player</th>
                <th scope="col">World</th>
                <th scope="col">Position</th>
                <th scope="col">Mode</th>
                <td class="actions" />
              </tr>
            </thead>
            <WindowedRows rows={rows} columns={5} />
          </table>
        </div>
      )}
      {show.nobody && <p class="empty">Nobody is online.</p>}
    </div>
  );
}
