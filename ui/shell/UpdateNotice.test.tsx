// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import type { Update } from '../api/updater';
import type { UpdateBindings } from './update-check';
import { UPDATE_CHECK_MS } from './update-check';
import { renderApp } from './test-support';
import { UpdateNotice } from './UpdateNotice';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function update(version: string, download: () => Promise<void> = async () => undefined): Update {
  return {
    version,
    currentVersion: '0.3.0',
    date: undefined,
    body: undefined,
    rawJson: {},
    download,
    install: vi.fn(async () => undefined),
    close: vi.fn(async () => undefined),
  };
}

/** An updater whose every check answers the next scripted result (an update, null or a failure). */
function scriptedUpdater(...answers: (Update | null | Error)[]) {
  const check = vi.fn(async () => {
    const next = answers.shift() ?? null;
    if (next instanceof Error) throw next;
    return next;
  });
  const restart = vi.fn(async () => undefined);
  const bindings: UpdateBindings = { loadUpdater: async () => ({ check }), loadProcess: async () => ({ restart }) };
  return { check, restart, bindings };
}

// Lets every settled wait of a check run (binding, check, download, the notice's update).
const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const toast = () => screen.queryAllByRole('status').find((e) => e.classList.contains('toast')) ?? null;
const inHost = () => true;
/** Moves the faked clock on, running the timers and the waits they start. */
const later = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

describe('UpdateNotice', () => {
  beforeEach(() => vi.useFakeTimers());

  it('checks at once and shows the toast once the download is done', async () => {
    const download = deferred<void>();
    const u = scriptedUpdater(update('0.3.1', () => download.promise));
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    expect(u.check).toHaveBeenCalledTimes(1);
    expect(toast()).toBeNull();
    download.resolve();
    await flush();
    expect(toast()?.textContent).toBe('Update 0.3.1 is ready. Restart to use it.LaterRestart now');
    expect(toast()?.querySelector('strong')?.textContent).toBe('Update 0.3.1 is ready.');
    expect(toast()?.querySelector('.muted')?.textContent).toBe('Restart to use it.');
  });

  it('checks again every 4 hours and not before', async () => {
    const u = scriptedUpdater(null, null, update('0.3.1'));
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    await later(UPDATE_CHECK_MS - 1);
    expect(u.check).toHaveBeenCalledTimes(1);
    await later(1);
    expect(u.check).toHaveBeenCalledTimes(2);
    expect(toast()).toBeNull();
    await later(UPDATE_CHECK_MS);
    expect(u.check).toHaveBeenCalledTimes(3);
    expect(toast()).not.toBeNull();
  });

  it('Later hides the toast until a later check finds an update again', async () => {
    const u = scriptedUpdater(update('0.3.1'), null, update('0.3.1'));
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(toast()).toBeNull();
    await later(UPDATE_CHECK_MS); // no update this time: stays hidden
    expect(toast()).toBeNull();
    await later(UPDATE_CHECK_MS);
    expect(toast()?.textContent).toContain('Update 0.3.1 is ready.');
  });

  it('a later update replaces the ready one', async () => {
    const u = scriptedUpdater(update('0.3.1'), update('0.3.2'));
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    await later(UPDATE_CHECK_MS);
    expect(toast()?.textContent).toContain('Update 0.3.2 is ready.');
  });

  it('Restart now installs the ready update, then restarts', async () => {
    const ready = update('0.3.1');
    const u = scriptedUpdater(ready);
    const order: string[] = [];
    vi.mocked(ready.install).mockImplementation(async () => void order.push('install'));
    u.restart.mockImplementation(async () => void order.push('restart'));
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(order).toEqual(['install', 'restart']);
  });

  it('a failed install shows nothing and keeps the update offered', async () => {
    const ready = update('0.3.1');
    vi.mocked(ready.install).mockRejectedValue(new Error('installer could not be started'));
    const u = scriptedUpdater(ready);
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(u.restart).not.toHaveBeenCalled();
    expect(toast()?.textContent).toContain('Update 0.3.1 is ready.');
    expect(document.body.textContent).not.toContain('installer');
  });

  it('failures are silent and the next tick tries again', async () => {
    const u = scriptedUpdater(
      new Error('bad signature'),
      update('0.3.1', () => Promise.reject(new Error('download'))),
      update('0.3.1'),
    );
    render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    expect(toast()).toBeNull();
    await later(UPDATE_CHECK_MS);
    expect(toast()).toBeNull();
    expect(document.body.textContent).toBe('');
    await later(UPDATE_CHECK_MS);
    expect(toast()).not.toBeNull();
  });

  it('signing out during a download shows nothing and stops checking', async () => {
    const download = deferred<void>();
    const u = scriptedUpdater(update('0.3.1', () => download.promise));
    const view = render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    view.unmount();
    download.resolve();
    await flush();
    expect(toast()).toBeNull();
    await later(3 * UPDATE_CHECK_MS);
    expect(u.check).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps only the newest ready update in the host and lets it go at sign-out', async () => {
    const first = update('0.3.1');
    const second = update('0.3.2');
    const u = scriptedUpdater(first, second);
    const view = render(<UpdateNotice bindings={u.bindings} inHost={inHost} />);
    await flush();
    expect(toast()?.textContent).toContain('Update 0.3.1 is ready.');
    expect(first.close).not.toHaveBeenCalled();
    await later(UPDATE_CHECK_MS);
    expect(toast()?.textContent).toContain('Update 0.3.2 is ready.');
    expect(first.close).toHaveBeenCalledTimes(1);
    expect(second.close).not.toHaveBeenCalled();
    view.unmount();
    expect(second.close).toHaveBeenCalledTimes(1);
  });

  it('outside the host never checks', async () => {
    const u = scriptedUpdater(update('0.3.1'));
    render(<UpdateNotice bindings={u.bindings} inHost={() => false} />);
    await later(2 * UPDATE_CHECK_MS);
    expect(u.check).not.toHaveBeenCalled();
    expect(toast()).toBeNull();
  });
});

