export type Theme = 'dark' | 'light';

export const THEME_KEY = 'kelvor-manager.theme';

/** The stored theme when it is exactly one of the two names; dark otherwise. */
export function initialTheme(stored: string | undefined): Theme {
  return stored === 'dark' || stored === 'light' ? stored : 'dark';
}

export function toggledTheme(theme: string): Theme {
  return theme === 'dark' ? 'light' : 'dark';
}
