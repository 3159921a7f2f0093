import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, NetworkError } from '../api/errors';
import type { LoginReply } from '../api/records';
import { rememberedDeviceText, type RememberedDevice } from './device';
import { SessionError } from './session-error';
import { SESSION_ENDED_NOTICE, SessionManager } from './session-manager';
import { fakeApi, loginReply, manualTimer, memoryDevices, PROFILE, settle } from './testing';

const NOW = Date.UTC(2026, 11, 13, 12, 0, 0);
const token = (c: string) => c.repeat(43);
const STORED: RememberedDevice = { token: token('s'), expiresAt: NOW + 86_400_000 };
const ISSUED: RememberedDevice = { token: token('n'), expiresAt: NOW + 14 * 86_400_000 };
const EXPIRED: RememberedDevice = { token: token('e'), expiresAt: NOW };

function setup(
  options: { login?: () => Promise<LoginReply>; stored?: string; heartbeat?: () => Promise<unknown> } = {},
) {
  const api = fakeApi({
    login: options.login ?? (async () => loginReply()),
    heartbeat: options.heartbeat ?? (async () => PROFILE),
    logout: async () => undefined,
  });
  const devices = memoryDevices(options.stored === undefined ? {} : { steve: options.stored });
  const clock = manualTimer();
  const manager = new SessionManager({ api, devices: devices.store, timer: clock.timer, now: () => NOW });
  return { api, devices, clock, manager };
}

