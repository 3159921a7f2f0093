import type { Job } from '../../api/records';
import { pollJob } from './poll-job';

const noWait = () => Promise.resolve();
const settleDone = (job: Job) => (job.status === 'done' ? job.result : undefined);

function replies(...jobs: Job[]) {
  let index = 0;
  const poll = vi.fn(async () => jobs[Math.min(index++, jobs.length - 1)] as Job);
  return poll;
}

describe('pollJob', () => {
  it('asks until a reply settles, waiting the interval before each ask', async () => {
    const sleep = vi.fn(noWait);
    const poll = replies({ status: 'pending' }, { status: 'pending' }, { status: 'done', result: { sent: 3 } });
    const outcome = await pollJob({ poll, settle: settleDone, limit: 20, intervalMs: 1000, sleep });
    expect(outcome).toEqual({ kind: 'settled', value: { sent: 3 } });
    expect(poll).toHaveBeenCalledTimes(3);
    expect(sleep.mock.calls).toEqual([[1000], [1000], [1000]]);
  });

  it('gives up after exactly the limit of asks', async () => {
    const poll = replies({ status: 'pending' });
    expect(await pollJob({ poll, settle: settleDone, limit: 60, sleep: noWait })).toEqual({ kind: 'gave-up' });
    expect(poll).toHaveBeenCalledTimes(60);
  });

  it('stops without another ask once the caller is gone', async () => {
    let active = true;
    const poll = vi.fn(async (): Promise<Job> => {
      active = false;
      return { status: 'pending' };
    });
    expect(await pollJob({ poll, settle: settleDone, limit: 60, sleep: noWait, active: () => active })).toEqual({
      kind: 'stopped',
    });
    expect(poll).toHaveBeenCalledTimes(1);
  });

  it('passes a failed ask on to the caller', async () => {
    const poll = vi.fn(() => Promise.reject(new Error('down')));
    await expect(pollJob({ poll, settle: settleDone, limit: 5, sleep: noWait })).rejects.toThrow('down');
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
