/**
 * Icons for rows of long tables: each a small SVG that points at one shared drawing (lucide's
 * own), where a lucide component builds the whole drawing with a dozen attributes for every row.
 * Hidden from assistive technology, as the icons beside them.
 */
export type LineIconName = 'map-pin' | 'copy' | 'check';

const DRAWINGS: Record<LineIconName, string> = {
  'map-pin':
    '<path d="M20 10c0 4.993-5.539 10.193-7.399 11.799a1 1 0 0 1-1.202 0C9.539 20.193 4 14.993 4 10a8 8 0 0 1 16 0"/><circle cx="12" cy="10" r="3"/>',
  copy: '<rect width="14" height="14" x="8" y="8" rx="2" ry="2"/><path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"/>',
  check: '<path d="M20 6 9 17l-5-5"/>',
};

let sprite: SVGSVGElement | undefined;

/** The shared drawings, put in the page once (again if something emptied the page). */
function ensureSprite() {
  if (sprite?.isConnected) return;
  sprite = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  sprite.setAttribute('aria-hidden', 'true');
  sprite.setAttribute('class', 'line-icon-sprite');
  sprite.innerHTML = Object.entries(DRAWINGS)
    .map(([name, drawing]) => `<symbol id="line-icon-${name}" viewBox="0 0 24 24">${drawing}</symbol>`)
    .join('');
  document.body.append(sprite);
}

export function lineIcon(name: LineIconName, extraClass?: string) {
  ensureSprite();
  return (
    <svg class={extraClass ? `line-icon ${extraClass}` : 'line-icon'} aria-hidden="true">
      <use href={`#line-icon-${name}`} />
    </svg>
  );
}
