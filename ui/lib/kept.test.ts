// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/preact';
import { h } from 'preact';
import { useState } from 'preact/hooks';
import { kept, sameRecord } from './kept';

afterEach(cleanup);

describe('sameRecord', () => {
  it.each([
    ['the same values', { a: 1, b: 'x' }, { a: 1, b: 'x' }, true],
    ['keys in another order', { a: 1, b: 'x' }, { b: 'x', a: 1 }, true],
    ['equal nested values', { at: { x: 1, y: [2, 3] } }, { at: { x: 1, y: [2, 3] } }, true],
    ['NaN for NaN', { x: Number.NaN }, { x: Number.NaN }, true],
    ['a changed value', { a: 1, b: 'x' }, { a: 1, b: 'y' }, false],
    ['a changed nested value', { at: { x: 1 } }, { at: { x: 2 } }, false],
    ['a key more', { a: 1 }, { a: 1, ip: '10.0.0.1' }, false],
    ['a key less', { a: 1, ip: '10.0.0.1' }, { a: 1 }, false],
    ['a key renamed, undefined either side', { a: undefined }, { b: undefined }, false],
    ['an object for null', { a: null }, { a: {} }, false],
  ])('%s', (_case, a, b, same) => {
    expect(sameRecord(a, b)).toBe(same);
    expect(sameRecord(b, a)).toBe(same);
  });
});

describe('kept', () => {
  it('draws again only for props it finds changed, while the parts inside still update themselves', async () => {
    const drawn: string[] = [];
    let bump: () => void = () => {};
    function Counter() {
      const [n, setN] = useState(0);
      bump = () => setN((x) => x + 1);
      return h('i', null, String(n));
    }
    const Row = kept(
      ({ label }: { id: number; label: string; extra?: number }) => {
        drawn.push(label);
        return h('p', null, label, h(Counter, null));
      },
      (a, b) => a.id === b.id && a.label === b.label,
    );
    const { container, rerender } = render(h(Row, { id: 1, label: 'one', extra: 1 }));
    rerender(h(Row, { id: 1, label: 'one', extra: 2 }));
    expect(drawn).toEqual(['one']);
    rerender(h(Row, { id: 1, label: 'uno' }));
    expect(drawn).toEqual(['one', 'uno']);
    expect(container.textContent).toBe('uno0');
    await act(() => bump());
    expect(container.textContent).toBe('uno1');
    expect(drawn).toEqual(['one', 'uno']);
  });
});
