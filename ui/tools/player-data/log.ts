// The activity log's pure parts: request, filters, texts and the pager.
import type { Location, LookupPage, LookupQuery } from '../../api/records';
import { shortestNumber } from '../common/position';

/** The page size when the service names none. */
export const DEFAULT_PAGE_SIZE = 50;
/** The pause after the last key before the search text becomes the phrase. */
export const PHRASE_DELAY_MS = 300;

export interface LogFilters {
  /** The search field as typed. */
  text: string;
  /** The search text in force, trimmed; it follows `text` after a pause. */
  phrase: string;
  category: string | undefined;
  /** Empty for every kind. */
  kind: string;
  /** Calendar days as date fields give them (2025-03-05), or empty. */
  from: string;
  to: string;
  page: number;
}

export const NO_FILTERS: LogFilters = Object.freeze({
  text: '',
  phrase: '',
  category: undefined,
  kind: '',
  from: '',
  to: '',
  page: 1,
});

export type LogAction =
  | { type: 'text'; text: string }
  /** The pause after typing ended: the text becomes the phrase. */
  | { type: 'phrase' }
  | { type: 'category'; category: string | undefined }
  | { type: 'kind'; kind: string }
  | { type: 'from'; day: string }
  | { type: 'to'; day: string }
  | { type: 'page'; page: number }
  | { type: 'clear' };

/**
 * One step of the filters. Every change of what is asked for lands in one new state, so that it
 * makes one load; a step that changes nothing returns the same state and loads nothing.
 */
export function logReducer(state: LogFilters, action: LogAction): LogFilters {
  switch (action.type) {
    case 'text':
      return action.text === state.text ? state : { ...state, text: action.text };
    case 'phrase': {
      const phrase = state.text.trim();
      return phrase === state.phrase ? state : { ...state, phrase, page: 1 };
    }
    case 'category':
      return { ...state, category: action.category, page: 1 };
    case 'kind':
      return { ...state, kind: action.kind, page: 1 };
    case 'from':
      return { ...state, from: action.day, page: 1 };
    case 'to':
      return { ...state, to: action.day, page: 1 };
    case 'page':
      return action.page === state.page ? state : { ...state, page: action.page };
    case 'clear':
      return NO_FILTERS;
  }
}

/** Whether anything narrows the events; a search text of spaces alone counts. */
export function filtersInUse(filters: LogFilters): boolean {
  return (
    filters.text !== '' ||
    filters.category !== undefined ||
    filters.kind !== '' ||
    filters.from !== '' ||
    filters.to !== ''
  );
}

function localDay(day: string, hours: number, minutes: number, seconds: number, ms: number): number {
  const [year, month, date] = day.split('-').map(Number) as [number, number, number];
  const time = new Date(2000, 0, 1, hours, minutes, seconds, ms);
  // setFullYear keeps years below 100 as they are.
  time.setFullYear(year, month - 1, date);
  time.setHours(hours, minutes, seconds, ms);
  return time.getTime();
}

/** The first millisecond of a calendar day in the computer's time zone. */
export function dayStart(day: string): number {
  return localDay(day, 0, 0, 0, 0);
}

/** The last millisecond (23:59:59.999) of a calendar day in the computer's time zone. */
export function dayEnd(day: string): number {
  return localDay(day, 23, 59, 59, 999);
}

/** The `lookup` request for a page of the filtered events; unset filters are left out. */
export function lookupQuery(name: string, filters: LogFilters, page = filters.page): LookupQuery {
  const query: LookupQuery = { name, page };
  if (filters.category !== undefined) query.categories = [filters.category];
  if (filters.kind !== '') query.kind = filters.kind;
  if (filters.phrase !== '') query.q = filters.phrase;
  if (filters.from !== '') query.from = dayStart(filters.from);
  if (filters.to !== '') query.to = dayEnd(filters.to);
  return query;
}

export interface PageFigures {
  total: number;
  pages: number;
  pageSize: number;
  firstShown: number;
  lastShown: number;
}

