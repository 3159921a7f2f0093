import { roundCoordinate, roundedPosition, shortestNumber, teleportCommand } from './position';

describe('roundCoordinate', () => {
  it.each([
    [70.5, 71],
    [-12.5, -12],
    [-0.4, 0],
    [-0.5, 0],
    [-0.6, -1],
    [2.4999, 2],
    [-1e9 - 0.5, -1e9],
  ])('%d gives %d', (value, rounded) => {
    expect(Object.is(roundCoordinate(value), rounded)).toBe(true);
  });
});

describe('shortestNumber', () => {
  it.each([
    [70, '70'],
    [-12.5, '-12.5'],
    [-0, '0'],
    [0.1 + 0.2, '0.30000000000000004'],
    [1e21, '1e+21'],
    [123456789012345680000, '123456789012345680000'],
    [0.000001, '0.000001'],
    [1e-7, '1e-7'],
  ])('%d is written %s', (value, text) => {
    expect(shortestNumber(value)).toBe(text);
  });
});

describe('teleportCommand', () => {
  it.each([
    [{ world: 'world_nether', x: 12, y: 64, z: 99 }, '/execute in minecraft:the_nether run tp @s 12 64 99'],
    [{ world: 'world', x: -0, y: 70, z: -12.5 }, '/execute in minecraft:overworld run tp @s 0 70 -12.5'],
    [{ world: 'resource', x: 1, y: 2, z: 3 }, '/tp @s 1 2 3'],
    [{ x: 1, y: 2, z: 3 }, '/tp @s 1 2 3'],
  ])('%j', (location, command) => {
    expect(teleportCommand(location)).toBe(command);
  });

  it('rounds positions for display the same way', () => {
    expect(roundedPosition(-0.4, 70.5, -12.5)).toBe('0 71 -12');
  });
});
