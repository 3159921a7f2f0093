import { render } from 'preact';
import type { StaffApi } from '../api/client';
import { BadgeProvider } from '../badges/BadgeProvider';
import type { PackSource } from '../badges/pack';
import type { DeviceStore } from '../session/device-store';
import { SessionProvider } from '../session/SessionProvider';
import { AppRoot } from './AppRoot';

/** How each start-up object is made; any of them may fail, synchronously or not. */
export interface StartupMakers {
  api(): StaffApi | Promise<StaffApi>;
  packs(): PackSource | Promise<PackSource>;
  devices(): DeviceStore | Promise<DeviceStore>;
}

/**
 * Builds the three objects side by side and mounts the interface once all are ready. If one
 * cannot be built, nothing is mounted and the page stays empty.
 */
export async function startInterface(root: HTMLElement, make: StartupMakers): Promise<void> {
  const [api, packs, devices] = await Promise.all([
    Promise.resolve().then(make.api),
    Promise.resolve().then(make.packs),
    Promise.resolve().then(make.devices),
  ]);
  render(
    <BadgeProvider source={packs}>
      <SessionProvider api={api} devices={devices}>
        <AppRoot />
      </SessionProvider>
    </BadgeProvider>,
    root,
  );
}
