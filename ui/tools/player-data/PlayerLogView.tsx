import './player-data.css';
import { ChevronLeft, ChevronRight, Search } from 'lucide-preact';
import { Fragment } from 'preact';
import { useEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import type { Event, LookupPage } from '../../api/records';
import { RankBadge } from '../../badges/RankBadge';
import { formatCount, formatDateTime, formatDay } from '../../lib/format';
import { kept } from '../../lib/kept';
import { Alert } from '../../shell/Alert';
import type { MapPlace, PlayerChoice } from '../../shell/navigation';
import { CopyTeleportButton } from '../common/CopyTeleportButton';
import { lineIcon } from '../common/line-icon';
import { PlayerHead } from '../common/PlayerHead';
import { roundCoordinate, teleportCommand } from '../common/position';
import { useServiceCall } from '../common/use-service-call';
import { LogExport } from './LogExport';
import {
  capitalise,
  breakChances,
  cutPieces,
  eventDetails,
  eventLocation,
  filtersInUse,
  highlightPieces,
  logReducer,
  lookupQuery,
  NO_FILTERS,
  pageFigures,
  pageNumbers,
  PHRASE_DELAY_MS,
  type LogAction,
  type LogFilters,
  type Piece,
} from './log';

export type PlayerLogViewProps = { choice: PlayerChoice; onMap: (place: MapPlace) => void };

const NO_EVENTS: Event[] = [];

/** Half the width of the map that an event's Map button opens. */
const MAP_RADIUS = 64;

/** The text with the phrase's matches marked; a plain function, not a component, for 100 calls a page. */
function marked(text: string, phrase: string) {
  // Without a phrase nothing is marked: the text as it is.
  if (phrase.trim() === '') return text;
  return highlightPieces(text, phrase).map((piece, index) =>
    piece.marked ? <mark key={index}>{piece.text}</mark> : piece.text,
  );
}

/** Pieces drawn from offset `at` of the text on, with a break chance (`<wbr>`) at each offset of `chances`. */
function drawPieces(pieces: Piece[], at: number, chances: number[]) {
  return pieces.map((piece, index) => {
    const inside = chances.filter((c) => c > at && c < at + piece.text.length).map((c) => c - at);
    const parts = cutPieces([piece], inside).map((run) => run[0]?.text ?? '');
    at += piece.text.length;
    const text = parts.flatMap((part, n) => (n === 0 ? [part] : [<wbr key={n} />, part]));
    return piece.marked ? <mark key={index}>{text}</mark> : <Fragment key={index}>{text}</Fragment>;
  });
}

/** The details with the phrase marked; the location's name and its coordinates each stay on one line. */
function detailsText(data: Record<string, unknown>, phrase: string) {
  const { text, place } = eventDetails(data);
  const pieces = phrase.trim() === '' ? (text === '' ? [] : [{ text, marked: false }]) : highlightPieces(text, phrase);
  const chances = breakChances(text);
  if (!place) return drawPieces(pieces, 0, chances);
  const offsets = [place.start, place.coordinates - 1, place.coordinates, place.end];
  const [before, head, space, where, after] = cutPieces(pieces, offsets) as [
    Piece[],
    Piece[],
    Piece[],
    Piece[],
    Piece[],
  ];
  return (
    <>
      {drawPieces(before, 0, chances)}
      <span class="place">
        <span class="place-part">{drawPieces(head, place.start, chances)}</span>
        {drawPieces(space, place.coordinates - 1, chances)}
        <span class="place-part">{drawPieces(where, place.coordinates, chances)}</span>
      </span>
      {drawPieces(after, place.end, chances)}
    </>
  );
}

export function PlayerLogView({ choice, onMap }: PlayerLogViewProps) {
  const [filters, dispatch] = useReducer(logReducer, NO_FILTERS);
  const request = lookupQuery(choice.name, filters);
  // Only the reply to the newest request is shown: a slow answer to an older filter must not
  // replace the table of the filters on screen.
  const { reply, error, loading } = useServiceCall((api, token) => api.lookup(token, request), {
    key: JSON.stringify(request),
    newestOnly: true,
    clearErrorOnLoad: true,
  });

  // The phrase follows the search text once typing has paused.
  useEffect(() => {
    const id = setTimeout(() => dispatch({ type: 'phrase' }), PHRASE_DELAY_MS);
    return () => clearTimeout(id);
  }, [filters.text]);

  const figures = pageFigures(reply, filters.page);
  const events = reply?.events ?? NO_EVENTS;
  const player = reply?.player;
  // The same table for the same events: a drawing of the page for anything else (a key typed in
  // the search field, Refresh's spinner, the heartbeat's profile) leaves the 50 rows alone.
  const table = useMemo(
    () => <EventsTable events={events} phrase={filters.phrase} onMap={onMap} />,
    [events, filters.phrase, onMap],
  );

  return (
    <div class="log-page">
      <header class="page-head log-head">
        <PlayerHead uuid={player?.uuid ?? choice.uuid} name={choice.name} size={44} />
        <div>
          <h1>
            {player?.name ?? choice.name}
            {player && (
              <>
                {' '}
                <RankBadge rank={player.rank} />
              </>
            )}
          </h1>
          <p class="muted">Newest first. Addresses are shown to the Creator only.</p>
        </div>
      </header>
      {error !== undefined && (
        <Alert kind="error" title="Could not load the player data">
          {error}
        </Alert>
      )}
      {reply && <Facts reply={reply} phrase={filters.phrase} total={figures.total} />}
      <FilterRow filters={filters} kinds={reply?.kinds ?? []} dispatch={dispatch} />
      {reply && <CategoryTabs categories={reply.categories} chosen={filters.category} dispatch={dispatch} />}
      {reply && (
        <div class="log-bar">
          {filters.phrase !== '' ? <Summary reply={reply} phrase={filters.phrase} total={figures.total} /> : <span />}
          <LogExport name={choice.name} filters={filters} total={figures.total} />
        </div>
      )}
      {events.length > 0 && table}
      {!loading && error === undefined && reply && events.length === 0 && (
        <p class="empty">
          {filtersInUse(filters) ? 'Nothing matches these filters.' : 'No events for this player yet.'}
        </p>
      )}
      {loading && <p class="muted loading-line">Loading…</p>}
      {figures.pages > 1 && (
        <Pager page={filters.page} {...figures} onPage={(page) => dispatch({ type: 'page', page })} />
      )}
    </div>
  );
}

function Facts({ reply, phrase, total }: { reply: LookupPage; phrase: string; total: number }) {
  const { registeredAt, lastLoginAt } = reply.player;
  return (
    <dl class="facts">
      <div>
        <dt>Registered</dt>
        <dd>{formatDateTime(registeredAt)}</dd>
      </div>
      <div>
        <dt>Last login</dt>
        <dd>{lastLoginAt === null ? 'Never' : formatDateTime(lastLoginAt)}</dd>
      </div>
      <div>
        <dt>{phrase === '' ? 'Events' : 'Found'}</dt>
        <dd>{formatCount(total)}</dd>
      </div>
    </dl>
  );
}

interface FilterRowProps {
  filters: LogFilters;
  kinds: string[];
  dispatch: (action: LogAction) => void;
}

function FilterRow({ filters, kinds, dispatch }: FilterRowProps) {
  return (
    <div class="filter-row">
      <div class="field grow">
        <label for="log-search">Search the logs</label>
        <div class="search-box">
          <Search class="search-icon" size={16} aria-hidden="true" />
          <input
            id="log-search"
            type="search"
            placeholder="A word, a command, a coordinate, a world…"
            maxLength={100}
            spellcheck={false}
            autocomplete="off"
            value={filters.text}
            onInput={(event) => dispatch({ type: 'text', text: event.currentTarget.value })}
          />
        </div>
      </div>
      <div class="field">
        <label for="log-kind">Event</label>
        <select
          id="log-kind"
          value={filters.kind}
          onChange={(event) => dispatch({ type: 'kind', kind: event.currentTarget.value })}
        >
          <option value="">All events</option>
          {kinds.map((kind) => (
            <option key={kind} value={kind}>
              {kind}
            </option>
          ))}
        </select>
      </div>
      <div class="field">
        <label for="log-from">From</label>
        <DayField id="log-from" day={filters.from} max={filters.to} onDay={(day) => dispatch({ type: 'from', day })} />
      </div>
      <div class="field">
        <label for="log-to">To</label>
        <DayField id="log-to" day={filters.to} min={filters.from} onDay={(day) => dispatch({ type: 'to', day })} />
      </div>
      {filtersInUse(filters) && (
        <button type="button" class="clear-filters" onClick={() => dispatch({ type: 'clear' })}>
          Clear filters
        </button>
      )}
    </div>
  );
}

interface DayFieldProps {
  id: string;
  day: string;
  min?: string;
  max?: string;
  onDay(day: string): void;
}

/**
 * A date field that shows its day as every date here is written (5 Mar 2025) while it is not
 * being typed into: the field's own text follows the system's settings. The picture of the day
 * is for the eye only; the field itself keeps its value and name.
 */
function DayField({ id, day, min, max, onDay }: DayFieldProps) {
  return (
    <div class="day-field">
      <input
        id={id}
        type="date"
        class={day ? undefined : 'unset'}
        value={day}
        min={min || undefined}
        max={max || undefined}
        onChange={(event) => onDay(event.currentTarget.value)}
      />
      <span class={day ? 'day-face' : 'day-face unset'} aria-hidden="true">
        {day ? formatDay(day) : 'Any day'}
      </span>
    </div>
  );
}

interface CategoryTabsProps {
  categories: string[];
  chosen: string | undefined;
  dispatch: (action: LogAction) => void;
}

/** Tabs with one stop in the tab order: the arrows move between them, Enter or Space chooses. */
function CategoryTabs({ categories, chosen, dispatch }: CategoryTabsProps) {
  const list = useRef<HTMLDivElement>(null);
  const tabs: (string | undefined)[] = [undefined, ...categories];
  const onKeyDown = (event: KeyboardEvent) => {
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('[role="tab"]') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at === -1) return;
    const next =
      event.key === 'ArrowRight'
        ? (at + 1) % buttons.length
        : event.key === 'ArrowLeft'
          ? (at - 1 + buttons.length) % buttons.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? buttons.length - 1
              : -1;
    if (next === -1) return;
    event.preventDefault();
    buttons.forEach((button, index) => (button.tabIndex = index === next ? 0 : -1));
    buttons[next]?.focus();
  };
  return (
    <div class="tabs" role="tablist" aria-label="Category" ref={list} onKeyDown={onKeyDown}>
      {tabs.map((category) => {
        const selected = category === chosen;
        return (
          <button
            key={category ?? ''}
            type="button"
            role="tab"
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            class={selected ? 'tab selected' : 'tab'}
            onClick={() => dispatch({ type: 'category', category })}
          >
            {category === undefined ? 'All' : capitalise(category)}
          </button>
        );
      })}
    </div>
  );
}

