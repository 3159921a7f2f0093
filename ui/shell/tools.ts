import { KeyRound, Map as MapIcon, Megaphone, RotateCcw, Search, Users, type LucideIcon } from 'lucide-preact';
import type { Capabilities } from '../api/records';

// The one registry of tools: ids, view ids, crumb titles and pictures all derive from it. A new
// tool is an entry here and its page in pages.tsx (which the type checker then asks for).

export type ToolId = (typeof CATALOGUE)[number]['id'];

export interface Tool {
  /** Also the id of the view the tool opens. */
  id: ToolId;
  title: string;
  description: string;
  /** Only for the tool whose order cannot be taken back; drawn like any other. */
  danger: boolean;
}

interface CatalogueEntry {
  id: string;
  title: string;
  description: string;
  danger: boolean;
  /** Shared by the sidebar and the Main page's cards. */
  icon: LucideIcon;
  available(capabilities: Capabilities): boolean;
}

const CATALOGUE = [
  {
    id: 'online',
    title: 'Online Now',
    description: 'Who is on the server and where they are.',
    danger: false,
    icon: Users,
    available: (c) => c.online === true,
  },
  {
    id: 'player-data',
    title: 'Player Data',
    description: 'Read what the logs say about a player.',
    danger: false,
    icon: Search,
    available: (c) => Array.isArray(c.lookup) && c.lookup.length > 0,
  },
  {
    id: 'map',
    title: 'Map',
    description: 'A picture of the ground around a place, with the players on it.',
    danger: false,
    icon: MapIcon,
    available: (c) => c.map === true,
  },
  {
    id: 'announce',
    title: 'Announcements',
    description: 'Say something to every player: chat, a title or a boss bar.',
    danger: false,
    icon: Megaphone,
    available: (c) => c.announce === true,
  },
  {
    id: 'pass-reset',
    title: 'Player Pass Reset',
    description: 'Let a player who forgot the password register again.',
    danger: false,
    icon: KeyRound,
    available: (c) => c.passReset === true,
  },
  {
    id: 'reset-progress',
    title: 'Reset Progress',
    description: 'Order a reset of all progress. Needs three confirmations.',
    danger: true,
    icon: RotateCcw,
    available: (c) => c.resetProgress === true,
  },
] as const satisfies readonly CatalogueEntry[];

/** The tools a rank may use, in catalogue order. */
export function availableTools(capabilities: Capabilities): Tool[] {
  const entries: readonly (CatalogueEntry & { id: ToolId })[] = CATALOGUE;
  return entries
    .filter((entry) => entry.available(capabilities))
    .map(({ id, title, description, danger }) => ({
      id,
      title,
      description,
      danger,
    }));
}

function entry(id: ToolId): CatalogueEntry {
  return CATALOGUE.find((candidate) => candidate.id === id) as CatalogueEntry;
}

/** The crumb title of a tool: its catalogue title. */
export function toolTitle(id: ToolId): string {
  return entry(id).title;
}

export function toolIcon(id: ToolId): LucideIcon {
  return entry(id).icon;
}

/** Every tool id in catalogue order, whatever the rank. */
export const TOOL_IDS: readonly ToolId[] = CATALOGUE.map((candidate) => candidate.id);
