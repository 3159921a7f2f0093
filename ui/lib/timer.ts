// Timers that session, shell and tools share; tests replace them or fake the clock underneath.

/** A periodic timer: runs `action` once per interval, the first run one interval after the start. */
export interface IntervalTimer {
  every(intervalMs: number, action: () => void): () => void;
}

export const intervalTimer: IntervalTimer = {
  every(intervalMs, action) {
    const id = setInterval(action, intervalMs);
    return () => clearInterval(id);
  },
};

/** Resolves after `ms`; never rejects. */
export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
