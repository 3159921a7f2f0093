import { render } from 'preact';
import '../assets/styles.css';
import { createStaffApi } from '../api/client';
import { chooseHttp, staffFetch } from '../api/http';
import { BadgeProvider } from '../badges/BadgeProvider';
import { createPackSource } from '../badges/pack';
import { SERVICE_URL } from '../config';
import { createDeviceStore } from '../session/device-store';
import { SessionProvider } from '../session/SessionProvider';
import { AppRoot } from './AppRoot';

// Builds the start-up objects side by side and mounts the interface once all are ready. If
// one cannot be built, nothing is mounted and the page stays empty.
async function start(root: HTMLElement): Promise<void> {
  const [api, packs, devices] = await Promise.all([
    Promise.resolve().then(() => createStaffApi({ baseUrl: SERVICE_URL, fetch: staffFetch(chooseHttp()) })),
    Promise.resolve().then(() => createPackSource(SERVICE_URL, chooseHttp())),
    Promise.resolve().then(() => createDeviceStore()),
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

const root = document.getElementById('root');
if (root) void start(root).catch(() => {});
