import { KeyRound, Map as MapIcon, Megaphone, RotateCcw, Search, Users, type LucideIcon } from 'lucide-preact';
import type { ToolId } from './tools';

/** One picture per tool, shared by the sidebar and the Main page's cards. */
export const TOOL_ICONS: Record<ToolId, LucideIcon> = {
  online: Users,
  'player-data': Search,
  map: MapIcon,
  announce: Megaphone,
  'pass-reset': KeyRound,
  'reset-progress': RotateCcw,
};
