import { Component, type FunctionComponent, h } from 'preact';

/**
 * `draw` as a component that is drawn again only when `same` (by default: the props hold the same
 * values, see `sameRecord`) finds its new props different from those it was last drawn with. For
 * rows of long lists, where a new reply brings mostly the same rows: the rows that did not change
 * cost no diff at all. Callbacks are compared as they are, so pass stable ones.
 */
export function kept<P extends object>(
  draw: FunctionComponent<P>,
  same: (before: P, after: P) => boolean = sameRecord,
): FunctionComponent<P> {
  class Kept extends Component<P> {
    override shouldComponentUpdate(next: P) {
      return !same(this.props, next);
    }
    override render(props: P) {
      return h(draw, props);
    }
  }
  return Kept as unknown as FunctionComponent<P>;
}

/** Whether two records hold the same values, key by key; values that are not plain are compared as JSON. */
export function sameRecord(first: object, second: object): boolean {
  if (first === second) return true;
  const a = first as Record<string, unknown>;
  const b = second as Record<string, unknown>;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    if (!Object.hasOwn(b, key)) return false;
    const x = a[key];
    const y = b[key];
    if (Object.is(x, y)) return true;
    return (
      typeof x === 'object' &&
      x !== null &&
      typeof y === 'object' &&
      y !== null &&
      JSON.stringify(x) === JSON.stringify(y)
    );
  });
}
