import { useEffect, useState } from 'preact/hooks';
import { intervalTimer, type IntervalTimer } from '../../lib/timer';

/** The current time, moved on every `everyMs` while the component is shown; it only feeds ages. */
export function useClock(everyMs = 1000, timer: IntervalTimer = intervalTimer): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => timer.every(everyMs, () => setNow(Date.now())), [everyMs, timer]);
  return now;
}
