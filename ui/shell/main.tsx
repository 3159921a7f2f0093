import '../assets/styles.css';
import { createStaffApi } from '../api/client';
import { chooseHttp, staffFetch } from '../api/http';
import { createPackSource } from '../badges/pack';
import { SERVICE_URL } from '../config';
import { createDeviceStore } from '../session/device-store';
import { startInterface } from './start';

const root = document.getElementById('root');
if (root) {
  void startInterface(root, {
    api: () => createStaffApi({ baseUrl: SERVICE_URL, fetch: staffFetch(chooseHttp()) }),
    packs: () => createPackSource(SERVICE_URL, chooseHttp()),
    devices: () => createDeviceStore(),
  }).catch(() => {});
}
