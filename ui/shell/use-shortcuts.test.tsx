// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { useEffect, useState } from 'preact/hooks';
import { settle } from '../session/testing';
import { PAGES } from './pages';
import { renderApp } from './test-support';

const originalPages = { ...PAGES };
let showField: () => void = () => {};

/** A picker whose search field comes a moment after the page, as a page still loading does. */
function LatePicker() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    showField = () => setReady(true);
  }, []);
  return ready ? <input id="player-search" aria-label="Find a player" /> : <p>loading</p>;
}

beforeEach(() => {
  localStorage.setItem('kelvor-manager.last-seen-version', '0.3.0');
  PAGES['player-data'] = () => <LatePicker />;
});
afterEach(() => {
  cleanup();
  Object.assign(PAGES, originalPages);
  localStorage.clear();
});

async function signIn() {
  const app = renderApp();
  fireEvent.input(screen.getByLabelText('Nickname'), { target: { value: 'Tess' } });
  fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'secret' } });
  fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
  await screen.findByRole('heading', { name: 'Main' });
  // The shell listens from its first effect on: "?" opens the list once it does.
  await waitFor(() => {
    if (!screen.queryByRole('dialog')) fireEvent.keyDown(document.body, { key: '?', code: 'Slash', shiftKey: true });
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
  });
  fireEvent.keyDown(document.body, { key: 'Escape', code: 'Escape' });
  expect(screen.queryByRole('dialog')).toBeNull();
  return app;
}

// Pages load as chunks; on a busy machine that alone can take seconds.
describe("the shell's shortcuts", { timeout: 20_000 }, () => {
  it('focuses the player search once it appears, without typing the "/" into it', async () => {
    await signIn();
    const press = fireEvent.keyDown(document.body, { key: '/', code: 'Slash' });
    expect(press).toBe(false); // the default action (typing the character) is cancelled
    await act(settle);
    expect(screen.getByText('loading')).toBeTruthy();
    await act(async () => {
      showField();
      await settle();
    });
    const field = screen.getByLabelText<HTMLInputElement>('Find a player');
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe('');
  });

  it('leaves a "/" typed in a field alone', async () => {
    await signIn();
    fireEvent.keyDown(document.body, { key: '5', code: 'Digit5', altKey: true });
    const field = await screen.findByLabelText('Player nickname', undefined, { timeout: 5000 });
    field.focus();
    expect(fireEvent.keyDown(field, { key: '/', code: 'Slash' })).toBe(true);
    await act(settle);
    expect(screen.queryByText('loading')).toBeNull();
  });

  it('cancels the reload of Ctrl+R and F5, which the page answers with its own Refresh', async () => {
    const { api } = await signIn();
    const before = api.heartbeat.mock.calls.length;
    expect(fireEvent.keyDown(document.body, { key: 'r', code: 'KeyR', ctrlKey: true })).toBe(false);
    expect(api.heartbeat.mock.calls.length).toBe(before + 1);
    // Inside the throttle nothing is asked, but the page still must not reload.
    expect(fireEvent.keyDown(document.body, { key: 'F5', code: 'F5' })).toBe(false);
  });
});