function Summary({ reply, phrase, total }: { reply: LookupPage; phrase: string; total: number }) {
  return (
    <p class="summary" role="status">
      <strong>{formatCount(total)}</strong> {total === 1 ? 'event' : 'events'} found for “{phrase}”
      {reply.capped && (
        <span class="muted"> · looked through the newest {formatCount(reply.scanned ?? 0)} events only</span>
      )}
    </p>
  );
}

interface EventRowProps {
  event: Event;
  phrase: string;
  onMap: (place: MapPlace) => void;
}

/** One event of the log. */
function EventRow({ event, phrase, onMap }: EventRowProps) {
  const location = eventLocation(event.data);
  return (
    <tr>
      <td class="nowrap time">{formatDateTime(event.at)}</td>
      <td>
        <span class="tag">{capitalise(event.category)}</span>
      </td>
      <td class="nowrap">
        <strong class="kind">{marked(event.kind, phrase)}</strong>
      </td>
      <td class="details">
        {/* The text on the left; the buttons in a column of their own at the right. */}
        <div class="details-line">
          <span class="details-text mono muted">
            {location && lineIcon('map-pin', 'pin')}
            {detailsText(event.data, phrase)}
          </span>
          {location && (
            <span class="detail-actions">
              {' '}
              <CopyTeleportButton command={teleportCommand(location)} />
              {location.world !== undefined && (
                <button
                  type="button"
                  class="quiet small"
                  aria-label="Open the map here"
                  title="Open the map here"
                  onClick={() =>
                    onMap({
                      world: location.world as string,
                      x: roundCoordinate(location.x),
                      z: roundCoordinate(location.z),
                      y: roundCoordinate(location.y),
                      radius: MAP_RADIUS,
                    })
                  }
                >
                  {lineIcon('map-pin')}
                  <span class="action-label">Map</span>
                </button>
              )}
            </span>
          )}
        </div>
      </td>
    </tr>
  );
}

