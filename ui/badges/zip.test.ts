import { readFileSync } from 'node:fs';
import {
  CUT_SHORT,
  DIRECTORY_DAMAGED,
  FILE_DAMAGED,
  NOT_A_ZIP,
  inflateRaw,
  methodMessage,
  rankIcons,
  readZip,
} from './zip';
import { deflate } from './test-support/deflate';
import { text, writeZip, type TestEntry } from './test-support/write-zip';

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)));
const RANK = 'assets/kelvor/textures/font/rank/';
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const decode = (b: Uint8Array | undefined) => new TextDecoder().decode(b);

/** Sets the end record's comment length and appends `trailing` zero bytes. */
function withComment(archive: Uint8Array, trailing: number): Uint8Array {
  const out = new Uint8Array(archive.length + trailing);
  out.set(archive);
  new DataView(out.buffer).setUint16(archive.length - 2, Math.min(trailing, 0xffff), true);
  return out;
}

describe('readZip on archives made by Info-ZIP and Python', () => {
  it('reads a pack with stored and deflated files, directories and a comment', async () => {
    const entries = await readZip(fixture('infozip-pack.zip'));
    expect([...entries.keys()]).toEqual([
      'pack.mcmeta',
      'assets/kelvor/textures/font/other/blaze.png',
      `${RANK}Admin.png`,
      `${RANK}abcdefghijk.png`,
      `${RANK}admin.png`,
      `${RANK}moderator.png`,
      `${RANK}player.PNG`,
      `${RANK}sub/media.png`,
    ]);
    // pack.mcmeta is deflated, the lower-case .png files stored, player.PNG deflated.
    expect(decode(entries.get('pack.mcmeta'))).toBe(
      '{"pack":{"pack_format":34,"description":"KelvorPackage"}}\n'.repeat(8),
    );
    for (const name of [`${RANK}moderator.png`, `${RANK}player.PNG`]) {
      expect([...(entries.get(name) ?? new Uint8Array()).subarray(0, 8)]).toEqual(PNG_SIGNATURE);
    }
    const icons = rankIcons(entries);
    expect([...icons.keys()]).toEqual(['admin', 'moderator']);
    expect(icons.get('admin')).toEqual(entries.get(`${RANK}admin.png`));
  });

  it('keeps a repeated name once, in its first place, with the later bytes', async () => {
    const entries = await readZip(fixture('python-pack.zip'));
    expect([...entries.keys()]).toEqual([`${RANK}cmanager.png`, `${RANK}kelvor.png`, 'readme.txt', 'empty.txt']);
    expect(decode(entries.get('readme.txt'))).toBe('second\n');
    expect(entries.get('empty.txt')).toEqual(new Uint8Array(0));
    expect([...rankIcons(entries).keys()]).toEqual(['cmanager', 'kelvor']);
  });

  it('gives nothing for an archive of directories only', async () => {
    const entries = await readZip(fixture('python-dirs.zip'));
    expect(entries.size).toBe(0);
    expect(rankIcons(entries).size).toBe(0);
  });

  it('refuses bzip2 (method 12) with the method number', async () => {
    await expect(readZip(fixture('infozip-bzip2.zip'))).rejects.toThrow(methodMessage(12));
    expect(methodMessage(12)).toBe('the ZIP uses a method the app does not read (12)');
  });

  it('decodes a name that is not UTF-8 with the replacement character', async () => {
    const entries = await readZip(fixture('infozip-raw-name.zip'));
    expect([...entries.keys()]).toEqual(['caf\uFFFD.txt']);
    expect(decode(entries.get('caf\uFFFD.txt'))).toBe('latin-1 name\n');
  });

  it('takes an end record inside the comment, the one nearest the end', async () => {
    // The real record names one entry; the one in the comment names none.
    expect((await readZip(fixture('python-comment-record.zip'))).size).toBe(0);
  });

  it('searches back over a comment of 65535 bytes and no further', async () => {
    const plain = fixture('python-pack.zip');
    expect((await readZip(withComment(plain, 65535))).size).toBe(4);
    await expect(readZip(withComment(plain, 65536))).rejects.toThrow(NOT_A_ZIP);
  });
});

