// Helpers for the tool views' component tests: a signed-in session on fakes, and a way to let
// promises and (possibly faked) zero-delay timers run.
import { act, render } from '@testing-library/preact';
import type { ComponentChild } from 'preact';
import { vi } from 'vitest';
import { SessionProvider, useSession, type Session } from '../../session/SessionProvider';
import { manualTimer, memoryDevices, settle } from '../../session/testing';
import { fakeApi, type FakeApi } from '../../shell/test-support';

/** Lets pending promise callbacks run, under fake timers too. */
export async function flush(): Promise<void> {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await settle();
  });
}

/** Moves faked time on and lets what it started finish (a load an effect began, too). */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await flush();
}

/** Signs in on a fake service, then shows `node` as the shell shows a page. */
export async function renderTool(node: ComponentChild, api: FakeApi = fakeApi()) {
  let current: Session | undefined;
  function Gate() {
    const session = useSession();
    current = session;
    return session.session ? <>{node}</> : null;
  }
  const view = render(
    <SessionProvider api={api} devices={memoryDevices().store} timer={manualTimer().timer}>
      <Gate />
    </SessionProvider>,
  );
  await act(async () => {
    await current!.login({ name: 'Tess', password: 'pw' });
  });
  await flush();
  return { api, view, session: () => current! };
}

/** A promise with its settling functions, for replies that come when the test says. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
