// Fakes shared by the session tests.
import { vi, type Mock } from 'vitest';
import type { StaffApi } from '../api/client';
import type { LoginReply, Profile } from '../api/records';
import type { DeviceStore } from './device-store';
import type { IntervalTimer } from '../lib/timer';

export const PROFILE: Profile = {
  name: 'Steve',
  uuid: 'uuid-steve',
  rank: 'moderator',
  capabilities: { lookup: ['chat'], online: true, map: true, announce: false, passReset: false, resetProgress: false },
};

export function loginReply(extra: Partial<LoginReply> = {}): LoginReply {
  return { ...PROFILE, token: 'session-token', heartbeatMs: 5000, ...extra };
}

/** A StaffApi whose every method is a mock of its own signature. */
export type FakeApi = { [K in keyof StaffApi]: Mock<StaffApi[K]> };

/** A StaffApi whose every method is a mock; unset ones fail loudly. */
export function fakeApi(
  methods: Partial<Record<keyof StaffApi, (...args: never[]) => Promise<unknown>>> = {},
): FakeApi {
  const names: (keyof StaffApi)[] = [
    'login',
    'heartbeat',
    'logout',
    'lookup',
    'players',
    'online',
    'announce',
    'announcements',
    'map',
    'job',
    'passReset',
    'resetOrder',
    'resetStatus',
    'resetCancel',
  ];
  const api: Partial<Record<keyof StaffApi, Mock>> = {};
  for (const name of names) {
    api[name] = vi.fn(methods[name] ?? (() => Promise.reject(new Error(`unexpected call: ${name}`))));
  }
  return api as FakeApi;
}

/** An in-memory device store that records every operation. */
export function memoryDevices(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const log: string[] = [];
  const store: DeviceStore = {
    get: async (key) => {
      log.push(`get ${key}`);
      return items.get(key);
    },
    set: async (key, text) => {
      log.push(`set ${key}`);
      items.set(key, text);
    },
    remove: async (key) => {
      log.push(`remove ${key}`);
      items.delete(key);
    },
  };
  return { store, items, log };
}

/** A periodic timer driven by hand: `tick()` runs the actions of every running timer once. */
export function manualTimer() {
  const running = new Set<{ intervalMs: number; action: () => void }>();
  const timer: IntervalTimer = {
    every(intervalMs, action) {
      const entry = { intervalMs, action };
      running.add(entry);
      return () => running.delete(entry);
    },
  };
  return {
    timer,
    running: () => [...running],
    tick: () => [...running].forEach((entry) => entry.action()),
  };
}

/** Lets pending promise callbacks run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
