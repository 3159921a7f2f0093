// Player head pictures fetched through an HTTP function and kept as `data:` addresses. Inside the
// host the heads come over the host's own connection to the service, as every other call does,
// instead of through the web view's network process, which keeps tens of MiB of state for the
// connections it opened to fetch them.
import type { HttpFunction } from '../../api/http-types';
import { readBounded } from '../../api/read-bounded';
import { dataUrl } from '../../lib/data-url';

/** A head picture longer than this is not shown. */
export const HEAD_LIMIT = 256 * 1024;
/** How many pictures are kept; the one asked for longest ago goes first. */
export const HEAD_KEPT = 400;

export interface HeadPictures {
  /** The picture of `url` when it is in: a `data:` address. */
  known(url: string): string | undefined;
  /** The picture of `url`, fetched once however often it is asked for; null when there is none. */
  load(url: string): Promise<string | null>;
}

/** The kind of picture the bytes hold, by their first bytes; undefined for anything else. */
export function pictureType(bytes: Uint8Array): string | undefined {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x52, 0x49, 0x46, 0x46) && [0x57, 0x45, 0x42, 0x50].every((b, i) => bytes[8 + i] === b)) {
    return 'image/webp';
  }
  return undefined;
}

export function createHeadPictures(http: HttpFunction, kept = HEAD_KEPT): HeadPictures {
  const pictures = new Map<string, string>();
  const coming = new Map<string, Promise<string | null>>();

  async function fetchPicture(url: string): Promise<string | null> {
    try {
      const reply = await http(url, { method: 'GET' });
      if (reply.status !== 200) {
        await reply.body?.cancel().catch(() => {});
        return null;
      }
      const bytes = await readBounded(reply, HEAD_LIMIT);
      const type = bytes && pictureType(bytes);
      return bytes && type ? dataUrl(type, bytes) : null;
    } catch {
      return null;
    }
  }

  return {
    known(url) {
      const picture = pictures.get(url);
      if (picture !== undefined) {
        // Asked for again: it moves to the back of the line.
        pictures.delete(url);
        pictures.set(url, picture);
      }
      return picture;
    },
    load(url) {
      const picture = this.known(url);
      if (picture !== undefined) return Promise.resolve(picture);
      let pending = coming.get(url);
      if (!pending) {
        pending = fetchPicture(url).then((got) => {
          coming.delete(url);
          // A failure is not kept: the next head shown for this player asks again.
          if (got !== null) {
            pictures.set(url, got);
            for (const oldest of pictures.keys()) {
              if (pictures.size <= kept) break;
              pictures.delete(oldest);
            }
          }
          return got;
        });
        coming.set(url, pending);
      }
      return pending;
    },
  };
}
