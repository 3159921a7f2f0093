import type { Crumb } from './nav-trail';

export interface BreadcrumbsProps {
  crumbs: readonly Crumb[];
  onGo(index: number): void;
}

export function Breadcrumbs({ crumbs, onGo }: BreadcrumbsProps) {
  const last = crumbs.length - 1;
  return (
    <nav class="breadcrumbs" aria-label="Where you are">
      <ol>
        {crumbs.map((crumb, index) => (
          <li key={index}>
            {index > 0 && (
              <span class="crumb-separator" aria-hidden="true">
                /
              </span>
            )}
            <button
              type="button"
              class={index === last ? 'crumb current' : 'crumb'}
              disabled={index === last}
              aria-current={index === last ? 'page' : undefined}
              title={index === last - 1 ? `Back to ${crumb.label} (Escape)` : undefined}
              aria-keyshortcuts={index === last - 1 ? 'Escape' : undefined}
              onClick={() => onGo(index)}
            >
              {crumb.label}
            </button>
          </li>
        ))}
      </ol>
    </nav>
  );
}
