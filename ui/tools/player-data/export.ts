// Export of the events that the log's filters select: fetched page by page, written as CSV or JSON.
import type { Event, LookupPage } from '../../api/records';
import { shortestNumber } from '../common/position';
import { eventDataText, eventLocation } from './log';

/** The most events one export holds. */
export const EXPORT_LIMIT = 10_000;

export type ExportFormat = 'csv' | 'json';

export interface Collected {
  events: Event[];
  /** The filters selected more than the limit. */
  cut: boolean;
}

export interface CollectOptions {
  /** Fetches one page of the filtered events. */
  fetchPage(page: number): Promise<LookupPage>;
  /** Told after every page: how many events are in hand and how many are expected. */
  onProgress?(fetched: number, expected: number): void;
  /** Checked before each page; true ends the export without a result. */
  cancelled?(): boolean;
  limit?: number;
}

/**
 * Fetches every page of the selection, up to the limit. An event that a page shift brings
 * twice (new events arriving while the export runs) is kept once. Returns undefined when cancelled.
 */
export async function collectEvents(options: CollectOptions): Promise<Collected | undefined> {
  const { fetchPage, onProgress, cancelled = () => false, limit = EXPORT_LIMIT } = options;
  const events: Event[] = [];
  const seen = new Set<number>();
  let selected = 0;
  let pages = 1;
  for (let page = 1; page <= pages; page++) {
    if (cancelled()) return undefined;
    const reply = await fetchPage(page);
    if (cancelled()) return undefined;
    if (page === 1) {
      selected = reply.total ?? reply.events.length;
      pages = reply.pages ?? 1;
    }
    for (const event of reply.events) {
      if (seen.has(event.id) || events.length === limit) continue;
      seen.add(event.id);
      events.push(event);
    }
    onProgress?.(events.length, Math.min(selected, limit));
    if (events.length === limit || reply.events.length === 0) break;
  }
  return { events, cut: selected > events.length && events.length === limit };
}

function pad(value: number, width = 2): string {
  return String(Math.abs(value)).padStart(width, '0');
}

/** ISO 8601 time with milliseconds and the computer's offset, as 2025-03-05T14:07:09.000+01:00. */
export function isoWithOffset(ms: number): string {
  const date = new Date(ms);
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const year = date.getFullYear();
  const yearText = year >= 0 && year <= 9999 ? pad(year, 4) : `${year < 0 ? '-' : '+'}${pad(year, 6)}`;
  return (
    `${yearText}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}` +
    `${sign}${pad(Math.floor(Math.abs(offset) / 60))}:${pad(Math.abs(offset) % 60)}`
  );
}

const PLAIN_NUMBER = /^-?\d+(\.\d+)?(e[+-]?\d+)?$/i;

/**
 * One CSV field: a text that a spreadsheet would take for a formula gets a leading apostrophe
 * (numbers stay numbers); a field with a comma, quote or line break goes in quotes (RFC 4180).
 */
export function csvField(value: string): string {
  const safe = /^[=+\-@\t\r]/.test(value) && !PLAIN_NUMBER.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

export const CSV_HEADER = ['time', 'category', 'kind', 'details', 'world', 'x', 'y', 'z'];

/**
 * The events as CSV: a header row, one row per event, CRLF line ends. It starts with a
 * byte-order mark, without which common spreadsheets take UTF-8 for a legacy code page.
 */
export function eventsCsv(events: readonly Event[]): string {
  const rows = events.map((event) => {
    const location = eventLocation(event.data);
    return [
      isoWithOffset(event.at),
      event.category,
      event.kind,
      eventDataText(event.data),
      location?.world ?? '',
      location ? shortestNumber(location.x) : '',
      location ? shortestNumber(location.y) : '',
      location ? shortestNumber(location.z) : '',
    ];
  });
  return `\uFEFF${[CSV_HEADER, ...rows].map((row) => row.map(csvField).join(',')).join('\r\n')}\r\n`;
}

/** The events as the service sent them. */
export function eventsJson(events: readonly Event[]): string {
  return `${JSON.stringify(events, null, 2)}\n`;
}

/** A file name for the export: the nickname and the local time, as Alex-events-20250305-1407.csv. */
export function exportFileName(name: string, format: ExportFormat, now: number): string {
  const date = new Date(now);
  const stamp = `${pad(date.getFullYear(), 4)}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}${pad(date.getMinutes())}`;
  const safe = name.replace(/[^A-Za-z0-9_]/g, '_') || 'player';
  return `${safe}-events-${stamp}.${format}`;
}
