import { coversWell, pitchRun, rowsInView, windowPieces } from './row-window';

describe('rowsInView', () => {
  it.each([
    // count, pitch, view top, view bottom, margin → start, end
    ['the view at the top', 200, 40, 0, 400, 2, 0, 12],
    ['the table starting below the view top', 200, 40, -150, 250, 0, 0, 7],
    ['scrolled into the middle', 200, 40, 1000, 1400, 3, 22, 38],
    ['scrolled past the end', 200, 40, 9000, 9400, 3, 200, 200],
    ['fewer rows than the view holds', 5, 40, 0, 800, 8, 0, 5],
    ['no pitch measured', 7, 0, 0, 800, 8, 0, 7],
  ])('%s', (_, count, pitch, top, bottom, margin, start, end) => {
    expect(rowsInView(count, pitch, top, bottom, margin)).toEqual({ start, end });
  });
});

describe('windowPieces', () => {
  it.each([
    ['all rows in range', 5, 0, 5, [], [{ from: 0, to: 5 }]],
    ['the top of a long list', 100, 0, 20, [], [{ from: 0, to: 20 }, { gap: 79 }, { from: 99, to: 100 }]],
    [
      'the middle: first and last row drawn too',
      100,
      40,
      60,
      [],
      [{ from: 0, to: 1 }, { gap: 39 }, { from: 40, to: 60 }, { gap: 39 }, { from: 99, to: 100 }],
    ],
    [
      'a focused row far from the view',
      100,
      40,
      60,
      [10],
      [
        { from: 0, to: 1 },
        { gap: 9 },
        { from: 10, to: 11 },
        { gap: 29 },
        { from: 40, to: 60 },
        { gap: 39 },
        { from: 99, to: 100 },
      ],
    ],
    ['kept rows next to the range join it', 100, 1, 98, [0, 98], [{ from: 0, to: 100 }]],
    ['a range beyond a list that shrank', 10, 30, 50, [-1, 42], [{ from: 0, to: 1 }, { gap: 8 }, { from: 9, to: 10 }]],
    ['no rows', 0, 0, 20, [], []],
  ])('%s', (_, count, start, end, keep, pieces) => {
    expect(windowPieces(count, { start, end }, keep)).toEqual(pieces);
  });
});

describe('coversWell', () => {
  const want = { start: 20, end: 50 };
  const need = { start: 24, end: 46 };
  it.each([
    ['the same rows', { start: 20, end: 50 }, true],
    ['a few rows off, still covering', { start: 17, end: 47 }, true],
    ['short of what is needed', { start: 25, end: 55 }, false],
    ['too many rows beyond', { start: 0, end: 50 }, false],
  ])('%s', (_, now, kept) => {
    expect(coversWell(now, need, want, 8)).toBe(kept);
  });
});

describe('pitchRun', () => {
  it.each([
    ['the longest run, not the first row', [0, 1, 2, 3, -1, 50, 51], [1, 3]],
    ['a run after a gap', [0, -1, 30, 31, 32, 33, -1, 99], [2, 5]],
    ['nothing to measure', [0, -1, 99], undefined],
    ['two rows, the first of the table among them', [0, 1], undefined],
  ])('%s', (_, order, run) => {
    expect(pitchRun(order)).toEqual(run);
  });
});
