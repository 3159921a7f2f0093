// Replies for the render bench, shaped as the simulated service's seeded data: its nicknames,
// ranks, worlds, event kinds with their weights and the members each kind carries. Seeded, so
// every run renders the same pages; each `round` is what a later Refresh brings.
import type { Event, LookupPage, OnlinePlayer, OnlineReport } from '../../ui/api/records';

const SYLLABLES = ['ka', 'zo', 'ri', 'mel', 'dor', 'vin', 'ta', 'lu', 'shi', 'gar', 'no', 'bel', 'qui', 'ren', 'sa'];
const MORE_SYLLABLES = ['tor', 'ul', 've', 'xa', 'yo', 'bra', 'cel', 'dun', 'fi', 'gro', 'hal', 'ix', 'jun', 'kor'];
const SUFFIXES = ['', '', '', '_', 'x', 'MC', 'Pro', 'YT', '_pl', 'TV'];
const LADDER = ['player', 'player', 'player', 'player', 'player', 'player', 'player', 'player'];
const RANKS = [...LADDER, 'ember', 'ember', 'blaze', 'inferno', 'volcano', 'kelvor', 'media'];
const STAFF = new Set(['moderator', 'cmanager', 'admin', 'creator']);

export const CATEGORIES = ['sessions', 'chat', 'commands', 'economy', 'blocks', 'combat'];
const KINDS: [kind: string, category: string, weight: number][] = [
  ['block_break', 'blocks', 25],
  ['block_place', 'blocks', 20],
  ['chat', 'chat', 15],
  ['command', 'commands', 10],
  ['login', 'sessions', 5],
  ['logout', 'sessions', 5],
  ['container_take', 'blocks', 6],
  ['shop_buy', 'economy', 3],
  ['shop_sell', 'economy', 2],
  ['pay', 'economy', 2],
  ['private_message', 'chat', 3],
  ['death', 'combat', 2],
  ['kill', 'combat', 2],
];
const CHATS = [
  'anyone selling emerald blocks?',
  'gg',
  'lag again?',
  'how do I claim land',
  'thanks for the help!',
  'meet at the nether hub',
  'is the end reset soon',
  'can someone tp me',
  'where is the shop warp',
  'need iron for a beacon',
  'how much for a stack of oak logs?',
  'who wants to trade enchanted books',
];
const COMMANDS = [
  '/home base',
  '/spawn',
  '/tpa ',
  '/msg ',
  '/sethome base',
  '/ah sell 64',
  '/warp shop',
  '/rtp',
  '/bal',
];
const BLOCKS = [
  'minecraft:grass_block',
  'minecraft:dirt',
  'minecraft:oak_log',
  'minecraft:stone',
  'minecraft:deepslate',
  'minecraft:cobblestone',
  'minecraft:oak_planks',
  'minecraft:glass',
  'minecraft:iron_ore',
  'minecraft:netherrack',
];
const ITEMS = ['minecraft:diamond', 'minecraft:iron_ingot', 'minecraft:bread', 'minecraft:oak_log', 'minecraft:arrow'];
const CAUSES = [
  'was slain by Zombie',
  'was shot by Skeleton',
  'fell from a high place',
  'drowned',
  'tried to swim in lava',
];
const VICTIMS = [
  'minecraft:zombie',
  'minecraft:skeleton',
  'minecraft:creeper',
  'minecraft:spider',
  'minecraft:enderman',
];
const WEAPONS = ['minecraft:diamond_sword', 'minecraft:iron_sword', 'minecraft:bow', 'minecraft:netherite_axe'];

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;
/** The bench's "now": fixed, so dates render the same in every run. */
export const NOW = Date.UTC(2026, 11, 13, 18, 0, 0);

/** A small seeded generator (mulberry32). */
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  const between = (low: number, high: number) => low + below(high - low + 1);
  const pick = <T>(list: readonly T[]): T => list[below(list.length)] as T;
  return { next, below, between, pick };
}
type Random = ReturnType<typeof random>;