describe('UpdateNotice in the root', () => {
  beforeEach(() => localStorage.setItem('kelvor-manager.last-seen-version', '0.3.0'));
  afterEach(() => {
    delete globalThis.__KELVOR_HOST__;
    localStorage.clear();
  });

  async function signIn() {
    fireEvent.input(screen.getByLabelText('Nickname'), { target: { value: 'Tess' } });
    fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByRole('heading', { name: 'Main' });
  }

  it('inside the host, checks through the bridge and installs then restarts from the toast', async () => {
    const invoke = vi.fn(async (command: string) => {
      switch (command) {
        case 'updater_check':
          return {
            rid: 3,
            currentVersion: '0.3.0',
            version: '0.3.1',
            date: '2026-12-13T10:00:00Z',
            body: 'notes',
            rawJson: {},
          };
        case 'updater_download':
          return 9;
        default:
          return null;
      }
    });
    globalThis.__KELVOR_HOST__ = { invoke };
    renderApp();
    expect(invoke).not.toHaveBeenCalled();
    await signIn();
    await screen.findByText('Update 0.3.1 is ready.');
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(4));
    expect(invoke.mock.calls).toEqual([
      ['updater_check', {}, undefined],
      ['updater_download', { rid: 3 }, undefined],
      ['updater_install', { rid: 3, bytesRid: 9 }, undefined],
      ['process_restart', {}, undefined],
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Log out' }));
    await screen.findByRole('button', { name: 'Log in' });
    expect(toast()).toBeNull();
    // Signed out: the host lets go of the bytes and the update.
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(6));
    expect(invoke.mock.calls.slice(4)).toEqual([
      ['resource_close', { rid: 9 }, undefined],
      ['resource_close', { rid: 3 }, undefined],
    ]);
  });

  it('outside the host, a signed-in member gets no check and no toast', async () => {
    renderApp();
    await signIn();
    expect(toast()).toBeNull();
    expect(screen.queryByText(/is ready/)).toBeNull();
  });
});
