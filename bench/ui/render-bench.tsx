// The render bench's page: the whole signed-in interface (shell, Online Now, the activity log,
// their real components and logic) on a fake service whose replies the bench hands over when it
// chooses. Built and driven by run-render-bench.mjs; never part of the shipped interface.
import '../../ui/assets/styles.css';
import { render } from 'preact';
import type { StaffApi } from '../../ui/api/client';
import type { LoginReply, LookupPage, OnlineReport, Profile } from '../../ui/api/records';
import { BadgeContext } from '../../ui/badges/BadgeProvider';
import type { BadgeTable } from '../../ui/badges/pack';
import { APP_VERSION } from '../../ui/config';
import { writeItem } from '../../ui/lib/storage';
import type { DeviceStore } from '../../ui/session/device-store';
import { SessionProvider, useSession, type Session } from '../../ui/session/SessionProvider';
import { AppRoot } from '../../ui/shell/AppRoot';
import { LAST_SEEN_KEY } from '../../ui/shell/WhatsNewDialog';
import { roundedPosition } from '../../ui/tools/common/position';
import { formatDateTime } from '../../ui/lib/format';
import { lookupPage, onlineReport, roster } from './service-data';

const ONLINE_COUNT = 200;
const PEOPLE = roster(600);

// ---- The fake service: every call answers at once, except the kind the bench holds ----

type Held = 'online' | 'lookup';
interface HeldCall {
  reply: unknown;
  release(): void;
}

let holding: { kind: Held; take(call: HeldCall): void } | undefined;
function answer<T>(kind: Held, reply: T): Promise<T> {
  const hold = holding;
  if (hold?.kind !== kind) return Promise.resolve(reply);
  holding = undefined;
  return new Promise<T>((resolve) => hold.take({ reply, release: () => resolve(reply) }));
}
/** The next call of `kind` waits, and is handed over here instead. */
function holdNext(kind: Held): Promise<HeldCall> {
  return new Promise((take) => (holding = { kind, take }));
}

const PROFILE: Profile = {
  name: 'Tess',
  uuid: '5f0c3a54-1b8e-4c2d-9a7f-2e6b1d9c4a10',
  rank: 'admin',
  capabilities: {
    lookup: ['sessions', 'chat', 'commands', 'economy', 'blocks', 'combat'],
    online: true,
    map: true,
    announce: true,
    passReset: true,
    resetProgress: false,
  },
};
let onlineRound = 0;
let lookupRound = 0;
const refuse = () => Promise.reject(new Error('not part of the render bench'));
const api: StaffApi = {
  login: async (): Promise<LoginReply> => ({ ...PROFILE, token: 'bench-token', heartbeatMs: 20_000 }),
  heartbeat: async () => PROFILE,
  logout: async () => undefined,
  online: () => answer<OnlineReport>('online', onlineReport(PEOPLE, ONLINE_COUNT, onlineRound++, Date.now() - 2_000)),
  lookup: (_token, query) => {
    const person = PEOPLE.find((p) => p.name === query.name);
    if (!person) return Promise.reject(new Error(`no player ${query.name}`));
    return answer<LookupPage>('lookup', lookupPage(person, PEOPLE, lookupRound++));
  },
  players: async () => ({ players: [] }),
  announce: refuse,
  announcements: refuse,
  map: refuse,
  job: refuse,
  passReset: refuse,
  resetOrder: refuse,
  resetStatus: refuse,
  resetCancel: refuse,
};
const devices: DeviceStore = { get: async () => undefined, set: async () => {}, remove: async () => {} };
// No heartbeat of its own during the bench: Refresh still sends one.
const quiet = { every: () => () => {} };

// ---- Rank pictures as a pack gives them: small data: images ----

function badgeTable(): BadgeTable {
  const table: Record<string, string> = {};
  const ranks = ['player', 'ember', 'blaze', 'inferno', 'volcano', 'kelvor', 'media', 'moderator', 'cmanager', 'admin'];
  ranks.forEach((rank, index) => {
    const canvas = document.createElement('canvas');
    canvas.width = 18 + rank.length * 4;
    canvas.height = 9;
    const context = canvas.getContext('2d');
    if (!context) return;
    context.fillStyle = `hsl(${index * 36} 70% 50%)`;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#fff';
    for (let x = 2; x < canvas.width - 2; x += 3) context.fillRect(x, 3, 2, 3);
    table[rank] = canvas.toDataURL('image/png');
  });
  return table;
}

// ---- Driving the page ----

let session: Session | undefined;
function Grab() {
  session = useSession();
  return null;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
async function until(check: () => boolean, what: string, ms = 15_000) {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) throw new Error(`render bench: timed out waiting for ${what}`);
    await sleep(10);
  }
}
function button(test: (button: HTMLButtonElement) => boolean, what: string): HTMLButtonElement {
  const found = [...document.querySelectorAll('button')].find(test);
  if (!found) throw new Error(`render bench: no ${what} button`);
  return found;
}
const byText = (text: string) => button((b) => b.textContent?.trim() === text, text);
const heading = (text: string) => [...document.querySelectorAll('h1')].some((h) => h.textContent?.trim() === text);
const rows = (table: string) => document.querySelectorAll<HTMLTableRowElement>(`.${table} tbody tr:not(.row-gap)`);
/** Players in the Online Now list, drawn or not. */
const listed = () => Number(document.querySelector('.online-table')?.getAttribute('aria-rowcount') ?? 1) - 1;

