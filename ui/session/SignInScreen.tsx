import { LoaderCircle } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useMounted } from '../lib/use-mounted';
import { Alert } from '../shell/Alert';
import { SessionError } from './session-error';
import { useSession } from './SessionProvider';

/** Collects the nickname, password and, when the service asks, the code; the session does the rest. */
export function SignInScreen() {
  const { notice, login } = useSession();
  const [nickname, setNickname] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [codeAsked, setCodeAsked] = useState(false);
  const [remember, setRemember] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);

  const nicknameField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const errorBox = useRef<HTMLDivElement>(null);
  const submitButton = useRef<HTMLButtonElement>(null);
  const alive = useMounted();
  const inFlight = useRef(false);

  useEffect(() => {
    nicknameField.current?.focus();
  }, []);
  useEffect(() => {
    if (codeAsked) codeField.current?.focus();
  }, [codeAsked]);
  // A new error is brought into view with the button under it, in a window too short for the
  // whole form; the box itself is announced as an alert.
  useEffect(() => {
    if (error === undefined) return;
    submitButton.current?.scrollIntoView?.({ block: 'nearest' });
    errorBox.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error]);

  const canSubmit = !busy && nickname.trim() !== '' && password !== '';
  // Said by the disabled button, as its tooltip and its description.
  const notReady = busy
    ? 'Signing in…'
    : nickname.trim() === ''
      ? 'Type your nickname and password first.'
      : password === ''
        ? 'Type your password first.'
        : undefined;

  const submit = async (event: Event) => {
    event.preventDefault();
    if (!canSubmit || inFlight.current || (codeAsked && code === '')) return;
    const codeWasShown = codeAsked;
    inFlight.current = true;
    setBusy(true);
    setError(undefined);
    try {
      await login({
        name: nickname.trim(),
        password,
        ...(codeWasShown ? { code: code.trim() } : {}),
        remember,
      });
    } catch (failure) {
      if (!alive.current) return;
      if (failure instanceof SessionError) {
        if (failure.code === 'CODE_REQUIRED') {
          setCodeAsked(true);
          // The first request for the code is answered by the field itself.
          if (codeWasShown) setError(failure.message);
        } else {
          setError(failure.message);
        }
      } else {
        setError('Something went wrong. Try again.');
      }
    } finally {
      inFlight.current = false;
      if (alive.current) setBusy(false);
    }
  };

  return (
    <div class="signin">
      <header class="signin-brand" style={{ backgroundImage: 'url(/login-bg.jpg)' }}>
        <div class="wordmark">
          <img src="/logo.png" alt="" width={28} />
          <span>Kelvor Manager</span>
        </div>
        <p class="tagline">Administration tools for the ZodidaZUD staff.</p>
      </header>
      <main class="signin-panel">
        <form class="signin-form" onSubmit={(event) => void submit(event)}>
          <h1>Log into your staff account</h1>
          <p class="muted">Use your Minecraft nickname and password from ZodidaZUD.</p>
          {notice !== undefined && (
            <Alert kind="info" title="Signed out">
              {notice}
            </Alert>
          )}
          <label class="field">
            <span>Nickname</span>
            <input
              ref={nicknameField}
              class="large"
              type="text"
              name="username"
              autocomplete="username"
              spellcheck={false}
              autocapitalize="off"
              maxLength={16}
              required
              value={nickname}
              onInput={(event) => setNickname(event.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span>Password</span>
            <input
              class="large"
              type="password"
              name="password"
              autocomplete="current-password"
              required
              value={password}
              onInput={(event) => setPassword(event.currentTarget.value)}
            />
          </label>
          {codeAsked && (
            <label class="field">
              <span>Authentication code</span>
              <input
                ref={codeField}
                class="large"
                type="text"
                name="code"
                inputMode="numeric"
                autocomplete="one-time-code"
                maxLength={12}
                required
                value={code}
                onInput={(event) => setCode(event.currentTarget.value)}
              />
            </label>
          )}
          <div class="check">
            <label>
              <input
                type="checkbox"
                checked={remember}
                aria-describedby="remember-hint"
                onChange={(event) => setRemember(event.currentTarget.checked)}
              />
              <span>Remember this device for 14 days</span>
            </label>
            <p id="remember-hint" class="hint muted">
              You will not be asked for the authentication code here. The password is always asked.
            </p>
          </div>
          {error !== undefined && (
            <div ref={errorBox}>
              <Alert kind="error" title="Could not sign in">
                {error}
              </Alert>
            </div>
          )}
          <button
            ref={submitButton}
            type="submit"
            class="primary large"
            disabled={!canSubmit}
            title={notReady}
            aria-describedby={notReady === undefined ? undefined : 'login-reason'}
          >
            {busy && <LoaderCircle class="spin" size={16} aria-hidden="true" />}
            <span>Log in</span>
          </button>
          {notReady !== undefined && (
            <span id="login-reason" class="visually-hidden">
              {notReady}
            </span>
          )}
        </form>
      </main>
    </div>
  );
}
