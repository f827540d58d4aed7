// The wait before a request is tried again, for the sync label: a retry that
// waits in silence would look like a sync that hangs.

export interface RetryNotice {
  /** Why the request waits, e.g. "GitHub did not answer". */
  readonly reason: string;
  readonly untilMs: number;
}

let current: RetryNotice | undefined;
const listeners = new Set<() => void>();

/** Says that a request waits `waitMs` before its next attempt; waits under a second pass unsaid. */
export function announceRetry(reason: string, waitMs: number, now = Date.now()): void {
  if (!(waitMs >= 1000)) return;
  const untilMs = now + waitMs;
  if (current && current.untilMs >= untilMs) return;
  current = { reason, untilMs };
  for (const listener of listeners) listener();
}

/** The wait that has not ended at `now`, if any. */
export function pendingRetry(now = Date.now()): RetryNotice | undefined {
  return current && current.untilMs > now ? current : undefined;
}

/** When the latest announced wait ends, ended or not; 0 before any. A store snapshot that only changes on news. */
export function latestRetryUntil(): number {
  return current?.untilMs ?? 0;
}

export function subscribeRetryNotice(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** "GitHub did not answer; trying again in 4 s". */
export function retryNoticeText(notice: RetryNotice, now = Date.now()): string {
  return `${notice.reason}; trying again in ${Math.max(1, Math.ceil((notice.untilMs - now) / 1000))} s`;
}
