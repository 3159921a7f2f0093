// Just enough of the ZIP format to read the server's resource pack in memory: the end of
// central directory record, the central directory, the local headers, stored and deflated
// entries. The pack's SHA-1 has been checked against the feed before this runs, so CRCs and
// sizes beyond the compressed size are not looked at.
import { joinBytes } from '../lib/bytes';

const EOCD_SIGNATURE = 0x06054b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const EOCD_SIZE = 22;
const CENTRAL_SIZE = 46;
const LOCAL_SIZE = 30;
const MAX_COMMENT = 65535;

export const NOT_A_ZIP = 'not a ZIP archive';
export const DIRECTORY_DAMAGED = 'the ZIP directory is damaged';
export const FILE_DAMAGED = 'the ZIP file is damaged';
export const CUT_SHORT = 'the ZIP file is cut short';
export const methodMessage = (method: number): string => `the ZIP uses a method the app does not read (${method})`;

// A leading U+FEFF is part of the name, not a byte-order mark to drop.
const utf8 = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

/** Decompresses a raw deflate stream (no zlib or gzip wrapper) with the platform's decompressor. */
export async function inflateRaw(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  // Failures of the input side show up again on the output side, where they are raised.
  writer.write(bytes as Uint8Array<ArrayBuffer>).catch(() => {});
  writer.close().catch(() => {});
  const reader = stream.readable.getReader();
  const parts: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  return joinBytes(parts);
}

/**
 * Reads a whole archive: entry name to uncompressed bytes, in central directory order,
 * directories left out; a repeated name replaces the earlier bytes and keeps its place.
 * Entries are decompressed one after another.
 */
export async function readZip(bytes: Uint8Array): Promise<Map<string, Uint8Array>> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = bytes.length;
  const u16 = (at: number) => view.getUint16(at, true);
  const u32 = (at: number) => view.getUint32(at, true);

  // The record nearest the end wins, with room for a comment of up to 65535 bytes after it.
  let record = -1;
  for (let p = length - EOCD_SIZE; p >= 0 && p >= length - EOCD_SIZE - MAX_COMMENT; p--) {
    if (u32(p) === EOCD_SIGNATURE) {
      record = p;
      break;
    }
  }
  if (record < 0) throw new Error(NOT_A_ZIP);

  const count = u16(record + 10);
  let at = u32(record + 16);
  const entries = new Map<string, Uint8Array>();

  for (let i = 0; i < count; i++) {
    if (at + CENTRAL_SIZE > length || u32(at) !== CENTRAL_SIGNATURE) throw new Error(DIRECTORY_DAMAGED);
    const method = u16(at + 10);
    const compressedSize = u32(at + 20);
    const nameLength = u16(at + 28);
    const extraLength = u16(at + 30);
    const commentLength = u16(at + 32);
    const local = u32(at + 42);
    // A name running past the end decodes from what is there; the local header check below
    // refuses such an entry anyway unless the offsets happen to fit.
    const name = utf8.decode(bytes.subarray(at + CENTRAL_SIZE, at + CENTRAL_SIZE + nameLength));
    at += CENTRAL_SIZE + nameLength + extraLength + commentLength;

    if (local + LOCAL_SIZE > length || u32(local) !== LOCAL_SIGNATURE) throw new Error(FILE_DAMAGED);
    const start = local + LOCAL_SIZE + u16(local + 26) + u16(local + 28);
    if (start + compressedSize > length) throw new Error(CUT_SHORT);

    if (name.endsWith('/')) continue;
    const data = bytes.subarray(start, start + compressedSize);
    let content: Uint8Array;
    if (method === 0) content = data.slice();
    else if (method === 8) content = await inflateRaw(data);
    else throw new Error(methodMessage(method));
    entries.set(name, content);
  }
  return entries;
}

const RANK_ICON = /^assets\/kelvor\/textures\/font\/rank\/([a-z0-9]{1,10})\.png$/;

/** Rank id to PNG bytes, from the entries under the pack's rank font folder. */
export function rankIcons(entries: ReadonlyMap<string, Uint8Array>): Map<string, Uint8Array> {
  const icons = new Map<string, Uint8Array>();
  for (const [name, data] of entries) {
    const match = RANK_ICON.exec(name);
    if (match) icons.set(match[1] as string, data);
  }
  return icons;
}
