// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import type { Player, PlayersQuery, PlayersReply } from '../../api/records';
import { ApiError } from '../../api/errors';
import { fakeApi } from '../../shell/test-support';
import { advance, deferred, flush, renderTool } from '../common/testing';
import { PlayerPicker } from './PlayerPicker';

const NOW = Date.UTC(2025, 2, 5, 12, 0, 0);
const player = (name: string, lastLoginAt: number | null = NOW - 3 * 60_000): Player => ({
  name,
  uuid: `uuid-${name}`,
  rank: 'player',
  lastLoginAt,
});

type Answer = (query: PlayersQuery) => Promise<PlayersReply>;

async function setUp(answer: Answer) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: NOW });
  const api = fakeApi();
  api.players.mockImplementation((_token: string, query: PlayersQuery) => answer(query));
  const onOpen = vi.fn();
  const tool = await renderTool(<PlayerPicker onOpen={onOpen} />, api);
  return { ...tool, onOpen };
}

const field = () => screen.getByLabelText<HTMLInputElement>('Find a player');
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });
const press = (key: string) => fireEvent.keyDown(field(), { key });
const head = () => screen.getByRole('heading', { level: 2 }).textContent;
const names = () => screen.queryAllByRole('option').map((o) => o.querySelector('.player-name')?.textContent);
const queries = (api: ReturnType<typeof fakeApi>) => api.players.mock.calls.map((call) => call[1].query);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('PlayerPicker', () => {
  it('opens with the seen-last list, focused, with ages and the first row active', async () => {
    const { api } = await setUp(async () => ({ players: [player('Steve'), player('Alex', null)] }));
    expect(api.players).toHaveBeenCalledWith('session-token', { query: '', limit: 20 });
    expect(document.activeElement).toBe(field());
    expect(field().id).toBe('player-search');
    expect(head()).toBe('Seen last');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'StevePlayerseen 3 min ago',
      'AlexPlayernever seen',
    ]);
    expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false']);
  });

  it('searches 250 ms after the last key, and only the newest search changes the list', async () => {
    const slow = deferred<PlayersReply>();
    const { api } = await setUp(async (query) => {
      if (query.query === 'ab') return slow.promise;
      return { players: query.query === '' ? [player('Steve')] : [player('Abbey'), player('Abcde')] };
    });
    type('a');
    expect(head()).toBe('Searching…');
    await advance(200);
    type('ab');
    await advance(249);
    expect(queries(api)).toEqual(['']);
    await advance(1);
    expect(queries(api)).toEqual(['', 'ab']);
    // Overtaken while its reply is still out: the newer search answers first.
    type('abc');
    await advance(250);
    expect(names()).toEqual(['Abbey', 'Abcde']);
    expect(head()).toBe('2 found');
    slow.resolve({ players: [player('Stale')] });
    await flush();
    expect(names()).toEqual(['Abbey', 'Abcde']);
    expect(head()).toBe('2 found');
  });

  it('starts nothing for surrounding white space', async () => {
    const { api } = await setUp(async () => ({ players: [player('Steve')] }));
    type('Steve');
    await advance(250);
    type('  Steve   ');
    await advance(1000);
    expect(queries(api)).toEqual(['', 'Steve']);
    expect(head()).toBe('1 found');
  });

  it.each([
    ['ab', 'No player matches.', undefined],
    ['a b', 'No player matches.', undefined],
    ['abc', 'No player called abc here. Press Enter to try that exact nickname.', { name: 'abc' }],
  ])('typing %j that nobody has', async (text, empty, opened) => {
    const { onOpen } = await setUp(async (query) => ({ players: query.query === '' ? [player('Steve')] : [] }));
    type(text);
    await advance(250);
    expect(screen.getByText(empty)).toBeTruthy();
    // The list the field controls is there, empty, for assistive technology to find.
    const list = document.getElementById(field().getAttribute('aria-controls') ?? '');
    expect([list?.getAttribute('role'), list?.getAttribute('aria-label'), list?.children.length]).toEqual([
      'listbox',
      'Players',
      0,
    ]);
    expect(field().getAttribute('aria-expanded')).toBe('false');
    press('Enter');
    expect(onOpen.mock.calls).toEqual(opened ? [[opened]] : []);
  });

  it('moves the active row with the arrows, stopping at the ends, and opens the exact match on Enter', async () => {
    const { onOpen } = await setUp(async () => ({ players: [player('Steve'), player('alex'), player('Alexa')] }));
    const selected = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    press('ArrowUp');
    expect(selected()).toBe(0);
    ['ArrowDown', 'ArrowDown', 'ArrowDown'].forEach(press);
    expect(selected()).toBe(2);
    expect(field().getAttribute('aria-activedescendant')).toBe('player-option-uuid-Alexa');
    press('Enter');
    expect(onOpen).toHaveBeenLastCalledWith({ name: 'Alexa', uuid: 'uuid-Alexa' });
    // Enter acts on the list on screen while the search for "ALEX" is still waiting.
    type('ALEX');
    press('Enter');
    expect(onOpen).toHaveBeenLastCalledWith({ name: 'alex', uuid: 'uuid-alex' });
    fireEvent.mouseMove(screen.getAllByRole('option')[0]!);
    expect(selected()).toBe(0);
    fireEvent.click(screen.getAllByRole('option')[1]!);
    expect(onOpen).toHaveBeenLastCalledWith({ name: 'alex', uuid: 'uuid-alex' });
  });

  it('keeps the old list under a failure and resets the active row after the next success', async () => {
    let fail = false;
    const { session } = await setUp(async (query) => {
      if (fail) throw new ApiError(429, 'RATE_LIMITED');
      return { players: query.query === '' ? [player('Steve'), player('Alex')] : [player('Alex')] };
    });
    press('ArrowDown');
    fail = true;
    type('Al');
    await advance(250);
    expect(screen.getByRole('alert').textContent).toMatch(/^Could not load the players/);
    expect(names()).toEqual(['Steve', 'Alex']);
    expect(screen.queryByText('No player matches.')).toBeNull();
    fail = false;
    // Refresh repeats the search for the current query, after the usual pause.
    await act(() => session().refreshAll());
    await advance(249);
    expect(screen.queryByRole('alert')).not.toBeNull();
    await advance(1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(names()).toEqual(['Alex']);
    expect(screen.getAllByRole('option')[0]!.getAttribute('aria-selected')).toBe('true');
  });
});
