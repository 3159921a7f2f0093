// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { ApiError, NetworkError } from '../api/errors';
import type { Profile } from '../api/records';
import { rememberedDeviceText } from '../session/device';
import { PAGES } from './pages';
import { ALL_CAPABILITIES, fakeApi, loginReply, memoryDevices, profile, renderApp } from './test-support';

const originalPages = { ...PAGES };

beforeEach(() => {
  // Seen already, so "What's new" stays out of the way of these tests.
  localStorage.setItem('kelvor-manager.last-seen-version', '0.3.0');
});
afterEach(() => {
  cleanup();
  Object.assign(PAGES, originalPages);
  localStorage.clear();
  vi.useRealTimers();
});

/** A page with a text field, to see whether a page kept its state or was built anew. */
function Probe({ name, children }: { name: string; children?: preact.ComponentChildren }) {
  const [text, setText] = useState('');
  return (
    <div>
      <input aria-label={`${name} input`} value={text} onInput={(e) => setText(e.currentTarget.value)} />
      {children}
    </div>
  );
}

function plugInProbes() {
  PAGES.online = ({ onPlayer, onMap }) => (
    <Probe name="online">
      <button onClick={() => onPlayer({ name: 'Steve', uuid: 'u-steve' })}>Data of Steve</button>
      <button onClick={() => onMap({ world: 'world_nether', x: 10, z: -20, y: 64, radius: 64 })}>Map at Steve</button>
    </Probe>
  );
  PAGES['player-data'] = ({ onPlayer }) => (
    <Probe name="picker">
      <button onClick={() => onPlayer({ name: 'Alex' })}>Pick Alex</button>
      <button onClick={() => onPlayer({ name: 'Steve' })}>Pick Steve</button>
    </Probe>
  );
  PAGES.player = ({ choice }) => <Probe name={`log of ${choice?.name}`} />;
  PAGES.map = ({ initial }) => (
    <Probe name={`map at ${initial ? `${initial.world} ${initial.x} ${initial.z}` : 'nowhere'}`} />
  );
  PAGES.announce = () => <Probe name="announce" />;
}

async function signIn(app = renderApp()) {
  fireEvent.input(screen.getByLabelText('Nickname'), { target: { value: 'Tess' } });
  fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'secret' } });
  fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
  await screen.findByRole('heading', { name: 'Main' });
  return app;
}

const crumbs = () =>
  within(screen.getByRole('navigation', { name: 'Where you are' }))
    .getAllByRole('button')
    .map((b) => b.textContent);
const sidebar = () => within(screen.getByRole('navigation', { name: 'Tools' }));
const activeInSidebar = () =>
  sidebar()
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-current') === 'page')
    .map((b) => b.textContent);
const typeInto = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } });
const valueOf = (label: string) => screen.getByLabelText<HTMLInputElement>(label).value;
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const side = (name: string) => fireEvent.click(sidebar().getByRole('button', { name }));
const clickCrumb = (name: string) =>
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Where you are' })).getByRole('button', { name }));

