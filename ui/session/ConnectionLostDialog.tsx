import { LoaderCircle, RotateCw, WifiOff } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { useMounted } from '../lib/use-mounted';
import { useModalFocus } from '../lib/use-modal-focus';
import { useSession } from './SessionProvider';

/** Over everything while signed in and the service cannot be reached. */
export function ConnectionLostDialog() {
  const { session, connection, refresh, logout } = useSession();
  const [checking, setChecking] = useState(false);
  const mounted = useMounted();

  const open = session !== undefined && connection === 'lost';
  const box = useRef<HTMLDivElement>(null);
  const refreshButton = useRef<HTMLButtonElement>(null);
  useModalFocus(box, open, refreshButton);
  if (!open) return null;

  const check = async () => {
    setChecking(true);
    try {
      await refresh();
    } catch {
      // the dialog stays; the button comes back
    } finally {
      if (mounted.current) setChecking(false);
    }
  };

  return (
    <div class="overlay" role="alertdialog" aria-modal="true" aria-labelledby="lost-title" aria-describedby="lost-text">
      <div class="dialog" ref={box}>
        <h2 id="lost-title" class="dialog-title">
          <WifiOff size={18} aria-hidden="true" />
          <span>Connection to the server lost</span>
        </h2>
        <p id="lost-text" class="muted">
          The app cannot reach ZodidaZUD. Check your internet connection and refresh. If you stay offline for more than
          a minute the session ends and you have to sign in again.
        </p>
        <div class="dialog-actions">
          <button type="button" onClick={() => void logout()}>
            Sign in again
          </button>
          <button type="button" class="primary" ref={refreshButton} disabled={checking} onClick={() => void check()}>
            {checking ? (
              <LoaderCircle class="spin" size={16} aria-hidden="true" />
            ) : (
              <RotateCw size={16} aria-hidden="true" />
            )}
            <span>Refresh</span>
          </button>
        </div>
      </div>
    </div>
  );
}
