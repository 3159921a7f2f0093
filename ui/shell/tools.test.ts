import type { Capabilities } from '../api/records';
import { availableTools } from './tools';

const none: Capabilities = {
  lookup: [],
  online: false,
  map: false,
  announce: false,
  passReset: false,
  resetProgress: false,
};
const all: Capabilities = {
  lookup: ['chat', 'join'],
  online: true,
  map: true,
  announce: true,
  passReset: true,
  resetProgress: true,
};

describe('availableTools', () => {
  it('offers nothing to a rank without capabilities', () => {
    expect(availableTools(none)).toEqual([]);
  });

  it('offers all six in catalogue order, only Reset Progress marked dangerous', () => {
    const tools = availableTools(all);
    expect(tools.map((t) => t.title)).toEqual([
      'Online Now',
      'Player Data',
      'Map',
      'Announcements',
      'Player Pass Reset',
      'Reset Progress',
    ]);
    expect(tools.filter((t) => t.danger).map((t) => t.id)).toEqual(['reset-progress']);
    expect(tools.find((t) => t.id === 'map')?.description).toBe(
      'A picture of the ground around a place, with the players on it.',
    );
  });

  it.each([
    [{ lookup: ['chat'] }, ['player-data']],
    [{ online: true }, ['online']],
    [{ map: true }, ['map']],
    [{ announce: true }, ['announce']],
    [{ passReset: true }, ['pass-reset']],
    [{ resetProgress: true }, ['reset-progress']],
    [{ resetProgress: true, online: true }, ['online', 'reset-progress']],
  ] as [Partial<Capabilities>, string[]][])('%o gives %o', (granted, ids) => {
    expect(availableTools({ ...none, ...granted }).map((t) => t.id)).toEqual(ids);
  });
});