describe('SessionManager: the remembered device in every branch', () => {
  type Row = {
    branch: string;
    stored?: RememberedDevice | string;
    login?: () => Promise<LoginReply>;
    then?: (m: SessionManager) => Promise<void>;
    storeAfter: string | undefined;
    deviceAfter: RememberedDevice | undefined;
    sentToken: string | undefined;
    logoutToken?: string | null;
  };
  const signIn = (m: SessionManager) => m.login({ name: ' Steve ', password: 'pw' });
  const rows: Row[] = [
    {
      branch: 'nothing valid stored, the reply issues a token',
      login: async () => loginReply({ deviceToken: ISSUED.token, deviceExpiresAt: ISSUED.expiresAt }),
      storeAfter: rememberedDeviceText(ISSUED),
      deviceAfter: ISSUED,
      sentToken: undefined,
    },
    {
      branch: 'an expired record stored, no token in the reply',
      stored: EXPIRED,
      storeAfter: rememberedDeviceText(EXPIRED),
      deviceAfter: undefined,
      sentToken: undefined,
    },
    {
      branch: 'an unreadable record stored, no token in the reply',
      stored: '{"token":"short","expiresAt":1}',
      storeAfter: '{"token":"short","expiresAt":1}',
      deviceAfter: undefined,
      sentToken: undefined,
    },
    {
      branch: 'a valid record, the reply issues a new token',
      stored: STORED,
      login: async () => loginReply({ deviceToken: ISSUED.token, deviceExpiresAt: ISSUED.expiresAt }),
      storeAfter: rememberedDeviceText(ISSUED),
      deviceAfter: ISSUED,
      sentToken: STORED.token,
    },
    {
      branch: 'a valid record, no token in the reply',
      stored: STORED,
      storeAfter: rememberedDeviceText(STORED),
      deviceAfter: STORED,
      sentToken: STORED.token,
    },
    {
      branch: 'a valid record, the reply has a token without an expiry',
      stored: STORED,
      login: async () => loginReply({ deviceToken: ISSUED.token }),
      storeAfter: rememberedDeviceText(STORED),
      deviceAfter: STORED,
      sentToken: STORED.token,
    },
    {
      branch: 'a valid record refused with CODE_REQUIRED',
      stored: STORED,
      login: () => Promise.reject(new ApiError(401, 'CODE_REQUIRED')),
      storeAfter: undefined,
      deviceAfter: undefined,
      sentToken: STORED.token,
    },
    {
      branch: 'a valid record, the sign-in fails otherwise',
      stored: STORED,
      login: () => Promise.reject(new ApiError(401, 'INVALID_LOGIN')),
      storeAfter: rememberedDeviceText(STORED),
      deviceAfter: undefined,
      sentToken: STORED.token,
    },
    {
      branch: 'a plain sign-out',
      stored: STORED,
      then: (m) => m.logout(),
      storeAfter: rememberedDeviceText(STORED),
      deviceAfter: undefined,
      sentToken: STORED.token,
      logoutToken: null,
    },
    {
      branch: 'sign-out forgetting the device in force',
      stored: STORED,
      then: (m) => m.logout({ forgetDevice: true }),
      storeAfter: undefined,
      deviceAfter: undefined,
      sentToken: STORED.token,
      logoutToken: STORED.token,
    },
    {
      branch: 'sign-out forgetting with no device in force',
      stored: EXPIRED,
      then: (m) => m.logout({ forgetDevice: true }),
      storeAfter: rememberedDeviceText(EXPIRED),
      deviceAfter: undefined,
      sentToken: undefined,
      logoutToken: null,
    },
    {
      branch: 'the session ended by the service',
      stored: STORED,
      heartbeatEnds: true,
      then: async () => {},
      storeAfter: rememberedDeviceText(STORED),
      deviceAfter: STORED,
      sentToken: STORED.token,
    } as Row & { heartbeatEnds: true },
  ];

  it.each(rows)('$branch', async (row) => {
    const stored = typeof row.stored === 'object' ? rememberedDeviceText(row.stored) : row.stored;
    const ends = 'heartbeatEnds' in row;
    const { api, devices, clock, manager } = setup({
      stored,
      login: row.login,
      heartbeat: ends ? () => Promise.reject(new ApiError(401, 'SESSION_ENDED')) : undefined,
    });

    await signIn(manager).catch(() => {});
    if (ends) {
      clock.tick();
      await settle();
      expect(manager.getState().session).toBeUndefined();
    }
    await row.then?.(manager);

    const request = api.login.mock.calls[0]?.[0];
    expect(request?.deviceToken).toBe(row.sentToken);
    if (row.sentToken === undefined) expect(request).not.toHaveProperty('deviceToken');
    expect(devices.items.get('steve')).toBe(row.storeAfter);
    expect(manager.getState().device).toEqual(row.deviceAfter);
    if (row.logoutToken !== undefined) {
      expect(api.logout).toHaveBeenCalledWith('session-token', row.logoutToken ?? undefined);
    }
  });

  it('deletes a forgotten device only after telling the service', async () => {
    const { api, devices, manager } = setup({ stored: rememberedDeviceText(STORED) });
    api.logout.mockImplementation(async () => {
      devices.log.push('logout call');
    });
    await manager.login({ name: 'Steve', password: 'pw' });
    await manager.logout({ forgetDevice: true });
    expect(devices.log.slice(-2)).toEqual(['logout call', 'remove steve']);
  });
});

