// A minimal ZIP writer for tests and the benchmark: it lays out exactly the bytes it is
// given, so a test can build archives that real tools refuse to write (bad offsets, odd
// methods, cut data). It compresses nothing itself and so runs in Node and in a browser.

export interface TestEntry {
  name: string | Uint8Array;
  /** The entry's data as it stands in the archive (already compressed for method 8). */
  data: Uint8Array;
  method?: number;
  /** Overrides the compressed size written in the central header. */
  compressedSize?: number;
  /** Overrides the local header offset written in the central header. */
  localOffset?: number;
  extra?: Uint8Array;
  /** The local header's extra field, when it differs from the central one. */
  localExtra?: Uint8Array;
  comment?: Uint8Array;
}

export interface TestArchive {
  bytes: Uint8Array;
  /** Where each entry's local header and the central directory and end record begin. */
  locals: number[];
  central: number;
  record: number;
}

const encoder = new TextEncoder();

export const text = (s: string): Uint8Array => encoder.encode(s);

export function writeZip(entries: TestEntry[], options: { comment?: Uint8Array; count?: number } = {}): TestArchive {
  const parts: number[] = [];
  const u16 = (n: number) => parts.push(n & 0xff, (n >>> 8) & 0xff);
  const u32 = (n: number) => parts.push(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff);
  const put = (b: Uint8Array) => {
    for (const x of b) parts.push(x);
  };
  const nameOf = (e: TestEntry) => (typeof e.name === 'string' ? text(e.name) : e.name);

  const locals: number[] = [];
  for (const e of entries) {
    locals.push(parts.length);
    u32(0x04034b50);
    u16(20);
    u16(0);
    u16(e.method ?? 0);
    u16(0);
    u16(0); // version, flags, method, time, date
    u32(0);
    u32(e.data.length);
    u32(e.data.length); // crc (unchecked), sizes
    const localExtra = e.localExtra ?? e.extra;
    u16(nameOf(e).length);
    u16(localExtra?.length ?? 0);
    put(nameOf(e));
    if (localExtra) put(localExtra);
    put(e.data);
  }
  const central = parts.length;
  entries.forEach((e, i) => {
    u32(0x02014b50);
    u16(20);
    u16(20);
    u16(0);
    u16(e.method ?? 0);
    u16(0);
    u16(0);
    u32(0);
    u32(e.compressedSize ?? e.data.length);
    u32(e.data.length);
    u16(nameOf(e).length);
    u16(e.extra?.length ?? 0);
    u16(e.comment?.length ?? 0);
    u16(0);
    u16(0);
    u32(0);
    u32(e.localOffset ?? (locals[i] as number));
    put(nameOf(e));
    if (e.extra) put(e.extra);
    if (e.comment) put(e.comment);
  });
  const record = parts.length;
  const count = options.count ?? entries.length;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(count);
  u16(count);
  u32(record - central);
  u32(central);
  u16(options.comment?.length ?? 0);
  if (options.comment) put(options.comment);
  return { bytes: Uint8Array.from(parts), locals, central, record };
}
