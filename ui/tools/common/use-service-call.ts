import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { intervalTimer, type IntervalTimer } from '../../lib/timer';
import { useMounted } from '../../lib/use-mounted';
import type { StaffCall } from '../../session/session-manager';
import { useSession } from '../../session/SessionProvider';
import { failureMessage } from './failure';

export interface ServiceCallOptions {
  /** Loads again every so many milliseconds; the cycle restarts whenever a load is started anew. */
  everyMs?: number;
  /** What the call depends on besides Refresh: a change loads again at once. */
  key?: string;
  /**
   * Only the newest load may change the view: a slow reply (or failure) overtaken by a later
   * load is dropped. Without it every reply is shown as it arrives.
   */
  newestOnly?: boolean;
  /** Each load clears the error as it starts, instead of when it succeeds. */
  clearErrorOnLoad?: boolean;
  /** No loading while false. */
  enabled?: boolean;
  timer?: IntervalTimer;
}

export interface ServiceCall<T> {
  /** The last reply that arrived; it stays under a later error. */
  reply: T | undefined;
  /** The message of the last load when it failed. */
  error: string | undefined;
  /** A load is out (the newest one, with `newestOnly`). */
  loading: boolean;
  /** Loads again now and restarts the cycle. */
  reload(): void;
}

/**
 * Loads service data for a view through the session's `run`: at once, again on every Refresh
 * (`refreshKey`) and `key` change, optionally on a cycle. Replies that come after the view
 * closed are dropped.
 */
export function useServiceCall<T>(call: StaffCall<T>, options: ServiceCallOptions = {}): ServiceCall<T> {
  const {
    everyMs,
    key = '',
    newestOnly = false,
    clearErrorOnLoad = false,
    enabled = true,
    timer = intervalTimer,
  } = options;
  const { run, refreshKey } = useSession();
  const mounted = useMounted();
  const latestCall = useRef(call);
  latestCall.current = call;
  const newest = useRef(0);
  const [data, setData] = useState<{ reply: T | undefined; error: string | undefined }>({
    reply: undefined,
    error: undefined,
  });
  const [loading, setLoading] = useState(false);
  const [restarts, setRestarts] = useState(0);
  // The key of the newest load begun: a new key counts as loading from the drawing that shows
  // it, not only from the effect after it.
  const startedKey = useRef<string | undefined>(undefined);

  const load = useCallback(async () => {
    const number = ++newest.current;
    setLoading(true);
    if (clearErrorOnLoad) setData((old) => (old.error === undefined ? old : { reply: old.reply, error: undefined }));
    const current = () => mounted.current && (!newestOnly || number === newest.current);
    try {
      const reply = await run(latestCall.current);
      if (current()) setData({ reply, error: undefined });
    } catch (failure) {
      if (current()) setData((old) => ({ reply: old.reply, error: failureMessage(failure) }));
    } finally {
      if (mounted.current && number === newest.current) setLoading(false);
    }
  }, [run, mounted, newestOnly, clearErrorOnLoad]);

  useEffect(() => {
    if (!enabled) return undefined;
    startedKey.current = key;
    void load();
    return everyMs ? timer.every(everyMs, () => void load()) : undefined;
  }, [refreshKey, key, enabled, everyMs, timer, restarts, load]);

  const reload = useCallback(() => setRestarts((n) => n + 1), []);
  return { ...data, loading: loading || (enabled && startedKey.current !== key), reload };
}
