import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { readItem, writeItem } from '../lib/storage';
import { initialTheme, THEME_KEY, toggledTheme, type Theme } from './theme';

export interface ThemeControl {
  theme: Theme;
  toggle(): void;
}

/** The interface's one theme: on the root element's data-theme and remembered in storage. */
export function useTheme(): ThemeControl {
  const [theme, setTheme] = useState<Theme>(() => initialTheme(readItem(THEME_KEY)));
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    writeItem(THEME_KEY, theme);
  }, [theme]);
  const toggle = useCallback(() => setTheme(toggledTheme), []);
  return { theme, toggle };
}
