import { initialTheme, toggledTheme } from './theme';

describe('theme start value and toggle', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    [undefined, 'dark'],
    ['Dark', 'dark'],
    ['LIGHT', 'dark'],
    [' light', 'dark'],
    ['', 'dark'],
  ])('stored %j starts %s', (stored, theme) => {
    expect(initialTheme(stored)).toBe(theme);
  });

  it.each([
    ['dark', 'light'],
    ['light', 'dark'],
    ['purple', 'dark'],
  ])('%s toggles to %s', (from, to) => {
    expect(toggledTheme(from)).toBe(to);
  });
});