describe('signed in', () => {
  it('shows the Main page, the six tools in order, the name, the rank and the connection', async () => {
    await signIn();
    expect(
      sidebar()
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Main', 'Online Now', 'Player Data', 'Map', 'Announcements', 'Player Pass Reset', 'Reset Progress']);
    expect(activeInSidebar()).toEqual(['Main']);
    expect(crumbs()).toEqual(['Main']);
    expect(within(screen.getByRole('main')).getAllByRole('button')).toHaveLength(6);
    expect(screen.getByText('Tess').tagName).toBe('STRONG');
    expect(screen.getByText('Admin')).toBeTruthy();
    expect(screen.getByRole('contentinfo').textContent).toContain('Kelvor Manager v0.3.0');
    expect(screen.getByRole('contentinfo').textContent).toContain('Connected to server');
    // No remembered device: nothing about one in the foot.
    expect(screen.queryByText(/Device remembered/)).toBeNull();
  });

  it('opens a tool from its card with the crumbs Main / title, and goes back by the crumbs', async () => {
    // A tool whose page is not written: the page area still names it.
    PAGES['pass-reset'] = () => null;
    await signIn();
    fireEvent.click(within(screen.getByRole('main')).getByRole('button', { name: /Player Pass Reset/ }));
    expect(crumbs()).toEqual(['Main', 'Player Pass Reset']);
    expect(activeInSidebar()).toEqual(['Player Pass Reset']);
    const current = within(screen.getByRole('navigation', { name: 'Where you are' })).getByRole('button', {
      name: 'Player Pass Reset',
    });
    expect(current.hasAttribute('disabled')).toBe(true);
    const page = within(screen.getByRole('main'));
    expect(page.getByRole('heading', { name: 'Player Pass Reset' })).toBeTruthy();
    expect(page.getByText('Let a player who forgot the password register again.')).toBeTruthy();
    expect(page.queryAllByRole('button')).toEqual([]);

    clickCrumb('Main');
    expect(crumbs()).toEqual(['Main']);
    expect(screen.getByRole('heading', { name: 'Main' })).toBeTruthy();
  });

  it('opens a player and the Map from Online Now with short trails; the crumbs and sidebar follow', async () => {
    plugInProbes();
    await signIn();
    side('Online Now');
    click('Data of Steve');
    expect(crumbs()).toEqual(['Main', 'Player Data', 'Steve']);
    expect(screen.getByLabelText('log of Steve input')).toBeTruthy();
    expect(activeInSidebar()).toEqual(['Player Data']);

    clickCrumb('Player Data');
    expect(crumbs()).toEqual(['Main', 'Player Data']);
    expect(screen.getByLabelText('picker input')).toBeTruthy();
    expect(activeInSidebar()).toEqual(['Player Data']);

    side('Online Now');
    click('Map at Steve');
    expect(crumbs()).toEqual(['Main', 'Map']);
    // The place outlives the visit: Main, then the Map from the sidebar, starts there.
    side('Main');
    side('Map');
    expect(screen.getByLabelText('map at world_nether 10 -20 input')).toBeTruthy();
  });

  it('keeps the open tool through a second click and starts it empty after another tool', async () => {
    plugInProbes();
    await signIn();
    side('Announcements');
    typeInto('announce input', 'typed');
    side('Announcements');
    expect(valueOf('announce input')).toBe('typed');
    click('Refresh');
    expect(valueOf('announce input')).toBe('typed');

    side('Online Now');
    side('Announcements');
    expect(valueOf('announce input')).toBe('');
  });

  it('builds the activity log anew for a second player', async () => {
    plugInProbes();
    await signIn();
    side('Player Data');
    click('Pick Steve');
    typeInto('log of Steve input', 'chat');
    clickCrumb('Player Data');
    click('Pick Alex');
    expect(crumbs()).toEqual(['Main', 'Player Data', 'Alex']);
    expect(valueOf('log of Alex input')).toBe('');
  });

  it('follows a heartbeat that takes a capability away, leaving the open page where it is', async () => {
    plugInProbes();
    const { api, clock } = await signIn();
    side('Online Now');
    typeInto('online input', 'kept');
    const reduced: Profile = profile({ rank: 'moderator', capabilities: { ...ALL_CAPABILITIES, online: false } });
    api.heartbeat.mockResolvedValue(reduced);
    await act(async () => clock.tick());

    expect(sidebar().queryByRole('button', { name: 'Online Now' })).toBeNull();
    expect(valueOf('online input')).toBe('kept');
    expect(crumbs()).toEqual(['Main', 'Online Now']);
    expect(screen.getByText('Moderator')).toBeTruthy();
    side('Main');
    expect(within(screen.getByRole('main')).queryByRole('button', { name: /Online Now/ })).toBeNull();
  });

  it('tells a rank without tools so, in the sidebar and on the Main page', async () => {
    const api = fakeApi();
    const none = { lookup: [], online: false, map: false, announce: false, passReset: false, resetProgress: false };
    api.login.mockResolvedValue(loginReply({ capabilities: none }));
    await signIn(renderApp(api));
    expect(
      sidebar()
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Main']);
    expect(sidebar().getByText('Tools')).toBeTruthy();
    expect(screen.getByText('Your rank has no tools here yet.')).toBeTruthy();
  });
});

describe('Refresh and signing out', () => {
  it('shows the spinner and stays disabled while a refresh runs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const { api } = await signIn();
    let answer: (p: Profile) => void = () => {};
    api.heartbeat.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const refresh = screen.getByRole<HTMLButtonElement>('button', { name: 'Refresh' });
    expect(refresh.title).toBe('Refresh the data and check the connection (Ctrl+R or F5)');

    fireEvent.click(refresh);
    await act(async () => {});
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector('svg.spin')).not.toBeNull();
    fireEvent.click(refresh);
    expect(api.heartbeat).toHaveBeenCalledTimes(1);

    await act(async () => {
      answer(profile());
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(699);
    });
    expect(refresh.disabled).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(refresh.disabled).toBe(false);
    expect(refresh.querySelector('svg.spin')).toBeNull();
  });

  it('shows the remembered device and forgets it with "Forget it now"', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 10, 14, 12));
    const api = fakeApi();
    const devices = memoryDevices();
    const token = 'A'.repeat(43);
    api.login.mockResolvedValue(loginReply({ deviceToken: token, deviceExpiresAt: Date.now() + 14 * 86_400_000 }));
    await signIn(renderApp(api, devices));

    const line = screen.getByText(/Device remembered/);
    expect(line.textContent).toBe('Device remembered, forgotten in 14 days. Forget it now');
    expect(devices.items.get('tess')).toBe(rememberedDeviceText({ token, expiresAt: Date.now() + 14 * 86_400_000 }));

    click('Forget it now');
    await screen.findByRole('button', { name: 'Log in' });
    await waitFor(() => expect(devices.items.has('tess')).toBe(false));
    expect(api.logout).toHaveBeenCalledWith('session-token', token);
    expect(screen.queryByText('Signed out')).toBeNull();
  });

  it('logs out keeping the device, and the next sign-in starts at Main', async () => {
    plugInProbes();
    const api = fakeApi();
    const devices = memoryDevices();
    const expiresAt = Date.now() + 3 * 3_600_000;
    devices.items.set('tess', rememberedDeviceText({ token: 'B'.repeat(43), expiresAt }));
    const app = await signIn(renderApp(api, devices));
    expect(screen.getByText(/Device remembered/).textContent).toContain('forgotten in 2 hours.');
    side('Announcements');

    click('Log out');
    await screen.findByRole('button', { name: 'Log in' });
    expect(api.logout).toHaveBeenCalledWith('session-token', undefined);
    expect(devices.items.has('tess')).toBe(true);
    expect(screen.getByRole('contentinfo').textContent).not.toContain('Connected to server');

    await signIn(app);
    expect(crumbs()).toEqual(['Main']);
  });

  it('returns to sign-in with the notice when the service ends the session, through failed attempts', async () => {
    const { api, clock } = await signIn();
    api.heartbeat.mockRejectedValue(new ApiError(401, 'SESSION_ENDED'));
    await act(async () => clock.tick());

    const notice = await screen.findByRole('status', { name: '' });
    expect(notice.textContent).toBe('Signed outYour session has ended. Sign in again.');

    api.login.mockRejectedValue(new ApiError(401, 'INVALID_LOGIN'));
    fireEvent.input(screen.getByLabelText('Nickname'), { target: { value: 'Tess' } });
    fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByRole('alert');
    expect(screen.getByText('Your session has ended. Sign in again.')).toBeTruthy();
  });
});

