// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/preact';
import { WindowedRows } from './WindowedRows';

afterEach(cleanup);

const COUNT = 60;

function drawRows() {
  const rows = Array.from({ length: COUNT }, (_, i) => (
    <tr key={`player-${i}`} data-row={i}>
      <td>
        <button type="button">Row {i}</button>
      </td>
    </tr>
  ));
  const { container } = render(
    <table>
      <WindowedRows rows={rows} columns={1} />
    </table>,
  );
  const drawn = () =>
    [...container.querySelectorAll('tr[data-row]')].map((row) => Number(row.getAttribute('data-row')));
  const button = (row: number) => container.querySelector<HTMLButtonElement>(`tr[data-row="${row}"] button`);
  return { drawn, button };
}

/** The last row drawn before the gap in the middle of the list. */
const lastBeforeGap = (drawn: number[]) => drawn.find((row) => !drawn.includes(row + 1)) as number;

// Tab and Shift+Tab move the focus one row at a time only if the row beyond it is already there
// when the next key comes; the scroll that follows the focus may come a frame later, or not at all.
describe('a focused row at the edge of the rows drawn', () => {
  test.each([
    ['the last drawn before the gap, its next row', lastBeforeGap, 1],
    ['the list’s last row, after the gap, its row before', () => COUNT - 1, -1],
  ])('%s is drawn before any scroll', async (_, pick, step) => {
    const { drawn, button } = drawRows();
    const before = drawn();
    const edge = pick(before);
    // There is a gap on that side to begin with.
    expect(before).not.toContain(edge + step);

    await act(() => button(edge)?.focus());

    expect(drawn()).toContain(edge + step);
    expect(document.activeElement).toBe(button(edge));
  });

  test('the neighbours are let go once the focus leaves the table', async () => {
    const { drawn, button } = drawRows();
    const before = drawn();
    const edge = lastBeforeGap(before);
    const outside = document.body.appendChild(document.createElement('button'));

    await act(() => button(edge)?.focus());
    await act(() => outside.focus());

    expect(drawn()).toEqual(before);
    outside.remove();
  });
});
