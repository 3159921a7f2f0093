// Helpers for the interface's component tests: a signed-in staff member with every tool, and
// the whole interface mounted on the session tests' fakes.
import { render } from '@testing-library/preact';
import type { Capabilities, LoginReply, Profile } from '../api/records';
import { fakeApi as bareApi, manualTimer, memoryDevices } from '../session/testing';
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

/** Sign-in succeeds, heartbeats return the same profile, sign-out is heard; nothing else is expected. */
export function fakeApi() {
  return bareApi({
    login: async () => loginReply(),
    heartbeat: async () => profile(),
    logout: async () => undefined,
  });
}

export type FakeApi = ReturnType<typeof fakeApi>;
export type MemoryDevices = ReturnType<typeof memoryDevices>;

export function renderApp(api: FakeApi = fakeApi(), devices: MemoryDevices = memoryDevices(), clock = manualTimer()) {
  const view = render(
    <SessionProvider api={api} devices={devices.store} timer={clock.timer}>
      <AppRoot />
    </SessionProvider>,
  );
  return { ...view, api, devices, clock };
}

export { manualTimer, memoryDevices };
