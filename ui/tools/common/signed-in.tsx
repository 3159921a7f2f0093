// For tool view tests: a staff member signed in on the session tests' fakes, then the view.
import { act, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { SessionProvider, useSession, type Session } from '../../session/SessionProvider';
import { manualTimer, memoryDevices } from '../../session/testing';
import { fakeApi, type FakeApi } from '../../shell/test-support';

/** Lets promise callbacks and due (fake or real) timers run. */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
    else await new Promise<void>((resolve) => setTimeout(resolve, ms));
  });
}

function Gate({ children, onSession }: { children: ComponentChildren; onSession(session: Session): void }) {
  const session = useSession();
  useEffect(() => onSession(session));
  return session.session ? <>{children}</> : null;
}

/** Signs in on `api` and shows `view` once signed in, as the shell does with a page. */
export async function renderSignedIn(view: ComponentChildren, api: FakeApi = fakeApi()) {
  let current: Session | undefined;
  const rendered = render(
    <SessionProvider api={api} devices={memoryDevices().store} timer={manualTimer().timer}>
      <Gate onSession={(session) => (current = session)}>{view}</Gate>
    </SessionProvider>,
  );
  await act(async () => {
    await current!.login({ name: 'Tess', password: 'pw' });
  });
  await flush();
  return { ...rendered, api, session: () => current! };
}
