import { afterEach, describe, expect, it, vi } from 'vitest';
import { createDeviceStore, hostDeviceStore, localDeviceStore } from './device-store';

/** A Storage over a map, whose operations can be made to throw. */
function fakeStorage(failing: { get?: boolean; set?: boolean; remove?: boolean } = {}) {
  const items = new Map<string, string>();
  return {
    items,
    storage: {
      getItem: (k: string) => {
        if (failing.get) throw new Error('SecurityError');
        return items.get(k) ?? null;
      },
      setItem: (k: string, v: string) => {
        if (failing.set) throw new Error('QuotaExceededError');
        items.set(k, v);
      },
      removeItem: (k: string) => {
        if (failing.remove) throw new Error('SecurityError');
        items.delete(k);
      },
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
  globalThis.__KELVOR_HOST__ = undefined;
});

describe('the local-storage device store', () => {
  it('keeps one item per key under the kelvor-manager.device. prefix', async () => {
    const { items, storage } = fakeStorage();
    vi.stubGlobal('localStorage', storage);
    const store = localDeviceStore();
    await store.set('steve', 'record');
    expect([...items]).toEqual([['kelvor-manager.device.steve', 'record']]);
    expect(await store.get('steve')).toBe('record');
    expect(await store.get('alex')).toBeUndefined();
    await store.remove('steve');
    expect(items.size).toBe(0);
  });

  it('counts storage that throws or is full as nothing stored, and never fails', async () => {
    const { storage } = fakeStorage({ get: true, set: true, remove: true });
    vi.stubGlobal('localStorage', storage);
    const store = localDeviceStore();
    await expect(store.set('steve', 'record')).resolves.toBeUndefined();
    await expect(store.get('steve')).resolves.toBeUndefined();
    await expect(store.remove('steve')).resolves.toBeUndefined();
  });

  it('works without any local storage at all', async () => {
    vi.stubGlobal('localStorage', undefined);
    const store = localDeviceStore();
    await store.set('steve', 'record');
    expect(await store.get('steve')).toBeUndefined();
  });
});

describe('the host device store', () => {
  function host(answer: (command: string, args: unknown) => Promise<unknown>) {
    const invoke = vi.fn((command: string, args?: unknown) => answer(command, args));
    globalThis.__KELVOR_HOST__ = { invoke };
    return invoke;
  }

  it('runs the three device commands with the key and the text', async () => {
    const invoke = host(async (command) => (command === 'device_get' ? 'stored text' : null));
    const store = hostDeviceStore();
    expect(await store.get('steve')).toBe('stored text');
    await store.set('steve', 'new text');
    await store.remove('steve');
    expect(invoke.mock.calls.map((call) => call.slice(0, 2))).toEqual([
      ['device_get', { name: 'steve' }],
      ['device_set', { name: 'steve', value: 'new text' }],
      ['device_delete', { name: 'steve' }],
    ]);
  });

  it.each([
    ['a null answer', async () => null],
    ['no answer', async () => undefined],
    ['an answer that is not text', async () => ({ token: 'x' })],
    ['a refusal', async () => Promise.reject(new Error('not a nickname'))],
  ])('reads %s as nothing stored', async (_name, answer) => {
    host(answer);
    await expect(hostDeviceStore().get('st')).resolves.toBeUndefined();
  });

  it('swallows refused writes and deletes', async () => {
    host(() => Promise.reject(new Error('too long')));
    const store = hostDeviceStore();
    await expect(store.set('steve', 'x')).resolves.toBeUndefined();
    await expect(store.remove('steve')).resolves.toBeUndefined();
  });

  it('is the one chosen inside the host', async () => {
    const invoke = host(async () => 'from the host');
    expect(await createDeviceStore().get('steve')).toBe('from the host');
    expect(invoke).toHaveBeenCalledOnce();
    globalThis.__KELVOR_HOST__ = undefined;
    vi.stubGlobal('localStorage', fakeStorage().storage);
    expect(await createDeviceStore().get('steve')).toBeUndefined();
  });
});
