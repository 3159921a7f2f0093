import type { ComponentChildren } from 'preact';
import { Moon, Sun, Wifi, WifiOff } from 'lucide-preact';
import { APP_VERSION } from '../config';
import type { Connection } from '../session/session-manager';
import type { Theme } from './theme';

export interface StatusBarProps {
  /** Given only while signed in. */
  connection?: Connection;
  /** The right-hand slot: the theme button. */
  children?: ComponentChildren;
}

export function StatusBar({ connection, children }: StatusBarProps) {
  return (
    <footer class="status-bar">
      <span class="mono">Kelvor Manager v{APP_VERSION}</span>
      <span class="status-right">
        {connection !== undefined && (
          <span class="connection" role="status">
            {connection === 'online' ? (
              <>
                <Wifi size={14} aria-hidden="true" />
                <span>Connected to server</span>
              </>
            ) : (
              <>
                <WifiOff size={14} aria-hidden="true" />
                <strong>Connection to server lost</strong>
              </>
            )}
          </span>
        )}
        {children}
      </span>
    </footer>
  );
}

export interface ThemeButtonProps {
  theme: Theme;
  onToggle(): void;
}

export function ThemeButton({ theme, onToggle }: ThemeButtonProps) {
  const dark = theme === 'dark';
  return (
    <button
      type="button"
      class="theme-button"
      aria-label={dark ? 'Switch to the light theme' : 'Switch to the dark theme'}
      title={dark ? 'Switch to the light theme' : 'Switch to the dark theme'}
      onClick={onToggle}
    >
      {dark ? <Sun size={14} aria-hidden="true" /> : <Moon size={14} aria-hidden="true" />}
    </button>
  );
}
