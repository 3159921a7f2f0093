// Runs in the browser: the whole pack check over a 2 MiB archive next to the platform work it
// cannot avoid (SHA-1 of the archive and inflating its deflated entries), on the same bytes.
import { PACK_LIMIT, runPackCheck, sha1Hex, type PackSource } from '../../ui/badges/pack';
import { writeZip, type TestEntry } from '../../ui/badges/test-support/write-zip';
import { inflateRaw } from '../../ui/badges/zip';

const RANKS = [
  'player',
  'ember',
  'blaze',
  'inferno',
  'volcano',
  'kelvor',
  'media',
  'moderator',
  'cmanager',
  'admin',
  'creator',
];
const encoder = new TextEncoder();

async function deflateRaw(bytes: Uint8Array): Promise<Uint8Array> {
  const compressed = new Response(
    new Blob([bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new CompressionStream('deflate-raw')),
  );
  return new Uint8Array(await compressed.arrayBuffer());
}

/** Texture-like data: a small palette with runs, so it deflates to roughly half. */
function texture(seed: number, size: number): Uint8Array {
  const out = new Uint8Array(size);
  let s = seed * 2654435761;
  for (let i = 0; i < size; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    out[i] = (s >>> 24) % 8 < 5 && i > 0 ? (out[i - 1] as number) : (s >>> 16) & 0xff;
  }
  return out;
}

export interface BenchArchive {
  bytes: Uint8Array;
  /** Start and length of every deflated entry's data. */
  deflated: [number, number][];
  uncompressed: number;
}

/** A pack of exactly PACK_LIMIT bytes: rank icons, deflated textures, a stored filler. */
export async function makeArchive(): Promise<BenchArchive> {
  const entries: TestEntry[] = RANKS.map((rank, i) => ({
    name: `assets/kelvor/textures/font/rank/${rank}.png`,
    data: texture(i + 1, 120),
  }));
  // Archive size so far: local and central headers, names, data and the end record.
  const sizeOf = (e: TestEntry) => 30 + 46 + 2 * (e.name as string).length + e.data.length;
  let size = 22 + entries.reduce((sum, e) => sum + sizeOf(e), 0);
  let uncompressed = 0;
  for (let i = 0; ; i++) {
    const raw = texture(1000 + i, 16384);
    const entry: TestEntry = { name: `assets/kelvor/textures/block/b${i}.png`, data: await deflateRaw(raw), method: 8 };
    if (size + sizeOf(entry) > PACK_LIMIT - 4096) break;
    entries.push(entry);
    size += sizeOf(entry);
    uncompressed += raw.length;
  }
  const filler = (size: number): TestEntry => ({ name: 'filler.bin', data: new Uint8Array(size) });
  const bare = writeZip([...entries, filler(0)]).bytes.length;
  const archive = writeZip([...entries, filler(PACK_LIMIT - bare)]);
  const deflated: [number, number][] = [];
  entries.forEach((e, i) => {
    if (e.method !== 8) return;
    const name = typeof e.name === 'string' ? encoder.encode(e.name) : e.name;
    deflated.push([(archive.locals[i] as number) + 30 + name.length, e.data.length]);
  });
  return { bytes: archive.bytes, deflated, uncompressed };
}

async function timed(work: () => Promise<void>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

export async function run(rounds = 15) {
  const archive = await makeArchive();
  const sha1 = await sha1Hex(archive.bytes);
  const source: PackSource = {
    feedUrl: 'https://bench.test/kelvorpackage/latest.json',
    feed: async () => ({ url: 'https://bench.test/kelvorpackage/pack.zip', sha1 }),
    zip: async () => archive.bytes,
  };
  let icons = 0;
  const check = () => {
    localStorage.clear(); // a cached pack with this SHA-1 would skip the work
    return runPackCheck(source, { isCurrent: () => true, show: (images) => void (icons = Object.keys(images).length) });
  };
  const floor = async () => {
    await sha1Hex(archive.bytes);
    for (const [start, length] of archive.deflated) await inflateRaw(archive.bytes.subarray(start, start + length));
  };

  for (let i = 0; i < 3; i++) {
    await check();
    await floor();
  }
  if (icons !== RANKS.length) throw new Error(`the pack check found ${icons} icons, not ${RANKS.length}`);
  const checks: number[] = [];
  const floors: number[] = [];
  for (let i = 0; i < rounds; i++) {
    checks.push(await timed(check));
    floors.push(await timed(floor));
  }
  return {
    userAgent: navigator.userAgent,
    archiveBytes: archive.bytes.length,
    deflatedEntries: archive.deflated.length,
    uncompressedBytes: archive.uncompressed,
    rounds,
    checkMs: { median: median(checks), min: Math.min(...checks) },
    floorMs: { median: median(floors), min: Math.min(...floors) },
  };
}
