// Keeps the store in step with GitHub without the user asking: a sync at once,
// then on a timer of 300 s plus up to 30 s, on focus, when the page becomes
// visible, on the host's tick and on the tray's "Sync now".
import { useEffect, useRef } from "react";
import { pageHost, subscribeHostEvent } from "../../host/shell";
import { boardScope, useBoardFilter } from "../../turn/board-filter";
import type { SyncRequest } from "../../github/sync";
import { useSyncMutation } from "./use-sync-mutation";

export const syncBaseIntervalMs = 300_000;
export const syncSpreadMs = 30_000;

export function nextSyncDelay(random: () => number = Math.random): number {
  return syncBaseIntervalMs + Math.floor(random() * syncSpreadMs);
}

export interface SyncLoop {
  trigger(force?: boolean): void;
  stop(): void;
}

/**
 * Every trigger asks the data layer for a sync; its gate answers a recent
 * success, repeats a recent failure and joins a run of the same scope already
 * in flight, so triggers need no merging here.
 */
export function createSyncLoop(request: SyncRequest, run: (request: SyncRequest) => Promise<unknown>): SyncLoop {
  let stopped = false;
  return {
    trigger(force = false) {
      if (stopped) return;
      // The failure stays on the mutation; the next trigger tries again.
      run(force ? { ...request, force: true } : request).catch(() => undefined);
    },
    stop() {
      stopped = true;
    },
  };
}

export function useGithubSyncScheduler(): void {
  const filter = useBoardFilter();
  const mutation = useSyncMutation();
  const run = useRef(mutation.mutateAsync);
  run.current = mutation.mutateAsync;

  useEffect(() => {
    const loop = createSyncLoop(boardScope(filter), (request) => run.current(request));
    loop.trigger();

    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      timer = setTimeout(() => {
        loop.trigger();
        arm();
      }, nextSyncDelay());
    };
    arm();

    const onFocus = () => loop.trigger();
    const onVisibility = () => {
      if (document.visibilityState === "visible") loop.trigger();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);

    const unsubscribe: (() => void)[] = [];
    if (pageHost.available()) {
      unsubscribe.push(subscribeHostEvent("background-sync-tick", () => loop.trigger()));
      unsubscribe.push(subscribeHostEvent("tray-sync-now", () => loop.trigger(true)));
    }

    return () => {
      loop.stop();
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const stop of unsubscribe) stop();
    };
  }, [filter]);
}