/**
 * A new page of the log mostly holds the rows already shown (newer events push them down), so a
 * row is drawn again only when its event, the phrase or the callback changed.
 */
const KeptEventRow = kept(EventRow);

function EventsTable({ events, phrase, onMap }: { events: Event[]; phrase: string; onMap: (place: MapPlace) => void }) {
  return (
    <div class="table-wrap">
      <table class="data-table events-table">
        <thead>
          <tr>
            <th scope="col">Time</th>
            <th scope="col">Category</th>
            <th scope="col">Event</th>
            <th scope="col">Details</th>
          </tr>
        </thead>
        <tbody>
          {events.map((event) => (
            <KeptEventRow key={event.id} event={event} phrase={phrase} onMap={onMap} />
          ))}
        </tbody>
      </table>
    </div>
  );
}

interface PagerProps {
  page: number;
  pages: number;
  total: number;
  firstShown: number;
  lastShown: number;
  onPage(page: number): void;
}

function Pager({ page, pages, total, firstShown, lastShown, onPage }: PagerProps) {
  return (
    <nav class="pager" aria-label="Pages">
      <span class="muted">
        {formatCount(firstShown)}–{formatCount(lastShown)} of {formatCount(total)}
      </span>
      <span class="pager-buttons">
        <button
          type="button"
          class="square"
          aria-label="Previous page"
          disabled={page <= 1}
          onClick={() => onPage(page - 1)}
        >
          <ChevronLeft size={16} aria-hidden="true" />
        </button>
        {pageNumbers(page, pages).map((entry, index) =>
          entry === 'gap' ? (
            <span key={`gap-${index}`} class="gap" aria-hidden="true">
              …
            </span>
          ) : (
            <button
              key={entry}
              type="button"
              class={entry === page ? 'square primary' : 'square'}
              aria-current={entry === page ? 'page' : undefined}
              onClick={() => onPage(entry)}
            >
              {entry}
            </button>
          ),
        )}
        <button
          type="button"
          class="square"
          aria-label="Next page"
          disabled={page >= pages}
          onClick={() => onPage(page + 1)}
        >
          <ChevronRight size={16} aria-hidden="true" />
        </button>
      </span>
    </nav>
  );
}
