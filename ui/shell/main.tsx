import { render } from 'preact';
import { createStaffApi } from '../api/client';
import { chooseHttp, staffFetch } from '../api/http';
import { SERVICE_URL, APP_VERSION } from '../config';
import { createDeviceStore } from '../session/device-store';
import { SessionProvider } from '../session/SessionProvider';

// Start-up of the interface. The screens are not built yet; say so rather than pretend.
async function start(root: HTMLElement): Promise<void> {
  const [api, devices] = await Promise.all([
    Promise.resolve(createStaffApi({ baseUrl: SERVICE_URL, fetch: staffFetch(chooseHttp()) })),
    Promise.resolve(createDeviceStore()),
  ]);
  render(
    <SessionProvider api={api} devices={devices}>
      <p>
        Kelvor Manager {APP_VERSION} for {SERVICE_URL}: the sign-in screen and the staff tools are not built yet.
      </p>
    </SessionProvider>,
    root,
  );
}

const root = document.getElementById('root');
if (root) void start(root).catch(() => {});
