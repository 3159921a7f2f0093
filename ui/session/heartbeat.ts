import type { StaffApi } from '../api/client';
import { ApiError, NetworkError } from '../api/errors';
import type { Profile } from '../api/records';
import type { IntervalTimer } from '../lib/timer';

export type MonitorState = 'online' | 'lost' | 'ended';

export interface HeartbeatOptions {
  api: StaffApi;
  timer: IntervalTimer;
  token: string;
  heartbeatMs: number;
  onProfile(profile: Profile): void;
  onState(state: MonitorState): void;
}

/** Beats `heartbeat` on its own timer and reports changes of the connection's state. */
export class HeartbeatMonitor {
  stopTimer: (() => void) | undefined = undefined;
  state: MonitorState | undefined = undefined;
  stopped = false;

  constructor(readonly options: HeartbeatOptions) {}

  start(): void {
    this.stopped = false;
    this.stopTimer?.();
    // Periodic beats are not awaited; a failure they do not handle has nowhere to go.
    this.stopTimer = this.options.timer.every(this.options.heartbeatMs, () => {
      this.beat().catch(() => {});
    });
  }

  stop(): void {
    this.stopped = true;
    this.stopTimer?.();
    this.stopTimer = undefined;
  }

  async refresh(): Promise<void> {
    this.state = undefined;
    await this.beat();
    if (this.state === 'online' && !this.stopped && this.stopTimer === undefined) this.start();
  }

  async beat(): Promise<void> {
    if (this.stopped) return;
    let profile: Profile;
    try {
      profile = await this.options.api.heartbeat(this.options.token);
    } catch (failure) {
      if (this.stopped) return;
      if (failure instanceof ApiError && failure.status === 401) {
        this.stop();
        this.set('ended');
        return;
      }
      if (failure instanceof NetworkError || failure instanceof ApiError) {
        // No more beats by themselves until a refresh; the monitor is not stopped.
        this.stopTimer?.();
        this.stopTimer = undefined;
        this.set('lost');
        return;
      }
      throw failure;
    }
    if (this.stopped) return;
    const { name, uuid, rank, capabilities } = profile;
    this.options.onProfile({ name, uuid, rank, capabilities });
    this.set('online');
  }

  set(state: MonitorState): void {
    if (state === this.state) return;
    this.state = state;
    this.options.onState(state);
  }
}