describe('readZip failures', () => {
  const stored = (name: string, body = 'x'): TestEntry => ({ name, data: text(body) });

  it.each([
    ['an empty array', new Uint8Array(0)],
    ['21 bytes', new Uint8Array(21)],
    ['22 zero bytes', new Uint8Array(22)],
    ['an end record one byte short', writeZip([]).bytes.subarray(1)],
  ])('%s is not a ZIP archive', async (_, bytes) => {
    await expect(readZip(bytes)).rejects.toThrow(NOT_A_ZIP);
  });

  it('reads an entry count of 0 as an empty archive, even with a wild directory offset', async () => {
    const bytes = writeZip([]).bytes;
    new DataView(bytes.buffer).setUint32(bytes.length - 6, 0xfffffff0, true);
    expect((await readZip(bytes)).size).toBe(0);
  });

  it.each<[string, () => Uint8Array, string]>([
    ['more entries counted than written', () => writeZip([stored('a')], { count: 2 }).bytes, DIRECTORY_DAMAGED],
    [
      'a directory offset past the end',
      () => {
        const a = writeZip([stored('a')]);
        new DataView(a.bytes.buffer).setUint32(a.record + 16, a.bytes.length - 40, true);
        return a.bytes;
      },
      DIRECTORY_DAMAGED,
    ],
    ['a local offset at the directory', () => writeZip([{ ...stored('a'), localOffset: 5 }]).bytes, FILE_DAMAGED],
    ['a local offset past the end', () => writeZip([{ ...stored('a'), localOffset: 0x7fffffff }]).bytes, FILE_DAMAGED],
    [
      'a directory entry with a bad local offset',
      () => writeZip([{ ...stored('d/', ''), localOffset: 3 }]).bytes,
      FILE_DAMAGED,
    ],
    ['data running past the end', () => writeZip([{ ...stored('a'), compressedSize: 1000 }]).bytes, CUT_SHORT],
    [
      'a directory whose data runs past the end',
      () => writeZip([{ ...stored('d/', ''), compressedSize: 1000 }]).bytes,
      CUT_SHORT,
    ],
    [
      'method 12 after a good entry',
      () => writeZip([stored('a'), { ...stored('b'), method: 12 }]).bytes,
      methodMessage(12),
    ],
    ['method 9 (deflate64)', () => writeZip([{ ...stored('a'), method: 9 }]).bytes, methodMessage(9)],
  ])('%s', async (_, make, message) => {
    await expect(readZip(make())).rejects.toThrow(new Error(message));
  });

  it('passes over directories whatever their method', async () => {
    const entries = await readZip(writeZip([{ ...stored('d/', ''), method: 12 }, stored('f', 'ok')]).bytes);
    expect([...entries.keys()]).toEqual(['f']);
  });

  it('fails with the decompressor error on data that is not raw deflate', async () => {
    const bad = writeZip([{ name: 'a', data: Uint8Array.of(0xff, 0xff, 0xff), method: 8 }]).bytes;
    const failure = await readZip(bad).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect([NOT_A_ZIP, DIRECTORY_DAMAGED, FILE_DAMAGED, CUT_SHORT]).not.toContain((failure as Error).message);
  });

  it('decompresses in directory order, stopping at the first failure', async () => {
    const badDeflate: TestEntry = { name: 'a', data: Uint8Array.of(0xff, 0xff), method: 8 };
    const bzip: TestEntry = { name: 'b', data: text('x'), method: 12 };
    await expect(readZip(writeZip([bzip, badDeflate]).bytes)).rejects.toThrow(methodMessage(12));
    const failure = await readZip(writeZip([badDeflate, bzip]).bytes).catch((e: unknown) => e);
    expect((failure as Error).message).not.toBe(methodMessage(12));
  });
});

describe('readZip layout', () => {
  it('takes the data start from the local lengths and skips the central extra and comment', async () => {
    const archive = writeZip([
      {
        name: 'first',
        data: deflate('deflated body'),
        method: 8,
        extra: text('central extra'),
        localExtra: text('a longer local extra field'),
        comment: text('a file comment'),
      },
      { name: 'second', data: text('stored body'), extra: text('xx') },
    ]);
    const entries = await readZip(archive.bytes);
    expect(decode(entries.get('first'))).toBe('deflated body');
    expect(decode(entries.get('second'))).toBe('stored body');
  });

  it('keeps a byte-order mark at the start of a name as part of the name', async () => {
    const marked = Uint8Array.from([0xef, 0xbb, 0xbf, ...text(`${RANK}admin.png`)]);
    const archive = writeZip([
      { name: marked, data: text('a') },
      { name: `${RANK}admin.png`, data: text('b') },
    ]);
    const entries = await readZip(archive.bytes);
    expect([...entries.keys()]).toEqual([`\uFEFF${RANK}admin.png`, `${RANK}admin.png`]);
    expect(decode(rankIcons(entries).get('admin'))).toBe('b');
  });

  it('copies stored data out of the archive', async () => {
    const archive = writeZip([{ name: 'a', data: text('abc') }]);
    const data = (await readZip(archive.bytes)).get('a') as Uint8Array;
    archive.bytes.fill(0);
    expect(decode(data)).toBe('abc');
  });

  it('reads an archive that sits inside a larger buffer', async () => {
    const archive = writeZip([{ name: 'a', data: deflate('inner'), method: 8 }]).bytes;
    const buffer = new Uint8Array(archive.length + 10);
    buffer.set(archive, 7);
    expect(decode((await readZip(buffer.subarray(7, 7 + archive.length))).get('a'))).toBe('inner');
  });
});

describe('inflateRaw', () => {
  it('inflates raw deflate across many output chunks', async () => {
    const big = new Uint8Array(100_000).map((_, i) => (i * 7) % 251);
    expect(await inflateRaw(deflate(big))).toEqual(big);
  });

  it('fails on a cut stream', async () => {
    const cut = deflate('hello hello hello');
    await expect(inflateRaw(cut.subarray(0, cut.length - 2))).rejects.toThrow();
  });
});

describe('rankIcons', () => {
  it.each([
    [`${RANK}admin.png`, 'admin'],
    [`${RANK}a.png`, 'a'],
    [`${RANK}abcdefghij.png`, 'abcdefghij'],
    [`${RANK}r2d2.png`, 'r2d2'],
    [`${RANK}abcdefghijk.png`, undefined],
    [`${RANK}Admin.png`, undefined],
    [`${RANK}admin.PNG`, undefined],
    [`${RANK}admin.png.bak`, undefined],
    [`${RANK}.png`, undefined],
    [`${RANK}sub/admin.png`, undefined],
    [`${RANK}ad-min.png`, undefined],
    [`x/${RANK}admin.png`, undefined],
    [`assets/kelvor/textures/font/ranks/admin.png`, undefined],
  ])('%s gives %s', (name, rank) => {
    const icons = rankIcons(new Map([[name, Uint8Array.of(1, 2, 3)]]));
    expect([...icons.keys()]).toEqual(rank ? [rank] : []);
  });
});
