// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useEffect } from 'preact/hooks';
import type { Pass } from '../../api/records';
import { ApiError } from '../../api/errors';
import { SessionProvider, useSession, type Session } from '../../session/SessionProvider';
import { manualTimer, memoryDevices, settle } from '../../session/testing';
import { fakeApi } from '../../shell/test-support';
import { PassResetView } from './PassResetView';

afterEach(cleanup);

function Gate({ onSession }: { onSession(session: Session): void }) {
  const session = useSession();
  useEffect(() => onSession(session));
  return session.session ? <PassResetView /> : null;
}

/** A signed-in page whose `passreset` calls wait until the test answers them. */
async function setUp() {
  const api = fakeApi();
  const answers: { resolve(pass: Pass): void; reject(failure: unknown): void }[] = [];
  api.passReset.mockImplementation(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
  let session: Session | undefined;
  render(
    <SessionProvider api={api} devices={memoryDevices().store} timer={manualTimer().timer}>
      <Gate onSession={(s) => (session = s)} />
    </SessionProvider>,
  );
  await act(async () => {
    await session!.login({ name: 'Tess', password: 'pw' });
  });
  await act(settle);
  return { api, answers };
}

const field = () => screen.getByLabelText<HTMLInputElement>('Player nickname');
const give = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Give a pass' });
const type = (text: string) => fireEvent.input(field(), { target: { value: text } });

describe('PassResetView', () => {
  it('asks for the trimmed nickname, and a pass given after Cancel and new typing still empties the field', async () => {
    const { api, answers } = await setUp();
    expect(document.activeElement).toBe(field());
    type('ab');
    expect(give().disabled).toBe(true);
    type('  steve ');
    fireEvent.submit(field().form!);
    expect(screen.getByRole('alert').textContent).toContain('Give steve a pass?');

    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await act(settle);
    expect(api.passReset).toHaveBeenCalledWith('session-token', 'steve');
    expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Confirm' }).disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();
    type('alex');
    expect(give().disabled).toBe(true);

    await act(async () => {
      answers[0]!.resolve({ name: 'Steve', expiresAt: Date.now() + 1_800_000 });
      await settle();
    });
    expect(screen.getByRole('status').textContent).toMatch(
      /^Pass given to SteveThey can join now and type \/register until \d\d:\d\d\./,
    );
    expect(field().value).toBe('');
    expect(api.passReset).toHaveBeenCalledTimes(1);
  });

  it('keeps the nickname after a refusal and shows the reason', async () => {
    const { answers } = await setUp();
    type('Moddy');
    fireEvent.submit(field().form!);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await act(async () => {
      answers[0]!.reject(new ApiError(403, 'PROTECTED_TARGET'));
      await settle();
    });
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('The pass was not givenOnly the Creator can do this for a member of the staff.');
    expect(field().value).toBe('Moddy');
    expect(document.activeElement).toBe(field());
  });
});