export function pageFigures(reply: LookupPage | undefined, page: number): PageFigures {
  const total = reply?.total ?? 0;
  const pages = reply?.pages ?? 0;
  const pageSize = reply?.pageSize ?? DEFAULT_PAGE_SIZE;
  return {
    total,
    pages,
    pageSize,
    firstShown: total === 0 ? 0 : (page - 1) * pageSize + 1,
    lastShown: Math.min(page * pageSize, total),
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The place an event happened, when its `location` has numeric x, y and z. */
export function eventLocation(data: unknown): Location | undefined {
  if (!isRecord(data)) return undefined;
  const location = data.location;
  if (!isRecord(location)) return undefined;
  const { x, y, z, world } = location;
  if (typeof x !== 'number' || typeof y !== 'number' || typeof z !== 'number') return undefined;
  return typeof world === 'string' ? { world, x, y, z } : { x, y, z };
}

function valueText(value: unknown): string {
  if (typeof value === 'number') return shortestNumber(value);
  if (typeof value === 'string') return value;
  if (typeof value === 'object' && value !== null) return JSON.stringify(value);
  return String(value);
}

/** An event's details on one line: each member as "name: value", three spaces apart. */
export function eventDataText(data: Record<string, unknown>): string {
  return eventDetails(data).text;
}

/** Where the location stands in the details text: from "location:", its coordinates, to its end. */
export interface PlaceSpan {
  start: number;
  coordinates: number;
  end: number;
}

/** The details text, and where its location's text stands in it when the event has one. */
export function eventDetails(data: Record<string, unknown>): { text: string; place?: PlaceSpan } {
  const location = eventLocation(data);
  let text = '';
  let place: PlaceSpan | undefined;
  for (const [key, value] of Object.entries(data)) {
    if (text !== '') text += '   ';
    if (key === 'location' && location) {
      const head = `location: ${location.world ?? '?'} `;
      const where = [location.x, location.y, location.z].map(shortestNumber).join(' ');
      place = {
        start: text.length,
        coordinates: text.length + head.length,
        end: text.length + head.length + where.length,
      };
      text += head + where;
    } else {
      text += `${key}: ${valueText(value)}`;
    }
  }
  return place ? { text, place } : { text };
}

export interface Piece {
  text: string;
  marked: boolean;
}

/**
 * The text cut into plain pieces and pieces that match the phrase regardless of case; marked
 * pieces keep the text's own letters.
 */
export function highlightPieces(text: string, phrase: string): Piece[] {
  if (text === '') return [];
  const needle = phrase.trim().toLowerCase();
  if (needle === '') return [{ text, marked: false }];
  // Lower-casing can lengthen a character (İ): map each lower-case unit back to the text.
  let lower = '';
  const origin: number[] = [];
  for (let index = 0; index < text.length;) {
    const char = String.fromCodePoint(text.codePointAt(index) as number);
    const folded = char.toLowerCase();
    for (let unit = 0; unit < folded.length; unit++) origin.push(index);
    lower += folded;
    index += char.length;
  }
  origin.push(text.length);
  const pieces: Piece[] = [];
  let done = 0;
  for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, at + needle.length)) {
    const start = origin[at] as number;
    const end = origin[at + needle.length] as number;
    if (start > done) pieces.push({ text: text.slice(done, start), marked: false });
    if (end > start) pieces.push({ text: text.slice(start, end), marked: true });
    done = Math.max(done, end);
  }
  if (done < text.length) pieces.push({ text: text.slice(done), marked: false });
  return pieces;
}

export type PagerEntry = number | 'gap';

/** The page buttons: first, last, and five around the current page, with gaps between. */
export function pageNumbers(current: number, pages: number): PagerEntry[] {
  if (pages < 1) return [];
  const low = Math.max(1, Math.min(current - 2, pages - 4));
  const high = Math.min(pages, Math.max(current + 2, 5));
  const numbers = new Set<number>([1, pages]);
  for (let n = low; n <= high; n++) numbers.add(n);
  const sorted = [...numbers].filter((n) => n >= 1 && n <= pages).sort((a, b) => a - b);
  const entries: PagerEntry[] = [];
  sorted.forEach((n, index) => {
    if (index > 0 && n - (sorted[index - 1] as number) > 1) entries.push('gap');
    entries.push(n);
  });
  return entries;
}

/** A name as a label: its first letter in upper case. */
export function capitalise(name: string): string {
  return name.charAt(0).toUpperCase() + name.slice(1);
}

/**
 * The pieces cut at the given offsets of their joined text (ascending): one run of pieces per
 * stretch, the first before the first offset and the last after the last; a piece that an
 * offset falls in is split, keeping its mark.
 */
export function cutPieces(pieces: Piece[], offsets: number[]): Piece[][] {
  const runs: Piece[][] = [[]];
  let at = 0;
  let next = 0;
  for (const piece of pieces) {
    let rest = piece.text;
    while (next < offsets.length && (offsets[next] as number) < at + rest.length) {
      const cut = Math.max(0, (offsets[next] as number) - at);
      if (cut > 0) (runs[runs.length - 1] as Piece[]).push({ text: rest.slice(0, cut), marked: piece.marked });
      runs.push([]);
      rest = rest.slice(cut);
      at += cut;
      next++;
    }
    if (rest !== '') (runs[runs.length - 1] as Piece[]).push({ text: rest, marked: piece.marked });
    at += rest.length;
  }
  while (runs.length < offsets.length + 1) runs.push([]);
  return runs;
}

/** Words longer than this get a chance to break after a colon inside them. */
const LONG_WORD = 24;

/**
 * Offsets in the text after which a line may break besides its spaces: after each colon inside a
 * word longer than a narrow column (minecraft:cobbled_deepslate breaks after its namespace
 * rather than inside a name). Shorter words keep whole.
 */
export function breakChances(text: string): number[] {
  const chances: number[] = [];
  for (const word of text.matchAll(/\S+/g)) {
    if (word[0].length <= LONG_WORD) continue;
    for (let i = 0; i < word[0].length - 1; i++) if (word[0][i] === ':') chances.push(word.index + i + 1);
  }
  return chances;
}
