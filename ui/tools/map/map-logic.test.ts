import type { MapPicture } from '../../api/records';
import {
  blockAt,
  blockReadout,
  initialFields,
  isMapPicture,
  mapCaption,
  mapRequest,
  mapScale,
  markerOffset,
  markerTooltip,
  settleMapJob,
  worldChoices,
  type MapFields,
} from './map-logic';

const fields = (change: Partial<MapFields> = {}): MapFields => ({ ...initialFields(undefined), ...change });

const picture = (change: Partial<MapPicture> = {}): MapPicture => ({
  png: 'iVBORw0KGgo=',
  world: 'world',
  x0: -64,
  z0: -64,
  size: 128,
  renderedAt: new Date(2026, 2, 5, 14, 7, 9).getTime(),
  players: [],
  ...change,
});

describe('mapRequest', () => {
  it.each<[string, Partial<MapFields>, object | undefined]>([
    ['defaults', {}, { world: 'world', x: 0, z: 0, radius: 64 }],
    ['blank X, spaced Z', { xText: '', zText: ' -40 ' }, { world: 'world', x: 0, z: -40, radius: 64 }],
    [
      'hex and exponent',
      { xText: '0x1F', zText: '1e3', halfWidth: 96 },
      { world: 'world', x: 31, z: 1000, radius: 96 },
    ],
    ['12abc', { xText: '12abc' }, undefined],
    ['a fraction in Z', { zText: '12.5' }, undefined],
    ['Overworld never sends y', { heightText: '70' }, { world: 'world', x: 0, z: 0, radius: 64 }],
    [
      'Nether with Height',
      { world: 'world_nether', heightText: '70' },
      { world: 'world_nether', x: 0, z: 0, radius: 64, y: 70 },
    ],
    [
      'Nether, blank Height is 0',
      { world: 'world_nether', heightText: '' },
      { world: 'world_nether', x: 0, z: 0, radius: 64, y: 0 },
    ],
    [
      'Nether, Height abc is left out',
      { world: 'world_nether', heightText: 'abc' },
      { world: 'world_nether', x: 0, z: 0, radius: 64 },
    ],
    [
      'Nether, Height 64.5 is left out',
      { world: 'world_nether', heightText: '64.5' },
      { world: 'world_nether', x: 0, z: 0, radius: 64 },
    ],
  ])('%s', (_name, change, request) => {
    expect(mapRequest(fields(change))).toEqual(request);
  });

  it('never sends -0', () => {
    const request = mapRequest(fields({ xText: '-0', zText: '-0.0' }))!;
    expect(Object.is(request.x, 0) && Object.is(request.z, 0)).toBe(true);
  });
});

describe('initialFields', () => {
  it('opens at the Overworld spawn without a place', () => {
    expect(initialFields(undefined)).toEqual({
      world: 'world',
      xText: '0',
      zText: '0',
      heightText: '64',
      halfWidth: 64,
    });
  });

  it('takes a place as whole numbers', () => {
    expect(initialFields({ world: 'world_nether', x: 40, z: -13, y: 70, radius: 64 })).toEqual({
      world: 'world_nether',
      xText: '40',
      zText: '-13',
      heightText: '70',
      halfWidth: 64,
    });
  });
});

describe('mapScale', () => {
  it.each([
    [64, 12],
    [128, 6],
    [192, 4],
    [768, 1],
    [769, 1],
    [5000, 1],
    [undefined, 1],
    [0, 1],
  ])('a picture of %s blocks is enlarged %d times', (size, scale) => {
    expect(mapScale(size)).toBe(scale);
  });
});

describe('pointer to block', () => {
  it('takes the block under the pointer, rounding down', () => {
    // 128 blocks at scale 6, x0 -64: 300 px is 50 blocks in, at block -14.
    expect(blockAt({ x0: -64, z0: -64 }, 6, 300, 0)).toEqual({ x: -14, z: -64 });
    // The last pixel of a block still belongs to it; the next one starts the next block.
    expect(blockAt({ x0: -64, z0: 10 }, 6, 5.9, 6)).toEqual({ x: -64, z: 11 });
    expect(blockAt({ x0: -64, z0: -64 }, 6, 767, 767)).toEqual({ x: 63, z: 63 });
  });

  it('centres a marker at the unrounded position', () => {
    expect(markerOffset({ x0: 0, z0: 0 }, 6, { name: 'Ann', x: 40.5, y: 64, z: 0.25 })).toEqual({
      left: 243,
      top: 1.5,
    });
  });
});

describe('texts around the picture', () => {
  it.each([
    [0, 'Drawn 14:07:09 · 128 × 128 blocks · 0 players on it'],
    [1, 'Drawn 14:07:09 · 128 × 128 blocks · 1 player on it'],
    [2, 'Drawn 14:07:09 · 128 × 128 blocks · 2 players on it'],
  ])('the caption with %d players', (count, caption) => {
    const players = Array.from({ length: count }, (_, i) => ({ name: `P${i}`, x: 0, y: 0, z: 0 }));
    expect(mapCaption(picture({ players }))).toBe(caption);
  });

  it('reads out a block with two spaces before z, and a marker with the rounded place', () => {
    expect(blockReadout({ x: -14, z: 3 })).toBe('x -14  z 3');
    expect(markerTooltip({ name: 'Ann', x: 40.2, y: 70.5, z: -12.6 })).toBe('Ann  40 71 -13');
  });

  it('lists a world outside the table after the known ones', () => {
    expect(worldChoices('world_nether').map((c) => c.label)).toEqual(['Overworld', 'Nether', 'The End']);
    expect(worldChoices('creative')).toEqual([
      { value: 'world', label: 'Overworld' },
      { value: 'world_nether', label: 'Nether' },
      { value: 'world_the_end', label: 'The End' },
      { value: 'creative', label: 'creative' },
    ]);
  });
});

describe('reading the job', () => {
  it.each<[string, unknown, boolean]>([
    ['a picture', picture(), true],
    ['size as text', { png: 'x', size: '128' }, false],
    ['no png', { size: 128 }, false],
    ['null', null, false],
    ['a text', 'png', false],
  ])('isMapPicture of %s', (_name, result, accepted) => {
    expect(isMapPicture(result)).toBe(accepted);
  });

  it.each([
    [{ status: 'done', result: picture() }, { picture: picture() }],
    [{ status: 'done', result: { sent: 3 } }, undefined],
    [{ status: 'done' }, undefined],
    [{ status: 'pending' }, undefined],
    [
      { status: 'failed', error: 'There is no world named x on the server.' },
      { failed: 'There is no world named x on the server.' },
    ],
    [{ status: 'failed' }, { failed: 'The server could not draw the map.' }],
    [{ status: 'failed', error: '' }, { failed: 'The server could not draw the map.' }],
  ])('%j settles as %j', (job, settled) => {
    expect(settleMapJob(job as never)).toEqual(settled);
  });
});
