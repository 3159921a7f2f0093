import { describe, expect, it, vi } from 'vitest';
import { ApiError, NetworkError } from '../api/errors';
import { HeartbeatMonitor, type MonitorState } from './heartbeat';
import { fakeApi, manualTimer, PROFILE, settle } from './testing';

function monitorWith(heartbeat: () => Promise<unknown>) {
  const api = fakeApi({ heartbeat });
  const clock = manualTimer();
  const states: MonitorState[] = [];
  const onProfile = vi.fn();
  const monitor = new HeartbeatMonitor({
    api,
    timer: clock.timer,
    token: 'T',
    heartbeatMs: 5000,
    onProfile,
    onState: (s) => states.push(s),
  });
  return { api, clock, states, onProfile, monitor };
}

describe('HeartbeatMonitor', () => {
  it('beats on its interval, hands over the profile and reports "online" once', async () => {
    const { api, clock, states, onProfile, monitor } = monitorWith(async () => ({ ...PROFILE, serverTime: 1 }));
    monitor.start();
    expect(clock.running().map((t) => t.intervalMs)).toEqual([5000]);
    expect(api.heartbeat).not.toHaveBeenCalled(); // nothing at once
    clock.tick();
    await settle();
    clock.tick();
    await settle();
    expect(api.heartbeat).toHaveBeenCalledTimes(2);
    expect(api.heartbeat).toHaveBeenCalledWith('T');
    expect(onProfile).toHaveBeenLastCalledWith(PROFILE);
    expect(states).toEqual(['online']);
  });

  it.each([
    ['401 SESSION_ENDED', 'ended', new ApiError(401, 'SESSION_ENDED')],
    ['401 with another code', 'ended', new ApiError(401, 'bad_response')],
    ['403', 'lost', new ApiError(403, 'FORBIDDEN')],
    ['500', 'lost', new ApiError(500, 'bad_response')],
    ['no reply', 'lost', new NetworkError()],
  ] as const)('a heartbeat failing with %s gives "%s"', async (_name, state, failure) => {
    const { clock, states, monitor } = monitorWith(() => Promise.reject(failure));
    monitor.start();
    clock.tick();
    await settle();
    expect(states).toEqual([state]);
    // No further beats by themselves either way; only "ended" stops the monitor for good.
    expect(clock.running()).toEqual([]);
    expect(monitor.stopped).toBe(state === 'ended');
  });

  it('a refresh after "lost" reports "online" again and restarts the periodic beats', async () => {
    let up = false;
    const { clock, states, monitor } = monitorWith(() =>
      up ? Promise.resolve(PROFILE) : Promise.reject(new NetworkError()),
    );
    monitor.start();
    clock.tick();
    await settle();
    expect(clock.running()).toEqual([]);
    await monitor.refresh(); // still down
    expect(clock.running()).toEqual([]);
    up = true;
    await monitor.refresh();
    // A refresh forgets the state first, so each of its outcomes is reported.
    expect(states).toEqual(['lost', 'lost', 'online']);
    expect(clock.running()).toHaveLength(1);
  });

  it('a refresh reports "online" even when the monitor was online all along', async () => {
    const { states, monitor, clock } = monitorWith(async () => PROFILE);
    monitor.start();
    monitor.set('online');
    await monitor.refresh();
    expect(states).toEqual(['online', 'online']);
    expect(clock.running()).toHaveLength(1); // the running timer is kept, not doubled
  });

  it('ignores the outcome of a beat that was out when the monitor stopped', async () => {
    let answer: (p: unknown) => void = () => {};
    const { states, onProfile, monitor } = monitorWith(() => new Promise((r) => (answer = r)));
    monitor.start();
    const beat = monitor.beat();
    monitor.stop();
    answer(PROFILE);
    await beat;
    expect(onProfile).not.toHaveBeenCalled();
    expect(states).toEqual([]);
    await monitor.beat(); // and a stopped monitor does not beat
  });

  it('does not beat once stopped', async () => {
    const { api, monitor } = monitorWith(async () => PROFILE);
    monitor.stop();
    await monitor.beat();
    expect(api.heartbeat).not.toHaveBeenCalled();
  });
});
