import { isWhole, readNumber } from './number';

describe('readNumber and isWhole', () => {
  it.each([
    // text, with blank as 0, whole
    ['', 0, true],
    ['   ', 0, true],
    [' -40 ', -40, true],
    ['+7', 7, true],
    ['12abc', Number.NaN, false],
    ['0x1F', 31, true],
    ['0o17', 15, true],
    ['0b101', 5, true],
    ['-0x1F', Number.NaN, false],
    ['0b102', Number.NaN, false],
    ['1e3', 1000, true],
    ['12.0', 12, true],
    ['12.5', 12.5, false],
    ['.5', 0.5, false],
    ['1e400', Number.POSITIVE_INFINITY, false],
    ['Infinity', Number.NaN, false],
    ['-Infinity', Number.NaN, false],
    ['1_000', Number.NaN, false],
    ['1 2', Number.NaN, false],
  ])('%j reads as %d (whole: %s)', (text, value, whole) => {
    const read = readNumber(text, 0);
    expect(read).toBe(value);
    expect(isWhole(read)).toBe(whole);
  });

  it('leaves a blank text unread where a value must be typed', () => {
    expect(readNumber(' \n ')).toBeNaN();
  });
});
