import type { Capabilities } from '../api/records';

export type ToolId = 'online' | 'player-data' | 'map' | 'announce' | 'pass-reset' | 'reset-progress';

export interface Tool {
  /** Also the id of the view the tool opens. */
  id: ToolId;
  title: string;
  description: string;
  /** Only for the tool whose order cannot be taken back; drawn like any other. */
  danger: boolean;
}

interface CatalogueEntry extends Tool {
  available(capabilities: Capabilities): boolean;
}

const CATALOGUE: readonly CatalogueEntry[] = [
  {
    id: 'online',
    title: 'Online Now',
    description: 'Who is on the server and where they are.',
    danger: false,
    available: (c) => c.online === true,
  },
  {
    id: 'player-data',
    title: 'Player Data',
    description: 'Read what the logs say about a player.',
    danger: false,
    available: (c) => Array.isArray(c.lookup) && c.lookup.length > 0,
  },
  {
    id: 'map',
    title: 'Map',
    description: 'A picture of the ground around a place, with the players on it.',
    danger: false,
    available: (c) => c.map === true,
  },
  {
    id: 'announce',
    title: 'Announcements',
    description: 'Say something to every player: chat, a title or a boss bar.',
    danger: false,
    available: (c) => c.announce === true,
  },
  {
    id: 'pass-reset',
    title: 'Player Pass Reset',
    description: 'Let a player who forgot the password register again.',
    danger: false,
    available: (c) => c.passReset === true,
  },
  {
    id: 'reset-progress',
    title: 'Reset Progress',
    description: 'Order a reset of all progress. Needs three confirmations.',
    danger: true,
    available: (c) => c.resetProgress === true,
  },
];

/** The tools a rank may use, in catalogue order. */
export function availableTools(capabilities: Capabilities): Tool[] {
  return CATALOGUE.filter((entry) => entry.available(capabilities)).map(({ id, title, description, danger }) => ({
    id,
    title,
    description,
    danger,
  }));
}

/** The crumb title of a tool: its catalogue title. */
export function toolTitle(id: ToolId): string {
  return CATALOGUE.find((entry) => entry.id === id)?.title ?? id;
}