describe('SessionManager: signing in', () => {
  it('sends the credentials as given, with remember only as true', async () => {
    const { api, manager } = setup();
    await manager.login({ name: 'Steve', password: ' pw ', code: '123456', remember: true });
    await manager.logout();
    await manager.login({ name: 'Steve', password: 'pw', remember: false });
    expect(api.login.mock.calls.map((c) => c[0])).toEqual([
      { name: 'Steve', password: ' pw ', code: '123456', remember: true },
      { name: 'Steve', password: 'pw' },
    ]);
  });

  it('holds the reply, the profile and a started monitor once signed in', async () => {
    const { clock, manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    const state = manager.getState();
    expect(state.session?.token).toBe('session-token');
    expect(state.profile).toEqual(PROFILE);
    expect(state.connection).toBe('online');
    expect(clock.running().map((t) => t.intervalMs)).toEqual([5000]);
  });

  it.each([
    ['no reply', new NetworkError('refused'), 'Cannot reach the server. Check your internet connection.', 'network'],
    ['a wrong code', new ApiError(401, 'WRONG_CODE'), 'That code is not right.', 'WRONG_CODE'],
    ['an unknown code', new ApiError(418, 'TEAPOT'), 'Something went wrong (error 418). Try again.', 'TEAPOT'],
  ])('turns %s into a SessionError and keeps the state', async (_name, failure, message, code) => {
    const { devices, manager } = setup({ login: () => Promise.reject(failure) });
    const before = manager.getState();
    const error = await manager.login({ name: 'Steve', password: 'pw' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SessionError);
    expect(error).toMatchObject({ message, code });
    expect(manager.getState()).toBe(before);
    expect(devices.log).toEqual(['get steve']);
  });

  it('passes any other failure on unchanged', async () => {
    const odd = new RangeError('odd');
    const { manager } = setup({ login: () => Promise.reject(odd) });
    await expect(manager.login({ name: 'Steve', password: 'pw' })).rejects.toBe(odd);
  });

  it('stops the monitor of an earlier sign-in', async () => {
    const { clock, manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    await manager.login({ name: 'Steve', password: 'pw' });
    expect(clock.running()).toHaveLength(1);
  });
});

describe('SessionManager: the session ends', () => {
  it('a heartbeat 401 returns to sign-in with the notice, which a failed sign-in keeps', async () => {
    let loginOk = true;
    const { clock, manager } = setup({
      login: () => (loginOk ? Promise.resolve(loginReply()) : Promise.reject(new ApiError(401, 'INVALID_LOGIN'))),
      heartbeat: () => Promise.reject(new ApiError(401, 'SESSION_ENDED')),
    });
    await manager.login({ name: 'Steve', password: 'pw' });
    clock.tick();
    await settle();
    expect(manager.getState()).toMatchObject({ session: undefined, profile: undefined, notice: SESSION_ENDED_NOTICE });
    expect(clock.running()).toEqual([]);
    loginOk = false;
    await manager.login({ name: 'Steve', password: 'x' }).catch(() => {});
    expect(manager.getState().notice).toBe(SESSION_ENDED_NOTICE);
    loginOk = true;
    await manager.login({ name: 'Steve', password: 'pw' });
    expect(manager.getState().notice).toBeUndefined();
  });

  it('signing out with the service unreachable still signs out at once and forgets', async () => {
    const { api, devices, manager } = setup({ stored: rememberedDeviceText(STORED) });
    await manager.login({ name: 'Steve', password: 'pw' });
    let answer: (v: unknown) => void = () => {};
    api.logout.mockImplementation(() => new Promise((_, reject) => (answer = () => reject(new NetworkError()))));
    const out = manager.logout({ forgetDevice: true });
    expect(manager.getState().session).toBeUndefined(); // before the service answers
    answer(undefined);
    await expect(out).resolves.toBeUndefined();
    expect(devices.items.has('steve')).toBe(false);
  });
});

describe('SessionManager: run', () => {
  it('refuses when no one is signed in', async () => {
    const { manager } = setup();
    const call = vi.fn();
    await expect(manager.run(call)).rejects.toMatchObject({ message: 'You are not signed in.', code: 'SESSION_ENDED' });
    expect(call).not.toHaveBeenCalled();
  });

  it('hands the call the api and the token', async () => {
    const { api, manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    await expect(manager.run(async (a, t) => (a === api ? t : 'wrong api'))).resolves.toBe('session-token');
  });

  it.each([
    [
      'no reply',
      new NetworkError(),
      'Cannot reach the server.',
      'network',
      { connection: 'lost', signedIn: true, notice: undefined },
    ],
    [
      '401 SESSION_ENDED',
      new ApiError(401, 'SESSION_ENDED'),
      SESSION_ENDED_NOTICE,
      'SESSION_ENDED',
      { connection: 'online', signedIn: false, notice: SESSION_ENDED_NOTICE },
    ],
    [
      '401 with another code',
      new ApiError(401, 'CODE_REQUIRED'),
      'Enter the 6 digit code from your authenticator app.',
      'CODE_REQUIRED',
      { connection: 'online', signedIn: true, notice: undefined },
    ],
    [
      '403 FORBIDDEN',
      new ApiError(403, 'FORBIDDEN'),
      'Your rank may not do this.',
      'FORBIDDEN',
      { connection: 'online', signedIn: true, notice: undefined },
    ],
  ])('a call failing with %s', async (_name, failure, message, code, after) => {
    const { manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    await expect(manager.run(() => Promise.reject(failure))).rejects.toMatchObject({ message, code });
    const state = manager.getState();
    expect(state.connection).toBe(after.connection);
    expect(state.session !== undefined).toBe(after.signedIn);
    expect(state.notice).toBe(after.notice);
  });

  it('a "lost" from a call stays through periodic heartbeats until a refresh', async () => {
    const { clock, manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    clock.tick();
    await settle();
    await manager.run(() => Promise.reject(new NetworkError())).catch(() => {});
    clock.tick();
    await settle();
    clock.tick();
    await settle();
    expect(manager.getState().connection).toBe('lost');
    await manager.refresh();
    expect(manager.getState().connection).toBe('online');
  });

  it('a call that outlived its session does not end the next one', async () => {
    const { manager } = setup();
    await manager.login({ name: 'Steve', password: 'pw' });
    let fail: () => void = () => {};
    const late = manager.run(
      () => new Promise((_, reject) => (fail = () => reject(new ApiError(401, 'SESSION_ENDED')))),
    );
    await manager.logout();
    await manager.login({ name: 'Steve', password: 'pw' });
    fail();
    await late.catch(() => {});
    expect(manager.getState().session).toBeDefined();
  });
});

describe('SessionManager: refreshAll', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function timedSetup(heartbeat: () => Promise<unknown>) {
    const api = fakeApi({ login: async () => loginReply(), heartbeat, logout: async () => undefined });
    const manager = new SessionManager({ api, devices: memoryDevices().store, timer: manualTimer().timer });
    return { api, manager };
  }

  it('runs at most once per 1500 ms, across sign-outs', async () => {
    const { api, manager } = timedSetup(async () => PROFILE);
    await manager.login({ name: 'Steve', password: 'pw' });
    manager.refreshAll();
    await vi.advanceTimersByTimeAsync(1499);
    manager.refreshAll();
    await manager.logout();
    await manager.login({ name: 'Steve', password: 'pw' });
    manager.refreshAll();
    expect(manager.getState().refreshKey).toBe(1);
    expect(api.heartbeat).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    manager.refreshAll();
    expect(manager.getState().refreshKey).toBe(2);
  });

  it('holds the spinner 700 ms after the heartbeat settles, success or not', async () => {
    let answer: () => void = () => {};
    const { manager } = timedSetup(() => new Promise((_, reject) => (answer = () => reject(new NetworkError()))));
    await manager.login({ name: 'Steve', password: 'pw' });
    manager.refreshAll();
    expect(manager.getState().refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(manager.getState().refreshing).toBe(true); // the heartbeat is still out
    answer();
    await vi.advanceTimersByTimeAsync(699);
    expect(manager.getState().refreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(manager.getState().refreshing).toBe(false);
    expect(manager.getState().connection).toBe('lost');
  });

  it('raises refreshKey and spins even when signed out', async () => {
    const { api, manager } = timedSetup(async () => PROFILE);
    manager.refreshAll();
    expect(manager.getState()).toMatchObject({ refreshKey: 1, refreshing: true });
    await vi.advanceTimersByTimeAsync(700);
    expect(manager.getState().refreshing).toBe(false);
    expect(api.heartbeat).not.toHaveBeenCalled();
  });
});
