// The server's resource pack: where it is published, how it is fetched and checked, and the
// badge pictures cached from it. Every failure here is silent; badges keep what they had.
import { chooseHttp, type HttpFunction } from '../api/http';
import { readBounded } from '../api/read-bounded';
import { dataUrl } from '../lib/data-url';
import { readItem, writeItem } from '../lib/storage';
import { rankIcons, readZip } from './zip';

/** Rank id to `data:image/png;base64,...` picture. */
export type BadgeTable = Readonly<Record<string, string>>;

/** A pack archive longer than this is never used. */
export const PACK_LIMIT = 2_097_152;
export const BADGE_CACHE_KEY = 'kelvor-manager.badges';
export const FEED_NOT_VALID = 'the pack feed is not valid';
export const NOT_ON_WEBSITE = 'the pack is not on the website';

export interface PackFeed {
  version: string;
  url: string;
  /** Lower case. */
  sha1: string;
}

export interface PackSource {
  readonly feedUrl: string;
  /** The feed reply, parsed from JSON. */
  feed(): Promise<unknown>;
  /**
   * The archive's bytes, or null when the body runs past PACK_LIMIT: reading stops there,
   * so an oversized archive is never held in memory whole.
   */
  zip(url: string): Promise<Uint8Array | null>;
}

/**
 * The pack source on the service. Neither operation looks at the HTTP status: a refusal
 * shows up as an invalid feed or a SHA-1 that does not match.
 */
export function createPackSource(baseUrl: string, http: HttpFunction = chooseHttp()): PackSource {
  const feedUrl = `${baseUrl.replace(/\/+$/, '')}/kelvorpackage/latest.json`;
  return {
    feedUrl,
    async feed() {
      const reply = await http(feedUrl, { method: 'GET' });
      return JSON.parse(await reply.text()) as unknown;
    },
    async zip(url) {
      return readBounded(await http(url, { method: 'GET' }), PACK_LIMIT);
    },
  };
}

const SHA1 = /^[0-9a-fA-F]{40}$/;

/** Validates a feed reply against the feed's own URL; throws when it is not usable. */
export function checkFeed(reply: unknown, feedUrl: string): PackFeed {
  if (typeof reply !== 'object' || reply === null) throw new Error(FEED_NOT_VALID);
  const { url, sha1, version } = reply as Record<string, unknown>;
  if (typeof url !== 'string' || typeof sha1 !== 'string' || !SHA1.test(sha1)) throw new Error(FEED_NOT_VALID);
  const where = new URL(url);
  // Only the service's own host may hand us a pack, and never with credentials in the URL.
  if (
    where.protocol !== 'https:' ||
    where.username !== '' ||
    where.password !== '' ||
    where.host !== new URL(feedUrl).host
  ) {
    throw new Error(NOT_ON_WEBSITE);
  }
  return { version: typeof version === 'string' ? version : sha1.slice(0, 8), url, sha1: sha1.toLowerCase() };
}

/** SHA-1 of the bytes as 40 lower-case hexadecimal digits. */
export async function sha1Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-1', bytes as Uint8Array<ArrayBuffer>));
  let hex = '';
  for (const byte of digest) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

/** A PNG as an image text that the content policy admits. */
export function pngImage(bytes: Uint8Array): string {
  return dataUrl('image/png', bytes);
}

export interface BadgeCache {
  sha1: string;
  images: BadgeTable;
}

/** The cached badges, or undefined when nothing usable is stored. */
export function readBadgeCache(): BadgeCache | undefined {
  const text = readItem(BADGE_CACHE_KEY);
  if (text === undefined) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof parsed !== 'object' || parsed === null) return undefined;
  const { sha1, images } = parsed as Record<string, unknown>;
  if (typeof sha1 !== 'string' || typeof images !== 'object' || images === null || Array.isArray(images)) {
    return undefined;
  }
  // Only picture texts can be drawn; anything else in a hand-edited entry is passed over.
  const table: Record<string, string> = {};
  for (const [rank, image] of Object.entries(images)) if (typeof image === 'string') table[rank] = image;
  return { sha1, images: table };
}

/** Stores the badges; a full or refused storage is ignored. */
export function writeBadgeCache(cache: BadgeCache): void {
  writeItem(BADGE_CACHE_KEY, JSON.stringify({ sha1: cache.sha1, images: cache.images }));
}

export interface PackCheckHooks {
  /** False once the provider that started the check has gone. */
  isCurrent(): boolean;
  /** Replaces the badge table as a whole. */
  show(images: BadgeTable): void;
}

/**
 * One pack check: feed, cache comparison, download, size and SHA-1, icons. Only a pack that
 * passes every step and holds at least one icon replaces the badges and the cache.
 */
export async function runPackCheck(source: PackSource, hooks: PackCheckHooks): Promise<void> {
  let feed: PackFeed;
  const images: Record<string, string> = {};
  try {
    feed = checkFeed(await source.feed(), source.feedUrl);
    if (readBadgeCache()?.sha1 === feed.sha1) return; // unchanged pack: nothing to download
    const archive = await source.zip(feed.url);
    if (archive === null || archive.length > PACK_LIMIT) return;
    if ((await sha1Hex(archive)) !== feed.sha1) return;
    for (const [rank, png] of rankIcons(await readZip(archive))) images[rank] = pngImage(png);
  } catch {
    return; // nothing is shown or logged; the badges stay as they were
  }
  if (Object.keys(images).length === 0 || !hooks.isCurrent()) return;
  hooks.show(images);
  writeBadgeCache({ sha1: feed.sha1, images });
}

/** The picture of a rank, looking only at the table's own entries. */
export function badgeImage(table: BadgeTable, rank: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, rank) ? table[rank] : undefined;
}
