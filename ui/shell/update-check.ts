// One update check as the notice runs it: find, download, and only then offer the update.
// Every failure is swallowed; a check that was cancelled meanwhile offers nothing.
import type { ProcessBinding, Update, UpdaterBinding } from '../api/updater';

export const UPDATE_CHECK_MS = 14_400_000;

export interface UpdateBindings {
  loadUpdater(): Promise<UpdaterBinding>;
  loadProcess(): Promise<ProcessBinding>;
}

export interface ReadyUpdate {
  version: string;
  install(): Promise<void>;
  /** Lets the host drop the package; never fails. */
  close(): Promise<void>;
}

// The host keeps an update and its bytes until told to let them go.
function drop(update: Update | null): undefined {
  if (update) void update.close().catch(() => undefined);
  return undefined;
}

/** The ready update, or undefined for no update, a failure, or a cancellation seen after any wait. */
export async function checkForUpdate(
  bindings: UpdateBindings,
  isCancelled: () => boolean,
): Promise<ReadyUpdate | undefined> {
  let update: Update | null = null;
  try {
    const updater = await bindings.loadUpdater();
    if (isCancelled()) return undefined;
    update = await updater.check();
    if (update === null || isCancelled()) return drop(update);
    await update.download();
    if (isCancelled()) return drop(update);
    const offered = update;
    return {
      version: offered.version,
      async install() {
        await offered.install();
        const process = await bindings.loadProcess();
        await process.restart();
      },
      close: () => offered.close().catch(() => undefined),
    };
  } catch {
    return drop(update);
  }
}
