/**
 * Icons for rows of long tables: one empty element whose shape is a mask from the style sheet
 * (lucide's own drawings), where a lucide component builds an SVG tree of several elements and
 * a dozen attributes for every row. Hidden from assistive technology, as the icons beside them.
 */
export type LineIconName = 'map-pin' | 'copy' | 'check';

export function lineIcon(name: LineIconName, extraClass?: string) {
  return <span class={extraClass ? `line-icon ${name} ${extraClass}` : `line-icon ${name}`} aria-hidden="true" />;
}
