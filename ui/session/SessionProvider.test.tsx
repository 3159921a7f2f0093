// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { SessionProvider, useSession } from './SessionProvider';
import { fakeApi, loginReply, manualTimer, memoryDevices, PROFILE } from './testing';

function Probe() {
  const { profile, login, connection } = useSession();
  return (
    <div>
      <span data-testid="who">{profile ? `${profile.name} ${connection}` : 'nobody'}</span>
      <button onClick={() => void login({ name: 'Steve', password: 'pw' })}>sign in</button>
    </div>
  );
}

afterEach(cleanup);

describe('SessionProvider', () => {
  it('useSession fails outside a provider', () => {
    expect(() => render(<Probe />)).toThrow('useSession needs a SessionProvider');
  });

  it('re-renders its components on sign-in and stops the heartbeat when taken down', async () => {
    const api = fakeApi({ login: async () => loginReply(), heartbeat: async () => PROFILE });
    const clock = manualTimer();
    const view = render(
      <SessionProvider api={api} devices={memoryDevices().store} timer={clock.timer}>
        <Probe />
      </SessionProvider>,
    );
    expect(screen.getByTestId('who').textContent).toBe('nobody');
    await act(() => screen.getByRole('button').click());
    expect(await screen.findByText('Steve online')).toBeTruthy();
    expect(clock.running()).toHaveLength(1);
    view.unmount();
    expect(clock.running()).toEqual([]);
  });
});
