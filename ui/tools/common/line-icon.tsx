/**
 * Icons for rows of long tables: each a small SVG that points at one shared drawing (lucide's
 * own, drawn once into the page), where a lucide component builds the whole drawing with a dozen
 * attributes for every row. Hidden from assistive technology, as the icons beside them.
 */
import { Check, Copy, type LucideProps, MapPin, Search } from 'lucide-preact';
import { type FunctionComponent, render } from 'preact';

const ICONS = {
  'map-pin': MapPin,
  copy: Copy,
  check: Check,
  search: Search,
} satisfies Record<string, FunctionComponent<LucideProps>>;

export type LineIconName = keyof typeof ICONS;

const SVG = 'http://www.w3.org/2000/svg';
let sprite: SVGSVGElement | undefined;

/** The shared drawings, put in the page once (again if something emptied the page). */
function ensureSprite() {
  if (sprite?.isConnected) return;
  sprite = document.createElementNS(SVG, 'svg');
  sprite.setAttribute('aria-hidden', 'true');
  sprite.setAttribute('class', 'line-icon-sprite');
  const holder = document.createElement('div');
  for (const [name, Icon] of Object.entries(ICONS)) {
    render(<Icon />, holder);
    const symbol = document.createElementNS(SVG, 'symbol');
    symbol.id = `line-icon-${name}`;
    symbol.setAttribute('viewBox', '0 0 24 24');
    symbol.append(...[...(holder.firstElementChild?.childNodes ?? [])].map((node) => node.cloneNode(true)));
    render(null, holder);
    sprite.append(symbol);
  }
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
