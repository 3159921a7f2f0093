import type { StaffApi } from '../api/client';
import { ApiError, NetworkError } from '../api/errors';
import { messageFor } from '../api/messages';
import type { LoginReply, LoginRequest, Profile } from '../api/records';
import type { DeviceStore } from './device-store';
import {
  isRememberedDeviceValid,
  normaliseNickname,
  readRememberedDevice,
  rememberedDeviceText,
  type RememberedDevice,
} from './device';
import { sleep, type IntervalTimer } from '../lib/timer';
import { HeartbeatMonitor, type MonitorState } from './heartbeat';
import { SessionError } from './session-error';

export type Connection = 'online' | 'lost';

export interface SessionState {
  session: LoginReply | undefined;
  profile: Profile | undefined;
  connection: Connection;
  notice: string | undefined;
  device: RememberedDevice | undefined;
  refreshKey: number;
  refreshing: boolean;
}

export interface Credentials {
  name: string;
  password: string;
  code?: string;
  remember?: boolean;
}

export interface LogoutOptions {
  forgetDevice?: boolean;
}

export type StaffCall<T> = (api: StaffApi, token: string) => Promise<T>;

export interface SessionManagerOptions {
  api: StaffApi;
  devices: DeviceStore;
  timer: IntervalTimer;
  now?: () => number;
  /** Waits the given time; the spinner's minimum uses it. */
  delay?: (ms: number) => Promise<void>;
}

export const SESSION_ENDED_NOTICE = 'Your session has ended. Sign in again.';
export const REFRESH_THROTTLE_MS = 1500;
export const SPINNER_HOLD_MS = 700;

const initialState: SessionState = {
  session: undefined,
  profile: undefined,
  connection: 'online',
  notice: undefined,
  device: undefined,
  refreshKey: 0,
  refreshing: false,
};

/**
 * Everything that lasts from sign-in to sign-out, apart from any UI: the login reply, the
 * profile, the connection, the remembered device and the heartbeat that watches it all.
 */
export class SessionManager {
  private state: SessionState = initialState;
  private readonly listeners = new Set<() => void>();
  private monitor: HeartbeatMonitor | undefined;
  private lastRefreshAt: number | undefined;
  private refreshRun = 0;
  private readonly now: () => number;
  private readonly delay: (ms: number) => Promise<void>;

  constructor(private readonly options: SessionManagerOptions) {
    this.now = options.now ?? Date.now;
    this.delay = options.delay ?? sleep;
  }

  get api(): StaffApi {
    return this.options.api;
  }

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: Partial<SessionState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private endSession(notice?: string): void {
    this.monitor?.stop();
    this.monitor = undefined;
    this.update({ session: undefined, profile: undefined, connection: 'online', notice });
  }

  login = async (credentials: Credentials): Promise<void> => {
    const { api, devices } = this.options;
    const key = normaliseNickname(credentials.name);
    const stored = readRememberedDevice(await devices.get(key));
    const sent = isRememberedDeviceValid(stored, this.now()) ? stored : undefined;

    const request: LoginRequest = { name: credentials.name, password: credentials.password };
    if (credentials.code !== undefined) request.code = credentials.code;
    if (credentials.remember === true) request.remember = true;
    if (sent) request.deviceToken = sent.token;

    let reply: LoginReply;
    try {
      reply = await api.login(request);
    } catch (failure) {
      if (failure instanceof NetworkError) {
        throw new SessionError('Cannot reach the server. Check your internet connection.', 'network');
      }
      if (failure instanceof ApiError) {
        if (failure.code === 'CODE_REQUIRED' && sent) await devices.remove(key);
        throw new SessionError(messageFor(failure.code, failure.status), failure.code);
      }
      throw failure;
    }

    let device = sent;
    if (reply.deviceToken && reply.deviceExpiresAt) {
      device = { token: reply.deviceToken, expiresAt: reply.deviceExpiresAt };
      await devices.set(key, rememberedDeviceText(device));
    }

    const { name, uuid, rank, capabilities } = reply;
    this.update({
      device,
      notice: undefined,
      session: reply,
      profile: { name, uuid, rank, capabilities },
      connection: 'online',
    });

    this.monitor?.stop();
    const monitor = new HeartbeatMonitor({
      api,
      timer: this.options.timer,
      token: reply.token,
      heartbeatMs: reply.heartbeatMs,
      onProfile: (profile) => this.update({ profile }),
      onState: (state: MonitorState) => {
        if (state === 'ended') this.endSession(SESSION_ENDED_NOTICE);
        else this.update({ connection: state });
      },
    });
    this.monitor = monitor;
    monitor.start();
  };

  logout = async (options: LogoutOptions = {}): Promise<void> => {
    const { session, device } = this.state;
    const token = session?.token;
    const forgotten = options.forgetDevice === true ? device : undefined;
    const key = session ? normaliseNickname(session.name) : '';

    this.endSession();
    this.update({ device: undefined });

    if (token !== undefined) {
      try {
        await this.options.api.logout(token, forgotten?.token);
      } catch {
        // the local sign-out has already happened
      }
    }
    if (forgotten) await this.options.devices.remove(key);
  };

  refresh = async (): Promise<void> => {
    await this.monitor?.refresh();
  };

  refreshAll = (): void => {
    const now = this.now();
    if (this.lastRefreshAt !== undefined && now - this.lastRefreshAt < REFRESH_THROTTLE_MS) return;
    this.lastRefreshAt = now;
    const run = ++this.refreshRun;
    this.update({ refreshing: true, refreshKey: this.state.refreshKey + 1 });
    const beat = this.monitor ? this.monitor.refresh() : Promise.resolve();
    // Nothing after the first catch rejects.
    void beat
      .catch(() => {})
      .then(() => this.delay(SPINNER_HOLD_MS))
      .then(() => {
        // A later refresh owns the spinner now.
        if (run === this.refreshRun) this.update({ refreshing: false });
      });
  };

  run = async <T>(call: StaffCall<T>): Promise<T> => {
    const session = this.state.session;
    if (!session) throw new SessionError('You are not signed in.', 'SESSION_ENDED');
    try {
      return await call(this.options.api, session.token);
    } catch (failure) {
      // A call that outlived its session must not touch the next one.
      const current = this.state.session === session;
      if (failure instanceof NetworkError) {
        if (current) this.update({ connection: 'lost' });
        throw new SessionError('Cannot reach the server.', 'network');
      }
      if (failure instanceof ApiError) {
        if (current && failure.status === 401 && failure.code === 'SESSION_ENDED') {
          this.endSession(SESSION_ENDED_NOTICE);
        }
        throw new SessionError(messageFor(failure.code, failure.status), failure.code);
      }
      throw failure;
    }
  };

  /** Taking the provider down stops the heartbeat. */
  dispose(): void {
    this.monitor?.stop();
    this.monitor = undefined;
  }
}
