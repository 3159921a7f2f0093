import { shadeLettering } from './shade';

// A picture drawn as text: one character a pixel. F fill, W white lettering, D a dark outline,
// . transparent, L a light fill as light as lettering.
const COLOURS: Record<string, [number, number, number, number]> = {
  F: [200, 160, 100, 255],
  W: [255, 255, 255, 255],
  D: [60, 40, 20, 255],
  L: [240, 240, 230, 255],
  '.': [0, 0, 0, 0],
};
const SHADED = (c: [number, number, number, number]) => c.map((v, i) => (i < 3 ? Math.round(v * 0.35) : v));

function picture(rows: string[]) {
  const pixels = new Uint8ClampedArray(rows.length * rows[0]!.length * 4);
  rows
    .join('')
    .split('')
    .forEach((ch, i) => pixels.set(COLOURS[ch]!, i * 4));
  return { pixels, width: rows[0]!.length, height: rows.length };
}

/** The picture back as text, a shaded pixel written in lower case. */
function read(pixels: Uint8ClampedArray, width: number) {
  const rows: string[] = [];
  for (let i = 0; i < pixels.length / 4; i++) {
    const px = [...pixels.slice(i * 4, i * 4 + 4)];
    const name =
      Object.entries(COLOURS).find(([, c]) => c.every((v, k) => v === px[k]))?.[0] ??
      Object.entries(COLOURS)
        .find(([, c]) => SHADED(c).every((v, k) => v === px[k]))?.[0]
        ?.toLowerCase() ??
      '?';
    if (i % width === 0) rows.push('');
    rows[rows.length - 1] += name;
  }
  return rows;
}

describe('shadeLettering', () => {
  it.each([
    [
      'a letter on the fill shades its right, its foot and the corner between, never itself',
      ['.DDDDD.', 'DFFFFFD', 'DFWWFFD', 'DFWFFFD', 'DFFFFFD', '.DDDDD.'],
      ['.DDDDD.', 'DFFFFFD', 'DFWWfFD', 'DFWffFD', 'DFffFFD', '.DDDDD.'],
      true,
    ],
    [
      'a transparent pixel next to a letter',
      ['FFFFF', 'FFFFF', 'FFW.F', 'FFFFF', 'FFFFF'],
      ['FFFFF', 'FFFFF', 'FFW.F', 'FFffF', 'FFFFF'],
      true,
    ],
    ['a fill as light as the letters', ['LLL', 'LWL', 'LLL'], ['LLL', 'LWL', 'LLL'], false],
    ['no lettering at all', ['DFF', 'FFD'], ['DFF', 'FFD'], false],
    ['nothing opaque', ['..', '..'], ['..', '..'], false],
  ])('%s', (_case, rows, expected, changed) => {
    const { pixels, width, height } = picture(rows);
    expect(shadeLettering(pixels, width, height)).toBe(changed);
    expect(read(pixels, width)).toEqual(expected);
  });
});
