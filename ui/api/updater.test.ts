import { hostProcess, hostUpdater } from './updater';

afterEach(() => {
  delete globalThis.__KELVOR_HOST__;
});

function bridge(answers: Record<string, unknown>) {
  const invoke = vi.fn(async (command: string, _args?: unknown) => {
    if (!(command in answers)) throw new Error(`unexpected ${command}`);
    return answers[command];
  });
  globalThis.__KELVOR_HOST__ = { invoke };
  return invoke;
}

describe('the updater binding', () => {
  it('reads a check answer and keeps the downloaded bytes id for the install', async () => {
    const invoke = bridge({
      updater_check: {
        rid: 4,
        currentVersion: '0.3.0',
        version: '0.3.1',
        date: null,
        body: 'notes',
        rawJson: { version: '0.3.1' },
      },
      updater_download: 12,
      updater_install: null,
      process_restart: null,
    });
    const update = await hostUpdater.check();
    expect(update).toMatchObject({
      version: '0.3.1',
      currentVersion: '0.3.0',
      date: undefined,
      body: 'notes',
      rawJson: { version: '0.3.1' },
    });
    await expect(update!.install()).rejects.toThrow('nothing was downloaded');
    await update!.download();
    await update!.install();
    await hostProcess.restart();
    expect(invoke.mock.calls.map(([command, args]) => [command, args])).toEqual([
      ['updater_check', {}],
      ['updater_download', { rid: 4 }],
      ['updater_install', { rid: 4, bytesRid: 12 }],
      ['process_restart', {}],
    ]);
  });

  it('answers null for no update and fails on answers it cannot read', async () => {
    bridge({ updater_check: null });
    await expect(hostUpdater.check()).resolves.toBeNull();
    for (const answer of [{ version: '0.3.1' }, { rid: '4', version: '0.3.1', currentVersion: '0.3.0' }, 'update', 7]) {
      bridge({ updater_check: answer });
      await expect(hostUpdater.check()).rejects.toThrow();
    }
    bridge({
      updater_check: { rid: 1, currentVersion: '0.3.0', version: '0.3.1', rawJson: {} },
      updater_download: 'bytes',
    });
    const update = await hostUpdater.check();
    await expect(update!.download()).rejects.toThrow();
    await expect(update!.install()).rejects.toThrow('nothing was downloaded');
  });

  it('fails outside the host', async () => {
    await expect(hostUpdater.check()).rejects.toThrow();
  });
});
