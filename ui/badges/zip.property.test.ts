import fc from 'fast-check';
import { CUT_SHORT, DIRECTORY_DAMAGED, FILE_DAMAGED, NOT_A_ZIP, readZip } from './zip';
import { deflate } from './test-support/deflate';
import { writeZip, type TestEntry } from './test-support/write-zip';

const READER_MESSAGES = [NOT_A_ZIP, DIRECTORY_DAMAGED, FILE_DAMAGED, CUT_SHORT];
const METHOD_MESSAGE = /^the ZIP uses a method the app does not read \(\d+\)$/;

/** One of the reader's five failures, or the platform decompressor's (Z_* in Node, TypeError in browsers). */
function isAllowedFailure(failure: unknown): boolean {
  if (!(failure instanceof Error)) return false;
  if (READER_MESSAGES.includes(failure.message) || METHOD_MESSAGE.test(failure.message)) return true;
  const code = (failure as { code?: unknown }).code;
  return (typeof code === 'string' && code.startsWith('Z_')) || failure instanceof TypeError;
}

const entry = fc.record({
  name: fc.string({ minLength: 1, maxLength: 12 }),
  body: fc.uint8Array({ maxLength: 64 }),
  deflated: fc.boolean(),
});
const archive = fc.array(entry, { maxLength: 5 }).map((entries) => ({
  entries,
  bytes: writeZip(
    entries.map((e): TestEntry =>
      e.deflated ? { name: e.name, data: deflate(e.body), method: 8 } : { name: e.name, data: e.body },
    ),
  ).bytes,
}));

type Mutation = { at: number; value: number } | { cut: number } | { insertAt: number; bytes: Uint8Array };
const mutation: fc.Arbitrary<Mutation> = fc.oneof(
  fc.record({ at: fc.nat(), value: fc.integer({ min: 0, max: 255 }) }),
  fc.record({ cut: fc.nat() }),
  fc.record({ insertAt: fc.nat(), bytes: fc.uint8Array({ minLength: 1, maxLength: 8 }) }),
);

function mutate(bytes: Uint8Array, mutations: Mutation[]): Uint8Array {
  let out = bytes.slice();
  for (const m of mutations) {
    if (out.length === 0) break;
    if ('at' in m) out[m.at % out.length] = m.value;
    else if ('cut' in m) out = out.slice(0, m.cut % out.length);
    else {
      const at = m.insertAt % (out.length + 1);
      out = Uint8Array.from([...out.subarray(0, at), ...m.bytes, ...out.subarray(at)]);
    }
  }
  return out;
}

async function outcome(bytes: Uint8Array): Promise<boolean> {
  try {
    await readZip(bytes);
    return true;
  } catch (failure) {
    return isAllowedFailure(failure);
  }
}

describe('readZip on arbitrary input', () => {
  it('reads what it is given back, entry for entry', async () => {
    await fc.assert(
      fc.asyncProperty(archive, async ({ entries, bytes }) => {
        const expected = new Map<string, Uint8Array>();
        for (const e of entries) if (!e.name.endsWith('/')) expected.set(e.name, e.body);
        const read = await readZip(bytes);
        expect([...read.keys()]).toEqual([...expected.keys()]);
        for (const [name, body] of expected) expect(read.get(name)).toEqual(body);
      }),
    );
  });

  it('ends on random bytes and fails only in its own words or the decompressor', async () => {
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ maxLength: 300 }), async (bytes) => {
        expect(await outcome(bytes)).toBe(true);
      }),
    );
  });

  it('ends on mutated archives and fails only in its own words or the decompressor', async () => {
    await fc.assert(
      fc.asyncProperty(archive, fc.array(mutation, { minLength: 1, maxLength: 4 }), async ({ bytes }, mutations) => {
        expect(await outcome(mutate(bytes, mutations))).toBe(true);
      }),
      { numRuns: 300 },
    );
  });
});
