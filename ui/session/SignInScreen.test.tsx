// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { ApiError, NetworkError } from '../api/errors';
import type { LoginReply, LoginRequest } from '../api/records';
import { fakeApi, loginReply, memoryDevices } from '../shell/test-support';
import { SessionProvider } from './SessionProvider';
import { SignInScreen } from './SignInScreen';

afterEach(cleanup);

function mount(login: (request: LoginRequest) => Promise<LoginReply>) {
  const api = fakeApi();
  api.login.mockImplementation(login);
  render(
    <SessionProvider api={api} devices={memoryDevices().store}>
      <SignInScreen />
    </SessionProvider>,
  );
  return api;
}

const field = (name: string) => screen.getByLabelText<HTMLInputElement>(name);
const type = (name: string, value: string) => fireEvent.input(field(name), { target: { value } });
const logIn = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Log in' });
const submit = () => fireEvent.submit(logIn().form as HTMLFormElement);
const errorBox = () => screen.queryByRole('alert');

describe('SignInScreen', () => {
  it('opens on the nickname and keeps Log in disabled until a nickname and a password are there', () => {
    mount(async () => loginReply());
    expect(document.activeElement).toBe(field('Nickname'));
    expect(screen.queryByLabelText('Authentication code')).toBeNull();
    expect(logIn().disabled).toBe(true);

    type('Nickname', '    ');
    type('Password', 'secret');
    expect(logIn().disabled).toBe(true);
    submit();
    type('Nickname', 'Tess');
    expect(logIn().disabled).toBe(false);
    type('Password', '');
    expect(logIn().disabled).toBe(true);
  });

  it('asks for the code without an error, then sends it trimmed with the nickname trimmed and the password as typed', async () => {
    const api = mount(async (request) => {
      if (request.code === undefined) throw new ApiError(401, 'CODE_REQUIRED');
      return loginReply();
    });
    type('Nickname', '  Tess ');
    type('Password', ' pass word ');
    submit();

    await waitFor(() => expect(document.activeElement).toBe(field('Authentication code')));
    expect(errorBox()).toBeNull();
    expect(api.login).toHaveBeenLastCalledWith({ name: 'Tess', password: ' pass word ' });

    // The shown code field is required: an empty one stops the submission.
    submit();
    expect(api.login).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByLabelText('Remember this device for 14 days'));
    type('Authentication code', ' 123456 ');
    submit();
    await waitFor(() => expect(api.login).toHaveBeenCalledTimes(2));
    expect(api.login).toHaveBeenLastCalledWith({
      name: 'Tess',
      password: ' pass word ',
      code: '123456',
      remember: true,
    });
  });

  it.each([
    ['a wrong code', new ApiError(401, 'WRONG_CODE'), 'That code is not right.'],
    ['the code asked again', new ApiError(401, 'CODE_REQUIRED'), 'Enter the 6 digit code from your authenticator app.'],
    ['a wrong password', new ApiError(401, 'INVALID_LOGIN'), 'Wrong nickname or password.'],
    ['no connection', new NetworkError(), 'Cannot reach the server. Check your internet connection.'],
    ['a failure of another kind', new TypeError('boom'), 'Something went wrong. Try again.'],
  ])('with the code field shown, %s shows its sentence and keeps every field', async (_case, failure, sentence) => {
    let calls = 0;
    mount(async () => {
      calls += 1;
      throw calls === 1 ? new ApiError(401, 'CODE_REQUIRED') : failure;
    });
    type('Nickname', 'Tess');
    type('Password', 'secret');
    submit();
    await screen.findByLabelText('Authentication code');
    type('Authentication code', '000000');
    submit();

    const box = await screen.findByRole('alert');
    expect(box.textContent).toContain('Could not sign in');
    expect(box.textContent).toContain(sentence);
    expect(field('Nickname').value).toBe('Tess');
    expect(field('Password').value).toBe('secret');
    expect(field('Authentication code').value).toBe('000000');
    expect(logIn().disabled).toBe(false);
  });

  it('is busy while the sign-in runs: spinner, disabled, error box cleared at once', async () => {
    let answer: (reply: LoginReply) => void = () => {};
    let calls = 0;
    const api = mount(() => {
      calls += 1;
      if (calls === 1) return Promise.reject(new ApiError(401, 'INVALID_LOGIN'));
      return new Promise<LoginReply>((resolve) => {
        answer = resolve;
      });
    });
    type('Nickname', 'Tess');
    type('Password', 'secret');
    submit();
    await screen.findByRole('alert');

    submit();
    await waitFor(() => expect(logIn().disabled).toBe(true));
    expect(errorBox()).toBeNull();
    expect(logIn().querySelector('svg.spin')).not.toBeNull();
    submit();
    expect(api.login).toHaveBeenCalledTimes(2);

    answer(loginReply());
    await waitFor(() => expect(logIn().querySelector('svg.spin')).toBeNull());
  });
});
