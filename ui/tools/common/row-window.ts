// Which rows of a long table of equal rows are drawn: those in view and a margin either side, the
// first and the last (so that Tab into the table from above or Shift+Tab from below lands where it
// would in the whole table) and rows the caller keeps, such as the one holding the focus.
// The rows left out are stood for by gaps of their height.

/** A run of drawn rows [from, to), or a gap standing for `rows` rows left out. */
export type Piece = { from: number; to: number } | { gap: number };

export interface RowRange {
  start: number;
  end: number;
}

/**
 * The rows that meet the view, `margin` more on either side. `viewTop` and `viewBottom` are the
 * view's edges measured from the first row's top (negative when the table starts below the view's
 * top); `pitch` is the distance from one row's top to the next.
 */
export function rowsInView(
  count: number,
  pitch: number,
  viewTop: number,
  viewBottom: number,
  margin: number,
): RowRange {
  if (!(pitch > 0) || count <= 0) return { start: 0, end: Math.max(0, count) };
  const first = Math.floor(viewTop / pitch) - margin;
  const last = Math.ceil(viewBottom / pitch) + margin;
  const start = Math.min(count, Math.max(0, first));
  return { start, end: Math.min(count, Math.max(start, last)) };
}

/**
 * Whether the rows drawn (`now`) can stay: they hold every row `need`s, and reach at most `slack`
 * rows beyond what would be drawn anew (`want`) at either end.
 */
export function coversWell(now: RowRange, need: RowRange, want: RowRange, slack: number): boolean {
  const holds = need.start >= need.end || (now.start <= need.start && now.end >= need.end);
  return holds && want.start - now.start <= slack && now.end - want.end <= slack;
}

/** The drawn runs and the gaps between them, in order, for `count` rows. */
export function windowPieces(count: number, range: RowRange, keep: readonly number[] = []): Piece[] {
  if (count <= 0) return [];
  const start = Math.min(count, Math.max(0, range.start));
  const end = Math.min(count, Math.max(start, range.end));
  const single = [0, count - 1, ...keep].filter((i) => Number.isInteger(i) && i >= 0 && i < count);
  const runs: [number, number][] = single.map((i) => [i, i + 1]);
  if (end > start) runs.push([start, end]);
  runs.sort((a, b) => a[0] - b[0]);
  const pieces: Piece[] = [];
  let drawnTo = 0;
  for (const [from, to] of runs) {
    const last = pieces[pieces.length - 1];
    if (last && 'to' in last && from <= last.to) {
      last.to = Math.max(last.to, to);
    } else {
      if (from > drawnTo) pieces.push({ gap: from - drawnTo });
      pieces.push({ from, to });
    }
    drawnTo = Math.max(drawnTo, to);
  }
  return pieces;
}

/**
 * Where to measure the rows' pitch: the first and last place, among the body's rows (`order`, the
 * index of the row each stands for, or -1 for a gap), of the longest run of rows one after
 * another. The table's first row is left out: it has no rule above it and is a rule's width
 * shorter than the rest.
 */
export function pitchRun(order: readonly number[]): [number, number] | undefined {
  let best: [number, number] | undefined;
  let at = 0;
  while (at < order.length) {
    let to = at;
    while (to + 1 < order.length && (order[to + 1] as number) === (order[to] as number) + 1) to++;
    const from = order[at] === 0 ? at + 1 : at;
    if ((order[at] as number) >= 0 && to > from && (!best || to - from > best[1] - best[0])) best = [from, to];
    at = to + 1;
  }
  return best;
}
