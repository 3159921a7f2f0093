// @vitest-environment jsdom
import { cleanup, screen } from '@testing-library/preact';
import type { PackSource } from '../badges/pack';
import { startInterface } from './start';
import { fakeApi, memoryDevices } from './test-support';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

// Never answers, so no pack check gets anywhere during the test.
const packs: PackSource = { feedUrl: 'feed', feed: () => new Promise(() => {}), zip: () => new Promise(() => {}) };

describe('startInterface', () => {
  it('mounts the sign-in screen once all three objects are ready', async () => {
    const root = document.body.appendChild(document.createElement('div'));
    await startInterface(root, { api: fakeApi, packs: () => packs, devices: async () => memoryDevices().store });
    expect(await screen.findByRole('heading', { name: 'Log into your staff account' })).toBeTruthy();
  });

  it.each([
    [
      'throws',
      () => {
        throw new Error('no client');
      },
    ],
    ['rejects', () => Promise.reject(new Error('no client'))],
  ])('leaves the root empty when a maker %s', async (_how, failing) => {
    const root = document.body.appendChild(document.createElement('div'));
    const devices = vi.fn(async () => memoryDevices().store);
    await expect(startInterface(root, { api: failing, packs: () => packs, devices })).rejects.toThrow('no client');
    expect(root.innerHTML).toBe('');
    // The others were still started alongside.
    expect(devices).toHaveBeenCalled();
  });
});
