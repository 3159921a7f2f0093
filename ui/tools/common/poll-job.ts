import type { Job } from '../../api/records';
import { sleep as realSleep } from '../../lib/timer';

export type PollOutcome<R> =
  /** `settle` accepted a reply. */
  | { kind: 'settled'; value: R }
  /** Every poll was made and none settled. */
  | { kind: 'gave-up' }
  /** `active` said no before a poll; nothing more was asked. */
  | { kind: 'stopped' };

export interface PollJobOptions<R> {
  /** Asks the service for the job once. A failure ends polling and is thrown to the caller. */
  poll(): Promise<Job>;
  /** The value of a finished job, or undefined to go on polling. */
  settle(job: Job): R | undefined;
  limit: number;
  intervalMs?: number;
  /** Checked after each wait; false ends polling without another call. */
  active?: () => boolean;
  sleep?: (ms: number) => Promise<void>;
}

/**
 * Follows a job of the service: waits, asks, and repeats until `settle` accepts a reply or the
 * limit is reached. Polls go one after another, each `intervalMs` after the previous reply.
 */
export async function pollJob<R>(options: PollJobOptions<R>): Promise<PollOutcome<R>> {
  const { poll, settle, limit, intervalMs = 1000, active = () => true, sleep = realSleep } = options;
  for (let asked = 0; asked < limit; asked++) {
    await sleep(intervalMs);
    if (!active()) return { kind: 'stopped' };
    const value = settle(await poll());
    if (value !== undefined) return { kind: 'settled', value };
  }
  return { kind: 'gave-up' };
}