export interface Resident {
  id: number;
  name: string;
  uuid: string;
  rank: string;
  homeX: number;
  homeZ: number;
  registeredAt: number;
}

function uuid(rng: Random): string {
  const hex = (digits: number) => Array.from({ length: digits }, () => rng.below(16).toString(16)).join('');
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${(8 + rng.below(4)).toString(16)}${hex(3)}-${hex(12)}`;
}

/** The community: nicknames of two or three syllables, a suffix and now and then a number. */
export function roster(count: number, seed = 7): Resident[] {
  const rng = random(seed);
  const taken = new Set<string>();
  const out: Resident[] = [];
  const syllables = [...SYLLABLES, ...MORE_SYLLABLES];
  while (out.length < count) {
    let name = '';
    const parts = 2 + rng.below(2);
    for (let i = 0; i < parts; i++) name += rng.pick(syllables);
    name = name.charAt(0).toUpperCase() + name.slice(1) + rng.pick(SUFFIXES);
    if (rng.below(3) === 0) name += String(rng.below(100));
    if (name.length < 3 || name.length > 16 || taken.has(name.toLowerCase())) continue;
    taken.add(name.toLowerCase());
    const i = out.length;
    const rank = i % 97 === 7 ? 'moderator' : i % 151 === 11 ? 'cmanager' : i % 211 === 13 ? 'admin' : rng.pick(RANKS);
    out.push({
      id: i + 1,
      name,
      uuid: uuid(rng),
      rank,
      homeX: rng.between(-2500, 2500),
      homeZ: rng.between(-2500, 2500),
      registeredAt: NOW - 90 * DAY - rng.below(300) * DAY,
    });
  }
  return out;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;
const round1 = (value: number) => Math.round(value * 10) / 10;

/**
 * Who is online in a given round: `count` of the roster, sorted by id as the service sends them,
 * a few of them swapped for others each round, everyone a little further round their circle.
 */
export function onlineReport(people: Resident[], count: number, round: number, updatedAt: number): OnlineReport {
  const chosen: Resident[] = [];
  for (const person of people) {
    if (chosen.length === count) break;
    // About one in twenty-five sits this round out; those after the first `count` fill in.
    if ((person.id * 7 + round) % 25 === 0) continue;
    chosen.push(person);
  }
  const players = chosen.map((person): OnlinePlayer => {
    const k = Math.imul(person.id, 2654435761) >>> 0;
    const w = k % 20;
    const world = w < 15 ? 'world' : w < 18 ? 'world_nether' : 'world_the_end';
    const centre =
      world === 'world'
        ? (k >> 8) % 3 === 0
          ? { x: 21, z: 17 }
          : { x: person.homeX + 0.5, z: person.homeZ + 0.5 }
        : world === 'world_nether'
          ? { x: person.homeX / 8, z: person.homeZ / 8 }
          : { x: 100.5, z: 0.5 };
    // A step of at least 0.6 radians on a circle of at least 4 blocks: every shown position
    // changes from one round to the next.
    const angle = (k % 6283) / 1000 + round * (0.6 + (k % 7) / 10);
    const radius = 4 + (k % 24);
    const gamemode = STAFF.has(person.rank)
      ? (k >> 4) % 2
        ? 'SPECTATOR'
        : 'CREATIVE'
      : (k >> 4) % 15 === 0
        ? 'ADVENTURE'
        : 'SURVIVAL';
    return {
      name: person.name,
      uuid: person.uuid,
      rank: person.rank,
      world,
      x: round3(centre.x + radius * Math.cos(angle)),
      y: world === 'world_nether' ? 31 + (k % 60) : 62 + (k % 14),
      z: round3(centre.z + radius * Math.sin(angle)),
      gamemode,
    };
  });
  return { players, updatedAt, stale: false };
}

function place(rng: Random, person: Resident) {
  const w = rng.below(20);
  const world = w < 16 ? 'world' : w < 19 ? 'world_nether' : 'world_the_end';
  const scale = world === 'world_nether' ? 8 : 1;
  const [cx, cz] = world === 'world_the_end' ? [0, 0] : [person.homeX / scale, person.homeZ / scale];
  return {
    world,
    x: round1(cx + rng.between(-40, 40) + rng.next()),
    y: world === 'world_nether' ? rng.between(30, 90) : rng.between(-58, 80),
    z: round1(cz + rng.between(-40, 40) + rng.next()),
  };
}

function eventData(rng: Random, kind: string, person: Resident, other: string): Record<string, unknown> {
  switch (kind) {
    case 'login':
      return { client: rng.below(4) === 0 ? '1.20.6' : '1.21.4', location: place(rng, person) };
    case 'logout':
      return { playedMinutes: rng.between(1, 300), location: place(rng, person) };
    case 'chat':
      return { message: rng.pick(CHATS) };
    case 'private_message':
      return { to: other, message: rng.pick(CHATS) };
    case 'command': {
      const command = rng.pick(COMMANDS);
      const data: Record<string, unknown> = { command: command.endsWith(' ') ? command + other : command };
      if (rng.below(2)) data.location = place(rng, person);
      return data;
    }
    case 'pay':
      return { to: other, amount: rng.below(3) ? rng.between(1, 100) * 10 : rng.between(1, 5000) };
    case 'shop_buy':
    case 'shop_sell': {
      const amount = rng.pick([1, 8, 16, 32, 64]);
      return { item: rng.pick(ITEMS), amount, price: amount * rng.between(2, 75), location: place(rng, person) };
    }
    case 'block_break':
    case 'block_place':
      return { block: rng.pick(BLOCKS), location: place(rng, person) };
    case 'container_take':
      return {
        container: 'minecraft:chest',
        item: rng.pick(ITEMS),
        amount: rng.between(1, 64),
        location: place(rng, person),
      };
    case 'death':
      return { cause: rng.pick(CAUSES), location: place(rng, person) };
    default:
      return { victim: rng.pick(VICTIMS), weapon: rng.pick(WEAPONS), location: place(rng, person) };
  }
}

const TOTAL_WEIGHT = KINDS.reduce((sum, [, , weight]) => sum + weight, 0);
function kindOf(rng: Random): [string, string] {
  let roll = rng.below(TOTAL_WEIGHT);
  for (const [kind, category, weight] of KINDS) {
    if (roll < weight) return [kind, category];
    roll -= weight;
  }
  return ['chat', 'chat'];
}

/** A busy player's history, newest first; event `index` is the same in every round. */
function historyEvent(person: Resident, others: Resident[], index: number): Event {
  const rng = random(person.id * 1_000_003 + index);
  const [kind, category] = kindOf(rng);
  return {
    id: 9_000_000 + person.id * 100_000 - index,
    // Every event a couple of minutes before the next.
    at: NOW - index * 97_000 - rng.below(60_000),
    category,
    kind,
    data: eventData(rng, kind, person, rng.pick(others).name),
  };
}

/**
 * Page 1 of a player's log, unfiltered: the newest 50 events. Each round, two more have
 * happened, so the page shifts down by two as it does between Refreshes.
 */
export function lookupPage(person: Resident, others: Resident[], round: number, pageSize = 50): LookupPage {
  const total = 8_000 + (person.id % 500) + round * 2;
  const events: Event[] = [];
  for (let i = 0; i < pageSize; i++) events.push(historyEvent(person, others, i - round * 2));
  return {
    player: {
      name: person.name,
      uuid: person.uuid,
      rank: person.rank,
      registeredAt: person.registeredAt,
      lastLoginAt: NOW - (person.id % 90) * MINUTE,
    },
    categories: CATEGORIES,
    kinds: KINDS.map(([kind]) => kind).sort(),
    events,
    total,
    pages: Math.ceil(total / pageSize),
    pageSize,
  };
}
