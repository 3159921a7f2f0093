import type { Job, MapPicture, MapRequest } from '../../api/records';
import type { JobStarted } from '../../api/records';
import { failureMessage } from '../common/failure';
import { pollJob } from '../common/poll-job';
import { POLL_INTERVAL_MS, POLL_LIMIT, settleMapJob, TIMED_OUT } from './map-logic';

export type DrawOutcome =
  { kind: 'picture'; picture: MapPicture } | { kind: 'error'; message: string } | { kind: 'stopped' };

export interface DrawDeps {
  /** Orders the picture (`map` through the session's `run`). */
  order(request: MapRequest): Promise<JobStarted>;
  /** Asks for the job once (`job` through `run`). */
  job(id: number): Promise<Job>;
  /** False once the view has closed: no more polls, nothing shown. */
  active(): boolean;
  sleep?: (ms: number) => Promise<void>;
}

/** One draw: order the picture, poll its job up to the limit, and say how it ended. */
export async function drawMap(request: MapRequest, deps: DrawDeps): Promise<DrawOutcome> {
  try {
    const { id } = await deps.order(request);
    const outcome = await pollJob({
      poll: () => deps.job(id),
      settle: settleMapJob,
      limit: POLL_LIMIT,
      intervalMs: POLL_INTERVAL_MS,
      active: deps.active,
      sleep: deps.sleep,
    });
    if (outcome.kind === 'stopped') return outcome;
    if (outcome.kind === 'gave-up') return { kind: 'error', message: TIMED_OUT };
    return 'picture' in outcome.value
      ? { kind: 'picture', picture: outcome.value.picture }
      : { kind: 'error', message: outcome.value.failed };
  } catch (failure) {
    return { kind: 'error', message: failureMessage(failure) };
  }
}