function showsOnline(reply: unknown): boolean {
  const { players } = reply as OnlineReport;
  // Only the rows near the view are drawn, and always the last.
  const shown = rows('online-table');
  const first = players[0];
  const last = players[players.length - 1];
  // The rows in view, not only the first and last that stand for the list while it is placed.
  if (!first || !last || listed() !== players.length || shown[1]?.getAttribute('aria-rowindex') !== '3') return false;
  const head = shown[0]?.textContent ?? '';
  return (
    head.includes(first.name) &&
    head.includes(roundedPosition(first.x, first.y, first.z)) &&
    !!shown[shown.length - 1]?.textContent?.includes(last.name)
  );
}
function showsLog(reply: unknown): boolean {
  const { events } = reply as LookupPage;
  const shown = rows('events-table');
  const first = events[0];
  const last = events[events.length - 1];
  if (!first || !last || shown.length !== events.length) return false;
  return (
    !!shown[0]?.textContent?.includes(formatDateTime(first.at)) &&
    !!shown[shown.length - 1]?.textContent?.includes(formatDateTime(last.at))
  );
}

/**
 * Milliseconds from the reply's hand-over: DOM committed, then styled and laid out, then drawn;
 * and the frame of the click that asked for it.
 */
export interface Sample {
  clicked: number;
  script: number;
  layout: number;
  painted: number;
}

/**
 * Does `trigger`, waits for the call it makes, lets the page settle, then hands the reply over
 * at the start of a frame, so the figure is the work the reply causes and not the wait for the
 * next frame. Committed: the first DOM change that shows the reply (a MutationObserver callback,
 * after the script's microtasks). Laid out: style and layout forced there. Painted: a task posted
 * from the same frame, which runs once the frame's rendering (style, layout, paint) is done.
 */
async function measure(kind: Held, trigger: () => void, shows: (reply: unknown) => boolean): Promise<Sample> {
  const held = holdNext(kind);
  // The click's own frame, before any reply: the page switched, or Refresh's spinner shown.
  const clicked = await new Promise<number>((resolve) =>
    requestAnimationFrame(() => {
      const start = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now() - start);
      channel.port2.postMessage(null);
      trigger();
    }),
  );
  const call = await held;
  await frame();
  await frame();
  const root = document.getElementById('root') as HTMLElement;
  return new Promise((resolve, reject) =>
    requestAnimationFrame(() => {
      const start = performance.now();
      let committed = NaN;
      let laidOut = NaN;
      const observer = new MutationObserver(() => {
        const at = performance.now();
        if (!Number.isNaN(committed) || !shows(call.reply)) return;
        committed = at;
        const before = performance.now();
        void document.body.offsetHeight;
        laidOut = committed + performance.now() - before;
      });
      observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const painted = performance.now();
        observer.disconnect();
        if (Number.isNaN(committed)) reject(new Error(`render bench: the ${kind} reply was not shown in its frame`));
        else resolve({ clicked, script: committed - start, layout: laidOut - start, painted: painted - start });
      };
      channel.port2.postMessage(null);
      call.release();
    }),
  );
}

let lastRefresh = -Infinity;
/** Refresh as the top bar's button does it, once its spinner is gone and its throttle has passed. */
async function refreshReady() {
  const refresh = () => button((b) => b.getAttribute('aria-label') === 'Refresh', 'Refresh');
  await until(() => !refresh().disabled, 'Refresh to be enabled');
  const wait = lastRefresh + 1_600 - performance.now();
  if (wait > 0) await sleep(wait);
  return () => {
    lastRefresh = performance.now();
    refresh().click();
  };
}

async function openMain() {
  byText('Main').click();
  await until(() => heading('Main'), 'the Main page');
}

async function online(runs: number) {
  const first: Sample[] = [];
  const again: Sample[] = [];
  for (let i = 0; i < runs; i++) {
    await openMain();
    first.push(await measure('online', () => byText('Online Now').click(), showsOnline));
  }
  for (let i = 0; i < runs; i++) again.push(await measure('online', await refreshReady(), showsOnline));
  await frame();
  return { first, again, rows: listed(), drawn: rows('online-table').length };
}

async function log(runs: number) {
  const first: Sample[] = [];
  const again: Sample[] = [];
  for (let i = 0; i < runs; i++) {
    byText('Online Now').click();
    await until(() => listed() === ONLINE_COUNT, 'the Online Now list');
    const data = () => {
      const drawn = rows('online-table');
      drawn[i % (drawn.length - 1)]?.querySelector('button')?.click();
    };
    first.push(await measure('lookup', data, showsLog));
  }
  for (let i = 0; i < runs; i++) again.push(await measure('lookup', await refreshReady(), showsLog));
  await frame();
  return { first, again, rows: rows('events-table').length };
}

async function start() {
  writeItem(LAST_SEEN_KEY, APP_VERSION);
  document.documentElement.dataset.theme = 'dark';
  render(
    <BadgeContext.Provider value={badgeTable()}>
      <SessionProvider api={api} devices={devices} timer={quiet}>
        <Grab />
        <AppRoot />
      </SessionProvider>
    </BadgeContext.Provider>,
    document.getElementById('root') as HTMLElement,
  );
  await until(() => session !== undefined, 'the session');
  await (session as Session).login({ name: PROFILE.name, password: 'bench' });
  await until(() => heading('Main'), 'the Main page');
  await document.fonts.ready;
}

declare global {
  interface Window {
    renderBench: { ready: Promise<void>; online(runs: number): ReturnType<typeof online>; log: typeof log };
  }
}
const ready = start();
window.renderBench = {
  ready,
  online: (runs) => ready.then(() => online(runs)),
  log: (runs) => ready.then(() => log(runs)),
};
