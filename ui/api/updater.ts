// The host's updater and process service, as the interface calls them. Inside the host only;
// every answer is checked before it is trusted.
import { invoke } from './host';

/** A published update the host found; the downloaded bytes' id is kept with it. */
export interface Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: unknown;
  /** Fetches the package into the host; its progress is not followed. */
  download(): Promise<void>;
  /** Hands the downloaded package to the installer. Fails when nothing was downloaded. */
  install(): Promise<void>;
  /** Lets the host drop the update and its downloaded bytes. */
  close(): Promise<void>;
}

export interface UpdaterBinding {
  /** The update, or null when none is published for this version. */
  check(): Promise<Update | null>;
}

export interface ProcessBinding {
  restart(): Promise<void>;
}

interface CheckAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: unknown;
}

function isCheckAnswer(value: unknown): value is CheckAnswer {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.rid === 'number' &&
    typeof v.version === 'string' &&
    typeof v.currentVersion === 'string' &&
    (v.date === undefined || v.date === null || typeof v.date === 'string') &&
    (v.body === undefined || v.body === null || typeof v.body === 'string')
  );
}

class HostUpdate implements Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: unknown;
  #rid: number;
  #bytes: number | undefined = undefined;

  constructor(answer: CheckAnswer) {
    this.#rid = answer.rid;
    this.version = answer.version;
    this.currentVersion = answer.currentVersion;
    this.date = answer.date ?? undefined;
    this.body = answer.body ?? undefined;
    this.rawJson = answer.rawJson;
  }

  async download(): Promise<void> {
    const bytes = await invoke('updater_download', { rid: this.#rid });
    if (typeof bytes !== 'number') throw new Error('the updater answered a download without an id');
    this.#bytes = bytes;
  }

  async install(): Promise<void> {
    if (this.#bytes === undefined) throw new Error('nothing was downloaded');
    await invoke('updater_install', { rid: this.#rid, bytesRid: this.#bytes });
  }

  async close(): Promise<void> {
    const ids = this.#bytes === undefined ? [this.#rid] : [this.#bytes, this.#rid];
    this.#bytes = undefined;
    for (const rid of ids) await invoke('resource_close', { rid });
  }
}

export const hostUpdater: UpdaterBinding = {
  async check() {
    const answer = await invoke('updater_check', {});
    if (answer === null || answer === undefined) return null;
    if (!isCheckAnswer(answer)) throw new Error('the updater answered a check it cannot be read from');
    return new HostUpdate(answer);
  },
};

export const hostProcess: ProcessBinding = {
  async restart() {
    await invoke('process_restart', {});
  },
};
