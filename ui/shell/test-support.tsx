// Helpers for the component tests: a staff API whose calls the test answers, a heartbeat timer
// the test fires by hand, and the whole interface mounted on them.
import { render } from '@testing-library/preact';
import type { StaffApi } from '../api/client';
import type { Capabilities, LoginReply, LoginRequest, Profile } from '../api/records';
import type { DeviceStore } from '../session/device-store';
import type { IntervalTimer } from '../session/heartbeat';
import { SessionProvider } from '../session/SessionProvider';
import { AppRoot } from './AppRoot';

export const ALL_CAPABILITIES: Capabilities = {
  lookup: ['chat', 'join'],
  online: true,
  map: true,
  announce: true,
  passReset: true,
  resetProgress: true,
};

export function profile(change: Partial<Profile> = {}): Profile {
  return { name: 'Tess', uuid: 'uuid-tess', rank: 'admin', capabilities: ALL_CAPABILITIES, ...change };
}

export function loginReply(change: Partial<LoginReply> = {}): LoginReply {
  return { ...profile(), token: 'session-token', heartbeatMs: 20000, ...change };
}

export interface FakeApi extends StaffApi {
  login: ReturnType<typeof vi.fn<(request: LoginRequest) => Promise<LoginReply>>>;
  heartbeat: ReturnType<typeof vi.fn<(token: string) => Promise<Profile>>>;
  logout: ReturnType<typeof vi.fn<(token: string, deviceToken?: string) => Promise<void>>>;
}

/** Sign-in succeeds, heartbeats return the same profile; every other call is unexpected. */
export function fakeApi(): FakeApi {
  const unexpected = () => Promise.reject(new Error('not expected in this test'));
  return {
    login: vi.fn(async () => loginReply()),
    heartbeat: vi.fn(async () => profile()),
    logout: vi.fn(async () => {}),
    lookup: unexpected,
    players: unexpected,
    online: unexpected,
    announce: unexpected,
    announcements: unexpected,
    map: unexpected,
    job: unexpected,
    passReset: unexpected,
    resetOrder: unexpected,
    resetStatus: unexpected,
    resetCancel: unexpected,
  };
}

export function memoryDevices(): DeviceStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    get: async (key) => items.get(key),
    set: async (key, text) => void items.set(key, text),
    remove: async (key) => void items.delete(key),
  };
}

/** A heartbeat timer that beats only when the test says so. */
export function manualTimer(): IntervalTimer & { beat(): void } {
  let action: (() => void) | undefined;
  return {
    every(_ms, run) {
      action = run;
      return () => {
        if (action === run) action = undefined;
      };
    },
    beat() {
      action?.();
    },
  };
}

export function renderApp(api: FakeApi = fakeApi(), devices: DeviceStore = memoryDevices(), timer = manualTimer()) {
  const view = render(
    <SessionProvider api={api} devices={devices} timer={timer}>
      <AppRoot />
    </SessionProvider>,
  );
  return { ...view, api, devices, timer };
}
