import './player-data.css';
import { Search } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Player } from '../../api/records';
import { RankBadge } from '../../badges/RankBadge';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import type { PlayerChoice } from '../../shell/navigation';
import { timeAgo } from '../../shell/time-ago';
import { failureMessage } from '../common/failure';
import { PlayerHead } from '../common/PlayerHead';
import { emptyText, enterChoice, headLine, moveActive, SEARCH_DELAY_MS, SEARCH_LIMIT, searchQuery } from './picker';

export type PlayerPickerProps = { onOpen: (choice: PlayerChoice) => void };

/** The search field's id: the shell's shortcut focuses it. */
export const PLAYER_SEARCH_ID = 'player-search';

interface Found {
  list: Player[];
  active: number;
  searching: boolean;
  error: string | undefined;
}

export function PlayerPicker({ onOpen }: PlayerPickerProps) {
  const { run, refreshKey } = useSession();
  const mounted = useMounted();
  const field = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [found, setFound] = useState<Found>({ list: [], active: 0, searching: true, error: undefined });
  // Numbers the searches; only the newest may change the view.
  const newest = useRef(0);
  const query = searchQuery(text);

  useEffect(() => field.current?.focus(), []);

  useEffect(() => {
    const number = ++newest.current;
    setFound((old) => (old.searching ? old : { ...old, searching: true }));
    const search = async () => {
      const current = () => mounted.current && number === newest.current;
      try {
        const reply = await run((api, token) => api.players(token, { query, limit: SEARCH_LIMIT }));
        if (current()) setFound({ list: reply.players, active: 0, searching: false, error: undefined });
      } catch (failure) {
        if (current()) setFound((old) => ({ ...old, searching: false, error: failureMessage(failure) }));
      }
    };
    if (query === '') {
      void search();
      return undefined;
    }
    const id = setTimeout(() => void search(), SEARCH_DELAY_MS);
    return () => clearTimeout(id);
  }, [query, refreshKey, run, mounted]);

  const onInput = (next: string) => {
    // "Searching…" from the first key, not one drawing later.
    if (searchQuery(next) !== query) setFound((old) => ({ ...old, searching: true }));
    setText(next);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const key = event.key;
      setFound((old) => ({ ...old, active: moveActive(old.active, key, old.list.length) }));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const choice = enterChoice(found.list, found.active, query);
      if (choice) onOpen(choice);
    }
  };

  const { list, active, searching, error } = found;
  const optionId = (player: Player) => `player-option-${player.uuid}`;
  const activePlayer = list[active];
  const showEmpty = !searching && list.length === 0 && error === undefined;
  // Drawn once per rendering; the ages are not kept current by a clock.
  const now = Date.now();

  return (
    <div class="picker-page">
      <header class="page-head">
        <h1>Player Data</h1>
        <p class="muted">
          Pick a player from the list or type a nickname. You only see the categories your rank may read.
        </p>
      </header>
      <div class="field">
        <label for={PLAYER_SEARCH_ID}>Find a player</label>
        <div class="search-box">
          <Search class="search-icon" size={16} aria-hidden="true" />
          <input
            ref={field}
            id={PLAYER_SEARCH_ID}
            type="text"
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={list.length > 0}
            aria-controls="player-list"
            aria-activedescendant={activePlayer ? optionId(activePlayer) : undefined}
            placeholder="Type a nickname"
            maxLength={16}
            spellcheck={false}
            autocomplete="off"
            value={text}
            onInput={(event) => onInput(event.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
        </div>
      </div>
      {error !== undefined && (
        <Alert kind="error" title="Could not load the players">
          {error}
        </Alert>
      )}
      <section class="picker-list" aria-labelledby="picker-head">
        <h2 id="picker-head" class="list-head">
          {headLine(query, searching, list.length)}
        </h2>
        {/* There even when empty: the search field names it as the list it controls. */}
        <ul id="player-list" role="listbox" aria-label="Players">
          {list.map((player, index) => (
            <li
              key={player.uuid}
              id={optionId(player)}
              role="option"
              aria-selected={index === active}
              class={index === active ? 'player-row active' : 'player-row'}
              onMouseMove={() => index !== active && setFound((old) => ({ ...old, active: index }))}
              onClick={() => onOpen({ name: player.name, uuid: player.uuid })}
            >
              <PlayerHead uuid={player.uuid} name={player.name} size={28} />
              <span class="player-name">{player.name}</span>
              <RankBadge rank={player.rank} scale={1.5} />
              <span class="seen muted">
                {player.lastLoginAt === null ? 'never seen' : `seen ${timeAgo(now, player.lastLoginAt)}`}
              </span>
            </li>
          ))}
        </ul>
        {showEmpty && <p class="empty">{emptyText(query)}</p>}
      </section>
    </div>
  );
}
