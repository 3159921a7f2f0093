// @vitest-environment jsdom
import { cleanup, fireEvent, screen, within } from '@testing-library/preact';
import type { OnlinePlayer, OnlineReport } from '../../api/records';
import { NetworkError } from '../../api/errors';
import { fakeApi } from '../../shell/test-support';
import { advance, flush, renderTool } from '../common/testing';
import { OnlineNowView, type OnlineNowViewProps } from './OnlineNowView';

const T0 = Date.UTC(2025, 2, 5, 12, 0, 0);

const alex: OnlinePlayer = {
  name: 'Alex',
  uuid: 'uuid-alex',
  rank: 'player',
  world: 'world_nether',
  x: -0.4,
  y: 70.5,
  z: -12.5,
  gamemode: 'SURVIVAL',
};
const rita: OnlinePlayer = {
  ...alex,
  name: 'Rita',
  uuid: 'uuid-rita',
  world: 'resource',
  x: 10,
  y: 64,
  z: 20,
  gamemode: 'CREATIVE',
};

const report = (players: OnlinePlayer[], change: Partial<OnlineReport> = {}): OnlineReport => ({
  players,
  updatedAt: T0 - 5000,
  stale: false,
  ...change,
});

async function setUp(...answers: (OnlineReport | Error)[]) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: T0 });
  const api = fakeApi();
  let asked = 0;
  api.online.mockImplementation(async () => {
    const answer = answers[Math.min(asked++, answers.length - 1)]!;
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const onPlayer = vi.fn<OnlineNowViewProps['onPlayer']>();
  const onMap = vi.fn<OnlineNowViewProps['onMap']>();
  await renderTool(<OnlineNowView onPlayer={onPlayer} onMap={onMap} />, api);
  return { api, onPlayer, onMap };
}

const countLine = () => document.querySelector('.count-line')?.textContent;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('OnlineNowView', () => {
  it('lists each player with world, rounded position, mode and a count line whose age moves on', async () => {
    await setUp(report([alex, rita]));
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => [...row.querySelectorAll('td')].slice(0, 4).map((cell) => cell.textContent))).toEqual([
      ['AlexPlayer', 'Nether', '0 71 -12', 'Survival'],
      ['RitaPlayer', 'resource', '10 64 20', 'Creative'],
    ]);
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      'Player',
      'World',
      'Position',
      'Mode',
    ]);
    expect(countLine()).toBe('2 players online · updated just now');
    await advance(60_000);
    expect(countLine()).toBe('2 players online · updated 1 min ago');
  });

  it.each([
    ['one player, no time', report([alex], { updatedAt: null }), '1 player online', false],
    ['nobody', report([]), '0 players online · updated just now', true],
    [
      'a crowd',
      report(Array.from({ length: 1234 }, (_, i) => ({ ...alex, name: `P${i}`, uuid: `uuid-${i}` }))),
      '1,234 players online · updated just now',
      false,
    ],
  ])('count line for %s', async (_case, reply, line, nobody) => {
    await setUp(reply);
    expect(countLine()).toBe(line);
    expect(screen.queryByText('Nobody is online.') !== null).toBe(nobody);
  });

  it.each([
    ['without players', report([], { stale: true }), false],
    ['with players', report([alex], { stale: true }), true],
  ])('a stale reply %s shows the warning and no count line', async (_case, reply, table) => {
    await setUp(reply);
    expect(screen.getByRole('alert').textContent).toContain('The server has not reported lately');
    expect(countLine()).toBeUndefined();
    expect(screen.queryByText('Nobody is online.')).toBeNull();
    expect(screen.queryByRole('table') !== null).toBe(table);
  });

  it('keeps the old table under the error box after a failed load, hides the stale box, and clears on success', async () => {
    const { api } = await setUp(report([alex], { stale: true }), new NetworkError('down'), report([rita]));
    await advance(10_000);
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((a) => a.textContent)).toEqual(['Could not load the playersCannot reach the server.']);
    expect(screen.getByText('Alex')).toBeTruthy();
    await advance(10_000);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Rita')).toBeTruthy();
    expect(api.online).toHaveBeenCalledTimes(3);
  });

  it('shows the next reply: a player moved, one whose rank changed, one unchanged', async () => {
    const sam = { ...alex, name: 'Sam', uuid: 'uuid-sam', world: 'world' };
    await setUp(report([alex, rita, sam]), report([{ ...alex, x: 100.4 }, { ...rita, rank: 'admin' }, sam]));
    await advance(10_000);
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => [...row.querySelectorAll('td')].slice(0, 3).map((cell) => cell.textContent))).toEqual([
      ['AlexPlayer', 'Nether', '100 71 -12'],
      ['RitaAdmin', 'resource', '10 64 20'],
      ['SamPlayer', 'Overworld', '0 71 -12'],
    ]);
    const copy = within(rows[0]!).getByRole('button', { name: 'Copy the teleport command' });
    expect(copy.title).toBe('/execute in minecraft:the_nether run tp @s 100 71 -12');
  });

  it('shows only the heading, then the error, when the first load fails', async () => {
    await setUp(new Error('boom'));
    expect(screen.getByRole('alert').textContent).toBe('Could not load the playersSomething went wrong. Try again.');
    expect(screen.queryByRole('table')).toBeNull();
    expect(countLine()).toBeUndefined();
  });

  it('hands Data and Map the player and the rounded place, any world name unchanged', async () => {
    const { onPlayer, onMap } = await setUp(report([alex, rita]));
    const [first, second] = screen.getAllByRole('row').slice(1) as [HTMLElement, HTMLElement];
    fireEvent.click(within(first).getByRole('button', { name: 'Data' }));
    expect(onPlayer).toHaveBeenCalledWith({ name: 'Alex', uuid: 'uuid-alex' });
    fireEvent.click(within(first).getByRole('button', { name: 'Map' }));
    fireEvent.click(within(second).getByRole('button', { name: 'Map' }));
    expect(onMap.mock.calls).toEqual([
      [{ world: 'world_nether', x: 0, z: -12, y: 71, radius: 64 }],
      [{ world: 'resource', x: 10, z: 20, y: 64, radius: 64 }],
    ]);
    expect(Object.is(onMap.mock.calls[0]?.[0].x, 0)).toBe(true);
    const copy = (row: HTMLElement) => within(row).getByRole('button', { name: 'Copy the teleport command' });
    expect(copy(first).title).toBe('/execute in minecraft:the_nether run tp @s 0 71 -12');
    expect(copy(second).title).toBe('/tp @s 10 64 20');
  });

  it('draws the letter for an empty uuid at once and for a head the service does not have', async () => {
    await setUp(report([{ ...alex, uuid: '' }, rita]));
    const [first, second] = screen.getAllByRole('row').slice(1) as [HTMLElement, HTMLElement];
    expect(first.querySelector('.player-letter')?.textContent).toBe('A');
    const image = second.querySelector('img.player-head') as HTMLImageElement;
    expect(image.getAttribute('src')).toMatch(/\/avatar\/uuid-rita$/);
    fireEvent.error(image);
    await flush();
    expect(second.querySelector('img.player-head')).toBeNull();
    expect(second.querySelector('.player-letter')?.textContent).toBe('R');
  });
});
