import type { Player } from '../../api/records';
import { emptyText, enterChoice, headLine, moveActive } from './picker';

const player = (name: string): Player => ({ name, uuid: `uuid-${name}`, rank: 'player', lastLoginAt: null });
const list = [player('Steve'), player('alex'), player('Alexandra')];

describe('enterChoice', () => {
  it.each([
    ['an exact match apart from case wins over the active row', 'ALEX', 2, { name: 'alex', uuid: 'uuid-alex' }],
    ['else the active row', 'ale', 2, { name: 'Alexandra', uuid: 'uuid-Alexandra' }],
    ['the first row when it is active', 'zzz', 0, { name: 'Steve', uuid: 'uuid-Steve' }],
  ])('%s', (_case, query, active, choice) => {
    expect(enterChoice(list, active, query)).toEqual(choice);
  });

  it.each([
    ['abc', { name: 'abc' }],
    ['Dinnerbone_42', { name: 'Dinnerbone_42' }],
    ['ab', undefined],
    ['a b c', undefined],
    ['bad-name', undefined],
    ['', undefined],
  ])('with an empty list %j opens %j', (query, choice) => {
    expect(enterChoice([], 0, query)).toEqual(choice);
  });
});

describe('moveActive', () => {
  it.each([
    [0, 'ArrowDown', 3, 1],
    [2, 'ArrowDown', 3, 2],
    [0, 'ArrowUp', 3, 0],
    [2, 'ArrowUp', 3, 1],
    [0, 'ArrowDown', 0, 0],
  ] as const)('from %d, %s in a list of %d gives %d', (active, key, length, next) => {
    expect(moveActive(active, key, length)).toBe(next);
  });
});

describe('texts', () => {
  it.each([
    ['', true, 0, 'Seen last'],
    ['', false, 5, 'Seen last'],
    ['ab', true, 3, 'Searching…'],
    ['ab', false, 0, '0 found'],
    ['ab', false, 7, '7 found'],
  ])('head line for %j searching %s with %d', (query, searching, count, line) => {
    expect(headLine(query, searching, count)).toBe(line);
  });

  it('offers Enter only for a nickname that could exist', () => {
    expect(emptyText('abc')).toBe('No player called abc here. Press Enter to try that exact nickname.');
    expect(emptyText('ab')).toBe('No player matches.');
    expect(emptyText('a-b-c')).toBe('No player matches.');
  });
});
