// The wait of a request before its next attempt, as the sync label says it,
// counted down each second.
import { useEffect, useState } from "react";
import { latestRetryUntil, pendingRetry, retryNoticeText, subscribeRetryNotice } from "../../github/retry-notice";

/** "GitHub did not answer; trying again in 4 s" while `active` and a retry waits; otherwise undefined. */
export function useRetryNotice(active: boolean): string | undefined {
  const [now, setNow] = useState(() => Date.now());
  const [until, setUntil] = useState(latestRetryUntil);
  useEffect(
    () =>
      subscribeRetryNotice(() => {
        setUntil(latestRetryUntil());
        setNow(Date.now());
      }),
    [],
  );
  const waiting = active && until > now;
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [waiting]);
  const notice = active ? pendingRetry(now) : undefined;
  return notice ? retryNoticeText(notice, now) : undefined;
}
