import { Download } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { isInHost } from '../api/host';
import { intervalTimer, type IntervalTimer } from '../lib/timer';
import { checkForUpdate, UPDATE_CHECK_MS, type ReadyUpdate, type UpdateBindings } from './update-check';

// Loaded on first use, so a page outside the host never fetches them.
const hostBindings: UpdateBindings = {
  loadUpdater: async () => (await import('../api/updater')).hostUpdater,
  loadProcess: async () => (await import('../api/updater')).hostProcess,
};

export interface UpdateNoticeProps {
  bindings?: UpdateBindings;
  inHost?: () => boolean;
  timer?: IntervalTimer;
}

/** Checks for updates while it is shown (each sign-in), and offers a ready one in a toast. */
export function UpdateNotice({ bindings = hostBindings, inHost = isInHost, timer = intervalTimer }: UpdateNoticeProps) {
  const [ready, setReady] = useState<ReadyUpdate | undefined>(undefined);
  const [dismissed, setDismissed] = useState(false);
  // The one update the host is asked to keep: a newer check's or none once signed out.
  const held = useRef<ReadyUpdate | undefined>(undefined);

  useEffect(() => {
    if (!inHost()) return undefined;
    let cancelled = false;
    const check = () => {
      void checkForUpdate(bindings, () => cancelled).then((update) => {
        if (!update) return;
        if (cancelled) return void update.close();
        void held.current?.close();
        held.current = update;
        setDismissed(false);
        setReady(update);
      });
    };
    check();
    const stop = timer.every(UPDATE_CHECK_MS, check);
    return () => {
      cancelled = true;
      stop();
      void held.current?.close();
      held.current = undefined;
    };
  }, [bindings, inHost, timer]);

  if (!ready || dismissed) return null;
  return (
    <div class="toast" role="status">
      <Download size={18} aria-hidden="true" />
      <p class="toast-text">
        <strong>Update {ready.version} is ready.</strong> <span class="muted">Restart to use it.</span>
      </p>
      <div class="toast-actions">
        <button type="button" class="quiet" onClick={() => setDismissed(true)}>
          Later
        </button>
        <button
          type="button"
          class="primary"
          onClick={() => {
            // Its failures are not shown: the notice stays and the program keeps running.
            void ready.install().catch(() => undefined);
          }}
        >
          Restart now
        </button>
      </div>
    </div>
  );
}
