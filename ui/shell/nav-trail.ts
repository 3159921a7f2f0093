// The navigation trail: an immutable list of crumbs that always begins at Main.
import type { ToolId } from './tools';

/** The pages the shell can show: Main, every tool, and a chosen player's log. */
export type ViewId = 'main' | 'player' | ToolId;

export interface Crumb {
  readonly label: string;
  readonly view: ViewId;
}

const MAIN: Crumb = Object.freeze({ label: 'Main', view: 'main' });

export class NavTrail {
  private constructor(readonly crumbs: readonly Crumb[]) {}

  static start(): NavTrail {
    return new NavTrail(Object.freeze([MAIN]));
  }

  /** Appends a crumb; pushing the crumb that is already current changes nothing. */
  push(label: string, view: ViewId): NavTrail {
    const here = this.current();
    if (here.label === label && here.view === view) return this;
    return new NavTrail(Object.freeze([...this.crumbs, Object.freeze({ label, view })]));
  }

  /** Cuts the trail after crumb `index`; an index outside the trail changes nothing. */
  goTo(index: number): NavTrail {
    if (!Number.isInteger(index) || index < 0 || index >= this.crumbs.length) return this;
    return new NavTrail(Object.freeze(this.crumbs.slice(0, index + 1)));
  }

  home(): NavTrail {
    return NavTrail.start();
  }

  current(): Crumb {
    return this.crumbs[this.crumbs.length - 1] as Crumb;
  }

  items(): readonly Crumb[] {
    return this.crumbs;
  }

  labels(): string[] {
    return this.crumbs.map((crumb) => crumb.label);
  }

  path(): string {
    return this.labels().join(' / ');
  }

  canGoBack(): boolean {
    return this.crumbs.length > 1;
  }
}
