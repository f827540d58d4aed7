// The panel's view of the page's review runner: the pull request's run state
// and a start that stores the finished run in the cache.
import { useSyncExternalStore } from "react";
import { generateDesktopAiReview } from "../../../frame/data-layer/wrappers";
import type { BoardScope } from "../../../turn/types";
import type { ReviewRun, RunState } from "./review-types";

interface PanelRunner {
  start(pullRequestId: string, scope: BoardScope): Promise<ReviewRun>;
  getRunState(pullRequestId: string): RunState;
  subscribe(callback: () => void): () => void;
}

const idle: RunState = { kind: "idle" };

// One run per pull request at a time, its state kept while the panel is closed.
function createPanelRunner(): PanelRunner {
  let states = new Map<string, RunState>();
  const inFlight = new Map<string, Promise<ReviewRun>>();
  const subscribers = new Set<() => void>();
  const set = (id: string, state: RunState) => {
    states = new Map(states).set(id, state);
    for (const callback of [...subscribers]) callback();
  };
  return {
    start(id, scope) {
      const running = inFlight.get(id);
      if (running) return running;
      set(id, { kind: "running", startedAt: new Date().toISOString() });
      const promise = (generateDesktopAiReview(id, scope) as Promise<ReviewRun>)
        .then(
          (run) => {
            set(id, { kind: "idle", completedAt: new Date().toISOString() });
            return run;
          },
          (error: unknown) => {
            set(id, { kind: "error", message: error instanceof Error ? error.message : String(error), failedAt: new Date().toISOString() });
            throw error;
          },
        )
        .finally(() => inFlight.delete(id));
      inFlight.set(id, promise);
      return promise;
    },
    getRunState: (id) => states.get(id) ?? idle,
    subscribe(callback) {
      subscribers.add(callback);
      return () => void subscribers.delete(callback);
    },
  };
}

const runner = createPanelRunner();

export function useReviewRun(pullRequestId: string) {
  const state = useSyncExternalStore(runner.subscribe, () => runner.getRunState(pullRequestId));
  return { state, start: (scope: BoardScope) => runner.start(pullRequestId, scope) };
}
