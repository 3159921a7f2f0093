import { readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import type { HttpFunction, HttpInit } from '../api/http';
import {
  BADGE_CACHE_KEY,
  FEED_NOT_VALID,
  NOT_ON_WEBSITE,
  PACK_LIMIT,
  checkFeed,
  createPackSource,
  pngImage,
  readBadgeCache,
  runPackCheck,
  sha1Hex,
  type BadgeTable,
  type PackSource,
} from './pack';
import { MemoryStorage } from './test-support/memory-storage';
import { text, writeZip } from './test-support/write-zip';

const BASE = 'https://127.0.0.1:8443';
const FEED_URL = `${BASE}/kelvorpackage/latest.json`;
const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));
const sha1Of = (bytes: Uint8Array) => createHash('sha1').update(bytes).digest('hex');
const A_SHA1 = 'a9993e364706816aba3e25717850c26c9cd0d89d';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('checkFeed', () => {
  it.each([
    [
      'lower case',
      { url: `${BASE}/p.zip`, sha1: A_SHA1, version: '7' },
      { url: `${BASE}/p.zip`, sha1: A_SHA1, version: '7' },
    ],
    [
      'upper case, no version',
      { url: `${BASE}/p.zip?v=2`, sha1: A_SHA1.toUpperCase() },
      { url: `${BASE}/p.zip?v=2`, sha1: A_SHA1, version: 'A9993E36' },
    ],
    [
      'a version that is not text',
      { url: `${BASE}/p.zip`, sha1: A_SHA1, version: 3 },
      { url: `${BASE}/p.zip`, sha1: A_SHA1, version: 'a9993e36' },
    ],
  ])('accepts a feed in %s', (_, reply, feed) => {
    expect(checkFeed(reply, FEED_URL)).toEqual(feed);
  });

  it.each<[string, unknown, string]>([
    ['null', null, FEED_NOT_VALID],
    ['a text', 'https://127.0.0.1:8443/p.zip', FEED_NOT_VALID],
    ['a list', [], FEED_NOT_VALID],
    ['no url', { sha1: A_SHA1 }, FEED_NOT_VALID],
    ['a url that is not text', { url: 1, sha1: A_SHA1 }, FEED_NOT_VALID],
    ['39 digits', { url: `${BASE}/p.zip`, sha1: A_SHA1.slice(1) }, FEED_NOT_VALID],
    ['41 digits', { url: `${BASE}/p.zip`, sha1: `${A_SHA1}0` }, FEED_NOT_VALID],
    ['a line break after the digits', { url: `${BASE}/p.zip`, sha1: `${A_SHA1}\n` }, FEED_NOT_VALID],
    ['a letter past f', { url: `${BASE}/p.zip`, sha1: `g${A_SHA1.slice(1)}` }, FEED_NOT_VALID],
    ['http', { url: 'http://127.0.0.1:8443/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
    ['another host', { url: 'https://127.0.0.2:8443/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
    ['another port', { url: 'https://127.0.0.1:8444/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
    ['no port', { url: 'https://127.0.0.1/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
    ['a user name', { url: 'https://staff@127.0.0.1:8443/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
    ['a password alone', { url: 'https://:secret@127.0.0.1:8443/p.zip', sha1: A_SHA1 }, NOT_ON_WEBSITE],
  ])('refuses %s', (_, reply, message) => {
    expect(() => checkFeed(reply, FEED_URL)).toThrow(new Error(message));
  });

  it("lets a url that does not parse fail with the parser's error", () => {
    expect(() => checkFeed({ url: 'p.zip', sha1: A_SHA1 }, FEED_URL)).toThrow(TypeError);
  });
});

describe('sha1Hex and pngImage', () => {
  it.each([
    ['', 'da39a3ee5e6b4b0d3255bfef95601890afd80709'],
    ['abc', A_SHA1], // has bytes below 0x10
  ])('hashes %j', async (input, hex) => {
    expect(await sha1Hex(text(input))).toBe(hex);
  });

  it('writes standard padded base64 for pictures of any size', () => {
    for (const length of [0, 1, 2, 3, 70_000]) {
      const bytes = new Uint8Array(length).map((_, i) => (i * 31) % 256);
      expect(pngImage(bytes)).toBe(`data:image/png;base64,${Buffer.from(bytes).toString('base64')}`);
    }
  });
});

/** An HTTP function that answers each URL with a body sent in the given chunks. */
function fakeHttp(routes: Record<string, { status?: number; chunks: Uint8Array[] }>) {
  const calls: { url: string; init?: HttpInit }[] = [];
  const pulled: Record<string, number> = {};
  const cancelled: string[] = [];
  const http: HttpFunction = async (url, init) => {
    calls.push({ url, init });
    const route = routes[url];
    if (!route) throw new TypeError('Failed to fetch');
    let next = 0;
    pulled[url] = 0;
    const body = new ReadableStream<Uint8Array>(
      {
        pull(controller) {
          if (next === route.chunks.length) return controller.close();
          pulled[url] = ++next;
          controller.enqueue(route.chunks[next - 1]);
        },
        cancel() {
          cancelled.push(url);
        },
      },
      { highWaterMark: 0 },
    );
    return new Response(body, { status: route.status ?? 200 });
  };
  return { http, calls, pulled, cancelled };
}

describe('createPackSource', () => {
  it('gets the feed by GET under the base URL, whatever the status', async () => {
    const { http, calls } = fakeHttp({ [FEED_URL]: { status: 404, chunks: [text('{"error":'), text('"gone"}')] } });
    const source = createPackSource(`${BASE}/`, http);
    expect(source.feedUrl).toBe(FEED_URL);
    expect(await source.feed()).toEqual({ error: 'gone' });
    expect(calls).toEqual([{ url: FEED_URL, init: { method: 'GET' } }]);
  });

  it('fails the feed when the body is not JSON', async () => {
    const { http } = fakeHttp({ [FEED_URL]: { chunks: [text('<html>')] } });
    await expect(createPackSource(BASE, http).feed()).rejects.toThrow(SyntaxError);
  });

  it('reads an archive of exactly the limit, in pieces', async () => {
    const half = new Uint8Array(PACK_LIMIT / 2).fill(7);
    const { http, calls } = fakeHttp({ [`${BASE}/p.zip`]: { status: 500, chunks: [half, half] } });
    const bytes = await createPackSource(BASE, http).zip(`${BASE}/p.zip`);
    expect(bytes?.length).toBe(PACK_LIMIT);
    expect(calls[0]?.init).toEqual({ method: 'GET' });
  });

  it('stops reading as soon as the body passes the limit', async () => {
    const url = `${BASE}/p.zip`;
    const MiB = new Uint8Array(1 << 20);
    const { http, pulled, cancelled } = fakeHttp({
      [url]: { chunks: [MiB, MiB, Uint8Array.of(1), MiB, MiB] },
    });
    expect(await createPackSource(BASE, http).zip(url)).toBeNull();
    expect(pulled[url]).toBe(3);
    expect(cancelled).toEqual([url]);
  });
});

describe('readBadgeCache', () => {
  it.each<[string, string, BadgeTable | undefined]>([
    ['a cache', `{"sha1":"${A_SHA1}","images":{"admin":"data:a"}}`, { admin: 'data:a' }],
    ['non-text pictures passed over', `{"sha1":"x","images":{"admin":"data:a","media":5}}`, { admin: 'data:a' }],
    ['not JSON', '{"sha1":', undefined],
    ['null', 'null', undefined],
    ['a sha1 that is not text', '{"sha1":1,"images":{}}', undefined],
    ['no images', '{"sha1":"x"}', undefined],
    ['images as text', '{"sha1":"x","images":"data:a"}', undefined],
    ['images as a list', '{"sha1":"x","images":["data:a"]}', undefined],
  ])('reads %s', (_, stored, images) => {
    storage.setItem(BADGE_CACHE_KEY, stored);
    expect(readBadgeCache()?.images).toEqual(images);
  });

  it('counts a storage that cannot be read as no cache', () => {
    storage.setItem(BADGE_CACHE_KEY, `{"sha1":"x","images":{}}`);
    storage.failReads = true;
    expect(readBadgeCache()).toBeUndefined();
  });
});

describe('runPackCheck', () => {
  const pack = fixture('python-pack.zip'); // icons of cmanager and kelvor
  const PACK_URL = `${BASE}/packs/kelvor.zip`;

  function source(over: Partial<{ feed: unknown; archive: Uint8Array | null }> = {}) {
    const feed = vi.fn(async () => ('feed' in over ? over.feed : { url: PACK_URL, sha1: sha1Of(pack) }));
    const zip = vi.fn(async () => ('archive' in over ? (over.archive ?? null) : pack));
    return { feedUrl: FEED_URL, feed, zip } satisfies PackSource;
  }
  function hooks(current = true) {
    return { isCurrent: () => current, show: vi.fn<(images: BadgeTable) => void>() };
  }
  const oldCache = `{"sha1":"${'0'.repeat(40)}","images":{"admin":"data:old"}}`;

  it('shows and caches the icons of a new pack', async () => {
    const h = hooks();
    const s = source({ feed: { url: PACK_URL, sha1: sha1Of(pack).toUpperCase() } });
    await runPackCheck(s, h);
    expect(s.zip).toHaveBeenCalledWith(PACK_URL);
    const shown = h.show.mock.calls[0]?.[0] as BadgeTable;
    expect(Object.keys(shown)).toEqual(['cmanager', 'kelvor']);
    expect(shown.cmanager).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    // sha1 first, lower case; then the same pictures.
    expect(storage.getItem(BADGE_CACHE_KEY)).toBe(JSON.stringify({ sha1: sha1Of(pack), images: shown }));
  });

  it('downloads nothing when the cache holds the same pack', async () => {
    storage.setItem(BADGE_CACHE_KEY, `{"sha1":"${sha1Of(pack)}","images":{"admin":"data:old"}}`);
    const s = source({ feed: { url: PACK_URL, sha1: sha1Of(pack).toUpperCase() } });
    const h = hooks();
    await runPackCheck(s, h);
    expect(s.zip).not.toHaveBeenCalled();
    expect(h.show).not.toHaveBeenCalled();
  });

  it.each<[string, Parameters<typeof source>[0]]>([
    ['the feed is refused', { feed: { url: 'https://elsewhere.test/p.zip', sha1: sha1Of(pack) } }],
    ['the archive is too long', { archive: null }],
    ['the archive is longer than the limit', { archive: new Uint8Array(PACK_LIMIT + 1) }],
    ['the SHA-1 differs', { feed: { url: PACK_URL, sha1: A_SHA1 } }],
    [
      'the archive does not read',
      { archive: fixture('infozip-bzip2.zip'), feed: { url: PACK_URL, sha1: sha1Of(fixture('infozip-bzip2.zip')) } },
    ],
    [
      'the archive has no icons',
      { archive: fixture('python-dirs.zip'), feed: { url: PACK_URL, sha1: sha1Of(fixture('python-dirs.zip')) } },
    ],
  ])('keeps the badges and the cache when %s', async (_, over) => {
    storage.setItem(BADGE_CACHE_KEY, oldCache);
    const h = hooks();
    await expect(runPackCheck(source(over), h)).resolves.toBeUndefined();
    expect(h.show).not.toHaveBeenCalled();
    expect(storage.getItem(BADGE_CACHE_KEY)).toBe(oldCache);
  });

  it('stays silent when the feed cannot be reached', async () => {
    const s = { ...source(), feed: vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))) };
    const h = hooks();
    await expect(runPackCheck(s, h)).resolves.toBeUndefined();
    expect(h.show).not.toHaveBeenCalled();
  });

  it('changes nothing once its provider has gone', async () => {
    storage.setItem(BADGE_CACHE_KEY, oldCache);
    const h = hooks(false);
    await runPackCheck(source(), h);
    expect(h.show).not.toHaveBeenCalled();
    expect(storage.getItem(BADGE_CACHE_KEY)).toBe(oldCache);
  });

  it('shows the new badges when the storage is full', async () => {
    storage.failWrites = true;
    const h = hooks();
    await runPackCheck(source(), h);
    expect(Object.keys(h.show.mock.calls[0]?.[0] ?? {})).toEqual(['cmanager', 'kelvor']);
  });

  describe('over HTTP, at the size limit', () => {
    /** A pack with one icon, padded with a stored filler to `size` bytes. */
    function packOfSize(size: number): Uint8Array {
      const icon = { name: 'assets/kelvor/textures/font/rank/admin.png', data: text('png') };
      const bare = writeZip([icon, { name: 'filler', data: new Uint8Array(0) }]).bytes.length;
      return writeZip([icon, { name: 'filler', data: new Uint8Array(size - bare) }]).bytes;
    }

    it.each([
      [PACK_LIMIT, ['admin']],
      [PACK_LIMIT + 1, undefined],
    ])('an archive of %i bytes gives %j', async (size, ranks) => {
      const archive = packOfSize(size);
      expect(archive.length).toBe(size);
      const { http, calls } = fakeHttp({
        [FEED_URL]: { chunks: [text(JSON.stringify({ url: PACK_URL, sha1: sha1Of(archive) }))] },
        [PACK_URL]: { chunks: [archive.subarray(0, 1 << 20), archive.subarray(1 << 20)] },
      });
      const h = hooks();
      await runPackCheck(createPackSource(BASE, http), h);
      expect(calls.map((c) => c.url)).toEqual([FEED_URL, PACK_URL]);
      expect(h.show.mock.calls[0]?.[0] && Object.keys(h.show.mock.calls[0][0])).toEqual(ranks);
    });
  });
});
