import type { VNode } from 'preact';
import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { coversWell, pitchRun, type RowRange, rowsInView, windowPieces } from './row-window';

/** Rows drawn beyond the view's edges, so that scrolling and Tab find them already there. */
const MARGIN = 5;
/** A row's pitch until one has been measured: the last one measured, so a list shown again starts right. */
let pitchGuess = 40;

export interface WindowedRowsProps {
  /** One `<tr>` per row, keyed, all of one height; the same array for the same rows. */
  rows: VNode[];
  /** Columns, for the gaps' cells. */
  columns: number;
}

/**
 * A table body that draws only the rows near the view, for long lists of rows of one height.
 * The table keeps its full height, so the scroll bar and the scroll position are those of the
 * whole list; give the table `aria-rowcount` and each row `aria-rowindex`, so that assistive
 * technology still hears how long it is.
 */
export function WindowedRows({ rows, columns }: WindowedRowsProps) {
  const body = useRef<HTMLTableSectionElement>(null);
  // The rows drawn and the distance from one row's top to the next, as last measured.
  // At first none but the first and last: where the table is on the page is known only once it is
  // laid out, and the rows in view are drawn then, before the page is painted.
  const [view, setView] = useState<RowRange & { pitch: number }>(() => ({ start: 0, end: 0, pitch: pitchGuess }));
  // The key of the row that holds the focus, kept drawn wherever the list is scrolled to. A state,
  // so that the focus reaching a row draws its neighbours before the next key is handled, not only
  // once the scroll that follows the focus has been seen.
  const [focused, setFocused] = useState<unknown>(undefined);
  const keep = focused === undefined ? -1 : rows.findIndex((row) => row.key === focused);
  // With its neighbours, so that Tab and Shift+Tab from it reach the rows next to it.
  const pieces = windowPieces(rows.length, view, keep < 0 ? [] : [keep - 1, keep, keep + 1]);
  // What each `<tr>` of the body stands for: a row's index, or -1 for a gap.
  const drawn: number[] = [];
  const children: VNode[] = [];
  let next = 0;
  for (const piece of pieces) {
    if ('gap' in piece) {
      drawn.push(-1);
      children.push(
        // Named by the row after it, so that no drawn row is moved (a moved row loses the focus).
        <tr key={`gap-before-${next + piece.gap}`} class="row-gap" aria-hidden="true">
          <td colSpan={columns} style={{ height: `${piece.gap * view.pitch}px` }} />
        </tr>,
      );
    } else {
      next = piece.to;
      for (let i = piece.from; i < piece.to; i++) {
        drawn.push(i);
        children.push(rows[i] as VNode);
      }
    }
  }
  const drawnRef = useRef(drawn);
  drawnRef.current = drawn;
  const count = rows.length;

  const measure = useCallback(() => {
    const tbody = body.current;
    if (!tbody) return;
    let pitch = view.pitch;
    // The pitch as laid out, from the longest run of rows drawn one after another.
    const best = pitchRun(drawnRef.current);
    if (best) {
      const first = tbody.rows[best[0]]?.getBoundingClientRect().top;
      const last = tbody.rows[best[1]]?.getBoundingClientRect().top;
      const measured = first !== undefined && last !== undefined ? (last - first) / (best[1] - best[0]) : 0;
      if (measured > 0) pitch = pitchGuess = measured;
    }
    // The window's height bounds every scrolling box the table can be in.
    const top = tbody.getBoundingClientRect().top;
    const bottom = window.innerHeight - top;
    const next = { ...rowsInView(count, pitch, -top, bottom, MARGIN), pitch };
    // Rows already drawn stay while they still cover the view with half the margin and not more
    // than twice it: most scrolls and replies then draw nothing anew.
    const need = rowsInView(count, pitch, -top, bottom, MARGIN / 2);
    setView((now) => (Math.abs(now.pitch - pitch) < 0.01 && coversWell(now, need, next, MARGIN) ? now : next));
  }, [count, view.pitch]);

  // After every drawing: the rows' pitch may have changed with the rows, the view with the page.
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const options = { capture: true, passive: true };
    // Scroll events of any box reach the document while capturing.
    document.addEventListener('scroll', measure, options);
    window.addEventListener('resize', measure, options);
    return () => {
      document.removeEventListener('scroll', measure, options);
      window.removeEventListener('resize', measure, options);
    };
  }, [measure]);

  const onFocusIn = (event: FocusEvent) => {
    const row = (event.target as Element).closest('tr');
    const index = row && row.parentElement === body.current ? drawnRef.current[row.sectionRowIndex] : undefined;
    setFocused(index !== undefined && index >= 0 ? (rows[index]?.key as unknown) : undefined);
  };
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (!to || !body.current?.contains(to)) setFocused(undefined);
  };

  return (
    <tbody ref={body} onFocusIn={onFocusIn} onFocusOut={onFocusOut}>
      {children}
    </tbody>
  );
}
