// The page's one code-review runner: at most one review in flight per pull
// request, its run state for the views, and subscribers told of every change.

import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { dataLayer } from "../data-layer/wrappers";
import type { BoardScope } from "../turn/types";
import type { ReviewRun } from "../review/runs";

export type CodeReviewRunState =
  | { kind: "idle"; completedAt?: string }
  | { kind: "running"; startedAt: string; activity?: string }
  | { kind: "error"; message: string; failedAt: string };

export interface CodeReviewRunner {
  start(pullRequestId: string, scope: BoardScope): Promise<ReviewRun>;
  getRunState(pullRequestId: string): CodeReviewRunState;
  subscribe(callback: () => void): () => void;
}

export type ReviewFunction = (
  pullRequestId: string,
  scope: BoardScope,
  onActivity?: (sentence: string) => void,
) => Promise<ReviewRun>;

const idle: CodeReviewRunState = { kind: "idle" };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function createCodeReviewRunner(review: ReviewFunction, now: () => number = Date.now): CodeReviewRunner {
  let states = new Map<string, CodeReviewRunState>();
  const inFlight = new Map<string, Promise<ReviewRun>>();
  const subscribers = new Set<() => void>();
  const stamp = () => new Date(now()).toISOString();

  const setState = (id: string, state: CodeReviewRunState) => {
    states = new Map(states).set(id, state);
    for (const callback of [...subscribers]) callback();
  };

  return {
    start(id, scope) {
      const running = inFlight.get(id);
      if (running) return running;
      const startedAt = stamp();
      setState(id, { kind: "running", startedAt });
      // What the agent says it is doing, while this run is the one in flight.
      const onActivity = (activity: string) => {
        const state = states.get(id);
        if (inFlight.get(id) === promise && state?.kind === "running")
          setState(id, { kind: "running", startedAt, activity });
      };
      const promise: Promise<ReviewRun> = new Promise<void>((resolve) => setTimeout(resolve, 0))
        .then(() => review(id, scope, onActivity))
        .then(
          (run) => {
            setState(id, { kind: "idle", completedAt: stamp() });
            return run;
          },
          (error: unknown) => {
            setState(id, { kind: "error", message: messageOf(error), failedAt: stamp() });
            throw error;
          },
        )
        .finally(() => {
          if (inFlight.get(id) === promise) inFlight.delete(id);
        });
      inFlight.set(id, promise);
      return promise;
    },
    getRunState: (id) => states.get(id) ?? idle,
    subscribe(callback) {
      subscribers.add(callback);
      return () => {
        subscribers.delete(callback);
      };
    },
  };
}

const runnerKey = Symbol.for("kestrova.code-review-runner");

/** The page's runner, kept on the global object so a reloaded module finds the same one. */
export function getCodeReviewRunner(): CodeReviewRunner {
  const holder = globalThis as { [runnerKey]?: CodeReviewRunner };
  holder[runnerKey] ??= createCodeReviewRunner(dataLayer.generateDesktopAiReview);
  return holder[runnerKey];
}

const RunnerContext = createContext<CodeReviewRunner | undefined>(undefined);

export function CodeReviewRunnerProvider({ runner, children }: { runner: CodeReviewRunner; children?: ReactNode }) {
  return <RunnerContext.Provider value={runner}>{children}</RunnerContext.Provider>;
}

export function useCodeReviewRunner(): CodeReviewRunner {
  const runner = useContext(RunnerContext);
  if (!runner) throw new Error("Code review runner is not available.");
  return runner;
}

export function useCodeReviewRunState(pullRequestId: string): CodeReviewRunState {
  const runner = useCodeReviewRunner();
  return useSyncExternalStore(runner.subscribe, () => runner.getRunState(pullRequestId));
}
