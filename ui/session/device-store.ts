import { invoke, isInHost } from '../api/host';
import { readItem, removeItem, writeItem } from '../lib/storage';

/** One remembered-device text per normalised nickname. No operation ever fails. */
export interface DeviceStore {
  get(key: string): Promise<string | undefined>;
  set(key: string, text: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export const DEVICE_KEY_PREFIX = 'kelvor-manager.device.';

export function localDeviceStore(): DeviceStore {
  return {
    get: async (key) => readItem(DEVICE_KEY_PREFIX + key),
    set: async (key, text) => writeItem(DEVICE_KEY_PREFIX + key, text),
    remove: async (key) => removeItem(DEVICE_KEY_PREFIX + key),
  };
}

/** The host keeps the records in the system's credential store; its refusals count as nothing stored. */
export function hostDeviceStore(): DeviceStore {
  return {
    async get(key) {
      try {
        const value = await invoke('device_get', { name: key });
        return typeof value === 'string' ? value : undefined;
      } catch {
        return undefined;
      }
    },
    async set(key, text) {
      try {
        await invoke('device_set', { name: key, value: text });
      } catch {
        // dropped without a word
      }
    },
    async remove(key) {
      try {
        await invoke('device_delete', { name: key });
      } catch {
        // dropped without a word
      }
    },
  };
}

export function createDeviceStore(): DeviceStore {
  return isInHost() ? hostDeviceStore() : localDeviceStore();
}
