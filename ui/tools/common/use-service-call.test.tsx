// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/preact';
import { useEffect } from 'preact/hooks';
import type { OnlineReport } from '../../api/records';
import { NetworkError } from '../../api/errors';
import { SessionProvider, useSession, type Session } from '../../session/SessionProvider';
import { manualTimer, memoryDevices, settle } from '../../session/testing';
import { fakeApi } from '../../shell/test-support';
import { useServiceCall, type ServiceCallOptions } from './use-service-call';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const report = (count: number): OnlineReport => ({ players: [], updatedAt: count, stale: false });

/** Shows what the hook holds; the session is handed out so a test can press Refresh. */
function Probe({ options, onSession }: { options: ServiceCallOptions; onSession(session: Session): void }) {
  const session = useSession();
  useEffect(() => onSession(session));
  const { reply, error } = useServiceCall((api, token) => api.online(token), options);
  if (!session.session) return <p>signed out</p>;
  return (
    <p>
      reply {reply?.updatedAt ?? 'none'} error {error ?? 'none'}
    </p>
  );
}

/** Signs in, then shows the probe; `online` answers with the queued replies in order. */
async function setUp(options: ServiceCallOptions, answers: (() => Promise<OnlineReport>)[]) {
  const api = fakeApi();
  let asked = 0;
  api.online.mockImplementation(() => (answers[asked++] ?? (() => new Promise<never>(() => {})))());
  let current: Session | undefined;
  const view = render(
    <SessionProvider api={api} devices={memoryDevices().store} timer={manualTimer().timer}>
      <Gate options={options} onSession={(s) => (current = s)} />
    </SessionProvider>,
  );
  await act(async () => {
    await current!.login({ name: 'Tess', password: 'pw' });
  });
  await act(settle);
  return { api, view, session: () => current! };
}

/** Mounts the probe only once signed in, as the shell does with a page. */
function Gate(props: { options: ServiceCallOptions; onSession(session: Session): void }) {
  const session = useSession();
  useEffect(() => props.onSession(session));
  return session.session ? <Probe {...props} /> : null;
}

describe('useServiceCall', () => {
  it('keeps the last good reply under a failure and clears the error on the next success', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { api } = await setUp({ everyMs: 10_000 }, [
      async () => report(1),
      () => Promise.reject(new NetworkError('down')),
      async () => report(3),
    ]);
    expect(screen.getByText('reply 1 error none')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle();
    });
    expect(screen.getByText('reply 1 error Cannot reach the server.')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle();
    });
    expect(screen.getByText('reply 3 error none')).toBeTruthy();
    expect(api.online).toHaveBeenCalledTimes(3);
  });

  it('loads at once on Refresh and starts the cycle anew from there', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { api, session } = await setUp(
      { everyMs: 10_000 },
      [1, 2, 3, 4].map((n) => async () => report(n)),
    );
    vi.advanceTimersByTime(6_000);
    await act(async () => {
      session().refreshAll();
      await settle();
    });
    expect(api.online).toHaveBeenCalledTimes(2);
    // The old cycle would have ticked 4 s later; the new one ticks 10 s after the Refresh.
    await act(async () => {
      vi.advanceTimersByTime(9_000);
      await settle();
    });
    expect(api.online).toHaveBeenCalledTimes(2);
    await act(async () => {
      vi.advanceTimersByTime(1_000);
      await settle();
    });
    expect(api.online).toHaveBeenCalledTimes(3);
  });

  it('with newestOnly, drops a slow reply that a later load overtook', async () => {
    let answerSlow: (reply: OnlineReport) => void = () => {};
    const slow = () => new Promise<OnlineReport>((resolve) => (answerSlow = resolve));
    const { session } = await setUp({ newestOnly: true }, [slow, async () => report(2)]);
    await act(async () => {
      session().refreshAll();
      await settle();
    });
    await act(settle);
    expect(screen.getByText('reply 2 error none')).toBeTruthy();
    await act(async () => {
      answerSlow(report(1));
      await settle();
    });
    expect(screen.getByText('reply 2 error none')).toBeTruthy();
  });

  it('drops a reply that arrives after the view closed', async () => {
    let answer: (reply: OnlineReport) => void = () => {};
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { view } = await setUp({}, [() => new Promise<OnlineReport>((resolve) => (answer = resolve))]);
    view.unmount();
    await act(async () => {
      answer(report(1));
      await settle();
    });
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
