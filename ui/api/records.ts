// The records the staff service sends and receives. Times are milliseconds since the epoch.

export type Time = number;

export interface Capabilities {
  /** Log categories the rank may read; empty means no Player Data tool. */
  lookup: string[];
  online: boolean;
  map: boolean;
  announce: boolean;
  passReset: boolean;
  resetProgress: boolean;
}

export interface Profile {
  name: string;
  uuid: string;
  rank: string;
  capabilities: Capabilities;
}

export interface LoginRequest {
  name: string;
  password: string;
  code?: string;
  /** Only ever sent as true. */
  remember?: true;
  deviceToken?: string;
}

export interface LoginReply extends Profile {
  token: string;
  heartbeatMs: number;
  deviceToken?: string;
  deviceExpiresAt?: Time;
  /** Sent by the service, never read. */
  expiresAt?: Time;
  idleMs?: number;
  [extra: string]: unknown;
}

export interface Player {
  name: string;
  uuid: string;
  rank: string;
  lastLoginAt: Time | null;
}

export interface PlayersQuery {
  query: string;
  limit: number;
}

export interface PlayersReply {
  players: Player[];
}

export interface OnlinePlayer {
  name: string;
  uuid: string;
  rank: string;
  world: string;
  x: number;
  y: number;
  z: number;
  gamemode: string;
}

export interface OnlineReport {
  players: OnlinePlayer[];
  updatedAt: Time | null;
  stale: boolean;
}

export interface PlayerFacts {
  name: string;
  uuid: string;
  rank: string;
  registeredAt: Time;
  lastLoginAt: Time | null;
}

export interface Location {
  world?: string;
  x: number;
  y: number;
  z: number;
}

export interface Event {
  id: number;
  at: Time;
  category: string;
  kind: string;
  data: Record<string, unknown>;
}

export interface LookupQuery {
  name: string;
  page: number;
  categories?: [string];
  kind?: string;
  q?: string;
  from?: Time;
  to?: Time;
}

export interface LookupPage {
  player: PlayerFacts;
  categories: string[];
  kinds?: string[];
  events: Event[];
  total?: number;
  pages?: number;
  pageSize?: number;
  capped?: boolean;
  scanned?: number;
}

export interface MapRequest {
  world: string;
  x: number;
  z: number;
  radius: 32 | 64 | 96;
  y?: number;
}

export interface MapPlayer {
  name: string;
  x: number;
  y: number;
  z: number;
}

export interface MapPicture {
  png: string;
  world: string;
  x0: number;
  z0: number;
  size: number;
  renderedAt: Time;
  players: MapPlayer[];
}

export interface Job {
  status: string;
  result?: Record<string, unknown>;
  error?: string;
  id?: number;
  kind?: string;
}

export interface JobStarted {
  id: number;
}

export interface AnnouncementInput {
  chat?: string;
  title?: string;
  subtitle?: string;
  boss?: { text: string; seconds: number };
}

export interface Announcement {
  id: number;
  by: string;
  at: Time;
  status: string;
  chat: string | null;
  title: string | null;
  subtitle: string | null;
  bossText: string | null;
  bossSeconds: number | null;
  sent: number | null;
}

export interface AnnouncementsReply {
  items: Announcement[];
}

export interface Pass {
  name: string;
  expiresAt: Time;
}

export interface ResetOrderRequest {
  atomicPassword: string;
  phrase: string;
  /** Warsaw wall-clock time, "YYYY-MM-DDTHH:MM". */
  runAt: string;
  code: string;
}

export interface ResetOrderPlaced {
  id: number;
  runAt: Time;
}

export interface ResetOrder {
  id: number;
  status: string;
  runAt: Time;
}

export interface ResetStatusReply {
  orders: ResetOrder[];
}
