import './pass-reset.css';
import { KeyRound, LoaderCircle } from 'lucide-preact';
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { useMounted } from '../../lib/use-mounted';
import { useSession } from '../../session/SessionProvider';
import { Alert } from '../../shell/Alert';
import { failureMessage } from '../common/failure';
import { canSubmit, clockTime, INITIAL_PASS_RESET, nicknameOf, passResetReducer } from './pass-reset';

export function PassResetView() {
  const { run } = useSession();
  const mounted = useMounted();
  const [state, dispatch] = useReducer(passResetReducer, INITIAL_PASS_RESET);
  // Said by the disabled button, as its tooltip and its description.
  const notReady = canSubmit(state)
    ? undefined
    : state.calling
      ? 'A pass is being given.'
      : 'Type a nickname of 3 to 16 letters, digits or _.';
  const field = useRef<HTMLInputElement>(null);

  // The field holds the focus when the page opens.
  useEffect(() => field.current?.focus(), []);
  // It takes the focus back when the confirmation closes under it (Cancel, Confirm), so the
  // keyboard never lands on nothing.
  useEffect(() => {
    const active = document.activeElement;
    if (!state.confirming && (!active || active === document.body)) field.current?.focus();
  }, [state.confirming]);

  const confirm = async () => {
    if (!state.confirming || state.calling) return;
    const name = nicknameOf(state);
    dispatch({ type: 'call' });
    try {
      const pass = await run((api, token) => api.passReset(token, name));
      if (mounted.current) dispatch({ type: 'given', pass });
    } catch (failure) {
      if (mounted.current) dispatch({ type: 'failed', message: failureMessage(failure) });
    }
  };

  return (
    <div class="pass-reset">
      <header class="page-head">
        <h1>Player Pass Reset</h1>
        <p class="muted">
          For a player who forgot the password. They get a 30 minute pass, their old password stops working, and they
          choose a new one themselves with /register in the game.
        </p>
      </header>
      <form
        class="pass-reset-form"
        onSubmit={(event) => {
          event.preventDefault();
          dispatch({ type: 'submit' });
        }}
      >
        <label class="field">
          <span>Player nickname</span>
          <input
            ref={field}
            type="text"
            maxLength={16}
            spellcheck={false}
            autocomplete="off"
            value={state.text}
            onInput={(event) => dispatch({ type: 'edit', text: event.currentTarget.value })}
          />
        </label>
        <button
          type="submit"
          class="primary"
          disabled={!canSubmit(state)}
          title={notReady}
          aria-describedby={notReady === undefined ? undefined : 'pass-reset-reason'}
        >
          <KeyRound size={16} aria-hidden="true" />
          <span>Give a pass</span>
        </button>
        {notReady !== undefined && (
          <span id="pass-reset-reason" class="visually-hidden">
            {notReady}
          </span>
        )}
      </form>
      {state.confirming && (
        <Alert kind="warning" title={`Give ${nicknameOf(state)} a pass?`}>
          <p>Their current password will stop working at once and they can register again for 30 minutes.</p>
          <div class="pass-reset-actions">
            <button type="button" class="primary" disabled={state.calling} onClick={() => void confirm()}>
              {state.calling && <LoaderCircle class="spin" size={16} aria-hidden="true" />}
              <span>Confirm</span>
            </button>
            <button type="button" onClick={() => dispatch({ type: 'cancel' })}>
              Cancel
            </button>
          </div>
        </Alert>
      )}
      {state.error !== undefined && (
        <Alert kind="error" title="The pass was not given">
          {state.error}
        </Alert>
      )}
      {state.result && (
        <Alert kind="success" title={`Pass given to ${state.result.name}`}>
          They can join now and type <code>/register</code> until {clockTime(state.result.expiresAt)}. Tell them to
          choose a new password.
        </Alert>
      )}
    </div>
  );
}
