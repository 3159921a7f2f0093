// One update check as the notice runs it: find, download, and only then offer the update.
// Every failure is swallowed; a check that was cancelled meanwhile offers nothing.
import type { ProcessBinding, UpdaterBinding } from '../api/updater';

export const UPDATE_CHECK_MS = 14_400_000;

export interface UpdateBindings {
  loadUpdater(): Promise<UpdaterBinding>;
  loadProcess(): Promise<ProcessBinding>;
}

export interface ReadyUpdate {
  version: string;
  install(): Promise<void>;
}

/** The ready update, or undefined for no update, a failure, or a cancellation seen after any wait. */
export async function checkForUpdate(
  bindings: UpdateBindings,
  isCancelled: () => boolean,
): Promise<ReadyUpdate | undefined> {
  try {
    const updater = await bindings.loadUpdater();
    if (isCancelled()) return undefined;
    const update = await updater.check();
    if (update === null || isCancelled()) return undefined;
    await update.download();
    if (isCancelled()) return undefined;
    return {
      version: update.version,
      async install() {
        await update.install();
        const process = await bindings.loadProcess();
        await process.restart();
      },
    };
  } catch {
    return undefined;
  }
}
