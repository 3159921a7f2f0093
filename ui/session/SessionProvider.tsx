import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import type { StaffApi } from '../api/client';
import type { DeviceStore } from './device-store';
import { intervalTimer, type IntervalTimer } from '../lib/timer';
import {
  SessionManager,
  type Credentials,
  type LogoutOptions,
  type SessionState,
  type StaffCall,
} from './session-manager';

export interface Session extends SessionState {
  api: StaffApi;
  login(credentials: Credentials): Promise<void>;
  logout(options?: LogoutOptions): Promise<void>;
  refresh(): Promise<void>;
  refreshAll(): void;
  run<T>(call: StaffCall<T>): Promise<T>;
}

const SessionContext = createContext<Session | undefined>(undefined);

export interface SessionProviderProps {
  api: StaffApi;
  devices: DeviceStore;
  timer?: IntervalTimer;
  children?: ComponentChildren;
}

export function SessionProvider({ api, devices, timer = intervalTimer, children }: SessionProviderProps) {
  // One manager for the provider's whole life; its throttle outlives sign-outs.
  const [manager] = useState(() => new SessionManager({ api, devices, timer }));
  const [state, setState] = useState(manager.getState);

  useEffect(() => {
    const unsubscribe = manager.subscribe(() => setState(manager.getState()));
    setState(manager.getState());
    return () => {
      unsubscribe();
      manager.dispose();
    };
  }, [manager]);

  const value = useMemo<Session>(
    () => ({
      ...state,
      api: manager.api,
      login: manager.login,
      logout: manager.logout,
      refresh: manager.refresh,
      refreshAll: manager.refreshAll,
      run: manager.run,
    }),
    [state, manager],
  );

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession needs a SessionProvider');
  return session;
}