describe('connection lost', () => {
  it('shows the dialog and the warning, and Refresh closes it once the service answers', async () => {
    const { api, clock } = await signIn();
    api.heartbeat.mockRejectedValue(new NetworkError());
    await act(async () => clock.tick());

    const dialog = await screen.findByRole('alertdialog', { name: 'Connection to the server lost' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('contentinfo').textContent).toContain('Connection to server lost');
    const refresh = within(dialog).getByRole<HTMLButtonElement>('button', { name: 'Refresh' });
    expect(document.activeElement).toBe(refresh);

    // Still unreachable: the dialog stays and the button comes back.
    fireEvent.click(refresh);
    await waitFor(() => expect(api.heartbeat).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(refresh.disabled).toBe(false));
    expect(screen.getByRole('alertdialog')).toBeTruthy();

    let answer: (p: Profile) => void = () => {};
    api.heartbeat.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    fireEvent.click(refresh);
    await waitFor(() => expect(refresh.disabled).toBe(true));
    expect(refresh.querySelector('svg.spin')).not.toBeNull();
    await act(async () => answer(profile()));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.getByRole('contentinfo').textContent).toContain('Connected to server');
  });

  it('"Sign in again" signs out without forgetting the device', async () => {
    const { api, clock } = await signIn();
    api.heartbeat.mockRejectedValue(new NetworkError());
    await act(async () => clock.tick());
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in again' }));
    await screen.findByRole('button', { name: 'Log in' });
    expect(api.logout).toHaveBeenCalledWith('session-token', undefined);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});

describe('theme button', () => {
  it('switches the theme, says what it will do, and remembers it', () => {
    localStorage.setItem('kelvor-manager.theme', 'Dark');
    renderApp();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('kelvor-manager.theme')).toBe('dark');

    click('Switch to the light theme');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('kelvor-manager.theme')).toBe('light');
    click('Switch to the dark theme');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('kelvor-manager.theme')).toBe('dark');
  });
});
