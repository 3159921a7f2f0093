import { Download } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { isInHost } from '../api/host';
import { hostProcess, hostUpdater } from '../api/updater';
import { checkForUpdate, UPDATE_CHECK_MS, type ReadyUpdate, type UpdateBindings } from './update-check';

const hostBindings: UpdateBindings = {
  loadUpdater: async () => hostUpdater,
  loadProcess: async () => hostProcess,
};

export interface UpdateNoticeProps {
  bindings?: UpdateBindings;
  inHost?: () => boolean;
}

/** Checks for updates while it is shown (each sign-in), and offers a ready one in a toast. */
export function UpdateNotice({ bindings = hostBindings, inHost = isInHost }: UpdateNoticeProps) {
  const [ready, setReady] = useState<ReadyUpdate | undefined>(undefined);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    if (!inHost()) return undefined;
    let cancelled = false;
    const check = () => {
      void checkForUpdate(bindings, () => cancelled).then((update) => {
        if (!update || cancelled) return;
        setDismissed(false);
        setReady(update);
      });
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_MS);
    return () => {
      cancelled = true;
      clearInterval(timer);
    };
  }, [bindings, inHost]);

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
