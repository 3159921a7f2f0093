import type { ProcessBinding, Update, UpdaterBinding } from '../api/updater';
import { checkForUpdate, type UpdateBindings } from './update-check';

function fakeUpdate(version = '0.3.1'): Update & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    version,
    currentVersion: '0.3.0',
    date: undefined,
    body: undefined,
    rawJson: {},
    download: async () => void calls.push('download'),
    install: async () => void calls.push('install'),
    close: async () => void calls.push('close'),
  };
}

function bindings(
  check: UpdaterBinding['check'],
  restart: ProcessBinding['restart'] = async () => undefined,
): UpdateBindings {
  return { loadUpdater: async () => ({ check }), loadProcess: async () => ({ restart }) };
}

describe('checkForUpdate', () => {
  it('downloads a found update before offering it; install then restarts', async () => {
    const update = fakeUpdate();
    const order: string[] = update.calls;
    const ready = await checkForUpdate(
      bindings(
        async () => update,
        async () => void order.push('restart'),
      ),
      () => false,
    );
    expect(ready?.version).toBe('0.3.1');
    expect(order).toEqual(['download']);
    await ready?.install();
    expect(order).toEqual(['download', 'install', 'restart']);
    await ready?.close();
    expect(order).toEqual(['download', 'install', 'restart', 'close']);
  });

  it('offers nothing when no update is published', async () => {
    expect(
      await checkForUpdate(
        bindings(async () => null),
        () => false,
      ),
    ).toBeUndefined();
  });

  it('swallows a failure at any step', async () => {
    const failing = (step: 'load' | 'check' | 'download'): UpdateBindings => ({
      loadUpdater: async () => {
        if (step === 'load') throw new Error('no binding');
        return {
          check: async () => {
            if (step === 'check') throw new Error('feed');
            return { ...fakeUpdate(), download: () => Promise.reject(new Error('signature')) };
          },
        };
      },
      loadProcess: async () => ({ restart: async () => undefined }),
    });
    for (const step of ['load', 'check', 'download'] as const)
      await expect(checkForUpdate(failing(step), () => false)).resolves.toBeUndefined();
  });

  it('lets the host drop an update whose download failed, even when closing fails too', async () => {
    const update = fakeUpdate();
    update.download = () => Promise.reject(new Error('signature'));
    update.close = async () => {
      update.calls.push('close');
      throw new Error('gone');
    };
    expect(
      await checkForUpdate(
        bindings(async () => update),
        () => false,
      ),
    ).toBeUndefined();
    await Promise.resolve();
    expect(update.calls).toEqual(['close']);
  });

  it('stops at whichever wait the cancellation is seen after', async () => {
    for (const cancelAfter of ['load', 'check', 'download']) {
      let cancelled = false;
      const update = fakeUpdate();
      const b: UpdateBindings = {
        loadUpdater: async () => {
          if (cancelAfter === 'load') cancelled = true;
          return {
            check: async () => {
              if (cancelAfter === 'check') cancelled = true;
              return update;
            },
          };
        },
        loadProcess: async () => ({ restart: async () => undefined }),
      };
      update.download = async () => {
        update.calls.push('download');
        if (cancelAfter === 'download') cancelled = true;
      };
      expect(await checkForUpdate(b, () => cancelled), cancelAfter).toBeUndefined();
      // Nothing is started after the cancellation is seen, and what the host holds is let go.
      const expected = { load: [], check: ['close'], download: ['download', 'close'] }[cancelAfter];
      expect(update.calls, cancelAfter).toEqual(expected);
    }
  });
});
