import { pageIdentity, type MapPlace } from './navigation';

const place = (x: number, z: number, world = 'world'): MapPlace => ({ world, x, z, y: 64, radius: 64 });

describe('pageIdentity', () => {
  it.each([
    [
      'another player',
      pageIdentity('player', { name: 'Steve' }, undefined),
      pageIdentity('player', { name: 'Alex' }, undefined),
    ],
    [
      'another place on the map',
      pageIdentity('map', undefined, place(1, 23)),
      pageIdentity('map', undefined, place(12, 3)),
    ],
    [
      'another world',
      pageIdentity('map', undefined, place(0, 0)),
      pageIdentity('map', undefined, place(0, 0, 'world_nether')),
    ],
    ['a place first set', pageIdentity('map', undefined, undefined), pageIdentity('map', undefined, place(0, 0))],
  ])('changes with %s', (_case, before, after) => {
    expect(after).not.toBe(before);
  });

  it.each([
    [
      'the map place off the map',
      pageIdentity('online', undefined, place(1, 2)),
      pageIdentity('online', undefined, place(5, 6)),
    ],
    [
      'the place height and radius',
      pageIdentity('map', undefined, place(1, 2)),
      pageIdentity('map', undefined, { ...place(1, 2), y: 3, radius: 32 }),
    ],
    [
      'the uuid of the same name',
      pageIdentity('player', { name: 'Steve' }, undefined),
      pageIdentity('player', { name: 'Steve', uuid: 'u' }, undefined),
    ],
  ])('ignores %s', (_case, before, after) => {
    expect(after).toBe(before);
  });
});
